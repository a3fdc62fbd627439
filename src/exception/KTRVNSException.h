#pragma once
#include "platform/PlatformException.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// The host's exception: a platform exception with a failure code, the text
// shown when it is published and extra text for the error log. Operations
// that catch a failure wrap it in one of these (the caught exception gives
// name, reason and user info) and hand it to ExceptionManager.
//
// Codes run from 1 to 27; 0 means none was given. Codes that have an alert
// text are listed in alertTextKey().
class KTRVNSException : public PlatformException {
public:
    // Wraps `inner` (may be null) with a message and a code. A
    // PlatformException gives its name, reason and user info; any other
    // std::exception its type name and what(). Writes the console line
    // "KTRVNSException started".
    KTRVNSException(std::optional<std::string> message, const std::exception* inner, std::int32_t code);
    // The same without a code (exCode 0), as the plug-in facades use it.
    // Writes the console line "KTRVNSException initialized".
    KTRVNSException(std::optional<std::string> message, const std::exception* inner);

    // The alert text of exCode() from the "Localizable" table (the key itself
    // when the table has no text); nothing for a code without a key. The
    // culture is not used: the table's own language choice applies.
    std::optional<std::string> messageWithCulture(const std::string& culture) const;

    std::int32_t exCode() const { return m_exCode; }
    void setExCode(std::int32_t code) { m_exCode = code; }
    const std::optional<std::string>& messageToLog() const { return m_messageToLog; }
    void setMessageToLog(std::optional<std::string> text) { m_messageToLog = std::move(text); }
    const std::optional<std::string>& messageToPublish() const { return m_messageToPublish; }
    void setMessageToPublish(std::optional<std::string> text) { m_messageToPublish = std::move(text); }

    // The "Localizable" key of a code's alert text; nothing when the code has none.
    static std::optional<std::string> alertTextKey(std::int32_t code);

private:
    void adoptInner(const std::exception* inner);

    std::int32_t m_exCode = 0;
    std::optional<std::string> m_messageToLog;
    std::optional<std::string> m_messageToPublish;
};
