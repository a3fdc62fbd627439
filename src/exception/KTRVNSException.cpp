/*
 * Builds an exception around a caught one and turns its code into alert text. Both constructors
 * start the base class without a reason and let adoptInner fill in name, reason and user info, so
 * these come from one place whichever constructor is used. The alert text is found in two steps:
 * alertTextKey maps the code to a key, and the strings table maps the key to text.
 */
#include "exception/KTRVNSException.h"

#include "platform/Console.h"
#include "platform/StringsTable.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace {
// Since std::exception is polymorphic, typeid gives the type actually thrown. With the Itanium C++
// ABI, "St13runtime_error" becomes "std::runtime_error"; a name that cannot be demangled is
// returned as it is.
std::string typeName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status != 0 || !out) return mangled;
    // __cxa_demangle allocates its result with malloc, so the text is copied before the buffer
    // goes back through free.
    std::string text(out);
    std::free(out);
    return text;
}
}  // namespace

KTRVNSException::KTRVNSException(std::optional<std::string> message, const std::exception* inner, std::int32_t code)
    : PlatformException(std::nullopt), m_exCode(code), m_messageToPublish(std::move(message)) {
    adoptInner(inner);
    Console::log("KTRVNSException started");
}

KTRVNSException::KTRVNSException(std::optional<std::string> message, const std::exception* inner)
    : PlatformException(std::nullopt), m_messageToPublish(std::move(message)) {
    adoptInner(inner);
    Console::log("KTRVNSException initialized");
}

void KTRVNSException::adoptInner(const std::exception* inner) {
    // Name, reason and user info are the caught exception's, including its
    // stack-trace entry; the call stack stays this exception's own (where
    // the failure was caught).
    if (const auto* platform = dynamic_cast<const PlatformException*>(inner)) {
        setName(platform->name());
        setReason(platform->reason());
        setUserInfo(platform->userInfo());
    } else if (inner) {
        setName(typeName(*inner));
        // what() belongs to the caught exception, so its text is copied to outlast it.
        setReason(std::string(inner->what()));
        setUserInfo(std::nullopt);
    } else {
        // A null inner ends up here, because dynamic_cast of a null pointer gives null.
        setName(std::nullopt);
        setReason(std::nullopt);
        setUserInfo(std::nullopt);
    }
}

std::optional<std::string> KTRVNSException::messageWithCulture(const std::string& /*culture*/) const {
    auto key = alertTextKey(m_exCode);
    if (!key) return std::nullopt;
    return StringsTable::localizedString(*key, "Localizable");
}

// Code 15, for example, gives "UNABLE_TO_BACKUP", while 0 (no code given) falls through to the
// default and has no key.
std::optional<std::string> KTRVNSException::alertTextKey(std::int32_t code) {
    switch (code) {
        case 4:
            return "UNABLE_TO_LOAD_PLUGIN";
        case 9:
            return "SETTINGS_EXCEPTION";
        case 12:
            return "DEVICE_ERROR";
        case 14:
            return "SYSTEM_EXCEPTION";
        case 15:
            return "UNABLE_TO_BACKUP";
        case 19:
            return "Error_701";
        case 20:
            return "Error_702";
        case 21:
            return "DEVICE_WRITE_ERROR";
        case 22:
            return "Error_513";
        case 23:
            return "Error_410";
        case 24:
            return "Error_413";
        case 25:
            return "Error_411";
        case 26:
            return "Error_412";
        case 27:
            return "Error_420";
        default:
            return std::nullopt;
    }
}
