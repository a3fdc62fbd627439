#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/MessageRecords.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// One message as one .eml file in the inbox or outbox folder: text form, or
// multipart with its photo or video as a Base64 attachment; with its entry
// in the folder's Data.xml, its row and the folder entries.
class MessageDownloadActivity {
public:
    MessageDownloadActivity();

    void initialize(const std::string& connectionString);
    void setData(FacebookMessage message, UserMap users);
    void runActivity();
    void tearDown();

    // 0 handled, 1 nothing written.
    int saveMessage(FacebookMessage message);
    // 6 written and closed, 5 not (also when its attachment failed).
    int tryDownload(FacebookMessage message);
    int download(FacebookMessage message, int attempt);

    // The file's text (the attachment fetched for photos and videos).
    std::string compose(const FacebookMessage& message, bool& hasAttachment);
    // "name <address>; " (or "name  ; ") per known id of the comma-ended list.
    std::string getNameEmail(const std::string& ids) const;
    static std::string normalizeString(std::string text);
    std::string getVideoString(const std::string& address);
    std::string getPhotoString(const std::string& address);
    void saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                           const std::string& latestItem, Poco::DateTime latestDate);

    // RFC 2045 quoted-printable, lines of at most 76 characters; the text's
    // own line feeds stay line feeds.
    static std::string quotedPrintable(const std::string& text);
    // A header value on one line.
    static std::string headerValue(const std::string& text);

    static constexpr const char* kOuterBoundary = "----=_NextPart_000_0010_01CBEE0D.48025270";
    static constexpr const char* kInnerBoundary = "----=_NextPart_001_0018_01CBEE05.E8266A70";

private:
    std::string relativePath(const FacebookMessage& message) const;
    // Notes the attachment's failure for the attempt under way.
    void attachmentFailed(const std::string& kind, const std::string& address, const Poco::Exception& exception);

    FacebookMessage m_message;
    UserMap m_users;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    // The message being composed, and how its attachment failed (none: it
    // did not).
    std::string m_composing;
    std::unique_ptr<Poco::Exception> m_attachmentFailure;
    std::string m_attachmentFailureText;
};

}  // namespace Kelvoda_Plugin_Facebook
