/*
 * Defines the members of the plug-in core's exception classes from one macro, expanded once per
 * class. Constructors and assignment hand code, message and nested exception to the base class, so
 * the classes add no state of their own. What differs between them is their type and the text
 * name() returns.
 */
#include "plugincore/KTRVException.h"

#include <typeinfo>

// Each class's key function (its destructor) is defined here, so its type
// information lives in the plug-in core library alone and a throw in one
// plug-in module is caught by type in another.
namespace Kelvoda_Plugin_Core {

// clone() and rethrow() must be defined anew in each class: both name CLS, so an inherited version
// would copy or throw the object as its base and a handler for the derived type would miss it. The
// caller owns what clone() returns. A "//" comment inside the body would swallow the lines joined
// after it.
#define KTRV_IMPLEMENT_CORE_EXCEPTION(CLS, BASE, NAME)                                                     \
    CLS::CLS(int code) : BASE(code) {}                                                                     \
    CLS::CLS(const std::string& msg, int code) : BASE(msg, code) {}                                        \
    CLS::CLS(const std::string& msg, const std::string& arg, int code) : BASE(msg, arg, code) {}           \
    CLS::CLS(const std::string& msg, const Poco::Exception& nested, int code) : BASE(msg, nested, code) {} \
    CLS::CLS(const CLS& other) : BASE(other) {}                                                            \
    CLS::~CLS() noexcept {}                                                                                \
    CLS& CLS::operator=(const CLS& other) {                                                                \
        BASE::operator=(other);                                                                            \
        return *this;                                                                                      \
    }                                                                                                      \
    const char* CLS::name() const noexcept { return NAME; }                                                \
    const char* CLS::className() const noexcept { return typeid(*this).name(); }                           \
    Poco::Exception* CLS::clone() const { return new CLS(*this); }                                         \
    void CLS::rethrow() const { throw *this; }

// The base passed here must match the one in the header's declaration. The other six name
// KTRVException, so a handler for it catches them as well, and name() drops their "CS" prefix.
KTRV_IMPLEMENT_CORE_EXCEPTION(KTRVException, Poco::Exception, "KTRVException")
KTRV_IMPLEMENT_CORE_EXCEPTION(CSNetworkException, KTRVException, "NetworkException")
KTRV_IMPLEMENT_CORE_EXCEPTION(CSNetworkExceptionV2, KTRVException, "NetworkExceptionV2")
KTRV_IMPLEMENT_CORE_EXCEPTION(CSDataException, KTRVException, "DataException")
KTRV_IMPLEMENT_CORE_EXCEPTION(CSAPIException, KTRVException, "APIException")
KTRV_IMPLEMENT_CORE_EXCEPTION(CSConfigException, KTRVException, "ConfigException")
KTRV_IMPLEMENT_CORE_EXCEPTION(CSDeviceException, KTRVException, "DeviceException")

#undef KTRV_IMPLEMENT_CORE_EXCEPTION

}  // namespace Kelvoda_Plugin_Core
