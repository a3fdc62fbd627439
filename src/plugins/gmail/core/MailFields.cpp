#include "plugins/gmail/core/MailFields.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gmime/gmime.h>

#include <mutex>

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
    char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded.c_str());
    std::string text = decoded == nullptr ? unfolded : std::string(decoded);
    g_free(decoded);
    return trim(text);
}

MailFields MailFields::read(const std::string& messageBytes) {
    initializeGMime();
    MailFields fields;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(messageBytes.data(), messageBytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (message == nullptr) return fields;
    GMimeObject* object = GMIME_OBJECT(message);
    fields.parsed = true;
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
    Poco::MD5Engine md5;
    md5.update(storedBytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

}  // namespace Kelvoda_Plugin_Gmail
