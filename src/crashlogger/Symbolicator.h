#pragma once
#include "crashlogger/CrashReport.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Keeps the symbol names of one crash report's frames in a property list,
// "live_report_symbols.plist" in the symbol folder, so that the report's
// backtrace lines can name them.
//
// Names are resolved at the next launch from the report's module map: each
// frame's module file is asked, by addr2line run without a shell, for the
// function at the frame's address in that file; a file whose build-id is
// no longer the recorded one gives no name (it was rebuilt or replaced).
// Where the line tables know no name (stripped system libraries), the
// file's function symbol stands in. The table is keyed by the full 64-bit
// instruction pointer: under address randomisation one report's addresses
// mean nothing for another, so one table belongs to one report.
class Symbolicator {
public:
    struct Entry {
        std::string name;
        std::uint64_t offset = 0;  // from the symbol's start
        bool operator==(const Entry&) const = default;
    };
    using Table = std::map<std::uint64_t, Entry>;

    // The folder that holds the symbol file; setting it forgets the table
    // in memory.
    static void setSymbolsDirectory(const std::filesystem::path& dir);
    static std::filesystem::path symbolsDirectory();
    static std::filesystem::path symbolsFile();
    // True when the folder exists or was created (0700).
    static bool populateSymbolsDirectory(std::string* error = nullptr);

    // Resolves the frames of the report and writes them as the symbol file;
    // the table in memory becomes the new one. False when nothing could be
    // written (the folder or the file).
    static bool retainSymbolsForStackFrames(const std::vector<std::uint64_t>& frames, const CrashReport& report);
    // The names of the frames, without writing anything.
    static Table resolve(const std::vector<std::uint64_t>& frames, const CrashReport& report);

    // The kept name and offset of the address; the file is read once when
    // no table is in memory.
    static std::optional<Entry> symbolAndOffsetForInstructionPointer(std::uint64_t address);

    // Deletes the symbol folder with everything in it.
    static void clearSymbols();

    // The property-list text of a table, and back (nothing when it is not
    // such a list).
    static std::string serialize(const Table& table);
    static std::optional<Table> deserialize(const std::string& text);
};
