#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MessageRecords.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// One message: the messages folder with its inbox and outbox, the message
// written when its id has no row yet, then its folder's entry in the
// messages folder's Data.xml.
class MessageProcessorV2 {
public:
    MessageProcessorV2();

    void initialize(std::string connectionString, std::string accessToken);
    using StoredStates = std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>;
    // stored: the rows of the stored messages read at once, when given; a
    // message missing from them is looked up alone.
    void processMessage(FacebookMessage message, UserMap users, Poco::DateTime since,
                        const StoredStates* stored = nullptr);
    void writeFolderDataXML(std::string folder, FacebookMessage message);
    // 2 a message row exists, 1 the folder was made, 0 it was not.
    int isMessageDirectoryExists();
    // 1 both subfolders are there, 0 not.
    int createDirectory();
    // 3 new, 4 known.
    int isNewMessage(const FacebookMessage& message, const std::string& storedName) const;

private:
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_accessToken;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
