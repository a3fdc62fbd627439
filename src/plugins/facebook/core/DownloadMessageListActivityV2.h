#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MessageRecords.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The user's messages, inbox then outbox: per folder the message pages, the
// thread pages that complete them, the recipients' names; then each message
// dated after since, oldest first, to its own MessageProcessorV2. Runs on
// the calling thread.
class DownloadMessageListActivityV2 {
public:
    DownloadMessageListActivityV2();

    void setData(std::string dataUrl, std::string accessToken, Poco::DateTime since, std::string connectionString);
    void runActivity();
    void getMessages(const std::string& folderId);

    void tryGettingAllMessages(int offset, const std::string& folderId, int& rows);
    void tryGettingThreadInfo(int offset, const std::string& folderId, int& rows);
    void tryGettingIDAndName(const std::string& idList, int offset, int& rows);
    int getAllMessages(int offset, const std::string& folderId, int attempt, int& rows);
    int getThreadInfo(int offset, const std::string& folderId, int attempt, int& rows);
    int getIDAndName(const std::string& idList, int offset, int attempt, int& rows);
    void parseAllMessagesV2(const std::string& reply, int& rows);
    void parseThreadInfoV2(const std::string& reply, int& rows);
    void parseIDAndNameV2(const std::string& reply, int& rows);
    // Whether any id of the quoted list is not a known user.
    bool isIDAndNameRequired(std::string idList) const;
    void sortMessages();

    const UserMap& users() const { return m_users; }
    const std::multimap<Poco::DateTime, FacebookMessage>& messagesToProcess() const { return m_toProcess; }

private:
    std::string sinceClause();

    std::string m_dataUrl;
    std::string m_accessToken;
    Poco::DateTime m_since;
    std::string m_connectionString;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    MessageMap m_fetched;
    MessageMap m_completed;
    std::multimap<Poco::DateTime, FacebookMessage> m_toProcess;
    UserMap m_users;
};

}  // namespace Kelvoda_Plugin_Facebook
