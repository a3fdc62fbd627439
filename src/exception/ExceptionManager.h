#pragma once
#include "exception/KTRVNSException.h"
#include "platform/PlatformException.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Logs exceptions to the error log and publishes them (error log plus an
// alert on the main thread). Each caller makes its own; it keeps nothing
// between calls. Any thread may call it.
//
// Only a KTRVNSException is logged or published; any other exception given
// here writes nothing and shows nothing.
class ExceptionManager {
public:
    // Writes one entry for the exception to the error log.
    void logException(const PlatformException& exception);

    // publishExceptionCultureShouldExit with the flag false.
    void publishException(PlatformException& exception, const std::string& culture);
    void publishException(PlatformException&& exception, const std::string& culture) {
        publishException(exception, culture);
    }

    // Logs the exception, sets its messageToPublish to the alert text of its
    // code, shows the alert and waits until it is dismissed, then asks the
    // application to quit when shouldExit is true. A failure in any step
    // ends the operation silently.
    void publishExceptionCultureShouldExit(PlatformException& exception, const std::string& culture, bool shouldExit);

    // The numbered, symbolised call stack of the exception's stack-trace
    // entry; nothing when it has none or the symboliser cannot run.
    std::optional<std::string> stackTrace(const PlatformException& exception);

    // The older display path, kept for callers that want it: the text of a
    // code's name in table "eng" (culture 1), "fre" (culture 2) or the
    // default table, followed by the name.
    std::string getDisplayMessage(std::int32_t code, std::int32_t cultureinfo);
    // Sets messageToPublish from getDisplayMessage, logs the exception and
    // hands it to a new Publisher.
    void publishExceptionPublisherTypeObjectCultureinfo(KTRVNSException& exception, std::int32_t publisherType,
                                                        const void* object, std::int32_t cultureinfo);

    // The name of a code in the older display table ("DEVICE_ERROR" for 12);
    // nothing for 16 and codes outside 1 to 18.
    static std::optional<std::string> codeName(std::int32_t code);

    // The application's ordinary quit request, used when publishing with
    // shouldExit true; the application installs it (it may still put the
    // quit off). Without one, the request is only traced.
    static void setQuitRequestHandler(std::function<void()> handler);

    static const char* const kAlertIcon;       // "MAC_60-WITH-SHADE-1.png"
    static const char* const kAlertTitle;      // "Strato Harbor™"
    static const char* const kAlertButtonKey;  // "GmailSetting_btnOkBackupData_Text"
};
