#include "plugins/gmail/core/MailFields.h"

#include "utility/Md5Lanes.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/String.h>

#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <mutex>
#include <optional>
#include <string_view>

namespace Kelvoda_Plugin_Gmail {

namespace {

void initializeGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string rawHeader(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    if (headers == nullptr) return {};
    GMimeHeader* header = g_mime_header_list_get_header(headers, name);
    if (header == nullptr) return {};
    const char* raw = g_mime_header_get_raw_value(header);
    return raw == nullptr ? std::string() : std::string(raw);
}

void countAttachments(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
    if (GMIME_IS_PART(part) && g_mime_part_is_attachment(GMIME_PART(part))) {
        ++*static_cast<int*>(data);
    }
}

}  // namespace

std::string MailFields::canonicalValue(const std::string& rawValue) {
    initializeGMime();
    // Unfold: a line break followed by white space is only a continuation.
    std::string unfolded;
    unfolded.reserve(rawValue.size());
    for (std::size_t i = 0; i < rawValue.size(); ++i) {
        const char c = rawValue[i];
        if (c == '\r' || c == '\n') continue;
        unfolded += c;
    }
    // Printable ASCII without an encoded word ("=?") decodes to itself: it
    // is only trimmed (every message's four texts come through here).
    bool plain = unfolded.find("=?") == std::string::npos;
    for (std::size_t i = 0; plain && i < unfolded.size(); ++i) {
        const auto c = static_cast<unsigned char>(unfolded[i]);
        plain = (c >= 0x20 && c < 0x7F) || c == '\t';
    }
    if (plain) return trim(unfolded);
    char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded.c_str());
    std::string text = decoded == nullptr ? unfolded : std::string(decoded);
    g_free(decoded);
    return trim(text);
}

namespace {

GMimeMessage* parseMessage(const char* bytes, std::size_t size) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes, size);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    return message;
}

// The length of the header block with the blank line that ends it; the
// whole text when no blank line follows the headers.
std::size_t headerBlockLength(const std::string& text) {
    if (text.empty() || text[0] == '\n') return 0;
    if (text.compare(0, 2, "\r\n") == 0) return 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') return at + 3;
    }
    return text.size();
}

// The four texts of a header block that GMime could only read one way, taken
// straight from its lines (a header parse through GMime costs more than the
// rest of a message's bookkeeping): ASCII only, every line a field with a
// plain name or the continuation of one, none of the wanted fields twice,
// and a single part that is text and names no disposition. Nothing for any
// other block, which GMime then reads.
std::optional<MailFields> readPlainHeaderBlock(std::string_view block) {
    enum Field { kDeliveredTo, kFrom, kDate, kSubject, kContentType, kFieldCount };
    static constexpr std::string_view kNames[kFieldCount] = {"delivered-to", "from", "date", "subject", "content-type"};
    std::optional<std::string> raw[kFieldCount];
    std::string* open = nullptr;  // the value the next continuation line belongs to
    std::string ignored;
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t end = block.find('\n', at);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            // The blank line ends the block: nothing may follow it here.
            if (at < block.size()) return std::nullopt;
            break;
        }
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || byte == 0 || byte == '\r') return std::nullopt;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (!open || line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
            open->append(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        std::string name(line.substr(0, colon));
        for (const char c : name)
            if (c <= ' ' || c > '~') return std::nullopt;
        Poco::toLowerInPlace(name);
        if (name == "content-disposition") return std::nullopt;
        open = &ignored;
        for (int field = 0; field < kFieldCount; ++field) {
            if (name != kNames[field]) continue;
            if (raw[field]) return std::nullopt;
            raw[field] = std::string(line.substr(colon + 1));
            open = &*raw[field];
        }
        ignored.clear();
    }
    if (raw[kContentType] && Poco::toLower(MailFields::canonicalValue(*raw[kContentType])).rfind("text/", 0) != 0)
        return std::nullopt;
    MailFields fields;
    fields.parsed = true;
    fields.deliveredTo = MailFields::canonicalValue(raw[kDeliveredTo].value_or(""));
    fields.from = MailFields::canonicalValue(raw[kFrom].value_or(""));
    fields.date = MailFields::canonicalValue(raw[kDate].value_or(""));
    fields.subject = MailFields::canonicalValue(raw[kSubject].value_or(""));
    return fields;
}

}  // namespace

MailFields MailFields::read(const std::string& messageBytes) {
    const std::size_t headerLength = headerBlockLength(messageBytes);
    if (headerLength > 0) {
        if (std::optional<MailFields> plain =
                readPlainHeaderBlock(std::string_view(messageBytes).substr(0, headerLength)))
            return *plain;
    }
    return readThroughParser(messageBytes);
}

MailFields MailFields::readThroughParser(const std::string& messageBytes) {
    initializeGMime();
    MailFields fields;
    // The four texts and a single part's disposition are all in the header
    // block: the body is parsed only when the message has parts of its own.
    const std::size_t headerLength = headerBlockLength(messageBytes);
    GMimeMessage* message = nullptr;
    if (headerLength > 0 && headerLength < messageBytes.size()) {
        message = parseMessage(messageBytes.data(), headerLength);
        if (message != nullptr && GMIME_IS_MULTIPART(g_mime_message_get_mime_part(message))) {
            g_object_unref(message);
            message = nullptr;
        }
    }
    if (message == nullptr) message = parseMessage(messageBytes.data(), messageBytes.size());
    if (message == nullptr) return fields;
    GMimeObject* object = GMIME_OBJECT(message);
    fields.parsed = true;
    fields.hasParts = GMIME_IS_MULTIPART(g_mime_message_get_mime_part(message));
    fields.deliveredTo = canonicalValue(rawHeader(object, "Delivered-To"));
    fields.from = canonicalValue(rawHeader(object, "From"));
    fields.date = canonicalValue(rawHeader(object, "Date"));
    fields.subject = canonicalValue(rawHeader(object, "Subject"));
    g_mime_message_foreach(message, &countAttachments, &fields.attachmentCount);
    g_object_unref(message);
    return fields;
}

std::string MailFields::messageId(const std::string& deliveredTo, const std::string& from, const std::string& date,
                                  const std::string& subject) {
    Poco::MD5Engine md5;
    md5.update(deliveredTo + from + date + subject);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string MailFields::contentId(const std::string& storedBytes) {
    // The same MD5, through OpenSSL's assembly: every stored byte of every
    // message goes through it.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(storedBytes.data(), storedBytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        Poco::MD5Engine md5;
        md5.update(storedBytes);
        return Poco::DigestEngine::digestToHex(md5.digest());
    }
    return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest, digest + length));
}

std::vector<std::string> MailFields::contentIds(const std::vector<std::string_view>& storedBytes) {
    std::vector<std::string> ids;
    ids.reserve(storedBytes.size());
    for (const Md5Lanes::Digest& digest : Md5Lanes::digests(storedBytes))
        ids.push_back(Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest.begin(), digest.end())));
    return ids;
}

}  // namespace Kelvoda_Plugin_Gmail
