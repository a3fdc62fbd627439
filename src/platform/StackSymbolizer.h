#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Turns return addresses of this process into readable frames with the
// binutils tool addr2line, run directly (fork and execv, never a shell) with
// arguments that are checked hexadecimal addresses and the path of the
// module each address belongs to (found with dladdr). Names are demangled.
//
// One line per address: "function (in module) (file:line)"; a part that
// cannot be found reads "??", an address outside every module is written
// as itself.
class StackSymbolizer {
public:
    // Splits a stack-trace entry (addresses separated by two blanks) into
    // addresses; nothing when a part is not a hexadecimal address ("0x" and
    // 1 to 16 hex digits, or the digits alone). Empty parts are skipped.
    static std::optional<std::vector<std::uintptr_t>> parseAddresses(const std::string& entry);

    // One line per address, in order; nothing when the tool cannot be run.
    static std::optional<std::vector<std::string>> symbolize(const std::vector<std::uintptr_t>& addresses);

    // The error log's view of a stack-trace entry of N addresses: the frames
    // symbolised, the first two left out (they are the exception's own
    // construction), at most N - 4 kept, numbered as `cat -n` numbers lines
    // (six-column right-aligned number, a tab, the line, a line break).
    // Nothing when the entry is malformed or the tool cannot be run.
    static std::optional<std::string> symbolicateEntry(const std::string& entry);

    // The function name that the tool gives for each address of a module
    // file (addresses as the file counts them), demangled; "??" where it
    // knows none. Nothing when the module is not an absolute path of a
    // regular file or the tool cannot be run.
    static std::optional<std::vector<std::string>> functionsInModule(const std::string& module,
                                                                     const std::vector<std::uintptr_t>& fileAddresses);

    // `cat -n` numbering of the lines.
    static std::string numberLines(const std::vector<std::string>& lines);

    // The tool, "/usr/bin/addr2line" unless set; an empty path restores it.
    static void setToolPath(const std::string& path);
    static std::string toolPath();
};
