/*
 * Stores one message through the device channel and then adds its database row, in that order, so
 * that a row is written only for a file that was closed successfully. runActivity drives the work:
 * tryDownload repeats download, which opens the file, writes the trimmed bytes and closes it with
 * its Data.xml entry. initialize and setData come first, since the later steps read the
 * connection, the borrowed message and the Email from members. The outcome is left in m_stored and
 * m_bookmark for the caller.
 */
#include "plugins/gmail/core/EmailDownloadActivity.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MessageTemplate.h"

#include <Poco/Exception.h>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

void logLine(const std::string& message, int level, int line) {
    DevLogger::writeLog(message, level, "EmailDownloadActivity.cpp", line);
}

// The channel calls answer through their status text; "SUC" is the one value taken as success.
bool succeeded(const std::string& status) { return status == "SUC"; }

// Opening a file and removing it after a refused row both build the path here, so the two must
// keep naming the same file.
std::string messagesPath(const std::string& fileName) {
    return HostServiceUsageParams::getInstance()->getValue("MessagesKey") + "/" + fileName + ".eml";
}

}  // namespace

EmailDownloadActivity::EmailDownloadActivity() : m_exceptionHandler("GMail") {}

EmailDownloadActivity::~EmailDownloadActivity() = default;

void EmailDownloadActivity::initialize(std::string connectionString) {
    m_connectionString = std::move(connectionString);
    m_db.setConnectionString(m_connectionString);
}

void EmailDownloadActivity::setData(const std::string* message, Email email, Poco::DateTime backupFrom,
                                    Poco::DateTime latestDate) {
    m_message = message;
    m_email = std::move(email);
    m_backupFrom = backupFrom;
    m_latestDate = latestDate;
}

std::string EmailDownloadActivity::emlText(const std::string& message) { return std::string(emlView(message)); }

std::string_view EmailDownloadActivity::emlView(const std::string& message) {
    const char* blanks = " \t\r\n";
    const std::size_t first = message.find_first_not_of(blanks);
    // Empty or all-blank text ends here; past this point a non-blank character exists, so the
    // search from the end must find one too.
    if (first == std::string::npos) return {};
    const std::size_t last = message.find_last_not_of(blanks);
    // The view points into message and is valid only as long as that string is unchanged. For "
    // \r\nab\n", first is 3 and last is 4, which gives the 2 characters "ab".
    return std::string_view(message).substr(first, last - first + 1);
}

void EmailDownloadActivity::runActivity() {
    // Cleared first, so that an early return cannot leave the outcome of a previous run to be read
    // as this one's.
    m_stored = false;
    m_bookmark.reset();
    if (tryDownload(m_email.getEmailFileName()) != 1) return;

    // The list keeps its closing ";" in the row, because EmailProcessorV2 splits a stored list at
    // each ";" when it looks for a label.
    const std::string labels = m_email.getEmailParent();
    const Poco::DateTime date = m_email.getCreatedDateTime();
    if (!m_db.createEntry(m_email.getEmailID(), m_email.getEmailSubject(), labels, m_email.getEmailFileName(), labels,
                          m_email.getEmailID(), labels + "_ID", date, date, "GmailMessages", "", "",
                          m_email.getContentHash(), "")) {
        // The file is closed by now, so it is removed by its path instead of its handle. m_stored
        // stays false, which makes the caller count the message as failed.
        std::string result, status, error;
        m_channel.deleteFile(messagesPath(m_email.getEmailFileName()), result, status, error);
        return;
    }
    m_stored = true;
    logLine("Email from " + m_email.getEmailFrom() + " with subject " + m_email.getEmailSubject() +
                " successfully downloaded.",
            3, __LINE__);

    if (m_bookmarkLimit) {
        // A message dated after the run began (a wrong clock, or an unreadable
        // date read as "now") must not carry the bookmark past mail that
        // arrives later in the run's time.
        m_bookmark = date < *m_bookmarkLimit ? date : *m_bookmarkLimit;
    }
}

int EmailDownloadActivity::tryDownload(std::string fileName) {
    int answer = 0;
    const int attempts = HostServiceUsageParams::getInstance()->getRetryAttempts();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Asked before each attempt, so a stop prevents the next try but does not discard a
        // message already stored. The answer is then still 0, from the start value or the failed
        // try.
        if (HostServiceUsageParams::getInstance()->isBackupStopped()) {
            logLine("Backup Stopped in tryDownload()", 3, __LINE__);
            break;
        }
        logLine("Email Download Attempt - " + std::to_string(attempt), 3, __LINE__);
        answer = download(fileName, attempt);
        if (answer == 1) break;
    }
    return answer;
}

int EmailDownloadActivity::download(std::string fileName, int attempt) {
    // The number is picked here, not returned by openFile, and names the open file in the write,
    // close and delete calls that follow.
    const long handle = Poco::DateTime().microsecond() % 1000;
    if (!openFile(fileName, handle)) {
        logLine("Unable to open file on device for email - " + fileName, 0, __LINE__);
        return 0;
    }
    try {
        // A null message is handled as empty text.
        const std::string_view text = m_message == nullptr ? std::string_view() : emlView(*m_message);
        Kelvoda_Plugin_Core::ChannelDownload::Options options;
        options.chunkSize = kPieceSize;
        const auto written = Kelvoda_Plugin_Core::ChannelDownload(m_channel, options).writeBytes(handle, text);
        // A stop and a failed write differ only in the log text and level; both remove the partial
        // file and return 0, and after a stop tryDownload's own check ends the retries.
        if (written != Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stored) {
            logLine(written == Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stopped
                        ? "Delete file due to stop backup called: 1"
                        : "Failed to write file",
                    written == Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stopped ? 3 : 0, __LINE__);
            deleteFile(handle);
            return 0;
        }
    } catch (const Poco::Exception& exception) {
        logLine("Unable to write Email - " + fileName + ".eml. Deleting file from device" + exception.displayText(), 0,
                __LINE__);
        deleteFile(handle);
        // The attempt number goes along so that the handler can tell which try of the retry loop
        // failed.
        m_exceptionHandler.handleException(
            exception, "Exception occurred in Email Download Activity - download(): " + exception.displayText(),
            attempt);
        return 0;
    }
    // The entry is handed over with the close, so it is built only once all the bytes are written.
    const std::string entry = writeDataXML();
    // After a failed close the file is still addressed by its handle, and the next attempt starts
    // again from openFile.
    if (!closeFile(handle, entry, static_cast<int>(entry.size()))) {
        deleteFile(handle);
        return 0;
    }
    return 1;
}

bool EmailDownloadActivity::openFile(std::string fileName, long handle) {
    std::string result, status, error;
    m_channel.openFile(messagesPath(fileName), handle, result, status, error);
    return succeeded(status);
}

bool EmailDownloadActivity::deleteFile(long handle) {
    std::string result, status, error;
    m_channel.deleteFile(handle, result, status, error);
    return true;
}

bool EmailDownloadActivity::closeFile(long handle, std::string dataXml, int length) {
    std::string result, status, error;
    m_channel.closeFile(handle, dataXml.c_str(), length, result, status, error);
    return succeeded(status);
}

std::string EmailDownloadActivity::writeDataXML() {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    const Poco::DateTime date = m_email.getCreatedDateTime();
    Kelvoda_Plugin_Core::MessageTemplate entry;
    entry.setID(m_email.getEmailID());
    // "Inbox;" becomes "Inbox" here, while the row keeps the ";".
    entry.setMessageType(Email::messageType(m_email.getEmailParent()));
    entry.setPhysicalFileName(m_email.getEmailFileName() + ".eml");
    entry.setTemplateType("GMailMessage");
    entry.setDataXMLPath(params->getValue("GmailKey") + "/" + params->getValue("MessagesKey") + "/");
    entry.setTo(Email::cutTrailingSeparator(m_email.getEmailTo()));
    entry.setFrom(Email::cutTrailingSeparator(m_email.getEmailFrom()));
    entry.setSubject(m_email.getEmailSubject());
    entry.setHasAttachment(m_email.getEmailHasAttachment());
    // The shown date, the update date and the sort key all come from the one message date, so they
    // cannot disagree.
    entry.setMessageDate(m_db.createMessageDate(date));
    entry.setLatestUpdatedDate(m_db.createLatestUpdatedItemDate(date));
    entry.setSortKeyValue(m_db.getPosixTime(date));
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
}

}  // namespace Kelvoda_Plugin_Gmail
