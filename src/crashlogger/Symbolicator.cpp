/*
 * Turns the code addresses of a crash report into function names and keeps them in a property list
 * for later lookups. Retaining makes the folder, resolves the frames through the report's module
 * map, puts the table in memory and then writes it out; a lookup uses the table in memory or first
 * loads it from the file. The folder path and the table are shared by the whole process under one
 * mutex. The folder must be set before either is used, since both give up on an empty path.
 */
#include "crashlogger/Symbolicator.h"

#include "crashlogger/ElfModule.h"
#include "platform/AtomicWrite.h"
#include "platform/Console.h"
#include "platform/SafeXmlParse.h"
#include "platform/StackSymbolizer.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {
const char* const kSymbolsFile = "live_report_symbols.plist";

// Guards the two variables below. It is not recursive, so code that holds it must not call
// symbolsDirectory or symbolsFile, which lock it themselves.
std::mutex g_mutex;
std::filesystem::path g_dir;
// Empty means not loaded yet. A table without entries means loaded with nothing to find, and stops
// further reads of the file.
std::optional<Symbolicator::Table> g_table;

// Quotes are left alone because the result is placed between tags, not in an attribute.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                // XML 1.0 cannot carry these control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += '?';
                else
                    out += c;
        }
    }
    return out;
}

std::optional<std::uint64_t> parseUnsigned(const std::string& text) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. The digit check is needed
    // because stoull alone would accept leading spaces and a sign, and would stop quietly at
    // trailing text.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoull(text);
    } catch (...) {
        // Twenty digits can still overflow, as 99999999999999999999 does; stoull then throws.
        return std::nullopt;
    }
}

// Tests the given node first, so callers pass node->next to move on. Text and comment nodes are
// skipped, and null gives null.
const xmlNode* nextElement(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}
}  // namespace

void Symbolicator::setSymbolsDirectory(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dir = dir;
    g_table.reset();
}

std::filesystem::path Symbolicator::symbolsDirectory() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_dir;
}

std::filesystem::path Symbolicator::symbolsFile() { return symbolsDirectory() / kSymbolsFile; }

bool Symbolicator::populateSymbolsDirectory(std::string* error) {
    const auto dir = symbolsDirectory();
    std::error_code ec;
    if (dir.empty()) {
        if (error) *error = "no symbol folder";
        return false;
    }
    if (std::filesystem::is_directory(dir, ec)) return true;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    // Both levels are ours; the symbols name what the crashed process ran.
    ::chmod(dir.parent_path().c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    return true;
}

// The frames must be in the report's own order, because isReturnAddress is asked by position, not
// by address. Frames outside the known modules, or without a name, get no entry.
Symbolicator::Table Symbolicator::resolve(const std::vector<std::uint64_t>& frames, const CrashReport& report) {
    struct Wanted {
        std::uint64_t address;
        std::uint64_t fileAddress;
    };
    // Grouped by module, so that each file is opened once and the symbolizer is asked once for all
    // addresses in it.
    std::map<const CrashReport::Image*, std::vector<Wanted>> byImage;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto* image = report.imageForAddress(frames[i]);
        if (!image) continue;
        // A return address points after its call, which may be the last
        // instruction of its function: look one byte back.
        const std::uint64_t lookup = frames[i] - (report.isReturnAddress(i) ? 1 : 0);
        // For example, return address 0x7f0000001235 in an image with bias 0x7f0000000000 is
        // looked up at 0x1234 in the file, while the table key stays 0x7f0000001235.
        byImage[image].push_back({frames[i], lookup - image->bias});
    }
    Table table;
    for (const auto& [image, wanted] : byImage) {
        auto module = ElfModule::open(image->path);
        if (!module || module->buildId() != image->buildId) continue;
        std::vector<std::uintptr_t> addresses;
        for (const auto& w : wanted) addresses.push_back(static_cast<std::uintptr_t>(w.fileAddress));
        auto names = StackSymbolizer::functionsInModule(image->path, addresses);
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            auto symbol = module->symbolAt(wanted[k].fileAddress);
            // The symbolizer may give no list or a shorter one; a missing answer counts as
            // unknown, so that the file's own symbol can step in.
            std::string name = names && k < names->size() ? (*names)[k] : std::string("??");
            if (name == "??" && symbol) name = symbol->name;
            if (name == "??" || name.empty()) continue;
            // If the symbol starts at 0x1200 in the file, the address from the example above gets
            // offset 0x35. Without a symbol the start is unknown and the offset becomes 0.
            const std::uint64_t start = symbol ? image->bias + symbol->start : wanted[k].address;
            table[wanted[k].address] = Entry{name, wanted[k].address - start};
        }
    }
    return table;
}

bool Symbolicator::retainSymbolsForStackFrames(const std::vector<std::uint64_t>& frames, const CrashReport& report) {
    Console::log("Quillmark --> Symbols are being retained...");
    std::string error;
    if (!populateSymbolsDirectory(&error)) {
        Console::log("Quillmark --> Error while retaining symbols! " + error);
        return false;
    }
    Table table = resolve(frames, report);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Set before the write, so this run can look names up even if writing fails. The lock must
        // end with this block because symbolsFile takes it again.
        g_table = table;
    }
    if (!writeFileAtomically(symbolsFile(), serialize(table), 0600)) {
        Console::log("Quillmark --> Error while retaining symbols!");
        return false;
    }
    Console::log("Quillmark --> Symbols have been retained.");
    return true;
}

std::optional<Symbolicator::Entry> Symbolicator::symbolAndOffsetForInstructionPointer(std::uint64_t address) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_table) {
        std::error_code ec;
        // Built from g_dir directly, since symbolsFile would lock the mutex already held here.
        const auto file = g_dir / kSymbolsFile;
        // A missing file leaves the table unloaded, so the next lookup tries again.
        if (g_dir.empty() || !std::filesystem::exists(file, ec)) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        auto table = deserialize(text.str());
        if (!table) {
            Console::log("Error reading plist: " + file.string());
            // A list that cannot be parsed becomes an empty table, so it is read and logged once
            // and not at every lookup.
            g_table = Table{};
        } else {
            g_table = std::move(*table);
        }
    }
    auto it = g_table->find(address);
    if (it == g_table->end()) return std::nullopt;
    return it->second;
}

void Symbolicator::clearSymbols() {
    const auto dir = symbolsDirectory();
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Without this, lookups would go on answering from memory after the file is gone.
    g_table.reset();
}

// Numbers are written in decimal, the form parseUnsigned reads back. An empty table gives an empty
// dict, which deserialize accepts.
std::string Symbolicator::serialize(const Table& table) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [address, entry] : table) {
        text += "\t<key>" + std::to_string(address) + "</key>\n\t<array>\n\t\t<string>" + xmlEscape(entry.name) +
                "</string>\n\t\t<integer>" + std::to_string(entry.offset) + "</integer>\n\t</array>\n";
    }
    return text + "</dict>\n</plist>\n";
}

std::optional<Symbolicator::Table> Symbolicator::deserialize(const std::string& text) {
    SafeXmlParse::Options options;
    options.extraOptions = XML_PARSE_NOBLANKS;
    options.maxBytes = 16 * 1024 * 1024;
    options.requireRoot = true;
    auto doc = SafeXmlParse::readMemory(text, options);
    if (!doc) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!SafeXmlParse::isElementNamed(root, "plist")) return std::nullopt;
    const xmlNode* dict = SafeXmlParse::firstChildNamed(root, "dict");
    if (!dict) return std::nullopt;
    Table table;
    for (const xmlNode* key = nextElement(dict->children); key; key = nextElement(key->next)) {
        const xmlNode* value = nextElement(key->next);
        // Keys and arrays must alternate; one bad pair rejects the whole text, so a caller does
        // not get part of a table.
        if (!SafeXmlParse::isElementNamed(key, "key") || !SafeXmlParse::isElementNamed(value, "array"))
            return std::nullopt;
        const xmlNode* name = nextElement(value->children);
        const xmlNode* offset = name ? nextElement(name->next) : nullptr;
        auto address = parseUnsigned(SafeXmlParse::textOf(key));
        auto distance = offset ? parseUnsigned(SafeXmlParse::textOf(offset)) : std::nullopt;
        if (!address || !distance || !SafeXmlParse::isElementNamed(name, "string") ||
            !SafeXmlParse::isElementNamed(offset, "integer"))
            return std::nullopt;
        table[*address] = Entry{SafeXmlParse::textOf(name), *distance};
        // Moves onto the array, so that the loop's own step reaches the next key.
        key = value;
    }
    return table;
}
