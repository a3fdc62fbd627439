// The header texts that identify a message: one canonical form, pinned, and
// the id that hashes them.
#include "platform/ImapClient.h"
#include "platform/TextEncoding.h"
#include "plugins/gmail/core/Email.h"
#include "plugins/gmail/core/EmailDownloadActivity.h"
#include "plugins/gmail/core/MailFields.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Kelvoda_Plugin_Gmail::Email;
using Kelvoda_Plugin_Gmail::EmailDownloadActivity;
using Kelvoda_Plugin_Gmail::MailFields;

// Canonical means unfolded, decoded to UTF-8 and trimmed at both ends. The message id hashes these
// texts, so two spellings of one header must meet in one form.
TEST(MailFieldsTest, HeaderValuesTakeOneCanonicalForm) {
    struct Case {
        const char* raw;
        const char* canonical;
    };
    // Unfolding drops the line break but keeps the blank after it, so "folded\r\n over" keeps its
    // space. Between two adjacent encoded words that blank goes as well, which is why "a" and "b"
    // join to "ab".
    const Case cases[] = {
        {"  plain subject  ", "plain subject"},
        {"folded\r\n over two lines", "folded over two lines"},
        {"=?UTF-8?B?SMOpbGxvIHfDtnJsZA==?=", "H\xC3\xA9llo w\xC3\xB6rld"},
        {"=?ISO-8859-1?Q?Caf=E9?= au lait", "Caf\xC3\xA9 au lait"},
        {"=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=", "ab"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MailFields::canonicalValue(c.raw), c.canonical) << c.raw;
    }
}

// Printable ASCII without an encoded word is not handed to GMime: it must
// come out as GMime's decoding (then trimmed) gives it.
TEST(MailFieldsTest, PlainHeaderValuesReadAsGMimeDecodesThem) {
    // This test calls GMime itself, so the library has to be initialised before the lambda below
    // first runs.
    g_mime_init();
    // The reference result, built step by step: take out CR and LF, let GMime decode, then trim.
    // It is kept independent of canonicalValue so that the two can disagree.
    const auto throughGMime = [](const std::string& raw) {
        std::string unfolded;
        for (char c : raw)
            if (c != '\r' && c != '\n') unfolded += c;
        // GMime returns a newly allocated string. It is copied into text before g_free releases
        // it, and g_free accepts null, so the fallback on the next line needs no separate path.
        char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded.c_str());
        std::string text = decoded == nullptr ? unfolded : std::string(decoded);
        g_free(decoded);
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        // A value of blanks only, such as "   ", has no first character to keep. Without this
        // return, substr would be called with npos and throw.
        if (first == std::string::npos) return std::string();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    };
    // Most of these values take the plain route. The near misses, such as "price =?x" and "= ? not
    // an encoded word ?=", probe where that route ends; the last three hold an encoded word,
    // eight-bit bytes and a control character, which are outside plain printable ASCII.
    const std::vector<std::string> values = {
        "plain subject",
        "  spaced   out\t\ttabs  ",
        "Sender <s1@example.com>",
        "\"Quoted, Name\" <q@example.com>, other@example.com",
        "Mon, 1 Jun 2020 09:00:00 +0000 (UTC)",
        "Re: [list] (comment) a=b ? c",
        "= ? not an encoded word ?=",
        "price =?x",
        "?= =",
        "folded\r\n over\r\n\tlines",
        "",
        "   ",
        "~!@#$%^&*()_+{}|:<>?`-=[]\\;',./",
        "=?UTF-8?B?SMOpbGxv?=",
        "caf\xC3\xA9",
        "bare\x01control",
    };
    for (const std::string& value : values) EXPECT_EQ(MailFields::canonicalValue(value), throughGMime(value)) << value;
}

TEST(MailFieldsTest, ReadsTheFourTextsAndCountsAttachments) {
    const std::string message =
        "Delivered-To: alice@example.com\r\n"
        "From: Bob <bob@example.com>\r\n"
        "Date: Tue, 15 Dec 2009 10:30:00 +0100\r\n"
        "Subject: =?UTF-8?B?SMOpbGxvIHfDtnJsZA==?=\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
        "--XX\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--XX\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
        "PDF\r\n--XX--\r\n";
    // Of the two parts only the PDF has an attachment disposition, so the count is 1 and the text
    // part adds nothing. The subject comes back decoded, while the date stays as the sender wrote
    // it, with its +0100 offset.
    const MailFields fields = MailFields::read(message);
    EXPECT_TRUE(fields.parsed);
    EXPECT_EQ(fields.deliveredTo, "alice@example.com");
    EXPECT_EQ(fields.from, "Bob <bob@example.com>");
    EXPECT_EQ(fields.date, "Tue, 15 Dec 2009 10:30:00 +0100");
    EXPECT_EQ(fields.subject, "H\xC3\xA9llo w\xC3\xB6rld");
    EXPECT_EQ(fields.attachmentCount, 1);

    // Pinned: a change of the canonical form would store every message again.
    EXPECT_EQ(MailFields::messageId(fields.deliveredTo, fields.from, fields.date, fields.subject),
              "116ea26517b15ba578119e3cdef42cd3");

    // A missing Delivered-To reads as an empty text, and the other fields are still read.
    const MailFields plain = MailFields::read("From: a@b\r\nSubject: x\r\n\r\nno parts\r\n");
    EXPECT_EQ(plain.attachmentCount, 0);
    EXPECT_EQ(plain.deliveredTo, "");
}

TEST(MailFieldsTest, HeaderBlockAloneReadsTheSame) {
    // The text ends with the blank line that closes the headers, as when only the header block of
    // a message was fetched. Date and subject must equal those of the whole message, or the same
    // mail would get two ids.
    const std::string header =
        "From: Bob <bob@example.com>\r\nDate: Tue, 15 Dec 2009 10:30:00 +0100\r\n"
        "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n\r\n";
    const MailFields fields = MailFields::read(header);
    EXPECT_EQ(fields.date, "Tue, 15 Dec 2009 10:30:00 +0100");
    EXPECT_EQ(fields.subject, "caf\xC3\xA9");
}

// Only the header block is read for a message without parts of its own; a
// multipart one is read whole. Either way the texts and the count are those
// of the whole message, whatever its line ends and whatever its body holds.
TEST(MailFieldsTest, EveryShapeOfMessageReadsItsTextsAndAttachments) {
    struct Case {
        const char* name;
        std::string message;
        const char* subject;
        int attachments;
    };
    const std::string head = "From: Bob <bob@example.com>\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n";
    // Several bodies imitate headers to catch a reader that runs past the blank line: "From: x" in
    // the text part, "Subject: inner" in the forwarded message, and " three", which looks like a
    // continuation of the folded subject. The nested case must count the image in the outer
    // multipart, and "Multipart/Mixed" must be recognised whatever its case.
    const Case cases[] = {
        {"one text part", head + "Content-Type: text/plain\r\n\r\nbody\r\n\r\nFrom: x\r\n", "caf\xC3\xA9", 0},
        {"one part sent as an attachment",
         head + "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\nPDF\r\n",
         "caf\xC3\xA9", 1},
        {"two attachments in parts",
         head + "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                "--B\r\nContent-Disposition: attachment; filename=a\r\n\r\nA\r\n"
                "--B\r\nContent-Disposition: attachment; filename=b\r\n\r\nB\r\n--B--\r\n",
         "caf\xC3\xA9", 2},
        {"parts inside parts",
         head + "Content-Type: Multipart/Mixed; boundary=O\r\n\r\n--O\r\n"
                "Content-Type: multipart/alternative; boundary=I\r\n\r\n--I\r\nContent-Type: text/plain\r\n\r\nt\r\n"
                "--I\r\nContent-Type: text/html\r\n\r\n<p>t</p>\r\n--I--\r\n"
                "--O\r\nContent-Type: image/png\r\nContent-Disposition: attachment\r\n\r\nPNG\r\n--O--\r\n",
         "caf\xC3\xA9", 1},
        {"a forwarded message", head + "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n",
         "caf\xC3\xA9", 0},
        {"line feeds only",
         "Subject: lf\nContent-Type: multipart/mixed; boundary=B\n\n--B\nContent-Disposition: attachment\n\nA\n--B--\n",
         "lf", 1},
        {"a subject folded over the body's first line", "Subject: one\r\n two\r\n\r\n three\r\n", "one two", 0},
        {"headers only", "Subject: alone\r\n", "alone", 0},
    };
    for (const Case& c : cases) {
        const MailFields fields = MailFields::read(c.message);
        // The message with headers only has no blank line at all and must still count as parsed.
        EXPECT_TRUE(fields.parsed) << c.name;
        EXPECT_EQ(fields.subject, c.subject) << c.name;
        EXPECT_EQ(fields.attachmentCount, c.attachments) << c.name;
    }
}

// A plain header block is read without GMime: whatever the block, what it
// gives must be what GMime's parse gives, or the message ids would change.
TEST(MailFieldsTest, EveryHeaderBlockReadsAsGMimeReadsIt) {
    // A block with nothing unusual in it. Cases that start with tidy add one feature each, so a
    // failure points at that feature.
    const std::string tidy =
        "Delivered-To: alice@example.com\r\nFrom: Bob <bob@example.com>\r\n"
        "Date: Mon, 1 Jun 2020 09:00:00 +0000\r\nSubject: Bench 1\r\n";
    // No expected values are listed, because the rule is agreement: for a subject given twice, or
    // a line that is no field, whatever the parser makes of it is right. A new shortcut in the
    // direct reader needs a case here for each header shape it touches.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"tidy, with its blank line", tidy + "\r\n"},
        {"tidy, without it", tidy},
        {"tidy, with a body", tidy + "\r\nbody\r\n\r\nFrom: not a header\r\n"},
        {"line feeds only", "From: a@b\nSubject: lf\n\nbody\n"},
        {"lower-case and odd-case names", "subject: low\r\nFROM: up\r\ndElIvErEd-To: mixed\r\n\r\n"},
        {"folded with blanks and tabs", "Subject: one\r\n two\r\n\tthree  \r\nFrom:\r\n  x@y\r\n\r\n"},
        {"encoded words",
         "Subject: =?UTF-8?B?SMOpbGxvIHfDtnJsZA==?=\r\nFrom: =?ISO-8859-1?Q?Caf=E9?= <c@d>\r\n"
         "Date: =?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=\r\n\r\n"},
        {"empty values and missing fields", "Subject:\r\nFrom:   \r\nX-Other: x\r\n\r\n"},
        {"no space after the colon", "Subject:tight\r\nFrom:a@b\r\n\r\n"},
        {"a text part named", tidy + "MIME-Version: 1.0\r\nContent-Type: TEXT/html; charset=utf-8\r\n\r\n<p>x</p>"},
        {"a folded content type", tidy + "Content-Type:\r\n text/plain\r\n\r\nx"},
        {"a subject twice", "Subject: first\r\nSubject: second\r\n\r\n"},
        {"a field name with a blank", "Subject : spaced\r\nFrom: a@b\r\n\r\n"},
        {"a line that is no field", "Subject: s\r\nnot a field\r\nFrom: a@b\r\n\r\n"},
        {"a continuation first", " leading\r\nSubject: s\r\n\r\n"},
        {"a blank continuation", "Subject: s\r\n   \r\nFrom: a@b\r\n\r\n"},
        {"eight-bit text", "Subject: caf\xC3\xA9\r\nFrom: \xE9@b\r\n\r\n"},
        {"a bare carriage return", "Subject: a\rb\r\n\r\n"},
        {"an attachment alone", tidy + "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nx"},
        {"an inline part", tidy + "Content-Disposition: inline\r\n\r\nx"},
        {"parts", tidy + "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n"
                         "Content-Disposition: attachment; filename=a\r\n\r\nA\r\n--B--\r\n"},
        {"a forwarded message", tidy + "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nx\r\n"},
        {"a content type twice",
         tidy + "Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"},
        {"an empty text", ""},
        {"only a blank line", "\r\n"},
    };
    for (const auto& [what, text] : cases) {
        // read may choose the direct route, while readThroughParser gives the result to compare
        // with. Every field is compared, including parsed and hasParts, so the two must also agree
        // on what failed and on the message's structure.
        const MailFields direct = MailFields::read(text);
        const MailFields parsed = MailFields::readThroughParser(text);
        EXPECT_EQ(direct.parsed, parsed.parsed) << what;
        EXPECT_EQ(direct.deliveredTo, parsed.deliveredTo) << what;
        EXPECT_EQ(direct.from, parsed.from) << what;
        EXPECT_EQ(direct.date, parsed.date) << what;
        EXPECT_EQ(direct.subject, parsed.subject) << what;
        EXPECT_EQ(direct.attachmentCount, parsed.attachmentCount) << what;
        EXPECT_EQ(direct.hasParts, parsed.hasParts) << what;
    }
}

// The digest is written as 32 lower-case hex digits. The long input spans many of MD5's 64-byte
// blocks, and the empty one still has a digest, so empty content gets an id too.
TEST(MailFieldsTest, ContentIdIsTheMd5OfTheBytes) {
    EXPECT_EQ(MailFields::contentId(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MailFields::contentId("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(MailFields::contentId(std::string(100000, 'a')), "1af6d6f2f682f76f80e606aeaaee1680");
}

TEST(MailFieldsTest, LabelTexts) {
    struct Case {
        const char* mailbox;
        const char* label;
    };
    // "INBOX" and "Inbox" become "Inbox;", but "inbox" keeps its spelling, so the match is not
    // simply case-blind. With "[Gmail]/" in the name, only what follows it is kept, even when a
    // folder stands before it. Each label ends in ";", so labels can be joined by appending.
    const Case cases[] = {
        {"INBOX", "Inbox;"},
        {"Inbox", "Inbox;"},
        {"inbox", "inbox;"},
        {"[Gmail]/Sent Mail", "Sent Mail;"},
        {"Work", "Work;"},
        {"Projects/[Gmail]/x", "x;"},
        {"Re\xC3\xA7us", "Re\xC3\xA7us;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Email::displayLabel(c.mailbox), c.label) << c.mailbox;
    }
    // Only the closing ";" goes; the one between two labels stays as their separator.
    EXPECT_EQ(Email::messageType("Inbox;Work;"), "Inbox;Work");
    EXPECT_EQ(Email::messageType("Sent Mail;"), "Sent Mail");

    struct Cut {
        const char* text;
        const char* cut;
    };
    // The results turn on the last character but one: if it is ";", the last two characters go. So
    // "a@b; " becomes "a@b", "a@b;" stays whole because "b" is in that place, and ";x" is cut to
    // nothing although its last character is no blank.
    const Cut cuts[] = {
        {"a@b; ", "a@b"}, {"a@b;", "a@b;"}, {"a@b; c@d", "a@b; c@d"}, {"a@b", "a@b"}, {";x", ""},
    };
    for (const Cut& c : cuts) {
        EXPECT_EQ(Email::cutTrailingSeparator(c.text), c.cut) << c.text;
    }
}

TEST(MailFieldsTest, EmlTextIsTheFetchedBytesTrimmed) {
    // Only the ends are trimmed. The blank line between headers and body stays, since it separates
    // the two, and the byte E9 passes through without any charset conversion.
    EXPECT_EQ(EmailDownloadActivity::emlText("\r\n \tFrom: a\r\n\r\nb\xE9\r\n\r\n"), "From: a\r\n\r\nb\xE9");
    EXPECT_EQ(EmailDownloadActivity::emlText(" \r\n"), "");
}

TEST(ImapMailboxNameTest, ModifiedUtf7BothWays) {
    struct Case {
        const char* utf8;
        const char* wire;
    };
    // In modified UTF-7 a plain "&" is written "&-", and other characters go as base64 of their
    // UTF-16 units. U+00E7 is the bytes 00 E7, giving "AOc". The last case lies beyond U+FFFF and
    // needs the surrogate pair D83D DCE7, giving "2D3c5w". The comma in "U,BTFw" is digit 63,
    // which ordinary base64 writes as "/".
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"[Gmail]/Sent Mail", "[Gmail]/Sent Mail"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"Re\xC3\xA7us", "Re&AOc-us"},
        {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xF0\x9F\x93\xA7", "&2D3c5w-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImapClient::encodeMailboxName(c.utf8), c.wire) << c.utf8;
        EXPECT_EQ(ImapClient::decodeMailboxName(c.wire), c.utf8) << c.wire;
    }
    // Not modified UTF-7: kept as it came.
    EXPECT_EQ(ImapClient::decodeMailboxName("a&b"), "a&b");
    // "*" is no base64 digit, so the shifted run cannot be decoded although it is closed by "-".
    EXPECT_EQ(ImapClient::decodeMailboxName("a&*-"), "a&*-");
}

TEST(ImapMailboxNameTest, RawEightBitNamesDecodeToWellFormedUtf8) {
    // A raw byte that is not part of valid UTF-8 is taken as Latin-1: E9 becomes C3 A9, and the
    // lone lead byte C3 becomes C3 83. Valid sequences must be kept, or "Re\xC3\xA7us" would be
    // encoded a second time. In the mixed case the raw byte and the shifted run are each decoded
    // by their own rule.
    const std::pair<const char*, const char*> cases[] = {
        {"Caf\xE9", "Caf\xC3\xA9"},         // Latin-1 byte
        {"Re\xC3\xA7us", "Re\xC3\xA7us"},   // already UTF-8: kept
        {"\xFF\xFE", "\xC3\xBF\xC3\xBE"},   // never UTF-8
        {"x\xC3", "x\xC3\x83"},             // cut sequence
        {"\xE9&AOc-", "\xC3\xA9\xC3\xA7"},  // mixed with modified UTF-7
        {"a&b\xE9", "a&b\xC3\xA9"},         // not modified UTF-7 either
    };
    for (const auto& [wire, text] : cases) {
        const std::string decoded = ImapClient::decodeMailboxName(wire);
        EXPECT_EQ(decoded, text) << wire;
        // Checked apart from the expected text, so a mistake in the table itself cannot let
        // ill-formed text through.
        EXPECT_TRUE(TextEncoding::isValidUtf8(decoded)) << wire;
    }
}
