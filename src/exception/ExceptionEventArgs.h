#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What a Publisher hands to its delegate: the published message and the code.
class ExceptionEventArgs {
public:
    // Writes the console line "EXCEPTION EVENT ARGS started".
    ExceptionEventArgs(std::optional<std::string> message, std::int32_t exCode);

    const std::optional<std::string>& message() const { return m_message; }
    void setMessage(std::optional<std::string> message) { m_message = std::move(message); }
    std::int32_t exCode() const { return m_exCode; }
    void setExCode(std::int32_t code) { m_exCode = code; }

private:
    std::optional<std::string> m_message;
    std::int32_t m_exCode = 0;
};
