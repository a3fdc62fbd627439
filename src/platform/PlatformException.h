#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The system's base exception: a name, an optional reason and optional user
// info (a text map), plus the call stack of the place that made it.
//
// The call stack is taken with glibc backtrace() when the exception is
// constructed: callStackReturnAddresses() holds the raw return addresses,
// callStackSymbols() one text per frame (the first frames are this class's
// own). While stack-trace recording is switched on (the exception handling
// does that at start-up), the constructor also puts the addresses into the
// user info under kStackTraceKey as hexadecimal texts separated by two
// blanks ("0x55d0c1a2b3c4  0x7f1e2d3c4b5a"), which StackSymbolizer reads.
//
// Absent and empty are different: a reason or user info that was never
// given is std::nullopt; the error log writes such places as "(null)".
class PlatformException : public std::exception {
public:
    using UserInfo = std::map<std::string, std::string>;

    // User-info key of the stack-trace entry.
    static const std::string kStackTraceKey;

    PlatformException(std::optional<std::string> name, std::optional<std::string> reason = std::nullopt,
                      std::optional<UserInfo> userInfo = std::nullopt);
    PlatformException(const PlatformException&) = default;
    PlatformException& operator=(const PlatformException&) = default;
    PlatformException(PlatformException&&) noexcept = default;
    PlatformException& operator=(PlatformException&&) noexcept = default;
    ~PlatformException() override = default;

    const std::optional<std::string>& name() const { return m_name; }
    const std::optional<std::string>& reason() const { return m_reason; }
    const std::optional<UserInfo>& userInfo() const { return m_userInfo; }

    // The stack-trace entry of the user info, when there is one.
    std::optional<std::string> stackTraceEntry() const;

    // The call stack taken at construction, innermost frame first.
    const std::vector<std::uintptr_t>& callStackReturnAddresses() const { return m_returnAddresses; }
    const std::vector<std::string>& callStackSymbols() const { return m_symbols; }

    // The reason, else the name, else a fixed text.
    const char* what() const noexcept override;

    // Whether new exceptions put their stack-trace entry into their user info
    // (off until the exception handling switches it on). Thread-safe.
    static void setRecordsStackTrace(bool on);
    static bool recordsStackTrace();

    // The stack-trace entry text for a list of return addresses.
    static std::string stackTraceText(const std::vector<std::uintptr_t>& addresses);

protected:
    // For derived classes that take their identity from another exception
    // after construction.
    void setName(std::optional<std::string> name) { m_name = std::move(name); }
    void setReason(std::optional<std::string> reason) { m_reason = std::move(reason); }
    void setUserInfo(std::optional<UserInfo> userInfo) { m_userInfo = std::move(userInfo); }

private:
    void captureCallStack();

    std::optional<std::string> m_name;
    std::optional<std::string> m_reason;
    std::optional<UserInfo> m_userInfo;
    std::vector<std::uintptr_t> m_returnAddresses;
    std::vector<std::string> m_symbols;
};
