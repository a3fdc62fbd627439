/*
 * Records fatal signals and uncaught exceptions in a text report on disk, and gives access to that
 * file afterwards. CrashReporter::enable does the allocating work ahead of time: it fills static
 * buffers with the paths, the header and the executable's image line, then installs the handlers.
 * An uncaught exception passes through onTerminate, which stores its text and frames in globals;
 * the abort that follows raises SIGABRT, and onFatalSignal writes the report with them included.
 * The report is written under a temporary name and renamed once complete. The methods that find,
 * load and purge it work on the path alone and need no enable.
 */
#include "crashlogger/CrashReporter.h"

#include "platform/PlatformException.h"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace {
// Bounds both the crashed thread's frames and the recorded exception's; deeper stacks lose their
// outermost callers.
constexpr int kMaxFrames = 128;
// The handler's locals live here: writeReport alone holds 128 frame pointers and the Writer's
// 2048-byte buffer, besides what backtrace() needs for itself.
constexpr std::size_t kAltStackSize = 64 * 1024;
// SIGABRT has to stay in this list: it is how an exception recorded by onTerminate reaches
// writeReport.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::mutex g_enableMutex;
// Tells enable whether the handlers are already in place; a repeated call then only refreshes the
// prepared texts.
std::atomic<bool> g_enabled{false};
// Only the first crashing thread writes; the abort that follows a recorded
// exception is that one crash, not a second.
std::atomic<bool> g_reportWritten{false};
std::atomic<bool> g_reportDone{false};
// How long another crashing thread waits for the report before it lets its
// own signal end the process.
constexpr int kWaitSteps = 300;  // of 10 ms

// Prepared while it is safe to allocate; the handler only reads them.
char g_reportPath[PATH_MAX];
// The report path plus ".writing", thus in the same directory, which lets rename() replace the
// report in one step.
char g_tempPath[PATH_MAX];
char g_header[8192];  // identifier, versions
std::size_t g_headerLength = 0;
// Encoding can turn each path byte into three, hence PATH_MAX * 3; the rest leaves room for the
// build-id and the space after it.
char g_exeLine[PATH_MAX * 3 + 128];  // the executable's image line without its addresses
std::uintptr_t g_exeStart = 0, g_exeEnd = 0;

// The exception recorded by the terminate path.
std::atomic<bool> g_hasException{false};
char g_exceptionLines[16384];
void* g_exceptionFrames[kMaxFrames];
int g_exceptionFrameCount = 0;

alignas(16) char g_altStack[kAltStackSize];
void (*g_previousTerminate)() = nullptr;

// Text values are percent-encoded where they would break a line.
std::string encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '%' || c == 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// --- async-signal-safe writing -------------------------------------------

struct Writer {
    explicit Writer(int file) : fd(file) {}
    int fd;
    char buffer[2048];
    std::size_t used = 0;
    bool failed = false;

    // Repeats after a partial write or an interrupted call. Once a write has failed, later text is
    // discarded, but used still returns to 0 so that put never runs past the buffer; writeReport
    // checks failed once at the end.
    void flush() {
        std::size_t done = 0;
        while (done < used && !failed) {
            ssize_t n = ::write(fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                failed = true;
            else
                done += static_cast<std::size_t>(n);
        }
        used = 0;
    }
    void put(const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (used == sizeof buffer) flush();
            buffer[used++] = text[i];
        }
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    // Digits come out lowest first and are then put in reverse: 0x1f is stored as "f", "1" and
    // written as "0x1f". The do loop makes zero "0x0", and 64 bits need at most 16 digits.
    void hex(std::uint64_t value) {
        char digits[19];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 15];
            value >>= 4;
        } while (value);
        put("0x");
        while (n) put(&digits[--n], 1);
    }
    void decimal(long long value) {
        char digits[24];
        int n = 0;
        bool negative = value < 0;
        // Negating in unsigned arithmetic also covers the smallest long long, whose magnitude does
        // not fit the signed type.
        unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        if (negative) put("-");
        while (n) put(&digits[--n], 1);
    }
};

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "SIGNAL";
    }
}

// The build-id note of a module mapped at its bias, read from memory.
void writeBuildId(Writer& out, const ElfW(Phdr) * phdr, int count, std::uintptr_t bias) {
    // Walks the module's notes and writes the id as hex digits, or "-" when there is none, so that
    // the image line keeps its number of fields. Nothing is allocated, since this runs in the
    // signal handler.
    for (int i = 0; i < count; ++i) {
        if (phdr[i].p_type != PT_NOTE) continue;
        const char* pos = reinterpret_cast<const char*>(bias + phdr[i].p_vaddr);
        const char* end = pos + phdr[i].p_memsz;
        while (pos + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(pos);
            const char* name = pos + sizeof(ElfW(Nhdr));
            // Name and descriptor are each padded to a multiple of four: a size of 5 takes 8
            // bytes. A build-id note with a 4-byte name and a 20-byte id therefore takes 12 + 4 +
            // 20 = 36 bytes.
            const char* desc = name + ((note->n_namesz + 3u) & ~3u);
            const char* next = desc + ((note->n_descsz + 3u) & ~3u);
            // A note whose sizes reach past the segment ends the walk before its content is read.
            if (next > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                for (unsigned k = 0; k < note->n_descsz; ++k) {
                    unsigned char b = static_cast<unsigned char>(desc[k]);
                    out.put(&"0123456789abcdef"[b >> 4], 1);
                    out.put(&"0123456789abcdef"[b & 15], 1);
                }
                return;
            }
            pos = next;
        }
    }
    out.put("-");
}

// Same escaping as encode, but straight into the Writer, because building a std::string could
// allocate inside the handler.
void writePathEncoded(Writer& out, const char* path) {
    for (const char* p = path; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '%' || c == 0x7f) {
            char e[3] = {'%', "0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
            out.put(e, 3);
        } else {
            out.put(p, 1);
        }
    }
}

// One "image <start> <end> <bias> <build-id> <path>" line per loaded module,
// from the dynamic linker's own list (no lock taken).
void writeModules(Writer& out) {
    bool first = true;
    for (const link_map* map = _r_debug.r_map; map; map = map->l_next) {
        const bool isExe = first;
        first = false;
        // The list begins with the executable. Its range, build-id and path were prepared by
        // exeRange, so only the bias is taken from the list here.
        if (isExe) {
            out.put("image ");
            out.hex(g_exeStart);
            out.put(" ");
            out.hex(g_exeEnd);
            out.put(" ");
            out.hex(map->l_addr);
            out.put(" ");
            out.put(g_exeLine);
            out.put("\n");
            continue;
        }
        // The ELF header is read at the load bias itself, so an entry with bias 0 must be passed
        // over before that read; an entry without a name has no path to report.
        if (map->l_addr == 0 || !map->l_name || !*map->l_name) continue;
        const auto* ehdr = reinterpret_cast<const ElfW(Ehdr)*>(map->l_addr);
        if (std::memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0) continue;
        const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(map->l_addr + ehdr->e_phoff);
        // The image spans from the lowest to the highest address of its loadable segments. With
        // segments at 0 to 0x1000 and 0x3000 to 0x5000, low is 0 and high 0x5000, both then moved
        // by the bias.
        std::uintptr_t low = UINTPTR_MAX, high = 0;
        for (int i = 0; i < ehdr->e_phnum; ++i) {
            if (phdr[i].p_type != PT_LOAD) continue;
            if (phdr[i].p_vaddr < low) low = phdr[i].p_vaddr;
            if (phdr[i].p_vaddr + phdr[i].p_memsz > high) high = phdr[i].p_vaddr + phdr[i].p_memsz;
        }
        if (high == 0) continue;
        out.put("image ");
        out.hex(map->l_addr + low);
        out.put(" ");
        out.hex(map->l_addr + high);
        out.put(" ");
        out.hex(map->l_addr);
        out.put(" ");
        writeBuildId(out, phdr, ehdr->e_phnum, map->l_addr);
        out.put(" ");
        writePathEncoded(out, map->l_name);
        out.put("\n");
    }
}

// Runs inside the signal handler, so it must keep to system calls, stack memory and the buffers
// prepared by enable; a lock or allocation here could hang if the crash interrupted its holder.
// When the temporary file cannot be opened, no report is made.
void writeReport(int sig, const siginfo_t* info, const void* context) {
    int fd = ::open(g_tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    Writer out(fd);
    out.put(g_header, g_headerLength);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.put("time ");
    out.decimal(now.tv_sec);
    out.put("\nsignal ");
    out.decimal(sig);
    out.put(" ");
    out.put(signalName(sig));
    out.put("\nfault ");
    out.hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
    out.put("\n");
    // The flag is set only after the lines and frames are complete, so a set flag means that both
    // can be read.
    if (g_hasException.load()) {
        out.put(g_exceptionLines);
        for (int i = 0; i < g_exceptionFrameCount; ++i) {
            out.put("eframe ");
            out.hex(reinterpret_cast<std::uintptr_t>(g_exceptionFrames[i]));
            out.put("\n");
        }
    }
    // The crashed thread: its frames from the interrupted instruction on.
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // Falls back to skipping just this function's own frame when the interrupted instruction is
    // not found among the frames.
    int start = count > 1 ? 1 : 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc) {
        auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        // Drops the handler's own frames: if the interrupted instruction is the fourth entry,
        // start becomes 3 and the report opens with the code that crashed.
        for (int i = 0; i < count; ++i)
            if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
                start = i;
                break;
            }
    }
#else
    (void)uc;
#endif
    out.put("thread crashed\n");
    for (int i = start; i < count; ++i) {
        out.put("frame ");
        out.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
        out.put("\n");
    }
    writeModules(out);
    out.put("end\n");
    out.flush();
    // The data must reach the disk before the rename; otherwise a power loss could leave the final
    // name on an incomplete file. After any failure the temporary file is removed and an earlier
    // report stays as it was.
    bool ok = !out.failed && ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        ::rename(g_tempPath, g_reportPath);
    else
        ::unlink(g_tempPath);
}

void onFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // exchange returns the old value, so exactly one caller sees false and writes. The flag is
    // never reset: one report per process. A different fatal signal raised inside writeReport
    // lands in the waiting branch and ends the process after at most about 300 * 10 ms = 3 s.
    if (!g_reportWritten.exchange(true)) {
        writeReport(sig, info, context);
        g_reportDone.store(true);
    } else {
        // The first crashing thread is still writing: ending the process
        // now would cut its report short.
        struct timespec step {
            0, 10 * 1000 * 1000
        };
        for (int i = 0; i < kWaitSteps && !g_reportDone.load(); ++i) ::nanosleep(&step, nullptr);
    }
    // With the default action restored, the raised signal ends the process with its original
    // signal number, so a parent process or a core dump still sees the real cause.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    // Blocked while this handler runs: delivered, with its default action,
    // as soon as the handler returns.
    ::raise(sig);
    errno = savedErrno;
}

// The exception must be recorded first, while it is still current. The previous handler normally
// aborts; the abort below covers one that returns. Either abort leads to onFatalSignal.
[[noreturn]] void onTerminate() {
    CrashReporter::recordCurrentException();
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

std::string demangledName(const std::type_info& type) {
    int status = 0;
    // The result is malloc'ed and has to be freed here. If demangling fails, the mangled name is
    // used.
    char* out = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || !out) return type.name();
    std::string text(out);
    std::free(out);
    return text;
}

// Cuts text that is too long and always terminates it: "abcdef" into 4 bytes gives "abc". size
// must be at least 1, or size - 1 would wrap around.
void copyTo(char* dest, std::size_t size, const std::string& text) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

std::string osReleaseName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        // 12 is the length of "PRETTY_NAME=". A value that opens with a quote loses its first and
        // last character; escapes inside it are left as they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "Linux";
}

// Callback of dl_iterate_phdr; returning nonzero stops the iteration, so only the first object is
// used. It allocates strings, so it belongs to enable and not to the handler.
int exeRange(dl_phdr_info* info, size_t, void* data) {
    // The first object listed is the executable.
    auto* done = static_cast<bool*>(data);
    if (*done) return 1;
    *done = true;
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
        low = std::min<std::uintptr_t>(low, info->dlpi_phdr[i].p_vaddr);
        high = std::max<std::uintptr_t>(high, info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz);
    }
    g_exeStart = info->dlpi_addr + low;
    g_exeEnd = info->dlpi_addr + high;
    // Build-id and path of the executable, kept as the rest of its line.
    std::string id;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_NOTE) continue;
        const char* pos = reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        const char* end = pos + info->dlpi_phdr[i].p_memsz;
        while (id.empty() && pos + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(pos);
            const char* name = pos + sizeof(ElfW(Nhdr));
            const char* desc = name + ((note->n_namesz + 3u) & ~3u);
            const char* next = desc + ((note->n_descsz + 3u) & ~3u);
            if (next > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                for (unsigned k = 0; k < note->n_descsz; ++k) {
                    unsigned char b = static_cast<unsigned char>(desc[k]);
                    id += "0123456789abcdef"[b >> 4];
                    id += "0123456789abcdef"[b & 15];
                }
            pos = next;
        }
    }
    char exe[PATH_MAX];
    // readlink does not terminate its result, hence the byte kept free and the zero set by hand;
    // on failure the path is empty.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    std::string text = (id.empty() ? std::string("-") : id) + " " + encode(exe);
    copyTo(g_exeLine, sizeof g_exeLine, text);
    return 1;
}
}  // namespace

bool CrashReporter::enable(const Settings& settings, std::string* error) {
    std::lock_guard<std::mutex> lock(g_enableMutex);
    const std::string report = settings.reportFile.string();
    const std::string temp = report + ".writing";
    // Testing the longer name covers both buffers. With a PATH_MAX of 4096, a report path of 4087
    // bytes gives 4095 with ".writing" and just fits with its zero; 4088 is refused.
    if (report.empty() || temp.size() >= sizeof g_tempPath) {
        if (error) *error = "the crash report file name is empty or too long";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(settings.reportFile.parent_path(), ec);
    ::chmod(settings.reportFile.parent_path().c_str(), 0700);

    std::string header = "Stratoharbor crash 1\napp " + encode(settings.appIdentifier) + "\nappver " +
                         encode(settings.appVersion) + "\nosver " + encode(settings.osVersion) + "\n";
    if (header.size() >= sizeof g_header) header.resize(sizeof g_header - 1);
    // Capture is off while the texts change.
    const bool wasEnabled = g_enabled.exchange(false);
    copyTo(g_reportPath, sizeof g_reportPath, report);
    copyTo(g_tempPath, sizeof g_tempPath, temp);
    std::memcpy(g_header, header.data(), header.size());
    // The header is stored without a terminating zero, so writeReport depends on this length.
    g_headerLength = header.size();
    bool done = false;
    dl_iterate_phdr(&exeRange, &done);
    // The first backtrace() loads the unwinder, which allocates.
    void* probe[4];
    (void)::backtrace(probe, 4);

    if (!wasEnabled) {
        stack_t current{};
        // sigaltstack applies to the calling thread only. A stack that something else has already
        // set up for it is kept.
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) {
            stack_t stack{};
            stack.ss_sp = g_altStack;
            stack.ss_size = kAltStackSize;
            if (::sigaltstack(&stack, nullptr) != 0) {
                if (error) *error = std::string("no alternate signal stack: ") + std::strerror(errno);
                return false;
            }
        }
        for (int sig : kSignals) {
            struct sigaction action {};
            action.sa_sigaction = onFatalSignal;
            sigemptyset(&action.sa_mask);
            // SA_ONSTACK lets the handler run after the normal stack has overflowed. SA_NODEFER is
            // left out on purpose of the final raise in onFatalSignal: the signal has to stay
            // blocked until that handler returns.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            if (::sigaction(sig, &action, nullptr) != 0) {
                if (error) *error = std::string("signal handler not installed: ") + std::strerror(errno);
                return false;
            }
        }
        auto previous = std::set_terminate(&onTerminate);
        // Storing onTerminate as its own predecessor would make it call itself without end.
        if (previous != &onTerminate) g_previousTerminate = previous;
    }
    g_enabled.store(true);
    return true;
}

bool CrashReporter::isEnabled() { return g_enabled.load(); }

void CrashReporter::recordCurrentException() {
    // The first recorded exception wins; a later call must not change buffers that the handler may
    // already be reading.
    if (g_hasException.load()) return;
    std::string name, reason;
    std::exception_ptr current = std::current_exception();
    if (!current) {
        name = "std::terminate";
        reason = "terminate called without an active exception";
    } else {
        try {
            // Rethrowing is the way to get from the exception_ptr to the object's type.
            // PlatformException comes first so that its own name and reason are used where it has
            // them.
            std::rethrow_exception(current);
        } catch (const PlatformException& e) {
            name = e.name().value_or(demangledName(typeid(e)));
            reason = e.reason().value_or("");
        } catch (const std::exception& e) {
            name = demangledName(typeid(e));
            reason = e.what();
        } catch (...) {
            // Works only while the exception is being handled, hence inside this block. A thrown
            // int gives "int"; the type can be null for an exception from another language
            // runtime.
            auto* type = abi::__cxa_current_exception_type();
            name = type ? demangledName(*type) : "unknown exception";
        }
    }
    std::string lines = "exception " + encode(name) + "\nreason " + encode(reason) + "\n";
    // The raw texts are cut before encoding. Even if every byte triples, 1000 + 3000 bytes become
    // 12000, which fits the 16384-byte buffer together with the labels.
    if (lines.size() >= sizeof g_exceptionLines) {
        // Cut the reason, never in the middle of an escape.
        lines = "exception " + encode(name.substr(0, 1000)) + "\nreason " + encode(reason.substr(0, 3000)) + "\n";
    }
    copyTo(g_exceptionLines, sizeof g_exceptionLines, lines);
    // Frame 0 is this function.
    void* frames[kMaxFrames + 1];
    int count = ::backtrace(frames, kMaxFrames + 1);
    // One extra slot was requested, so that up to 128 frames remain without frame 0: a count of 10
    // stores 9.
    g_exceptionFrameCount = count > 1 ? count - 1 : 0;
    for (int i = 0; i < g_exceptionFrameCount; ++i) g_exceptionFrames[i] = frames[i + 1];
    g_hasException.store(true);
}

// An error while checking counts as no report. An unfinished ".writing" file has a different name
// and is not seen here.
bool CrashReporter::hasPendingReport(const std::filesystem::path& reportFile) {
    std::error_code ec;
    return std::filesystem::is_regular_file(reportFile, ec);
}

// Returns the bytes unchanged, escapes included. An empty file gives an empty string, not nullopt,
// which is kept for a file that cannot be opened.
std::optional<std::string> CrashReporter::loadPendingReport(const std::filesystem::path& reportFile,
                                                            std::string* error) {
    std::ifstream in(reportFile, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + reportFile.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file that is already gone is no error, and a failed removal is not reported; hasPendingReport
// tells whether it is still there.
void CrashReporter::purgePendingReport(const std::filesystem::path& reportFile) {
    std::error_code ec;
    std::filesystem::remove(reportFile, ec);
}

// Gives the distribution's name, or "Linux" without one, then the kernel release in parentheses;
// these are left out when uname fails.
std::string CrashReporter::currentOSVersion() {
    struct utsname names {};
    std::string release = ::uname(&names) == 0 ? names.release : "";
    return osReleaseName() + (release.empty() ? "" : " (" + release + ")");
}
