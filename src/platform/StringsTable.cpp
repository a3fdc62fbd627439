/*
 * Finds display texts by key in per-language tables read from the resources folder. A lookup
 * settles the language first, from an override, a kept choice or the environment, then fetches the
 * table for that language and searches it. The table comes from a process-wide cache, which on a
 * miss reads the file, checks its encoding and hands the text to a recursive-descent parser. Parse
 * errors travel as exceptions inside the parser and leave it as an empty optional with a message.
 * One mutex guards the cached tables and both language settings.
 */
#include "platform/StringsTable.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using Table = std::map<std::string, std::string>;

// All fields are read and written under the mutex. The override is kept apart from the
// environment's choice, so dropping it brings back the earlier choice without scanning the folders
// again.
struct Cache {
    std::mutex mutex;
    // The pointers are shared so that a caller can go on reading its table after clearCache() has
    // emptied the map.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const Table>> tables;  // (language, table)
    std::optional<std::string> preferred;                                                // chosen from the environment
    std::optional<std::string> preferredOverride;
};

// A function-local static is built on first use, and the language guarantees that concurrent first
// calls build it once.
Cache& cache() {
    static Cache c;
    return c;
}

// A language or table name becomes one path component; anything that could
// step outside the resources folder is refused.
bool isSafeComponent(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast keeps UTF-8 names usable: where char is signed, byte 0xC3 is negative and would
        // otherwise count as a control character.
        return c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20;
    });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// ---------------------------------------------------------------- parsing

class Parser {
public:
    // Only a reference to the text is kept, so the text must outlive the parser.
    explicit Parser(const std::string& text) : m_text(text) {}

    // Reads `key = value;` entries until the text ends; the semicolon is required after the last
    // one too. Any failure discards the entries read so far, so a caller gets a whole table or
    // none. Text holding only blanks and comments gives an empty table.
    std::optional<Table> run(std::string* error) {
        Table table;
        try {
            // This has to come before the first key, because the mark's bytes are neither blank
            // nor bare-word characters and would be refused as a bad string.
            if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
            skipSpace();
            while (m_pos < m_text.size()) {
                std::string key = readString();
                skipSpace();
                expect('=');
                skipSpace();
                std::string value = readString();
                skipSpace();
                expect(';');
                table[key] = std::move(value);
                skipSpace();
            }
        } catch (const std::runtime_error& e) {
            if (error) *error = e.what();
            return std::nullopt;
        }
        return table;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        // Counts the line breaks before the current position, so the reported line is where
        // reading stopped. A comment that never closes is reported where it opens, an unclosed
        // string at the end of the text.
        std::size_t line = 1 + static_cast<std::size_t>(std::count(
                                   m_text.begin(),
                                   m_text.begin() + static_cast<std::ptrdiff_t>(std::min(m_pos, m_text.size())), '\n'));
        throw std::runtime_error(what + " at line " + std::to_string(line));
    }

    void expect(char c) {
        if (m_pos >= m_text.size() || m_text[m_pos] != c) fail(std::string("expected '") + c + "'");
        ++m_pos;
    }

    void skipSpace() {
        // Blanks and comments may alternate, so the loop repeats until neither is found. The
        // position never passes the end of the text, which matters because compare() throws for a
        // start beyond it.
        for (;;) {
            while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
            if (m_text.compare(m_pos, 2, "//") == 0) {
                std::size_t end = m_text.find('\n', m_pos);
                m_pos = end == std::string::npos ? m_text.size() : end + 1;
            } else if (m_text.compare(m_pos, 2, "/*") == 0) {
                std::size_t end = m_text.find("*/", m_pos + 2);
                if (end == std::string::npos) fail("unterminated comment");
                m_pos = end + 2;
            } else {
                return;
            }
        }
    }

    static bool isBareChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

    std::string readString() {
        if (m_pos >= m_text.size()) fail("unexpected end of text");
        if (m_text[m_pos] == '"') return readQuoted();
        std::size_t start = m_pos;
        // A bare word may not start a comment.
        while (m_pos < m_text.size() && isBareChar(m_text[m_pos]) && m_text.compare(m_pos, 2, "//") != 0 &&
               m_text.compare(m_pos, 2, "/*") != 0)
            ++m_pos;
        // An empty bare word is an error, whereas a quoted empty string is accepted.
        if (m_pos == start) fail("expected a string");
        return m_text.substr(start, m_pos - start);
    }

    // Reads exactly four digits, most significant first, shifting the earlier ones up by four
    // bits: "00e9" gives 0xE9. The length is checked once beforehand, so the loop can index
    // freely.
    unsigned readHex4() {
        if (m_pos + 4 > m_text.size()) fail("short \\U escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad hex digit in \\U escape");
        }
        return v;
    }

    // Picks the shortest form for the code point and spreads its bits six at a time over the
    // trailing bytes: 0xE9 becomes C3 A9. The caller has already excluded surrogates, and a
    // surrogate pair cannot exceed 0x10FFFF, so four bytes are enough.
    static void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // \Uxxxx names a UTF-16 unit; a surrogate pair needs both halves.
    void readUnicodeEscape(std::string& out) {
        std::uint32_t cp = readHex4();
        // A low half is refused here because a valid one is consumed below, together with its high
        // half.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone low surrogate in \\U escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_text.compare(m_pos, 2, "\\U") != 0 && m_text.compare(m_pos, 2, "\\u") != 0)
                fail("high surrogate without its low half");
            m_pos += 2;
            std::uint32_t low = readHex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("high surrogate without its low half");
            // Each half carries ten bits. For \UD83D\UDE00 that is 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp == 0) fail("NUL in \\U escape");
        appendUtf8(out, cp);
    }

    std::string readQuoted() {
        ++m_pos;  // opening quote
        std::string out;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the very last character falls through to the unterminated-string
            // error.
            if (m_pos >= m_text.size()) break;
            char e = m_text[m_pos++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case 'U':
                case 'u':
                    readUnicodeEscape(out);
                    break;
                // For a multi-byte character only its first byte is added here; the remaining
                // bytes follow as ordinary characters, so it arrives intact.
                default:
                    out += e;
                    break;  // \" \\ \' and any other character stand for themselves
            }
        }
        fail("unterminated string");
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

// ---------------------------------------------------------------- languages

// Language folders may carry ISO codes ("fr") or the older English names
// ("French"); the environment always speaks in codes.
const std::map<std::string, std::string>& legacyNames() {
    static const std::map<std::string, std::string> names = {
        {"en", "English"}, {"fr", "French"},  {"es", "Spanish"}, {"ja", "Japanese"},
        {"zh", "Chinese"}, {"it", "Italian"}, {"de", "German"},
    };
    return names;
}

// Compares without regard to case and with '-' equal to '_', so "pt-br" finds "pt_BR". The
// folder's own spelling is returned, since the file path is built from it. If several folders
// match, the first in the list wins.
std::optional<std::string> findFolder(const std::vector<std::string>& available, const std::string& wanted) {
    std::string w = lower(wanted);
    std::replace(w.begin(), w.end(), '-', '_');
    for (const auto& a : available) {
        std::string l = lower(a);
        std::replace(l.begin(), l.end(), '-', '_');
        if (l == w) return a;
    }
    return std::nullopt;
}

// Matches one locale text ("fr_FR.UTF-8@euro", "de", "C") against the folders.
std::optional<std::string> matchLocale(const std::vector<std::string>& available, std::string locale) {
    // Goes from specific to general: "fr_FR.UTF-8" is cut to "fr_FR", then tried as that folder,
    // as "fr", and as "French". "C" and "POSIX" name no language and give nothing, which lets the
    // caller move on to its next candidate.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    if (auto f = findFolder(available, locale)) return f;
    std::string code = lower(locale.substr(0, locale.find_first_of("_-")));
    if (auto f = findFolder(available, code)) return f;
    auto it = legacyNames().find(code);
    if (it != legacyNames().end()) return findFolder(available, it->second);
    return std::nullopt;
}

// LANGUAGE is a colon-separated list in order of preference and goes ahead of the locale
// variables. The first candidate with a matching folder wins. When none matches, an English folder
// is sought, and "en" is returned even if there is no such folder.
std::string chooseFromEnvironment() {
    const std::vector<std::string> available = StringsTable::availableLanguages();
    std::vector<std::string> candidates;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::stringstream ss(list);
        std::string item;
        while (std::getline(ss, item, ':')) candidates.push_back(item);
    }
    // Only the first of these that is set decides the locale, as in the C library.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable set to an empty text counts as unset, so the next one is consulted.
        if (v && *v) {
            candidates.push_back(v);
            break;
        }
    }
    for (const auto& c : candidates)
        if (auto f = matchLocale(available, c)) return *f;
    if (auto f = matchLocale(available, "en")) return *f;
    return "en";
}

}  // namespace

// ---------------------------------------------------------------- public

std::optional<std::map<std::string, std::string>> StringsTable::parse(const std::string& text, std::string* error) {
    // The UTF-8 check would refuse these marks as well; testing them first gives a more telling
    // message.
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
        if (error) *error = "UTF-16 text; strings tables are UTF-8";
        return std::nullopt;
    }
    if (!TextEncoding::isValidUtf8(text)) {
        if (error) *error = "not valid UTF-8";
        return std::nullopt;
    }
    // The parser can work byte by byte because in valid UTF-8 no part of a multi-byte character
    // looks like a quote, a backslash or another ASCII character.
    return Parser(text).run(error);
}

std::optional<std::map<std::string, std::string>> StringsTable::parseFile(const fs::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + file.string();
        return std::nullopt;
    }
    std::ostringstream ss;
    // An empty file sets only the fail state of the string stream, which is not consulted, so it
    // parses as an empty table.
    ss << in.rdbuf();
    if (in.bad()) {
        if (error) *error = "cannot read " + file.string();
        return std::nullopt;
    }
    return parse(ss.str(), error);
}

namespace {
// The kept table of a language, read on first use; null for unsafe names.
std::shared_ptr<const Table> loadTable(const std::string& tableName, const std::string& language) {
    if (!isSafeComponent(tableName) || !isSafeComponent(language)) return nullptr;
    Cache& c = cache();
    // The lock is held while the file is read, so concurrent first requests read it once. The
    // mutex is not recursive: nothing called from here may use a function that takes it, such as
    // preferredLanguage().
    std::lock_guard<std::mutex> lock(c.mutex);
    auto key = std::make_pair(language, tableName);
    auto it = c.tables.find(key);
    if (it != c.tables.end()) return it->second;
    fs::path file = AppPaths::resourcesDir() / (language + ".lproj") / (tableName + ".strings");
    // Starts empty and is cached whatever happens, so a missing or malformed file is not tried
    // again, nor logged again, until clearCache().
    auto loaded = std::make_shared<Table>();
    std::error_code ec;
    if (fs::exists(file, ec)) {
        std::string error;
        if (auto parsed = StringsTable::parseFile(file, &error))
            *loaded = std::move(*parsed);
        else
            Console::log("Strings table " + file.string() + " not loaded: " + error);
    }
    c.tables.emplace(key, loaded);
    return loaded;
}
}  // namespace

std::map<std::string, std::string> StringsTable::table(const std::string& tableName, const std::string& language) {
    auto t = loadTable(tableName, language);
    return t ? *t : Table{};
}

std::optional<std::string> StringsTable::lookupIn(const std::string& key, const std::string& tableName,
                                                  const std::string& language) {
    auto t = loadTable(tableName, language);
    if (!t) return std::nullopt;
    auto found = t->find(key);
    if (found == t->end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> StringsTable::lookup(const std::string& key, const std::string& tableName) {
    return lookupIn(key, tableName, preferredLanguage());
}

std::string StringsTable::localizedString(const std::string& key, const std::string& tableName) {
    auto text = lookup(key, tableName);
    return text ? *text : key;
}

std::string StringsTable::preferredLanguage() {
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.preferredOverride) return *c.preferredOverride;
        if (c.preferred) return *c.preferred;
    }
    // The folder scan runs without the lock, so two threads may both get here. The first result
    // stored is kept, and an override set in the meantime still takes precedence.
    std::string chosen = chooseFromEnvironment();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.preferred) c.preferred = chosen;
    return c.preferredOverride ? *c.preferredOverride : *c.preferred;
}

// The name is stored without a check. If it has no folder, lookup() finds nothing and
// localizedString() returns its keys.
void StringsTable::setPreferredLanguage(const std::string& language) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (language.empty())
        c.preferredOverride.reset();
    else
        c.preferredOverride = language;
}

std::vector<std::string> StringsTable::availableLanguages() {
    std::vector<std::string> out;
    std::error_code ec;
    // The error code replaces exceptions: a missing resources folder yields an empty list, and an
    // error midway ends the loop with the names gathered so far.
    for (fs::directory_iterator it(AppPaths::resourcesDir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (!it->is_directory(dec)) continue;
        const fs::path& p = it->path();
        if (p.extension() == ".lproj" && !p.stem().empty()) out.push_back(p.stem().string());
    }
    // Directory order is unspecified; sorting makes the choice among equally matching folders
    // repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

bool StringsTable::hasLanguage(const std::string& language) {
    // Unlike the matching against the environment, this takes the name as given, with no folding
    // of case or hyphens and no older English names.
    if (!isSafeComponent(language)) return false;
    std::error_code ec;
    return fs::is_directory(AppPaths::resourcesDir() / (language + ".lproj"), ec);
}

void StringsTable::clearCache() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.tables.clear();
    c.preferred.reset();
    c.preferredOverride.reset();
}
