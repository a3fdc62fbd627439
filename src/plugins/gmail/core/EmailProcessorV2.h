#pragma once

#include "platform/ImapClient.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugins/gmail/core/Email.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/MailFields.h"

#include <Poco/DateTime.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Gmail {

// One IMAP connection to the mail service for one account: the account
// check of the settings page (isImapEnabled) and the mail backup, label by
// label (processLabels). Each message is stored once, named by its id; a
// message met again under a further label only gets that label appended to
// its row and entry.
class EmailProcessorV2 {
public:
    EmailProcessorV2();
    ~EmailProcessorV2();
    EmailProcessorV2(const EmailProcessorV2&) = delete;
    EmailProcessorV2& operator=(const EmailProcessorV2&) = delete;

    // Keeps the values, points the item database at the file and connects
    // the host channel. Opens no IMAP connection.
    void initialize(std::string connectionString, std::string userName, std::string password,
                    Poco::DateTime backupFrom);
    // Where and how to reach the IMAP server (before connect).
    void setImapSettings(ImapClient::Settings settings);

    // ---- single tries ----
    int connect();
    int authenticate();
    std::vector<std::string> getLabelsList(int attempt);
    int selectMailbox(std::string label);
    // ---- retry wrappers ----
    int tryConnect();
    bool tryAuthenticate();
    std::vector<std::string> tryGettingLabelsList();
    int trySelectingMailbox(std::string label);
    std::optional<std::vector<ImapClient::Header>> tryFetchingEmailHeaders(int first, int count);
    // True (and reported as a network failure) when the last failure was the
    // connection's rather than the server's answer.
    bool isNetworkError();
    // The account check: 1 IMAP works, 516 not enabled for IMAP, 500 other
    // refusals, or the recorded network error code; a status text.
    int isImapEnabled(bool& enabled, char* status);

    // ---- the mail backup ----
    // May throw CSDeviceException when the messages folder cannot be made.
    void processLabels();
    // 7 message rows exist, 6 folder created, 5 creation failed.
    int isMessagesDirectoryExists();
    int getEmailsByIDs(int first, int batchSize, int messageCount, std::string label, Poco::DateTime labelDate);
    // Stores a fetched message, or adds this label to the stored one. A
    // message without a readable Date takes the server's receipt time. The
    // fields its header (the same bytes as the message's header block) gave
    // are not read again, unless the message has parts to count; its
    // content id (MailFields::contentIds) comes with it, as contentHash.
    void processEmail(const std::string& message, std::string label, Poco::DateTime labelDate,
                      std::optional<Poco::DateTime> received, const MailFields* headerFields,
                      const std::string& contentHash);
    void writeDataXMLMultipleParent(Email email, std::string labelList);
    void writeDataXMLMessagesFolder(Email email, int unused);

    // Works on the owner's connection (and its open group of rows).
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_db); }

    // The last error text of the IMAP client.
    std::string lastErrorText() const { return m_imap->lastErrorText(); }

private:
    void log(const std::string& message, int line, int level = 3);
    void reportLast(const Poco::Exception& exception, const std::string& message);
    // The bookmark of the label under way after a message of date failed to
    // be stored: no later than that message from now on.
    void labelMessageFailed(const std::string& label, Poco::DateTime date);
    // The row of a message id among the label's message rows, read in one
    // statement at the label's first fetched body; null when they lack it
    // (new, held twice, rebuilt without its type) or no label is under way:
    // the caller then looks it up alone.
    const Kelvoda_Plugin_Core::DbInterface::StoredItemState* labelRow(const std::string& id);
    // The sequence number, first or later, of the label's first message
    // above the UID mark (messageCount + 1 when there is none). UIDs ascend
    // with sequence numbers, so the messages above the mark are the
    // mailbox's last: they are found by reading single headers, the last
    // message's first (a rerun with nothing new reads only that one), never
    // by reading again every header of the messages the mark covers.
    int firstAboveMark(int first, int messageCount, std::uint32_t mark);
    // The ids of the stored messages whose label list holds the label.
    std::set<std::string> idsStoredUnder(const std::string& label);
    // Writes the messages folder's entry for the last message stored, if
    // not written yet. Called before every commit of the rows: a committed
    // row's folder entry is on the drive.
    void writePendingFolderEntry();

    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    Kelvoda_Plugin_Core::HostServiceClientMac m_channel;
    GmailDbInterface m_db;
    std::string m_connectionString;
    std::string m_userName;
    std::string m_password;
    Poco::DateTime m_backupFrom;
    std::unique_ptr<ImapClient> m_imap;
    std::list<std::string> m_parentList;
    // A label is under way, and its message rows once read; a row this run
    // writes leaves them, to be read alone from then on.
    bool m_inLabel = false;
    std::optional<std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>> m_labelRows;

    // The run's start: no bookmark moves past it.
    Poco::DateTime m_runStart;
    // The label under way: whether one of its messages failed, and the
    // bookmark this run last moved it to.
    bool m_labelFailed = false;
    // Counts the messages that failed, to tell which one of a batch did.
    unsigned m_messageFailures = 0;
    std::optional<Poco::DateTime> m_labelBookmark;
    // m_labelBookmark is not written yet: it waits for its rows' commit.
    bool m_bookmarkPending = false;
    // The message rows are committed in groups (a backup run is under way).
    bool m_rowsGrouped = false;
    // The last message stored whose messages folder entry waits for the
    // rows' next commit: one entry per group of rows, not one per message.
    std::optional<Email> m_folderEntry;
};

}  // namespace Kelvoda_Plugin_Gmail
