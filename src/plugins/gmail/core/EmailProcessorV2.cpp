#include "plugins/gmail/core/EmailProcessorV2.h"

#include "platform/Clock.h"
#include "plugincore/ClockDateTime.h"
#include "plugincore/DevLogger.h"
#include "plugincore/FolderTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugincore/MessageTemplate.h"
#include "plugincore/PluginCore.h"
#include "plugins/gmail/core/EmailDownloadActivity.h"
#include "plugins/gmail/core/MailFields.h"
#include "utility/Md5Lanes.h"

#include <Poco/String.h>

#include <chrono>
#include <map>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::CSConfigException;
using Kelvoda_Plugin_Core::CSDeviceException;
using Kelvoda_Plugin_Core::CSNetworkExceptionV2;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

namespace {

// The fetched bodies that wait to be hashed side by side: two for every
// vector lane (one lane: each is stored as it comes), and no more bytes
// than this unless one message alone is larger.
std::size_t queuedBodies() {
    const auto lanes = static_cast<std::size_t>(Md5Lanes::lanes());
    return lanes == 1 ? 1 : 2 * lanes;
}
constexpr std::size_t kQueuedBodyBytes = 8u << 20;

HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }
bool stopped() { return params()->isBackupStopped(); }
int retryAttempts() { return params()->getRetryAttempts(); }

bool containsAny(const std::string& text, std::initializer_list<const char*> phrases) {
    for (const char* phrase : phrases) {
        if (text.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// Mailboxes that hold copies of other labels' mail or nothing worth keeping.
bool isSkippedMailbox(const std::string& name) {
    static const char* const kSkipped[] = {"[Gmail]",        "[Gmail]/Spam",    "[Gmail]/Trash",    "[Gmail]/All Mail",
                                           "[Gmail]/Drafts", "[Gmail]/Starred", "[Gmail]/Important"};
    for (const char* skipped : kSkipped) {
        if (Poco::icompare(name, skipped) == 0) return true;
    }
    return false;
}

// Whether a row's label list text ("Inbox;Work;") holds the display label
// (with its ";").
bool labelListHolds(const std::string& list, const std::string& display) {
    std::size_t start = 0;
    for (std::size_t at = list.find(';'); at != std::string::npos; at = list.find(';', start)) {
        if (list.compare(start, at - start + 1, display) == 0) return true;
        start = at + 1;
    }
    return false;
}

}  // namespace

EmailProcessorV2::EmailProcessorV2()
    : m_exceptionHandler("GMail"), m_imap(std::make_unique<ImapClient>(ImapClient::Settings{})) {}

EmailProcessorV2::~EmailProcessorV2() = default;

void EmailProcessorV2::initialize(std::string connectionString, std::string userName, std::string password,
                                  Poco::DateTime backupFrom) {
    m_connectionString = std::move(connectionString);
    m_userName = std::move(userName);
    m_password = std::move(password);
    m_backupFrom = backupFrom;
    m_runStart = Kelvoda_Plugin_Core::clockDateTime();
    m_db.setConnectionString(m_connectionString);
    m_channel.connect();
}

void EmailProcessorV2::setImapSettings(ImapClient::Settings settings) {
    m_imap = std::make_unique<ImapClient>(std::move(settings));
}

void EmailProcessorV2::log(const std::string& message, int line, int level) {
    DevLogger::writeLog(message, level, "EmailProcessorV2.cpp", line);
}

void EmailProcessorV2::reportLast(const Poco::Exception& exception, const std::string& message) {
    m_exceptionHandler.handleException(exception, message, retryAttempts());
}

// ---- single tries ----

int EmailProcessorV2::connect() {
    try {
        if (m_imap->connect()) return 1;
        log(m_imap->lastErrorText(), __LINE__);
    } catch (const Poco::Exception& e) {
        reportLast(e, "Exception occurred in connect(): " + e.displayText());
    }
    return 0;
}

int EmailProcessorV2::authenticate() {
    try {
        if (m_imap->login(m_userName, m_password)) return 1;
        log(m_imap->lastErrorText(), __LINE__);
    } catch (const Poco::Exception& e) {
        reportLast(e, "Exception occurred in authenticate(): " + e.displayText());
    }
    return 0;
}

std::vector<std::string> EmailProcessorV2::getLabelsList(int attempt) {
    std::vector<std::string> labels;
    try {
        Clock::sleep(std::chrono::milliseconds(attempt * 1000));
        const std::optional<std::vector<std::string>> names = m_imap->listMailboxes();
        if (!names) return labels;
        for (const std::string& name : *names) {
            if (stopped()) {
                log("Backup Stopped in getLabelsList()", __LINE__);
                return labels;
            }
            if (!isSkippedMailbox(name)) labels.push_back(name);
        }
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in getLabelsList(): " + e.displayText(), attempt);
    }
    return labels;
}

int EmailProcessorV2::selectMailbox(std::string label) {
    try {
        return m_imap->selectMailbox(label) ? 1 : 0;
    } catch (const Poco::Exception& e) {
        reportLast(e, "Error in Selecting MailBox - " + label + ", " + e.displayText());
    }
    return 0;
}

// ---- retry wrappers ----

int EmailProcessorV2::tryConnect() {
    int result = 0;
    for (int attempt = 1; attempt <= retryAttempts(); ++attempt) {
        if (stopped()) {
            log("Backup Stopped in tryConnect()", __LINE__);
            return result;
        }
        log("Connect Attempt - " + std::to_string(attempt), __LINE__);
        result = connect();
        if (result == 1 || containsAny(m_imap->lastErrorText(), {"failReason: 2"})) return result;
    }
    return result;
}

bool EmailProcessorV2::tryAuthenticate() {
    bool result = false;
    for (int attempt = 1; attempt <= retryAttempts(); ++attempt) {
        if (stopped()) {
            log("Backup Stopped in tryAuthenticate()", __LINE__);
            return result;
        }
        log("Login Attempt - " + std::to_string(attempt), __LINE__);
        result = authenticate() == 1;
        if (result || containsAny(m_imap->lastErrorText(), {"Failed to send Login command", "Invalid credentials"})) {
            return result;
        }
    }
    return result;
}

std::vector<std::string> EmailProcessorV2::tryGettingLabelsList() {
    std::vector<std::string> result;
    for (int attempt = 1; attempt <= retryAttempts(); ++attempt) {
        if (stopped()) {
            log("Backup Stopped in tryGettingLabelsList()", __LINE__);
            return result;
        }
        log("Getting Label List Attempt - " + std::to_string(attempt), __LINE__);
        result = getLabelsList(attempt);
        if (!result.empty() || containsAny(m_imap->lastErrorText(), {"Error sending on socket"})) return result;
    }
    return result;
}

int EmailProcessorV2::trySelectingMailbox(std::string label) {
    int result = 0;
    for (int attempt = 1; attempt <= retryAttempts(); ++attempt) {
        if (stopped()) {
            log("Backup Stopped in trySelectingMailbox()", __LINE__);
            return result;
        }
        log("Selecting Mailbox Attempt - " + std::to_string(attempt), __LINE__);
        result = selectMailbox(label);
        if (result == 1 || containsAny(m_imap->lastErrorText(), {"Error sending on socket"})) return result;
    }
    return result;
}

std::optional<std::vector<ImapClient::Header>> EmailProcessorV2::tryFetchingEmailHeaders(int first, int count) {
    std::optional<std::vector<ImapClient::Header>> result;
    for (int attempt = 1; attempt <= retryAttempts(); ++attempt) {
        if (stopped()) {
            log("Backup Stopped in tryFetchingEmailHeaders()", __LINE__);
            return result;
        }
        log("Fetching Sequence Attempt - " + std::to_string(attempt), __LINE__);
        result = m_imap->fetchSequenceHeaders(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count));
        if (result || containsAny(m_imap->lastErrorText(), {"Failed to receive data on the TCP socket"})) return result;
    }
    return result;
}

bool EmailProcessorV2::isNetworkError() {
    const std::string text = m_imap->lastErrorText();
    if (!containsAny(text, {"Error sending on socket", "Failed to send Login command", "failReason: 2", "failReason: 7",
                            "Failed to receive data on the TCP socket"})) {
        return false;
    }
    reportLast(CSNetworkExceptionV2(text, 0), text);
    return true;
}

int EmailProcessorV2::isImapEnabled(bool& enabled, char* status) {
    if (connect() != 1) {
        if (isNetworkError()) {
            int code = 0;
            std::string text;
            params()->getErrorDetails(code, text);
            PluginCore::copyToBuffer(text, status);
            return code;
        }
        reportLast(CSConfigException("Unable to Connect.", 0), "Unable to Connect.");
        PluginCore::copyToBuffer("Unable to Connect.", status);
        log("Unable to Connect.", __LINE__, 0);
        return 500;
    }
    if (m_imap->login(m_userName, m_password)) {
        enabled = true;
        return 1;
    }
    const std::string text = m_imap->lastErrorText();
    if (isNetworkError()) {
        PluginCore::copyToBuffer("There is a problem in network connection", status);
        int code = 0;
        std::string recorded;
        params()->getErrorDetails(code, recorded);
        return code;
    }
    if (text.find("Your account is not enabled for IMAP use") != std::string::npos) {
        enabled = false;
        PluginCore::copyToBuffer("Your account is not enabled for IMAP use.", status);
        return 516;
    }
    if (text.find("Invalid credentials") != std::string::npos) {
        PluginCore::copyToBuffer("Invalid credentials.", status);
        return 500;
    }
    if (text.find("Failed to send Login command") != std::string::npos) {
        PluginCore::copyToBuffer("Failed to send Login command.", status);
        return 500;
    }
    reportLast(CSConfigException("Login Failed", 0), "Login Failed");
    PluginCore::copyToBuffer("Login failed.", status);
    return 500;
}

// ---- the mail backup ----

void EmailProcessorV2::processLabels() {
    if (stopped()) {
        return;
    }
    if (tryConnect() != 1) {
        if (!isNetworkError()) reportLast(CSConfigException("Unable to Connect.", 0), "Unable to Connect.");
        return;
    }
    if (!tryAuthenticate()) {
        if (!isNetworkError()) reportLast(CSConfigException("Login Failed", 0), "Login Failed");
        return;
    }
    if (isMessagesDirectoryExists() == 5) {
        throw CSDeviceException("Error in creating Messages directory", 0);
    }
    // The message rows are committed in groups on one connection, shared with
    // every message's activity; whatever way the run leaves, the rows stored
    // so far are committed.
    m_db.groupInserts({});
    m_rowsGrouped = true;
    struct CommitOnLeaving {
        EmailProcessorV2& processor;
        ~CommitOnLeaving() {
            processor.m_rowsGrouped = false;
            try {
                processor.writePendingFolderEntry();
                processor.m_db.closeSession();
            } catch (...) {
                // Reported by the database object; the rows are fetched again.
            }
        }
    } commitOnLeaving{*this};
    const std::vector<std::string> labels = tryGettingLabelsList();
    if (labels.empty()) {
        isNetworkError();
        return;
    }
    for (const std::string& label : labels) {
        if (stopped()) {
            return;
        }
        log("Processing Label - " + label, __LINE__);
        if (trySelectingMailbox(label) == 1) {
            const int count = static_cast<int>(m_imap->numMessages());
            if (count > 0) {
                const Poco::DateTime labelDate = m_db.getBackupFromDate(label, m_backupFrom);
                m_labelFailed = false;
                m_labelBookmark.reset();
                m_bookmarkPending = false;
                getEmailsByIDs(1, 200, count, label, labelDate);
            }
        } else if (isNetworkError()) {
            return;
        }
    }
    m_imap->disconnect();
}

int EmailProcessorV2::isMessagesDirectoryExists() {
    if (m_db.isExists("GmailMessages")) return 7;
    std::string result, status, error;
    m_channel.createDirectory(params()->getValue("MessagesKey"), result, status, error);
    if (status == "SUC") return 6;
    log("Unable to create the messages folder: " + status + " " + error, __LINE__, 0);
    return 5;
}

void EmailProcessorV2::labelMessageFailed(const std::string& label, Poco::DateTime date) {
    m_labelFailed = true;
    ++m_messageFailures;
    // A bookmark this run already moved past the failed message goes back to
    // it, so the next backup fetches the message again.
    if (m_labelBookmark && date < *m_labelBookmark) {
        // A bookmark still waiting for its rows is written with them. This
        // write commits the rows first.
        if (!m_bookmarkPending) {
            writePendingFolderEntry();
            m_db.updateBackupFromDate(label, date);
        }
        m_labelBookmark = date;
    }
}

int EmailProcessorV2::getEmailsByIDs(int first, int batchSize, int messageCount, std::string label,
                                     Poco::DateTime labelDate) {
    // The label's message rows are read afresh for each label: those that
    // earlier labels wrote are among them.
    struct LabelUnderWay {
        EmailProcessorV2& processor;
        explicit LabelUnderWay(EmailProcessorV2& p) : processor(p) {
            processor.m_inLabel = true;
            processor.m_labelRows.reset();
        }
        ~LabelUnderWay() {
            processor.m_inLabel = false;
            processor.m_labelRows.reset();
        }
    } labelUnderWay(*this);
    // A UID names one message of the mailbox for as long as its UIDVALIDITY
    // holds: the messages up to the last run's mark were dealt with and need
    // no body. Above it every message is new to this label, whatever its
    // date. Without a mark of this UIDVALIDITY (the mailbox was made again,
    // or the server renumbered it) what the drive holds decides, never a
    // date: a message whose header id names a stored message of this label
    // needs no body, every other one is fetched.
    const std::uint32_t validity = m_imap->uidValidity();
    const std::optional<std::uint32_t> handled =
        validity == 0 ? std::nullopt : m_db.getHandledUid(label, validity, m_backupFrom);
    const bool marked = handled.has_value();
    const std::uint32_t mark = handled.value_or(0);
    const Poco::DateTime floor = m_backupFrom;
    const std::set<std::string> storedIds = marked ? std::set<std::string>() : idsStoredUnder(label);
    if (marked) first = firstAboveMark(first, messageCount, mark);
    std::uint32_t reached = mark;
    std::uint32_t recorded = reached;
    // The mark moves only over messages dealt with, and never past one that
    // failed in this label. The bookmark and the mark join the open group of
    // rows they name, which commits when it is due (about a second's rows)
    // and when the run leaves: neither can name messages whose rows a kill
    // would lose, and a batch costs no commit of its own.
    bool rowsLost = false;
    // A group may also commit, or fail to, inside a row's own write: any
    // group lost since the label began may have held its rows.
    const std::size_t groupsLostBefore = m_db.groupsLost();
    auto record = [&] {
        writePendingFolderEntry();
        if (!rowsLost && m_db.groupsLost() != groupsLostBefore) {
            rowsLost = true;
            m_labelFailed = true;
        }
        if (rowsLost) return;
        bool kept = true;
        if (m_bookmarkPending) {
            kept = m_db.updateBackupFromDateWithRows(label, *m_labelBookmark);
            m_bookmarkPending = false;
        }
        if (kept && validity != 0 && reached > recorded) {
            kept = m_db.setHandledUid(label, validity, reached, m_backupFrom);
            recorded = reached;
        }
        if (kept) kept = m_db.commitGroupedRowsWhenDue();
        if (!kept) {
            // A group's rows were rolled back with what named them: their
            // messages are fetched again next run, so the label's marks stay
            // where they are.
            rowsLost = true;
            m_labelFailed = true;
        }
    };
    // One header of the batch: whether its body is wanted, and whether the
    // message was dealt with (nothing to fetch, or stored without a failure).
    struct Entry {
        std::uint32_t uid = 0;
        Poco::DateTime date;
        std::optional<Poco::DateTime> received;
        // The header's fields, for the body not to be read again.
        std::optional<MailFields> fields;
        bool wanted = false;
        bool fetched = false;
        bool dealt = false;
    };
    auto headerIdOf = [](const MailFields& fields) {
        return MailFields::messageId(fields.deliveredTo, fields.from, fields.date, fields.subject);
    };
    try {
        // Two messages of the label with equal header texts share a header
        // id: which of them is stored cannot be told without their bodies,
        // so both are fetched. The label's headers are read once ahead to
        // find such ids among the stored ones.
        std::set<std::string> sharedIds;
        if (!storedIds.empty()) {
            std::set<std::string> seen;
            for (int at = first; at <= messageCount; at += batchSize) {
                const std::optional<std::vector<ImapClient::Header>> bundle = tryFetchingEmailHeaders(at, batchSize);
                if (!bundle) {
                    if (!isNetworkError()) log("IMAP FetchSequence - " + m_imap->lastErrorText(), __LINE__);
                    return 1;
                }
                if (stopped()) {
                    return 1;
                }
                for (const ImapClient::Header& header : *bundle) {
                    if (header.text.empty()) continue;
                    const std::string id = headerIdOf(MailFields::read(header.text));
                    if (storedIds.count(id) != 0 && !seen.insert(id).second) sharedIds.insert(id);
                }
            }
        }
        while (first <= messageCount) {
            const std::optional<std::vector<ImapClient::Header>> bundle = tryFetchingEmailHeaders(first, batchSize);
            if (!bundle) {
                if (!isNetworkError()) log("IMAP FetchSequence - " + m_imap->lastErrorText(), __LINE__);
                record();
                return 1;
            }
            if (stopped()) {
                record();
                return 1;
            }
            std::vector<Entry> entries;
            entries.reserve(bundle->size());
            std::map<std::uint32_t, std::size_t> byUid;
            std::vector<std::uint32_t> uids;
            for (const ImapClient::Header& header : *bundle) {
                Entry entry;
                entry.uid = header.uid;
                entry.dealt = true;
                if (marked && header.uid <= mark) {
                    // Dealt with by an earlier run.
                } else if (header.text.empty()) {
                    log("Email is skipped from " + label + " as it has no header information.", __LINE__);
                } else {
                    const MailFields fields = MailFields::read(header.text);
                    // Without a readable Date the server's receipt time stands
                    // in: "now" would fetch the message on every run and carry
                    // the label's bookmark to the present.
                    entry.received = m_db.readInternalDate(header.internalDate);
                    entry.date = m_db.readMessageDate(fields.date)
                                     .value_or(entry.received.value_or(Kelvoda_Plugin_Core::clockDateTime()));
                    bool onDrive = false;
                    if (!storedIds.empty()) {
                        const std::string id = headerIdOf(fields);
                        onDrive = storedIds.count(id) != 0 && sharedIds.count(id) == 0;
                    }
                    if (!onDrive && (entry.date > floor || floor.year() == 0) &&
                        byUid.emplace(header.uid, entries.size()).second) {
                        entry.wanted = true;
                        entry.dealt = false;
                        entry.fields = fields;
                        uids.push_back(header.uid);
                    }
                }
                entries.push_back(std::move(entry));
            }
            const bool failedBefore = m_labelFailed;
            // The batch's bodies come in one command. They wait in a short
            // queue, a few at a time, so that their content ids are hashed
            // side by side; then each is stored in the order it came.
            bool answered = true;
            if (!uids.empty()) {
                log("Fetching " + std::to_string(uids.size()) + " messages of " + label, __LINE__);
                std::vector<std::pair<std::uint32_t, std::string>> queued;
                std::size_t queuedBytes = 0;
                bool storing = true;
                const auto storeQueued = [&]() {
                    std::vector<std::string_view> stored;
                    stored.reserve(queued.size());
                    for (const auto& body : queued) stored.push_back(EmailDownloadActivity::emlView(body.second));
                    const std::vector<std::string> ids = MailFields::contentIds(stored);
                    for (std::size_t i = 0; i < queued.size() && storing; ++i) {
                        // A stop leaves the rest unfetched, as if they had not come.
                        if (stopped()) {
                            storing = false;
                            break;
                        }
                        Entry& entry = entries[byUid.at(queued[i].first)];
                        const unsigned failures = m_messageFailures;
                        processEmail(queued[i].second, label, labelDate, entry.received,
                                     entry.fields ? &*entry.fields : nullptr, ids[i]);
                        entry.fetched = true;
                        entry.dealt = m_messageFailures == failures;
                    }
                    queued.clear();
                    queuedBytes = 0;
                };
                answered = m_imap->fetchBodies(uids, [&](std::uint32_t uid, std::string& body) {
                    if (stopped()) return false;
                    queuedBytes += body.size();
                    queued.emplace_back(uid, std::move(body));
                    if (queued.size() >= queuedBodies() || queuedBytes >= kQueuedBodyBytes) storeQueued();
                    return storing;
                });
                // What came before a failure is stored as it would have been.
                if (!queued.empty() && storing) storeQueued();
            }
            const bool networkLost = !answered && !stopped() && isNetworkError();
            if (!answered && !networkLost && !stopped()) log("IMAP Fetch - " + m_imap->lastErrorText(), __LINE__);
            // A message the answer lacked fails as one whose fetch failed.
            for (const Entry& entry : entries) {
                if (entry.wanted && !entry.fetched) labelMessageFailed(label, entry.date);
            }
            // The mark moves in UID order up to the first message not dealt with.
            if (!failedBefore) {
                for (const Entry& entry : entries) {
                    if (!entry.dealt) break;
                    if (entry.uid > reached) reached = entry.uid;
                }
            }
            record();
            if (stopped()) {
                return 1;
            }
            if (networkLost) return 1;
            first += batchSize;
        }
    } catch (const Poco::Exception& e) {
        reportLast(e, "Exception occurred in getEmailsByIDs(): " + e.displayText());
    }
    return 0;
}

void EmailProcessorV2::processEmail(const std::string& message, std::string label, Poco::DateTime labelDate,
                                    std::optional<Poco::DateTime> received, const MailFields* headerFields,
                                    const std::string& contentHash) {
    Poco::DateTime date;
    try {
        const MailFields fields =
            headerFields && headerFields->parsed && !headerFields->hasParts ? *headerFields : MailFields::read(message);
        date = m_db.readMessageDate(fields.date).value_or(received.value_or(Kelvoda_Plugin_Core::clockDateTime()));
        const std::string headerId =
            MailFields::messageId(fields.deliveredTo, fields.from, fields.date, fields.subject);
        // The header id stays the first such message's (drives hold it); a
        // different message with the same four header texts is named by its
        // bytes. A row without a hash predates them: taken as this message.
        std::string id = headerId;
        const Kelvoda_Plugin_Core::DbInterface::StoredItemState* const headerRow = labelRow(headerId);
        // Looked up once: nothing is written before the second question.
        const bool headerStored = headerRow || m_db.isIdExists(headerId);
        if (headerStored) {
            const std::string storedHash = headerRow ? headerRow->metaDataHash : m_db.getMetaDataHashById(headerId);
            if (!storedHash.empty() && storedHash != contentHash) id = contentHash;
        }
        Email email;
        email.setContentHash(contentHash);
        email.setEmailFileName(id);
        email.setEmailID(id);
        email.setEmailTo(fields.deliveredTo.empty() ? m_userName : fields.deliveredTo);
        email.setEmailFrom(fields.from);
        email.setEmailParent(Email::displayLabel(label));
        email.setRawEmailParent(label);
        email.setEmailSubject(fields.subject.empty() ? "NA" : fields.subject);
        email.setEmailHasAttachment(fields.attachmentCount > 0 ? "1" : "0");
        email.setCreatedDateTime(date);

        if (!(date > m_backupFrom)) return;

        const std::string display = Email::displayLabel(label);
        const Kelvoda_Plugin_Core::DbInterface::StoredItemState* const row = id == headerId ? headerRow : labelRow(id);
        if (id == headerId ? headerStored : row || m_db.isIdExists(id)) {
            m_parentList.clear();
            const std::string stored = row ? row->derivedContainerName : m_db.getDerivedContainerNamebyID(id);
            std::size_t start = 0;
            for (std::size_t at = stored.find(';'); at != std::string::npos; at = stored.find(';', start)) {
                m_parentList.push_back(stored.substr(start, at - start + 1));
                start = at + 1;
            }
            for (const std::string& piece : m_parentList) {
                if (piece == display) return;
            }
            const std::string updated = stored + display;
            if (m_labelRows) m_labelRows->erase(id);
            writeDataXMLMultipleParent(email, updated);
            log("Modified Name - " + updated, __LINE__);
            m_db.updateContainerName(id, updated);
            // The label is not recorded: this message must be met again.
            if (m_db.lastOperationFailed()) labelMessageFailed(label, date);
            return;
        }

        if (m_labelRows) m_labelRows->erase(id);
        EmailDownloadActivity activity;
        activity.initialize(m_connectionString);
        activity.useDatabaseOf(m_db);
        activity.setData(&message, email, m_backupFrom, labelDate);
        if (!m_labelFailed) activity.setBookmarkLimit(m_runStart);
        activity.runActivity();
        activity.tearDown();
        if (activity.stored()) {
            m_folderEntry = email;
            // Without a group the row is committed already.
            if (!m_rowsGrouped) writePendingFolderEntry();
            if (activity.bookmark()) {
                m_labelBookmark = activity.bookmark();
                m_bookmarkPending = true;
                // Without a group the row is committed already.
                if (!m_rowsGrouped) {
                    m_db.updateBackupFromDate(label, *m_labelBookmark);
                    m_bookmarkPending = false;
                }
            }
        } else {
            labelMessageFailed(label, date);
        }
        log("Closed socket connection for activity to download email - ", __LINE__);
    } catch (const Poco::Exception& e) {
        labelMessageFailed(label, date);
        reportLast(e, "Exception occurred in processEmail(): " + e.displayText());
    }
}

int EmailProcessorV2::firstAboveMark(int first, int messageCount, std::uint32_t mark) {
    // The UID of one message by its sequence number; none when the answer
    // lacks it.
    auto uidAt = [&](int sequence) -> std::optional<std::uint32_t> {
        const std::optional<std::vector<ImapClient::Header>> header = tryFetchingEmailHeaders(sequence, 1);
        if (!header) return std::nullopt;
        for (const ImapClient::Header& h : *header) {
            if (h.sequence == static_cast<std::uint32_t>(sequence) && h.uid != 0) return h.uid;
        }
        return std::nullopt;
    };
    if (first > messageCount) return first;
    const std::optional<std::uint32_t> last = uidAt(messageCount);
    // Without an answer the walk reads every header, as it would anyway.
    if (!last) return first;
    if (*last <= mark) return messageCount + 1;
    int low = first;
    int high = messageCount;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const std::optional<std::uint32_t> uid = uidAt(middle);
        if (!uid) return low;
        if (*uid > mark) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

const Kelvoda_Plugin_Core::DbInterface::StoredItemState* EmailProcessorV2::labelRow(const std::string& id) {
    if (!m_inLabel) return nullptr;
    if (!m_labelRows) {
        m_labelRows =
            m_db.getStoredItemStates(Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType, "GmailMessages");
    }
    const auto found = m_labelRows->find(id);
    return found == m_labelRows->end() ? nullptr : &found->second;
}

std::set<std::string> EmailProcessorV2::idsStoredUnder(const std::string& label) {
    std::set<std::string> ids;
    labelRow({});
    if (!m_labelRows) return ids;
    const std::string display = Email::displayLabel(label);
    for (const auto& [id, row] : *m_labelRows) {
        if (labelListHolds(row.derivedContainerName, display)) ids.insert(id);
    }
    return ids;
}

void EmailProcessorV2::writePendingFolderEntry() {
    if (!m_folderEntry) return;
    const Email email = std::move(*m_folderEntry);
    m_folderEntry.reset();
    writeDataXMLMessagesFolder(email, 0);
}

void EmailProcessorV2::writeDataXMLMultipleParent(Email email, std::string labelList) {
    const Poco::DateTime date = email.getCreatedDateTime();
    Kelvoda_Plugin_Core::MessageTemplate entry;
    entry.setID(email.getEmailID());
    entry.setMessageType(Email::messageType(labelList));
    entry.setPhysicalFileName(email.getEmailFileName() + ".eml");
    entry.setTemplateType("GMailMessage");
    // No Data.xml path in the text: the folder is named with the write, and
    // a path after the entry would not parse there.
    entry.setTo(Email::cutTrailingSeparator(email.getEmailTo()));
    entry.setFrom(Email::cutTrailingSeparator(email.getEmailFrom()));
    entry.setSubject(email.getEmailSubject());
    entry.setHasAttachment(email.getEmailHasAttachment());
    entry.setMessageDate(m_db.createMessageDate(date));
    entry.setLatestUpdatedDate(m_db.createLatestUpdatedItemDate(date));
    entry.setSortKeyValue(m_db.getPosixTime(date));
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_channel.connect();
    m_channel.writeFolderDataXML(params()->getPluginRoot() + "/" + params()->getValue("MessagesKey") + "/", text, "");
}

void EmailProcessorV2::writeDataXMLMessagesFolder(Email email, int /*unused*/) {
    const std::string folderName = params()->getValue("MessagesKey");
    Kelvoda_Plugin_Core::FolderTemplate entry;
    entry.setID("Messages");
    entry.setTemplateType("Folder");
    entry.setName(folderName);
    entry.setPhysicalFileName(folderName);
    entry.setType("Messages");
    entry.setTotalItems(std::to_string(m_db.getTotalCount("GmailMessages")));
    entry.setLatestUpdatedDate(m_db.createLatestUpdatedItemDate(email.getCreatedDateTime()));
    entry.setLatestUpdatedItem(email.getEmailID());
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_channel.writeFolderDataXML(params()->getPluginRoot() + "/", text, "");
}

}  // namespace Kelvoda_Plugin_Gmail
