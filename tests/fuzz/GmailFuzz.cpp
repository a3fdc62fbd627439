// What the Gmail plug-in reads apart from the IMAP conversation: a message's
// header fields (GMime), one header value's canonical form, a contacts feed
// page, a message's date text and an IMAP mailbox name. Canonical texts
// carry no white space at their ends and no line break from folding; the
// message id is 32 lower-case hex digits; every contact is filed under its
// own id; a next link that may receive the token is https at the feed's
// origin; a date that was read writes back and reads as the same time; a
// 7-bit mailbox name decodes to UTF-8 and a UTF-8 mailbox name encodes to 7-bit text that decodes to the name again.
//
// Input: the first byte picks the reader (0: message, 1: header value,
// 2: contacts page, 3: date text, 4: mailbox name); the rest is the text.
#include "FuzzSupport.h"

#include "platform/ImapClient.h"
#include "platform/TextEncoding.h"
#include "plugincore/FeedSaxParser.h"
#include "plugins/gmail/core/ContactSaxHandler.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/MailFields.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>

using namespace Kelvoda_Plugin_Gmail;

namespace {

const std::string kFeed = "https://www.google.com/m8/feeds/contacts/default/full?max-results=2";

void checkCanonical(const std::string& value, const std::string& what) {
    if (value.empty()) return;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    FUZZ_CHECK(!blank(value.front()) && !blank(value.back()), what + " is not trimmed: [" + value + "]");
}

void checkMessage(const std::string& bytes) {
    const MailFields fields = MailFields::read(bytes);
    if (!fields.parsed) return;
    checkCanonical(fields.deliveredTo, "Delivered-To");
    checkCanonical(fields.from, "From");
    checkCanonical(fields.date, "Date");
    checkCanonical(fields.subject, "Subject");
    FUZZ_CHECK(fields.attachmentCount >= 0, "a negative attachment count");
    const std::string id = MailFields::messageId(fields.deliveredTo, fields.from, fields.date, fields.subject);
    FUZZ_CHECK(id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos,
               "a message id is not an MD5 in hex: " + id);
}

void checkHeaderValue(const std::string& raw) {
    const std::string value = MailFields::canonicalValue(raw);
    checkCanonical(value, "a header value");
    // Folding only: a line break followed by white space.
    if (raw.find("=?") == std::string::npos) {
        FUZZ_CHECK(value.find('\r') == std::string::npos && value.find('\n') == std::string::npos,
                   "a folded value keeps a line break: " + value);
    }
}

void checkContacts(const std::string& page) {
    ContactSaxHandler handler;
    try {
        // As the contacts list reads a page.
        Kelvoda_Plugin_Core::parseWithSaxParser(page, &handler, &handler);
    } catch (const Poco::Exception&) {
        return;
    }
    for (const auto& [id, contact] : handler.getContacts()) {
        FUZZ_CHECK(id == contact.getID(), "contact " + contact.getID() + " filed under " + id);
    }
    const std::string next = handler.nextBatchUrl();
    if (next.empty() || !ContactsHttp(kFeed, "token", "").mayReceiveToken(next)) return;
    const Poco::URI feed(kFeed);
    Poco::URI uri;
    try {
        uri = Poco::URI(next);
    } catch (const Poco::Exception&) {
        FUZZ_CHECK(false, "an unparsable next link may receive the token: " + next);
    }
    FUZZ_CHECK(uri.getScheme() == "https" && uri.getHost() == feed.getHost() && uri.getPort() == feed.getPort(),
               "a next link to another origin may receive the token: " + next);
}

void checkDate(const std::string& text) {
    static GmailDbInterface db;
    const Poco::DateTime before;
    const Poco::DateTime read = db.parseMessageDate(text);
    const Poco::DateTime after;
    if (read >= before && read <= after) return;  // unreadable: taken as now
    const std::string written = Poco::DateTimeFormatter::format(read, "%Y-%m-%dT%H:%M:%SZ");
    const Poco::DateTime again = db.parseMessageDate(written);
    FUZZ_CHECK(again.year() == read.year() && again.month() == read.month() && again.day() == read.day() &&
                   again.hour() == read.hour() && again.minute() == read.minute() && again.second() == read.second(),
               "the date of '" + text + "' wrote back as '" + written + "' and read differently");
}

void checkMailboxName(const std::string& text) {
    // A name on the wire is 7-bit text; what it decodes to is UTF-8.
    const std::string decoded = ImapClient::decodeMailboxName(text);
    const bool sevenBit = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (sevenBit) {
        FUZZ_CHECK(TextEncoding::isValidUtf8(decoded), "mailbox name '" + text + "' decodes to text that is not UTF-8");
    }
    if (!TextEncoding::isValidUtf8(text)) return;
    const std::string encoded = ImapClient::encodeMailboxName(text);
    for (unsigned char c : encoded) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "an encoded mailbox name is not 7-bit text");
    FUZZ_CHECK(ImapClient::decodeMailboxName(encoded) == text,
               "mailbox name '" + text + "' encoded as '" + encoded + "' decodes differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text = fuzzText(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            checkMessage(text);
            break;
        case 1:
            checkHeaderValue(text);
            break;
        case 2:
            checkContacts(text);
            break;
        case 3:
            checkDate(text);
            break;
        default:
            checkMailboxName(text);
            break;
    }
    return 0;
}
