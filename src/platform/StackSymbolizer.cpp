/*
 * Turns the raw return addresses of a stack trace into readable, numbered lines. symbolicateEntry
 * parses the entry text, cuts off the frames that are not reported and gives the rest to
 * symbolize, which finds the module of each address, runs addr2line once per module and puts the
 * answers back in the order of the addresses. An address without a usable module is shown as plain
 * hex, while a tool that cannot be started makes the whole result std::nullopt. The tool path is
 * the only shared state, guarded by g_toolMutex.
 */
#include "platform/StackSymbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace {
const char* const kDefaultTool = "/usr/bin/addr2line";

std::mutex g_toolMutex;
std::string g_toolPath;

// The frames that a stack-trace entry starts with are the exception's own
// construction; the last two are the thread's start-up.
constexpr std::size_t kSkippedLeadingFrames = 2;
// Two leading and two trailing frames together; symbolicateEntry uses the sum to work out how many
// to keep.
constexpr std::size_t kUnreportedFrames = 4;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string hexText(std::uintptr_t value) {
    // Room for "0x", the 16 digits of a 64-bit value and the terminating zero.
    char buffer[2 + 16 + 1];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that is not a mangled C++ name, such as that of a C function, fails here and is
    // returned unchanged.
    if (status != 0 || !out) return name;
    std::string text(out);
    std::free(out);
    return text;
}

// Where one return address lies: the module file, the address as that file
// counts it, and the nearest exported symbol as a fallback name.
struct Location {
    std::string module;  // absolute path; empty when unknown
    std::uintptr_t fileAddress = 0;
    std::string symbol;
};

std::string executablePath() {
    std::error_code ec;
    // If the running file has been deleted, Linux adds " (deleted)" to this link; the path then
    // normally fails isUsableModule and the frame falls back to hex.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

bool isUsableModule(const std::string& path) {
    // Only absolute paths of regular files reach the tool's argument list,
    // so that no module name can be taken for an option.
    if (path.empty() || path[0] != '/') return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Location locate(std::uintptr_t address) {
    Location where;
    if (address == 0) return where;
    // A return address points after its call; the call itself may be the
    // last instruction of its function, so look one byte back.
    const void* lookup = reinterpret_cast<const void*>(address - 1);
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(lookup, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return where;
    // The loader gives the main program an empty name, so its path has to come from /proc. Below,
    // the load address is taken off: 0x7f0000001235 in a module loaded at 0x7f0000000000 gives the
    // file address 0x1234, one byte back included.
    std::string path = (map->l_name && *map->l_name) ? std::string(map->l_name) : executablePath();
    if (!isUsableModule(path)) return where;
    where.module = path;
    where.fileAddress = address - 1 - static_cast<std::uintptr_t>(map->l_addr);
    if (info.dli_sname) where.symbol = demangle(info.dli_sname);
    return where;
}

// Runs the tool with the arguments, without a shell, and answers its
// standard output; nothing when it cannot be started.
std::optional<std::string> runTool(const std::string& tool, const std::vector<std::string>& args) {
    // Built before the fork because the child may not allocate memory. The pointers lead into tool
    // and args, which must stay unchanged until execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2];
    // Both pipes are close-on-exec. A successful exec thus closes the child's end of this one and
    // the parent reads end of file, while the dup2 copy on standard output stays open for the
    // tool.
    int failure[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        // Saved at once, before another call can change errno.
        int err = errno;
        ssize_t ignored = ::write(failure[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(failure[1]);
    if (devNull >= 0) ::close(devNull);
    if (pid < 0) {
        ::close(out[0]);
        ::close(failure[0]);
        return std::nullopt;
    }

    // The failure pipe closes on a successful exec and carries errno otherwise.
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(failure[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(failure[0]);

    std::string output;
    char buffer[4096];
    for (;;) {
        // The output is read to its end before waitpid: a tool blocked on a full pipe would never
        // exit, and the wait would never return.
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Decided only after waitpid, so the child is reaped in this case too. The tool's exit status
    // is not looked at; a run that ends with an error still gives the output it wrote.
    if (got > 0) return std::nullopt;
    return output;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Empty lines inside the text are kept, since symbolize counts on two lines per address,
        // but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "path/file.cpp:42 (discriminator 3)" -> "file.cpp:42"; empty when unknown.
std::string shortLocation(std::string location) {
    auto paren = location.find(" (");
    if (paren != std::string::npos) location.erase(paren);
    if (location.empty() || location.rfind("??", 0) == 0) return {};
    auto colon = location.rfind(':');
    if (colon != std::string::npos && location.compare(colon + 1, std::string::npos, "?") == 0) return {};
    return std::filesystem::path(location.substr(0, colon)).filename().string() +
           (colon == std::string::npos ? std::string() : location.substr(colon));
}

std::string frameLine(const Location& where, std::string function, const std::string& location) {
    if (function.empty() || function == "??") function = where.symbol.empty() ? "??" : where.symbol;
    std::string line = function + " (in " + std::filesystem::path(where.module).filename().string() + ")";
    std::string shortLoc = shortLocation(location);
    if (!shortLoc.empty()) line += " (" + shortLoc + ")";
    return line;
}
}  // namespace

std::optional<std::vector<std::uintptr_t>> StackSymbolizer::parseAddresses(const std::string& entry) {
    std::vector<std::uintptr_t> addresses;
    std::size_t start = 0;
    for (;;) {
        // Exactly two blanks separate addresses. Empty parts are skipped, so an empty entry gives
        // an empty list, but a single blank left in a part is not a hex digit and fails the whole
        // entry.
        std::size_t end = entry.find("  ", start);
        std::string part = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            std::size_t digits = (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) ? 2 : 0;
            std::size_t count = part.size() - digits;
            // At most 16 digits fit into 64 bits, so strtoull below cannot overflow.
            if (count == 0 || count > 16) return std::nullopt;
            for (std::size_t i = digits; i < part.size(); ++i)
                if (!isHexDigit(part[i])) return std::nullopt;
            addresses.push_back(static_cast<std::uintptr_t>(std::strtoull(part.c_str() + digits, nullptr, 16)));
        }
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return addresses;
}

std::optional<std::vector<std::string>> StackSymbolizer::symbolize(const std::vector<std::uintptr_t>& addresses) {
    std::vector<Location> where;
    where.reserve(addresses.size());
    for (auto a : addresses) where.push_back(locate(a));

    std::vector<std::string> lines(addresses.size());
    // One run of the tool per module, with that module's addresses in order.
    std::map<std::string, std::vector<std::size_t>> byModule;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (where[i].module.empty())
            lines[i] = hexText(addresses[i]);
        else
            byModule[where[i].module].push_back(i);
    }
    // Read once, so that all modules of this call go to the same tool even if setToolPath is
    // called meanwhile.
    const std::string tool = toolPath();
    for (const auto& [module, indexes] : byModule) {
        // -f adds the line with the function name, -C demangles it and -e names the module file.
        std::vector<std::string> args{"-C", "-f", "-e", module};
        for (auto i : indexes) args.push_back(hexText(where[i].fileAddress));
        auto output = runTool(tool, args);
        if (!output) return std::nullopt;
        // Two lines per address: the function, then "file:line".
        auto out = splitLines(*output);
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            std::string function = 2 * k < out.size() ? out[2 * k] : std::string();
            std::string location = 2 * k + 1 < out.size() ? out[2 * k + 1] : std::string();
            lines[indexes[k]] = frameLine(where[indexes[k]], function, location);
        }
    }
    return lines;
}

std::optional<std::string> StackSymbolizer::symbolicateEntry(const std::string& entry) {
    auto addresses = parseAddresses(entry);
    if (!addresses) return std::nullopt;
    const std::size_t n = addresses->size();
    // Too few frames is not a failure: the answer is an empty text, not std::nullopt. With n = 10,
    // keep is 6 and the frames 2 to 7 are taken, leaving out two at each end.
    if (n <= kUnreportedFrames) return std::string();
    std::size_t keep = n - kUnreportedFrames;
    std::vector<std::uintptr_t> kept(addresses->begin() + kSkippedLeadingFrames,
                                     addresses->begin() + kSkippedLeadingFrames + keep);
    auto lines = symbolize(kept);
    if (!lines) return std::nullopt;
    return numberLines(*lines);
}

std::optional<std::vector<std::string>> StackSymbolizer::functionsInModule(
    const std::string& module, const std::vector<std::uintptr_t>& fileAddresses) {
    if (!isUsableModule(module)) return std::nullopt;
    std::vector<std::string> names;
    if (fileAddresses.empty()) return names;
    std::vector<std::string> args{"-C", "-f", "-e", module};
    // These count from the module file already, so they go to the tool as given, without the step
    // of one byte back that locate makes for return addresses.
    for (auto a : fileAddresses) args.push_back(hexText(a));
    auto output = runTool(toolPath(), args);
    if (!output) return std::nullopt;
    auto out = splitLines(*output);
    for (std::size_t k = 0; k < fileAddresses.size(); ++k) {
        std::string name = 2 * k < out.size() ? out[2 * k] : std::string();
        names.push_back(name.empty() ? std::string("??") : name);
    }
    return names;
}

std::string StackSymbolizer::numberLines(const std::vector<std::string>& lines) {
    std::string text;
    char number[32];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The number is padded to six places and followed by a tab; 32 bytes also hold the largest
        // 64-bit count.
        std::snprintf(number, sizeof number, "%6zu\t", i + 1);
        text += number;
        text += lines[i];
        text += '\n';
    }
    return text;
}

void StackSymbolizer::setToolPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_toolMutex);
    g_toolPath = path;
}

std::string StackSymbolizer::toolPath() {
    std::lock_guard<std::mutex> lock(g_toolMutex);
    // Returns a copy made under the lock. Setting an empty path brings the default tool back.
    return g_toolPath.empty() ? std::string(kDefaultTool) : g_toolPath;
}
