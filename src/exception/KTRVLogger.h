#pragma once
#include "platform/DateFormat.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Writer of the error log "KTRVException.log" in the application's state
// folder ($XDG_STATE_HOME/Stratoharbor). Entries are appended, whole, and
// never removed; the rolling settings are kept but nothing rolls the file.
//
// A logger made with the default constructor has no file and discards what
// it is given (callers hand call-stack texts to such loggers).
class KTRVLogger {
public:
    // A logger without a file.
    KTRVLogger();
    // The error-log logger: its file is errorLogPath(), created empty (with
    // its folder) when missing. The arguments are ignored. Writes the console
    // line "KTRVLogger initialised".
    KTRVLogger(const std::optional<std::string>& message, const std::exception* exception);

    // Appends the text, a "Date and time is" line and the separator as one
    // entry. Appends from all threads are serialized.
    void logMessage(const std::string& text);
    // Appends the text's bytes to the file, when there is a file and
    // maxArchivedFileCount is not 0; a file that cannot be opened gets nothing.
    void write(const std::string& text);

    const std::optional<std::string>& fileName() const { return m_fileName; }
    void setFileName(std::optional<std::string> fileName) { m_fileName = std::move(fileName); }
    bool rollingRequired() const { return m_rollingRequired; }
    void setRollingRequired(bool value) { m_rollingRequired = value; }
    std::int32_t maxArchivedFileCount() const { return m_maxArchivedFileCount; }
    void setMaxArchivedFileCount(std::int32_t value) { m_maxArchivedFileCount = value; }
    std::int32_t sizebuffer() const { return m_sizebuffer; }
    void setSizebuffer(std::int32_t value) { m_sizebuffer = value; }

    // <state folder>/KTRVException.log
    static std::filesystem::path errorLogPath();

    // The entry's date pattern and separator.
    static const char* const kDatePattern;     // "MMM dd, yyyy HH mm ss"
    static const char* const kEntrySeparator;  // "\n\n -----...----- \n\n\n"

private:
    std::optional<std::string> m_fileName;
    bool m_rollingRequired = false;
    std::int32_t m_maxArchivedFileCount = 0;
    std::int32_t m_sizebuffer = 0;
};
