/*
 * Manages the desktop autostart entries that start an executable at login, with the .desktop files
 * in AppPaths::autostartDir() as the only state. Lookups reread that directory on each call, parse
 * its files into entries, and match on the first word of the Exec line. An executable path passes
 * through two layers of quoting on its way into a file, Exec quoting and then value escaping, and
 * reading undoes them in reverse order. Adding reuses the file that a lookup finds, while removal
 * scans the directory itself because it also deals with switched-off entries.
 */
#include "platform/LoginItems.h"

#include "platform/AppPaths.h"
#include "platform/AtomicWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kEntryStem = "stratoharbor";

// Undoes the string escapes of desktop-file values (\s \n \t \r \\); other
// backslashes stay as they are so that the Exec quoting still sees them.
std::string unescapeValue(const std::string& value) {
    // One pass from left to right, so a doubled backslash is used up as a pair: file text \\$
    // becomes \$, which splitExec then reads as $. A backslash at the very end is kept.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char n = value[i + 1];
            switch (n) {
                case 's':
                    out += ' ';
                    ++i;
                    continue;
                case 'n':
                    out += '\n';
                    ++i;
                    continue;
                case 't':
                    out += '\t';
                    ++i;
                    continue;
                case 'r':
                    out += '\r';
                    ++i;
                    continue;
                case '\\':
                    out += '\\';
                    ++i;
                    continue;
                default:
                    break;
            }
        }
        out += c;
    }
    return out;
}

// Reverses unescapeValue, except that blanks are written as they are. readEntry strips leading
// blanks, so a value starting with one would not survive; execCommand's text starts with a quote.
std::string escapeValueText(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// exec has its value escapes undone but still carries the Exec quoting, ready for splitExec. An
// entry counts as enabled until a key switches it off.
struct Entry {
    fs::path file;
    std::string exec;
    bool enabled = true;
};

// Reads the [Desktop Entry] group of an autostart file; nothing when it is
// not a readable entry with an Exec line.
std::optional<Entry> readEntry(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Entry entry;
    entry.file = file;
    bool inGroup = false;
    bool hasExec = false;
    std::string line;
    while (std::getline(in, line)) {
        // Without this, a file with CRLF line ends would never match the group header below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Other groups may have Exec keys of their own; leaving the group here keeps them from
            // replacing the main one.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = line.substr(eq + 1);
        std::size_t lead = value.find_first_not_of(" \t");
        // A value of blanks only becomes empty; substr with npos would throw.
        value = lead == std::string::npos ? std::string() : value.substr(lead);
        if (key == "Exec") {
            entry.exec = unescapeValue(value);
            hasExec = true;
        } else if (key == "Hidden" && value == "true") {
            // Either key is enough to switch the entry off, and no later line switches it back on.
            entry.enabled = false;
        } else if (key == "X-GNOME-Autostart-enabled" && value == "false") {
            entry.enabled = false;
        }
    }
    if (!hasExec) return std::nullopt;
    return entry;
}

std::vector<Entry> enabledEntries() {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(AppPaths::autostartDir(), ec);
    // A directory that is missing or cannot be opened counts as having no entries.
    if (ec) return entries;
    for (const auto& dirEntry : it) {
        if (dirEntry.path().extension() != ".desktop") continue;
        auto entry = readEntry(dirEntry.path());
        if (entry && entry->enabled) entries.push_back(std::move(*entry));
    }
    // Directory order is unspecified. Sorting by file name gives indexOfItem a repeatable position
    // and makes itemFile pick the same entry.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.file.filename() < b.file.filename(); });
    return entries;
}

// Compares paths as text after normalizing, so /opt/a/../b matches /opt/b but symbolic links are
// not resolved. Arguments are ignored, so an entry matches with or without --hidden.
bool runs(const Entry& entry, const fs::path& executable) {
    auto words = LoginItems::splitExec(entry.exec);
    if (!words || words->empty()) return false;
    return fs::path((*words)[0]).lexically_normal() == executable.lexically_normal();
}

}  // namespace

fs::path LoginItems::applicationExecutable() { return AppPaths::applicationDir() / "bin" / "stratoharbor"; }

// For /a$b the result is "/a\$b" with its quotes. The flag goes after the closing quote so that
// splitExec returns it as a word of its own.
std::string LoginItems::execCommand(const fs::path& executable, bool hidden) {
    // Always quoted: paths may hold blanks and characters the Exec rules
    // reserve. Inside quotes " ` $ and \ take a backslash; % is doubled so
    // that it is not read as a field code.
    std::string out = "\"";
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    if (hidden) out += " --hidden";
    return out;
}

std::optional<std::vector<std::string>> LoginItems::splitExec(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that "" yields an empty argument. Quoted and bare
    // pieces that touch join up: a"b c"d is the one word ab cd.
    bool inWord = false;
    bool inQuote = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (inQuote) {
            if (c == '\\' && i + 1 < exec.size()) {
                char n = exec[i + 1];
                if (n == '"' || n == '`' || n == '$' || n == '\\') {
                    word += n;
                    ++i;
                    continue;
                }
            }
            if (c == '"') {
                inQuote = false;
                continue;
            }
            word += c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') {
            inQuote = true;
            continue;
        }
        word += c;
    }
    // An unclosed quote makes the whole line unusable, and runs then treats the entry as no match.
    if (inQuote) return std::nullopt;
    if (inWord) words.push_back(word);

    // Field codes: %% stands for %, a lone code (%f, %U, ...) is dropped.
    std::vector<std::string> out;
    for (auto& w : words) {
        if (w.size() == 2 && w[0] == '%' && w[1] != '%') continue;
        std::string plain;
        for (std::size_t i = 0; i < w.size(); ++i) {
            // Skips the first % of a pair so that only the second is copied: 50%% becomes 50%. A
            // code inside a longer word, such as a%f, stays as it is.
            if (w[i] == '%' && i + 1 < w.size() && w[i + 1] == '%') ++i;
            plain += w[i];
        }
        out.push_back(std::move(plain));
    }
    return out;
}

// Zero-based position among the enabled entries, or -1. It holds only until the directory's
// entries change.
int LoginItems::indexOfItem(const fs::path& executable) {
    auto entries = enabledEntries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (runs(entries[i], executable)) return static_cast<int>(i);
    return -1;
}

std::optional<fs::path> LoginItems::itemFile(const fs::path& executable) {
    for (const auto& entry : enabledEntries())
        if (runs(entry, executable)) return entry.file;
    return std::nullopt;
}

// Adding again rewrites the same file, so a changed hidden flag takes effect without a second
// entry. A switched-off entry is not found by itemFile; it keeps its file and the new one gets
// another name.
bool LoginItems::addItem(const fs::path& executable, bool hidden) {
    if (executable.empty()) return false;
    fs::path dir = AppPaths::autostartDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Tests ec rather than the return value, which is also false when the directory already
    // exists.
    if (ec) return false;

    // Rewrite our own entry when there is one; otherwise take a free name,
    // so that another installation's entry is left alone.
    fs::path file;
    if (auto existing = itemFile(executable)) {
        file = *existing;
    } else {
        // Tries stratoharbor.desktop, then stratoharbor-2.desktop and so on, giving up after 1000
        // names.
        for (int n = 1; file.empty(); ++n) {
            fs::path candidate = dir / (std::string(kEntryStem) + (n == 1 ? "" : "-" + std::to_string(n)) + ".desktop");
            if (!fs::exists(candidate, ec)) file = candidate;
            if (n > 1000) return false;
        }
    }

    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Stratoharbor\n"
         << "Exec=" << escapeValueText(execCommand(executable, hidden)) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    // Readable by the desktop session that starts it.
    return writeFileAtomically(file, text.str(), 0644);
}

// True only when at least one enabled entry went and no matching file was left undeleted. Deleting
// just a switched-off entry gives false.
bool LoginItems::removeItem(const fs::path& executable) {
    // Switched-off entries that run the executable go too, so that no stale
    // entry is left behind; only enabled ones count as a removal.
    std::error_code ec;
    fs::directory_iterator it(AppPaths::autostartDir(), ec);
    if (ec) return false;
    bool removedEnabled = false;
    bool allRemoved = true;
    for (const auto& dirEntry : it) {
        if (dirEntry.path().extension() != ".desktop") continue;
        auto entry = readEntry(dirEntry.path());
        if (!entry || !runs(*entry, executable)) continue;
        std::error_code rmEc;
        // remove also returns false, without an error, for a file that is already gone; that
        // counts as not removed.
        if (fs::remove(entry->file, rmEc) && !rmEc) {
            if (entry->enabled) removedEnabled = true;
        } else {
            allRemoved = false;
        }
    }
    return removedEnabled && allRemoved;
}

std::string LoginItems::escapeDesktopValue(const std::string& value) { return escapeValueText(value); }
