#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// Settings for a rolling log file; it keeps the values and writes nothing.
class RollingFileListner {
public:
    RollingFileListner() = default;
    // Both arguments are ignored.
    RollingFileListner(const std::optional<std::string>& message, const std::exception* exception);

    // Does nothing.
    void write(const std::string& text);

    bool rollingRequired() const { return m_rollingRequired; }
    void setRollingRequired(bool value) { m_rollingRequired = value; }
    std::int32_t maxArchivedFileCount() const { return m_maxArchivedFileCount; }
    void setMaxArchivedFileCount(std::int32_t value) { m_maxArchivedFileCount = value; }
    std::int32_t sizebuffer() const { return m_sizebuffer; }
    void setSizebuffer(std::int32_t value) { m_sizebuffer = value; }

private:
    bool m_rollingRequired = false;
    std::int32_t m_maxArchivedFileCount = 0;
    std::int32_t m_sizebuffer = 0;
};
