#pragma once

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugins/gmail/core/Email.h"
#include "plugins/gmail/core/GmailDbInterface.h"

#include <Poco/DateTime.h>

#include <optional>
#include <string>
#include <string_view>

namespace Kelvoda_Plugin_Gmail {

// Stores one new mail message: its fetched bytes as "<id>.eml" in the
// messages folder with its Data.xml entry, its row and its label's bookmark.
// The messages folder's entry is the caller's (EmailProcessorV2), which
// writes it once for the messages stored before their rows are committed. A
// message that is not written whole leaves no file, row or bookmark change
// behind.
class EmailDownloadActivity {
public:
    EmailDownloadActivity();
    ~EmailDownloadActivity();
    EmailDownloadActivity(const EmailDownloadActivity&) = delete;
    EmailDownloadActivity& operator=(const EmailDownloadActivity&) = delete;

    void initialize(std::string connectionString);
    // message is borrowed and must outlive runActivity.
    void setData(const std::string* message, Email email, Poco::DateTime backupFrom, Poco::DateTime latestDate);
    // The label's bookmark may move to the message date, but never past
    // limit; with none it does not move at all.
    void setBookmarkLimit(std::optional<Poco::DateTime> limit) { m_bookmarkLimit = limit; }
    void runActivity();
    void tearDown() {}
    // Whether runActivity stored the message (file, entry and row).
    bool stored() const { return m_stored; }
    // Where the label's bookmark may move once the stored row is committed,
    // if anywhere. The caller writes it: a bookmark ahead of an uncommitted
    // row would skip the message after a kill.
    std::optional<Poco::DateTime> bookmark() const { return m_bookmark; }
    // Works on the owner's connection (and its open group of rows).
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_db); }

    int tryDownload(std::string fileName);
    int download(std::string fileName, int attempt);
    bool openFile(std::string fileName, long handle);
    bool deleteFile(long handle);
    bool closeFile(long handle, std::string dataXml, int length);
    std::string writeDataXML();

    // The ".eml" text of fetched bytes: surrounding white space trimmed.
    static std::string emlText(const std::string& message);
    // The same bytes in place.
    static std::string_view emlView(const std::string& message);
    // Largest piece handed to the channel at once. The message is in memory
    // whole: a usual one goes in one piece, since every piece costs the
    // device file service its drive checks.
    static constexpr std::size_t kPieceSize = 256 * 1024;

private:
    const std::string* m_message = nullptr;
    Email m_email;
    std::string m_connectionString;
    Poco::DateTime m_backupFrom;
    Poco::DateTime m_latestDate;
    Kelvoda_Plugin_Core::HostServiceClientMac m_channel;
    GmailDbInterface m_db;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::optional<Poco::DateTime> m_bookmarkLimit;
    std::optional<Poco::DateTime> m_bookmark;
    bool m_stored = false;
};

}  // namespace Kelvoda_Plugin_Gmail
