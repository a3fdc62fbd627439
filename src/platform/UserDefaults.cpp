/*
 * Keeps typed settings in a map and mirrors them in one XML file. The constructor loads the file
 * through reload() and deserialize(); after that, the typed getters copy a value out of the map
 * and convert it to the type asked for. A setter updates the map, marks it dirty and has
 * writeLocked() serialize the whole map and replace the file. When that write fails, the change
 * stays in memory and the mark remains, so a later change or synchronize() tries again. m_mutex
 * guards the map and the mark, while a separate lock guards the shared instance.
 */
#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"
#include "platform/AtomicWrite.h"
#include "platform/Console.h"
#include "platform/SafeXmlParse.h"
#include "platform/TextEncoding.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// Guards the pointer g_shared, not the object behind it, which has its own mutex.
std::mutex g_sharedMutex;
std::shared_ptr<UserDefaults> g_shared;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Whether XML 1.0 can carry the text unchanged: well-formed UTF-8 without
// control characters other than tab and line feed. A carriage return would
// come back as a line feed, so it counts as unsafe too.
bool xmlSafe(const std::string& text) { return TextEncoding::isXmlText(text, TextEncoding::CarriageReturn::Refused); }

std::string base64Encode(const std::string& bytes) {
    // Three bytes become four characters, rounded up, plus one for the terminating zero that
    // EVP_EncodeBlock writes. Five bytes need 4 * 2 + 1 = 9, and the resize below cuts the result
    // to 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string text) {
    std::string clean;
    // Blanks and line breaks are dropped first, so Base64 that was wrapped or indented in the file
    // still decodes. What remains must come in groups of four.
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean += c;
    if (clean.size() % 4 != 0) return std::nullopt;
    if (clean.empty()) return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = 0;
    // For "YQ==" the decoder reports 3 bytes; two padding characters are taken off, which leaves
    // the single byte "a".
    if (clean.back() == '=') ++pad;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string textOf(xmlNodePtr node) {
    std::string out;
    // Joins the direct text and CDATA children, since one text may be split over several nodes.
    // Text inside nested elements is not included.
    for (xmlNodePtr c = node->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

std::optional<std::string> attr(xmlNodePtr node, const char* name) {
    // xmlGetProp returns an allocated copy that must be freed with xmlFree. A missing attribute
    // gives nothing, an empty one gives an empty string.
    xmlChar* v = xmlGetProp(node, X(name));
    if (!v) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

// A text element: plain when XML can carry it, Base64 otherwise.
xmlNodePtr addText(xmlNodePtr parent, const char* name, const std::string& text) {
    // xmlNewTextChild escapes "&" and "<" itself, so the text is passed raw. The encoding
    // attribute set below is what tells readText() to decode.
    if (xmlSafe(text)) return xmlNewTextChild(parent, nullptr, X(name), X(text.c_str()));
    xmlNodePtr node = xmlNewTextChild(parent, nullptr, X(name), X(base64Encode(text).c_str()));
    xmlNewProp(node, X("encoding"), X("base64"));
    return node;
}

std::optional<std::string> readText(xmlNodePtr node) {
    std::string text = textOf(node);
    auto encoding = attr(node, "encoding");
    if (!encoding) return text;
    if (*encoding == "base64") return base64Decode(text);
    // An unknown encoding gives nothing, so the caller drops the value instead of taking encoded
    // text for the real one.
    return std::nullopt;
}

std::string formatDouble(double v) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale: 0.1 becomes "0.1". That takes far fewer than 64 characters.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    std::size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    // std::tolower is undefined for negative values, so each char goes through unsigned char
    // first.
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The leading integer of a text, as Cocoa reads one (blanks, sign, digits).
std::int64_t leadingInteger(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return 0;
    std::int64_t v = 0;
    const char* begin = text.data() + i;
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over. " +42abc" gives
    // 42; "abc" leaves v at 0.
    if (*begin == '+') ++begin;
    std::from_chars(begin, text.data() + text.size(), v);
    return v;
}

double leadingDouble(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return 0;
    double v = 0;
    const char* begin = text.data() + i;
    // The plus sign is skipped for the same reason as in leadingInteger. "1.5 MB" gives 1.5, and a
    // text without a leading number gives 0.
    if (*begin == '+') ++begin;
    std::from_chars(begin, text.data() + text.size(), v);
    return v;
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : m_file(std::move(file)) { reload(); }

fs::path UserDefaults::defaultFile() { return AppPaths::configDir() / "UserDefaults.xml"; }

UserDefaults& UserDefaults::standardUserDefaults() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    // Made on first use, unless setStandardUserDefaults has supplied an instance before.
    if (!g_shared) g_shared = std::make_shared<UserDefaults>(defaultFile());
    return *g_shared;
}

// References handed out earlier still point to the previous instance, which lives on only while
// somebody else holds it. Passing null makes the next standardUserDefaults() load the default file
// again.
void UserDefaults::setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_shared = std::move(defaults);
}

// Replaces the map with what the file holds, so changes that could not be written are lost. A file
// that cannot be opened gives an empty map without a message; one that cannot be parsed is logged
// and stays on disk until the next write replaces it.
void UserDefaults::reload() {
    std::map<std::string, Value> values;
    std::ifstream in(m_file, std::ios::binary);
    if (in) {
        std::ostringstream ss;
        ss << in.rdbuf();
        if (auto parsed = deserialize(ss.str()))
            values = std::move(*parsed);
        else
            Console::log("User defaults file is not readable, starting empty: " + m_file.string());
    }
    // Reading and parsing are done before the lock is taken, so other threads wait only for the
    // swap.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values = std::move(values);
    m_dirty = false;
}

bool UserDefaults::hasKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.count(key) != 0;
}

// Returns a copy, so the typed getters below can convert it after the lock is released.
std::optional<UserDefaults::Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

// Single values are turned into text, for example true into "YES" and 42 into "42". A list has no
// text form and gives nothing.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (auto* b = std::get_if<bool>(&*v)) return std::string(*b ? "YES" : "NO");
    if (auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&*v)) return formatDouble(*d);
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (auto* b = std::get_if<bool>(&*v)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
    if (auto* d = std::get_if<double>(&*v)) return *d != 0.0;
    if (auto* s = std::get_if<std::string>(&*v)) {
        std::string t = *s;
        std::size_t a = t.find_first_not_of(" \t\n");
        std::size_t b = t.find_last_not_of(" \t\n");
        t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        // A string is true when it reads "yes" or "true" in any case, or starts with a non-zero
        // integer: " Yes " and "3x" are true, while "0", "no" and "on" are false.
        return equalsIgnoringCase(t, "yes") || equalsIgnoringCase(t, "true") || leadingInteger(t) != 0;
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
    if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    // The cast cuts the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (auto* d = std::get_if<double>(&*v)) return static_cast<std::int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&*v)) return leadingInteger(*s);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0.0;
    if (auto* d = std::get_if<double>(&*v)) return *d;
    // Integers beyond 2^53 may be rounded, as a double cannot hold each of them exactly.
    if (auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
    if (auto* b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
    if (auto* s = std::get_if<std::string>(&*v)) return leadingDouble(*s);
    return 0.0;
}

std::optional<UserDefaults::StringList> UserDefaults::stringArrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    // Nothing is converted here: a single string does not become a list of one.
    if (auto* l = std::get_if<StringList>(&*v)) return *l;
    return std::nullopt;
}

std::vector<std::string> UserDefaults::allKeys() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> keys;
    // The map is ordered, so the keys come out sorted.
    for (const auto& [k, v] : m_values) keys.push_back(k);
    return keys;
}

// The result tells whether the file was written, not whether the value was taken: after false the
// getters already return the new value. Each call rewrites the whole file, so setting ten keys
// means ten writes.
bool UserDefaults::setObject(Value value, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[key] = std::move(value);
    m_dirty = true;
    return writeLocked();
}

// The typed setters differ only in the kind of Value they build, which in turn decides the element
// name that serialize() writes.
bool UserDefaults::setString(const std::string& value, const std::string& key) { return setObject(Value(value), key); }
bool UserDefaults::setBool(bool value, const std::string& key) { return setObject(Value(value), key); }
bool UserDefaults::setInteger(std::int64_t value, const std::string& key) { return setObject(Value(value), key); }
bool UserDefaults::setDouble(double value, const std::string& key) { return setObject(Value(value), key); }
bool UserDefaults::setStringArray(const StringList& value, const std::string& key) {
    return setObject(Value(value), key);
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removing an absent key needs no write, unless an earlier write failed; then this call makes
    // up for it.
    if (m_values.erase(key) == 0 && !m_dirty) return true;
    m_dirty = true;
    return writeLocked();
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_dirty) return true;
    return writeLocked();
}

// The caller must hold m_mutex; taking it again here would deadlock. Holding it during the write
// also keeps the files in the order of the changes.
bool UserDefaults::writeLocked() {
    if (writeFileAtomically(m_file, serialize(m_values))) {
        m_dirty = false;
        return true;
    }
    Console::log("Could not write the user defaults to " + m_file.string());
    return false;
}

std::string UserDefaults::serialize(const std::map<std::string, Value>& values) {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, X("userDefaults"));
    xmlDocSetRootElement(doc, root);
    // Each entry becomes one child of the root, named after its type, such as an "integer" element
    // with key="count" and the text 3.
    for (const auto& [key, value] : values) {
        xmlNodePtr node = nullptr;
        if (auto* s = std::get_if<std::string>(&value)) {
            node = addText(root, "string", *s);
        } else if (auto* b = std::get_if<bool>(&value)) {
            node = xmlNewTextChild(root, nullptr, X("bool"), X(*b ? "true" : "false"));
        } else if (auto* i = std::get_if<std::int64_t>(&value)) {
            node = xmlNewTextChild(root, nullptr, X("integer"), X(std::to_string(*i).c_str()));
        } else if (auto* d = std::get_if<double>(&value)) {
            node = xmlNewTextChild(root, nullptr, X("real"), X(formatDouble(*d).c_str()));
        } else if (auto* l = std::get_if<StringList>(&value)) {
            // The list itself has no text; its items are "string" children, each encoded on its
            // own, so one awkward item does not force Base64 on the others.
            node = xmlNewChild(root, nullptr, X("array"), nullptr);
            for (const auto& item : *l) addText(node, "string", item);
        }
        // Keys are ours (fixed names), but a key XML cannot carry must not
        // break the whole file.
        if (xmlSafe(key)) {
            xmlNewProp(node, X("key"), X(key.c_str()));
        } else {
            xmlNewProp(node, X("key"), X(base64Encode(key).c_str()));
            xmlNewProp(node, X("keyEncoding"), X("base64"));
        }
    }
    // libxml allocates the buffer, so it is copied into a std::string and released with xmlFree
    // before the document goes.
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 1);
    std::string out(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    xmlFree(buffer);
    xmlFreeDoc(doc);
    return out;
}

// Nothing is returned when the document cannot be read or has a different root. A single bad entry
// is merely skipped, so the other settings survive it. If a key occurs twice, the later valid
// entry wins.
std::optional<std::map<std::string, UserDefaults::Value>> UserDefaults::deserialize(const std::string& xml) {
    // A document that brings a DTD of its own is not one of ours and is
    // refused outright.
    auto doc = SafeXmlParse::readMemory(xml, {.url = "UserDefaults.xml"});
    if (!doc) return std::nullopt;
    std::optional<std::map<std::string, Value>> result;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (root && xmlStrEqual(root->name, X("userDefaults"))) {
        std::map<std::string, Value> values;
        for (xmlNodePtr node = root->children; node; node = node->next) {
            // The indentation of the formatted output appears as text nodes between the elements
            // and is passed over.
            if (node->type != XML_ELEMENT_NODE) continue;
            auto key = attr(node, "key");
            if (!key) continue;
            if (auto keyEncoding = attr(node, "keyEncoding")) {
                auto decoded = *keyEncoding == "base64" ? base64Decode(*key) : std::nullopt;
                // Without its real key an entry could not be looked up, so an undecodable one is
                // dropped.
                if (!decoded) continue;
                key = decoded;
            }
            std::string name = reinterpret_cast<const char*>(node->name);
            std::string text = textOf(node);
            if (name == "string") {
                if (auto t = readText(node)) values[*key] = *t;
            } else if (name == "bool") {
                // Compared exactly and without trimming: "true" alone is true, any other text is
                // stored as false.
                values[*key] = text == "true";
            } else if (name == "integer") {
                std::int64_t v = 0;
                auto res = std::from_chars(text.data(), text.data() + text.size(), v);
                // Stricter than leadingInteger: the whole text must be the number. "12" is stored,
                // while "12a", " 12" and values beyond 64 bits leave the key out.
                if (res.ec == std::errc() && res.ptr == text.data() + text.size()) values[*key] = v;
            } else if (name == "real") {
                double v = 0;
                auto res = std::from_chars(text.data(), text.data() + text.size(), v);
                // The same rule as for integers; text written by formatDouble() reads back as the
                // same value.
                if (res.ec == std::errc() && res.ptr == text.data() + text.size()) values[*key] = v;
            } else if (name == "array") {
                StringList items;
                for (xmlNodePtr item = node->children; item; item = item->next) {
                    if (item->type != XML_ELEMENT_NODE || !xmlStrEqual(item->name, X("string"))) continue;
                    // An item that cannot be decoded is left out and the rest move up. An empty
                    // array is still stored, as an empty list rather than a missing key.
                    if (auto t = readText(item)) items.push_back(*t);
                }
                values[*key] = std::move(items);
            }
        }
        // Set only once the root has matched, so an empty "userDefaults" element gives an empty
        // map and not a failure.
        result = std::move(values);
    }
    return result;
}
