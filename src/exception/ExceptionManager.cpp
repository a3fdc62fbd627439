/*
 * Turns a KTRVNSException into an error-log entry and, when publishing, into something the user or
 * a delegate sees. One path logs, shows a localized alert and may then ask the application to
 * quit; the older path builds its text from a code table and goes through a Publisher. Both log
 * through logException, which draws on stackTrace. The only state shared between calls is the quit
 * handler, kept behind a mutex.
 */
#include "exception/ExceptionManager.h"

#include "exception/KTRVLogger.h"
#include "exception/Publisher.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/StackSymbolizer.h"
#include "platform/StringsTable.h"

#include <mutex>

namespace {
std::mutex g_quitMutex;
std::function<void()> g_quitRequest;

std::string orNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

// Copies the handler under the lock but calls it after release, so a handler that itself calls
// setQuitRequestHandler cannot deadlock on this non-recursive mutex.
void requestQuit() {
    std::function<void()> quit;
    {
        std::lock_guard<std::mutex> lock(g_quitMutex);
        quit = g_quitRequest;
    }
    if (quit)
        quit();
    else
        Console::log("Quit requested after publishing an exception; no application to ask");
}
}  // namespace

const char* const ExceptionManager::kAlertIcon = "MAC_60-WITH-SHADE-1.png";
const char* const ExceptionManager::kAlertTitle = "Strato Harbor\u2122";
const char* const ExceptionManager::kAlertButtonKey = "GmailSetting_btnOkBackupData_Text";

void ExceptionManager::logException(const PlatformException& exception) {
    const auto* e = dynamic_cast<const KTRVNSException*>(&exception);
    if (!e) return;
    std::string text = "\n\n Exception Message " + orNull(e->name());
    if (e->reason()) text += "\n\n Exception Inner Message " + *e->reason();
    // userInfo only decides whether the symbolised trace is added; its own contents are not
    // written.
    if (e->userInfo()) text += "\n\n Exception inner Inner Message " + orNull(stackTrace(*e));
    text += "\n\n Published Message " + orNull(e->messageToPublish());
    text += "\n\n Extra Information " + orNull(e->messageToLog());
    if (e->reason()) {
        const auto& frames = e->callStackSymbols();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (i) text += '\n';
            text += frames[i];
        }
    }
    KTRVLogger logger(std::nullopt, nullptr);
    logger.logMessage(text);
}

void ExceptionManager::publishException(PlatformException& exception, const std::string& culture) {
    publishExceptionCultureShouldExit(exception, culture, false);
}

void ExceptionManager::publishExceptionCultureShouldExit(PlatformException& exception, const std::string& culture,
                                                         bool shouldExit) {
    auto* e = dynamic_cast<KTRVNSException*>(&exception);
    if (!e) return;
    try {
        // Logging comes first, so the entry's "Published Message" holds whatever was set before
        // this call, not the alert text.
        logException(*e);
        e->setMessageToPublish(e->messageWithCulture(culture));
        AlertRequest alert;
        alert.iconName = kAlertIcon;
        alert.messageText = kAlertTitle;
        alert.informativeText = e->messageToPublish().value_or("");
        alert.buttons = {StringsTable::localizedString(kAlertButtonKey, "Localizable")};
        AlertPresenter::showOnMainThread(alert);
        // Still inside the try: a std::exception thrown by the quit handler is swallowed too.
        if (shouldExit) requestQuit();
    } catch (const std::exception&) {
        // Publishing is the last stop of a failure: nothing is passed on.
    }
}

std::optional<std::string> ExceptionManager::stackTrace(const PlatformException& exception) {
    try {
        auto entry = exception.stackTraceEntry();
        if (!entry) return std::nullopt;
        auto trace = StackSymbolizer::symbolicateEntry(*entry);
        if (!trace) return std::nullopt;
        Console::log("An exception of type " + orNull(exception.name()) + " occured.\n" + orNull(exception.reason()));
        Console::log("Stack trace:");
        // An empty trace counts as none, though both console lines have been written by now.
        if (trace->empty()) return std::nullopt;
        return trace;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> ExceptionManager::codeName(std::int32_t code) {
    // The code is the index, so the nullptr entries hold places 0 and 16 and keep later names
    // aligned: 17 gives INVALID_DEVICE_SERVICE_COMBO. The names also serve as string-table keys,
    // so changing a spelling changes what getDisplayMessage looks up.
    static const char* const kNames[] = {
        nullptr,
        "INVALID_PASSWORD",
        "NO_DEVICE_FOUND",
        "VERSION_MISMATCH",
        "UNABLE_TO_LOAD_PLUGIN",
        "SERVICE_AUTHENTICATION_ERROR",
        "SERVICE_API_FAILUIRE",
        "SERVIC_CONNECTION_ERROR",
        "OUT_OF_DISK_SPACE",
        "SETTINGS_EXCEPTION",
        "UNABLE_TO_EXPORT",
        "ENCRPTION_ERROR",
        "DEVICE_ERROR",
        "UPGRADE_ERROR",
        "SYSTEM_EXCEPTION",
        "UNABLE_TO_BACKUP",
        nullptr,
        "INVALID_DEVICE_SERVICE_COMBO",
        "DEVICE_ERROR_WMI",
    };
    // The range is tested before indexing; with 19 entries, 18 is the last valid code.
    if (code < 1 || code >= static_cast<std::int32_t>(std::size(kNames)) || !kNames[code]) return std::nullopt;
    return std::string(kNames[code]);
}

// Code 12 with culture 1 looks up DEVICE_ERROR in "eng" and appends that name to the text found. A
// missing translation leaves the name alone; a code without a name gives an empty string.
std::string ExceptionManager::getDisplayMessage(std::int32_t code, std::int32_t cultureinfo) {
    std::string table = cultureinfo == 1 ? "eng" : cultureinfo == 2 ? "fre" : "Localizable";
    auto name = codeName(code);
    std::string text = name ? StringsTable::lookup(*name, table).value_or("") : std::string();
    Console::log("value is " + text);
    return text + name.value_or("");
}

void ExceptionManager::publishExceptionPublisherTypeObjectCultureinfo(KTRVNSException& exception,
                                                                      std::int32_t publisherType, const void* object,
                                                                      std::int32_t cultureinfo) {
    Console::log("in publishException method");
    // Set before logging, so here the log entry carries the new message.
    exception.setMessageToPublish(getDisplayMessage(exception.exCode(), cultureinfo));
    logException(exception);
    Publisher publisher;
    publisher.publish(exception, publisherType, object);
}

void ExceptionManager::setQuitRequestHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(g_quitMutex);
    // An empty handler removes the current one, and requestQuit then only traces.
    g_quitRequest = std::move(handler);
}
