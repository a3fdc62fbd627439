#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Kelvoda_Plugin_Gmail {

// The header texts of a mail message that identify and describe it, read
// with GMime. Each text has one canonical form: unfolded, RFC 2047 encoded
// words decoded to UTF-8, surrounding white space trimmed. The message id
// hashes four of them, so this form must not change: a different form would
// store every message a second time.
struct MailFields {
    std::string deliveredTo;
    std::string from;
    std::string date;
    std::string subject;
    int attachmentCount = 0;
    // The message is made of parts (multipart): its attachments are counted
    // only when the whole message is read, never from its header block.
    bool hasParts = false;
    // False when the text did not parse as a message at all.
    bool parsed = false;

    // A whole message, or only its header block. A plain header block of a
    // message without parts is read directly (see readThroughParser for
    // what that must agree with); every other message through GMime.
    static MailFields read(const std::string& messageBytes);
    // The same, always through GMime's parser.
    static MailFields readThroughParser(const std::string& messageBytes);
    // One header value in the canonical form above.
    static std::string canonicalValue(const std::string& rawValue);
    // The lower-case hex MD5 of deliveredTo, from, date and subject joined.
    static std::string messageId(const std::string& deliveredTo, const std::string& from, const std::string& date,
                                 const std::string& subject);
    // The lower-case hex MD5 of a message's stored bytes: tells apart
    // messages whose four header texts are the same.
    static std::string contentId(const std::string& storedBytes);
    // The same for several messages at once, in their order (their MD5s
    // share the processor's vector lanes).
    static std::vector<std::string> contentIds(const std::vector<std::string_view>& storedBytes);
};

}  // namespace Kelvoda_Plugin_Gmail
