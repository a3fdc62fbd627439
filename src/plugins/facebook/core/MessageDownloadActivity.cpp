/*
 * Backs up one message as an .eml file with its item entry, then adds its database row and
 * refreshes the folder summaries. runActivity needs initialize and setData first; control then
 * passes through saveMessage and tryDownload to download, which is repeated up to the configured
 * number of attempts. An attempt composes the whole text in memory, with a photo or video fetched
 * and encoded, before it opens a host file. A failed fetch is not thrown but left in members that
 * download reads after compose, so one object must handle one message at a time.
 */
#include "plugins/facebook/core/MessageDownloadActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FolderSummary.h"
#include "plugins/facebook/core/MediaFetch.h"
#include "plugins/facebook/core/MessageProcessorV2.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugincore/MessageTemplate.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

// The counter is shared by the whole process and is atomic, so concurrent downloads get different
// ids. The first one handed out is 50001.
long nextFileId() {
    static std::atomic<long> counter{50000};
    return ++counter;
}

// The body in Base64; a body that ends before its declared length is no
// attachment.
std::string base64Of(const Poco::Net::HTTPResponse& response, std::istream& in) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    char buffer[8192];
    std::int64_t read = 0;
    // The read that meets the end puts the stream in a failed state but still delivers its bytes,
    // so gcount decides what is encoded. A body of 10000 bytes comes as 8192 and then 1808.
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() > 0) encoder.write(buffer, in.gcount());
        read += in.gcount();
    }
    // Writes out the last incomplete group of three bytes with its padding, so it must come before
    // the text is taken from out.
    encoder.close();
    // Without a declared length only the stream's bad state can reveal a broken body.
    if (in.bad() || (response.hasContentLength() && read < response.getContentLength64()))
        throw Poco::IOException(
            "Attachment cut off",
            "the answer ended after " + std::to_string(read) +
                (response.hasContentLength() ? " of its " + std::to_string(response.getContentLength64()) + " bytes"
                                             : " bytes of its body"));
    return out.str();
}

// A single address ("name <a>; ") loses its "; " in the entry.
std::string entryList(const std::string& list) {
    // The first semicolon is second to last only when the list has one address. "A <a>; " has
    // length 7 and its semicolon at 5, giving "A <a>"; with a second address the first semicolon
    // lies further from the end and the list stays whole.
    const auto semicolon = list.find(';');
    if (semicolon != std::string::npos && list.size() >= 2 && semicolon == list.size() - 2) {
        return list.substr(0, semicolon);
    }
    return list;
}

std::string withoutFirst(std::string text, const std::string& what) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.erase(at, what.size());
    return text;
}

}  // namespace

MessageDownloadActivity::MessageDownloadActivity() : m_exceptionHandler("Facebook") {}

void MessageDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void MessageDownloadActivity::setData(FacebookMessage message, UserMap users) {
    m_message = std::move(message);
    m_users = std::move(users);
}

void MessageDownloadActivity::tearDown() {}

void MessageDownloadActivity::runActivity() {
    if (params().isBackupStopped()) return;
    try {
        saveMessage(m_message);
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Message Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

// Folder ID 0 selects the inbox name, any other ID the outbox name. Opening the file and deleting
// it after a failed row both use this path, so it must depend on nothing that changes in between.
std::string MessageDownloadActivity::relativePath(const FacebookMessage& message) const {
    const std::string folder =
        message.getFolderID() == "0" ? params().getValue("InboxKey") : params().getValue("OutboxKey");
    return params().getValue("MessagesKey") + "/" + folder + "/" + safeItemName(message.getID()) + ".eml";
}

// Returns 1 when the backup was stopped or no file was stored. Otherwise it returns 0, also when
// the row failed and the file was removed again; runActivity does not look at the value.
int MessageDownloadActivity::saveMessage(FacebookMessage message) {
    if (params().isBackupStopped()) return 1;
    // 6 is download's result for a file written and closed; 5 stands for every failure.
    if (tryDownload(message) != 6) return 1;
    const std::string name = message.getSubject().empty() ? "NA" : message.getSubject();
    const std::string folder =
        message.getFolderID() == "0" ? params().getValue("InboxKey") : params().getValue("OutboxKey");
    const int stored = m_dbInterface.createEntryV2(message.getID(), name, folder, message.getID(), folder,
                                                   message.getID(), folder + "_ID", message.getDate(),
                                                   message.getDate(), "FacebookMessage", "false", "", "", "");
    // The summaries name this message as the latest item, so they are written only once its row
    // exists.
    if (stored == 1) {
        saveFolderDataXML(m_connectionString, params().getValue("MessagesKey"), message.getID(), message.getDate());
        MessageProcessorV2 processor;
        processor.initialize(m_connectionString, "");
        if (message.getFolderID() == "0") processor.writeFolderDataXML(params().getValue("InboxKey"), message);
        if (message.getFolderID() == "1") processor.writeFolderDataXML(params().getValue("OutboxKey"), message);
    } else {
        // A file without a row is taken away again, so that the two exist together or not at all.
        std::string result, status, error;
        m_hostServiceClient.deleteFile(relativePath(message), result, status, error);
    }
    return 0;
}

int MessageDownloadActivity::tryDownload(FacebookMessage message) {
    // Starts as a failure, so a stop before the first attempt, or a configured count of 0, is
    // reported as nothing stored.
    int result = 5;
    for (int attempt = 1; attempt <= params().getRetryAttempts(); ++attempt) {
        // Asked before each attempt, so a stop takes effect between attempts and does not cut one
        // short.
        if (params().isBackupStopped()) break;
        result = download(message, attempt);
        if (result == 6) break;
    }
    return result;
}

// Each carriage return and line feed becomes one space, which keeps the length. A line break
// inside a name or subject would otherwise end the header line and start another.
std::string MessageDownloadActivity::headerValue(const std::string& text) {
    std::string out = text;
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Encodes byte by byte, so a character of several UTF-8 bytes becomes several tokens: é, the bytes
// C3 A9, is written =C3=A9. Line feeds in the text stay as real line ends.
std::string MessageDownloadActivity::quotedPrintable(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    std::size_t lineLength = 0;
    const auto put = [&](const std::string& token) {
        // Tokens are kept whole, so an escape is never split over two lines. At length 72 a
        // three-character escape still fits and makes 75; at 73 it would make 76 and moves to the
        // next line. The soft break's own "=" brings a full line to 76 characters, the limit of
        // the encoding.
        if (lineLength + token.size() > 75) {
            out += "=\n";
            lineLength = 0;
        }
        out += token;
        lineLength += token.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\n";
            lineLength = 0;
            continue;
        }
        // A space or tab at the end of a line may be dropped in transit, so it is escaped there:
        // "a " before a line feed becomes a=20.
        const bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
        if (literal) {
            put(std::string(1, static_cast<char>(c)));
        } else {
            put(std::string{'=', hex[c >> 4], hex[c & 0x0F]});
        }
    }
    return out;
}

// Removes single quotes, so a list written as '12','7', becomes 12,7, and its ids match the keys
// of m_users.
std::string MessageDownloadActivity::normalizeString(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
    return text;
}

// Turns user ids into "name <email>; " entries. An id counts only when a comma follows it: "12,7,"
// yields both, "12,7" only the first. Callers therefore add a comma to the single sender id, and a
// recipient list must bring its own last comma.
std::string MessageDownloadActivity::getNameEmail(const std::string& ids) const {
    std::string out;
    std::size_t start = 0;
    for (auto comma = ids.find(','); comma != std::string::npos; comma = ids.find(',', start)) {
        const std::string id = ids.substr(start, comma - start);
        start = comma + 1;
        const auto user = m_users.find(id);
        // An id that is not in the user map adds nothing to the list.
        if (user == m_users.end()) continue;
        out += user->second.getUserName();
        out += user->second.getUserEmail().empty() ? "  " : " <" + user->second.getUserEmail() + ">";
        out += "; ";
    }
    return out;
}

// Returns the photo in Base64, or an empty string on a Poco exception. The failure is kept by
// attachmentFailed, which is how download tells it from an empty body.
std::string MessageDownloadActivity::getPhotoString(const std::string& address) {
    std::string encoded;
    try {
        // Over verified TLS for https, at the address's port; no redirect.
        MediaFetch::fetch(
            address,
            [&](const Poco::Net::HTTPResponse& response, std::istream& body) { encoded = base64Of(response, body); },
            0);
    } catch (const Poco::Exception& e) {
        attachmentFailed("photo", address, e);
        encoded.clear();
    }
    return encoded;
}

std::string MessageDownloadActivity::getVideoString(const std::string& address) {
    std::string encoded;
    try {
        // No bound is passed, so a video follows redirects up to the configured number, where a
        // photo follows none.
        MediaFetch::fetch(address, [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
            encoded = base64Of(response, body);
        });
    } catch (const Poco::Exception& e) {
        attachmentFailed("video", address, e);
        encoded.clear();
    }
    return encoded;
}

// Keeps a clone because the caught exception ends with its catch block, while download needs it
// after compose has returned. The text uses m_composing, which compose must have set before the
// fetch.
void MessageDownloadActivity::attachmentFailed(const std::string& kind, const std::string& address,
                                               const Poco::Exception& exception) {
    m_attachmentFailure.reset(exception.clone());
    m_attachmentFailureText = Kelvoda_Plugin_Core::ChannelDownload::failureText(
        "The " + kind + " attached to message " + m_composing, address, exception);
}

std::string MessageDownloadActivity::compose(const FacebookMessage& message, bool& hasAttachment) {
    hasAttachment = false;
    // Cleared for each attempt; a failure left from the previous one would make download give up
    // even when the attachment now arrives.
    m_attachmentFailure.reset();
    m_attachmentFailureText.clear();
    m_composing = message.getID();
    const std::string date = m_dbInterface.convertToString(message.getDate());
    const std::string from = headerValue(getNameEmail(message.getFromName() + ","));
    const std::string to = headerValue(getNameEmail(normalizeString(message.getRecepients())));
    const std::string subject = headerValue(message.getSubject());
    const std::string type = message.getAttachmentType();
    const std::string outer = kOuterBoundary;
    const std::string inner = kInnerBoundary;

    if (type != "photo" && type != "video") {
        // Every kind but a photo or a video is written as text, an unknown
        // one with its attachment block as "link" and "unknown" are.
        std::string text = "Subject:" + subject + "\nFrom:" + from + "\nReply-To:" + to + "\nDate:" + date +
                           "\nTo:" + to + "\nUser-Agent:\nOn " + date + ", " + headerValue(message.getFromName()) +
                           " wrote:\n\n" + message.getBody();
        if (!type.empty()) {
            text += "\n\nAttachment:\nDescription: " + message.getAttachmentDescription() +
                    "\nSource: " + message.getAttachmentSource();
        }
        return text;
    }

    // Set before the fetch and left set if it fails; download then drops the text and never writes
    // the flag to an entry.
    hasAttachment = true;
    std::string encoded;
    std::string fileName;
    std::string contentType;
    if (type == "photo") {
        std::string source = message.getAttachmentSource();
        // Replaces the character after the last underscore with b: x_1_s.jpg becomes x_1_b.jpg. An
        // address without an underscore, or with one as its last character, is used unchanged.
        const auto underscore = source.rfind('_');
        if (underscore != std::string::npos && underscore + 1 < source.size()) source[underscore + 1] = 'b';
        encoded = getPhotoString(source);
        fileName = "\"" + headerValue(message.getAttachmentName()) + ".jpg\"";
        contentType = "image/jpeg;";
    } else {
        // Each call removes one occurrence, so a=1&amp;b=2&amp;c=3 becomes a=1&b=2&c=3.
        const std::string source = withoutFirst(withoutFirst(message.getAttachmentSource(), "amp;"), "amp;");
        encoded = getVideoString(source);
        fileName = "\"" + headerValue(message.getAttachmentName()) + ".flv\"";
        contentType = "video/mpeg;";
    }
    // The closing boundary starts a line of its own, also after a last
    // Base64 line shorter than a full one.
    if (!encoded.empty() && encoded.back() != '\n') encoded += "\r\n";
    // The outer boundary separates the text block from the attachment, and the inner one encloses
    // the text alone. An empty line ends each group of headers, so a new header must go before it,
    // and a boundary ending in two dashes closes its level.
    std::string text = "From:" + from + "\nTo:" + to + "\nSubject:" + subject + "\nDate:" + date +
                       "\nMIME-Version: 1.0\nContent-Type: multipart/mixed;\n\tboundary=\"" + outer +
                       "\"\n\nThis is a multi-part message in MIME format.\n\n--" + outer +
                       "\nContent-Type: multipart/alternative;\n\tboundary=\"" + inner + "\"\n\n\n--" + inner +
                       "\nContent-Type: text/plain;\n\tcharset=\"utf-8\"\nContent-Transfer-Encoding: "
                       "quoted-printable\n\n" +
                       quotedPrintable(message.getBody()) + "\n\n--" + inner + "--\n\n--" + outer +
                       "\nContent-Type: " + contentType + "\n\tname=" + fileName +
                       "\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment;\n\tfilename=" + fileName +
                       "\n\n" + encoded + "--" + outer + "--";
    return text;
}

// Makes one attempt. It returns 6 only after the host has confirmed the close; a return of 5 after
// the file was opened comes with a request to delete it, so the next attempt starts anew.
int MessageDownloadActivity::download(FacebookMessage message, int attempt) {
    const long fileId = nextFileId();
    bool opened = false;
    std::string result, status, error;
    try {
        bool hasAttachment = false;
        // Composed before the file is opened, so a failed attachment leaves no file to remove.
        const std::string text = compose(message, hasAttachment);
        if (m_attachmentFailure) {
            // The attachment's own failure (its host gone, its answer cut,
            // any answer but the body): recorded as that item's, never
            // stopping the backup. The message waits for a run that gets its
            // attachment whole.
            m_exceptionHandler.handleItemException(*m_attachmentFailure, m_attachmentFailureText, attempt);
            return 5;
        }
        m_hostServiceClient.openFile(relativePath(message), fileId, result, status, error);
        if (status != "SUC") return 5;
        opened = true;
        if (Kelvoda_Plugin_Core::ChannelDownload(m_hostServiceClient).writeBytes(fileId, text) !=
            Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stored) {
            m_hostServiceClient.deleteFile(fileId, result, status, error);
            return 5;
        }
        const bool inbox = message.getFolderID() == "0";
        const std::string folder = inbox ? params().getValue("InboxKey") : params().getValue("OutboxKey");
        const std::string from = getNameEmail(message.getFromName() + ",");
        const std::string to = getNameEmail(normalizeString(message.getRecepients()));
        Kelvoda_Plugin_Core::MessageTemplate entry;
        entry.setID(message.getID());
        entry.setMessageType(inbox ? "Inbox" : "Outbox");
        entry.setPhysicalFileName(safeItemName(message.getID()) + ".eml");
        // Unlike relativePath, this path starts with the FacebookKey folder and names only the
        // directory; the file name is given separately.
        entry.setDataXMLPath(params().getValue("FacebookKey") + "/" + params().getValue("MessagesKey") + "/" + folder +
                             "/");
        entry.setTemplateType("Message");
        entry.setTo(entryList(to));
        entry.setFrom(entryList(from));
        entry.setSubject(message.getSubject());
        entry.setHasAttachment(hasAttachment ? "1" : "0");
        entry.setMessageDate(m_dbInterface.createMessageDate(message.getDate()));
        entry.setLatestUpdatedDate(m_dbInterface.createLatestUpdatedItemDate(message.getDate()));
        entry.setSortKeyValue(m_dbInterface.getPosixTime(message.getDate()));
        const std::string entryText = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
        // openFile left SUC here. Clearing it keeps that old answer from passing for the answer to
        // the close.
        status.clear();
        // The item entry is handed over together with the close, so it must be complete by this
        // point.
        m_hostServiceClient.closeFile(fileId, entryText.c_str(), static_cast<int>(entryText.size()), result, status,
                                      error);
        if (status != "SUC") {
            m_hostServiceClient.deleteFile(fileId, result, status, error);
            return 5;
        }
        return 6;
    } catch (const Poco::Exception& e) {
        // Only an opened file is deleted; an exception from compose or from the open itself leaves
        // nothing under this id to remove.
        if (opened) m_hostServiceClient.deleteFile(fileId, result, status, error);
        m_exceptionHandler.handleException(
            e, "Exception occurred in Message Download Activity - download(): " + e.displayText(), attempt);
        return 5;
    }
}

void MessageDownloadActivity::saveFolderDataXML(const std::string& connectionString, const std::string& folderName,
                                                const std::string& latestItem, Poco::DateTime latestDate) {
    FolderSummary::saveFolderDataXML(connectionString, folderName, latestItem, latestDate,
                                     FolderSummary::DateText::LatestUpdatedItem);
}

}  // namespace Kelvoda_Plugin_Facebook
