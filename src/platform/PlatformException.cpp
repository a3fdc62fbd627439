#include "platform/PlatformException.h"

#include <execinfo.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<bool> g_recordsStackTrace{false};
constexpr int kMaxFrames = 128;
}  // namespace

const std::string PlatformException::kStackTraceKey = "NSStackTraceKey";

PlatformException::PlatformException(std::optional<std::string> name, std::optional<std::string> reason,
                                     std::optional<UserInfo> userInfo)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_userInfo(std::move(userInfo)) {
    captureCallStack();
    if (g_recordsStackTrace.load(std::memory_order_relaxed) && !m_returnAddresses.empty()) {
        if (!m_userInfo) m_userInfo.emplace();
        (*m_userInfo)[kStackTraceKey] = stackTraceText(m_returnAddresses);
    }
}

// Kept out of line so that the first two frames are always this function and
// the constructor, which readers of the stack trace leave out.
__attribute__((noinline)) void PlatformException::captureCallStack() {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    if (count <= 0) return;
    // Tools that wrap backtrace() (sanitizers) add frames of their own above
    // this function's; start at this function's frame, the one before the
    // frame that returns into the constructor.
    int first = 0;
    void* intoConstructor = __builtin_return_address(0);
    for (int i = 1; i < count; ++i) {
        if (frames[i] == intoConstructor) {
            first = i - 1;
            break;
        }
    }
    const int kept = count - first;
    m_returnAddresses.reserve(static_cast<std::size_t>(kept));
    for (int i = first; i < count; ++i) m_returnAddresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
    char** symbols = ::backtrace_symbols(frames + first, kept);
    if (!symbols) return;
    m_symbols.reserve(static_cast<std::size_t>(kept));
    for (int i = 0; i < kept; ++i) m_symbols.emplace_back(symbols[i] ? symbols[i] : "");
    std::free(symbols);
}

std::optional<std::string> PlatformException::stackTraceEntry() const {
    if (!m_userInfo) return std::nullopt;
    auto it = m_userInfo->find(kStackTraceKey);
    if (it == m_userInfo->end()) return std::nullopt;
    return it->second;
}

const char* PlatformException::what() const noexcept {
    if (m_reason) return m_reason->c_str();
    if (m_name) return m_name->c_str();
    return "PlatformException";
}

void PlatformException::setRecordsStackTrace(bool on) { g_recordsStackTrace.store(on); }
bool PlatformException::recordsStackTrace() { return g_recordsStackTrace.load(); }

std::string PlatformException::stackTraceText(const std::vector<std::uintptr_t>& addresses) {
    std::string text;
    char buffer[2 + 16 + 1];
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) text += "  ";
        std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(addresses[i]));
        text += buffer;
    }
    return text;
}
