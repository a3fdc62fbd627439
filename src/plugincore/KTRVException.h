#pragma once
#include "plugincore/PluginCoreExport.h"

#include <Poco/Exception.h>

#include <string>

// The plug-in core's exception family. Every class derives from
// Poco::Exception, keeps its own code and message there and answers name(),
// className(), clone() and rethrow() the Poco way. The code a class carries is
// not what a failure is recorded under: ExceptionHandlerMac maps by class.
//
// Not to be confused with the host's KTRVNSException (src/exception): this
// one lives in the plug-in core and crosses plug-in module boundaries, which is
// why every class is exported and has its key function in KTRVException.cpp.
namespace Kelvoda_Plugin_Core {

#define KTRV_DECLARE_CORE_EXCEPTION(CLS, BASE)                                    \
    class KTRV_CORE_API CLS : public BASE {                                       \
    public:                                                                       \
        explicit CLS(int code = 0);                                               \
        CLS(const std::string& msg, int code = 0);                                \
        CLS(const std::string& msg, const std::string& arg, int code = 0);        \
        CLS(const std::string& msg, const Poco::Exception& nested, int code = 0); \
        CLS(const CLS& other);                                                    \
        ~CLS() noexcept override;                                                 \
        CLS& operator=(const CLS& other);                                         \
        const char* name() const noexcept override;                               \
        const char* className() const noexcept override;                          \
        Poco::Exception* clone() const override;                                  \
        void rethrow() const override;                                            \
    };

// name() "KTRVException"; raised by nobody, the common base.
KTRV_DECLARE_CORE_EXCEPTION(KTRVException, Poco::Exception)
// name() "NetworkException": a service answered with an error or an unusable response.
KTRV_DECLARE_CORE_EXCEPTION(CSNetworkException, KTRVException)
// name() "NetworkExceptionV2": the mail connection reported a network failure.
KTRV_DECLARE_CORE_EXCEPTION(CSNetworkExceptionV2, KTRVException)
// name() "DataException".
KTRV_DECLARE_CORE_EXCEPTION(CSDataException, KTRVException)
// name() "APIException".
KTRV_DECLARE_CORE_EXCEPTION(CSAPIException, KTRVException)
// name() "ConfigException": configuration unreadable (code 407), value getters
// (code 0), sign-in rejected or an error response.
KTRV_DECLARE_CORE_EXCEPTION(CSConfigException, KTRVException)
// name() "DeviceException": a folder on the drive could not be created.
KTRV_DECLARE_CORE_EXCEPTION(CSDeviceException, KTRVException)

#undef KTRV_DECLARE_CORE_EXCEPTION

}  // namespace Kelvoda_Plugin_Core
