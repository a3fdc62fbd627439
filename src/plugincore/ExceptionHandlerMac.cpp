/*
 * Turns a caught Poco exception into one of the numeric error codes and records it, with a
 * message, in the shared HostServiceUsageParams instance. The code is looked up by exact exception
 * type and by message text, then adjusted by a live check of the network, and a catastrophic code
 * also changes the backup's state flags. Both public handlers run the same path and differ just in
 * how an unreachable host is treated while the network answers. The network check goes through a
 * replaceable probe that a mutex guards, with the host channel as the fallback.
 */
#include "plugincore/ExceptionHandlerMac.h"

#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/RefusedWrite.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include <array>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace Kelvoda_Plugin_Core {

namespace {

using TypeCodes = std::unordered_map<std::type_index, int>;

// Matched on the most-derived class only: a subclass of a listed class that
// is not listed itself falls through to the default.
const TypeCodes& networkCodes() {
    // Built on the first call and shared afterwards; C++ makes that initialisation thread-safe.
    // Because lookup ignores inheritance, HostNotFoundException and NoAddressFoundException need
    // their own rows although both derive from DNSException.
    static const TypeCodes table = {
        {typeid(Poco::Net::InvalidAddressException), ErrorCode::kNetInvalidAddress},
        {typeid(Poco::Net::InvalidSocketException), ErrorCode::kNetInvalidSocket},
        {typeid(Poco::Net::ServiceNotFoundException), ErrorCode::kNetServiceNotFound},
        {typeid(Poco::Net::DNSException), ErrorCode::kNetworkDown},
        {typeid(Poco::Net::HostNotFoundException), ErrorCode::kNetworkDown},
        {typeid(Poco::Net::NoAddressFoundException), ErrorCode::kNetworkDown},
        {typeid(Poco::Net::NetException), ErrorCode::kNetworkDown},
        {typeid(Poco::Net::UnsupportedRedirectException), ErrorCode::kNetUnsupportedRedirect},
        {typeid(Poco::Net::HTTPException), ErrorCode::kNetHTTP},
        // The network library raises the Foundation time-out for socket and
        // session time-outs; it has no time-out class of its own.
        {typeid(Poco::TimeoutException), ErrorCode::kNetTimeout},
        {typeid(Poco::Net::MultipartException), ErrorCode::kNetMultipart},
        {typeid(Poco::Net::ConnectionResetException), ErrorCode::kNetConnectionReset},
        {typeid(Poco::Net::ConnectionAbortedException), ErrorCode::kNetConnectionAborted},
        {typeid(Poco::Net::ConnectionRefusedException), ErrorCode::kNetConnectionRefused},
        {typeid(Poco::Net::NotAuthenticatedException), ErrorCode::kNetNotAuthenticated},
        {typeid(Poco::Net::InvalidCertificateException), ErrorCode::kNetCertificate},
        {typeid(Poco::Net::CertificateValidationException), ErrorCode::kNetCertificate},
        {typeid(Poco::Net::SSLConnectionUnexpectedlyClosedException), ErrorCode::kNetSSLClosed},
    };
    return table;
}

// Applied after the XML texts and wins over them.
const TypeCodes& databaseAndCoreCodes() {
    namespace SQ = Poco::Data::SQLite;
    // Keys must not overlap in meaning with the network table: a type listed in both would take
    // its code from here, since this lookup runs last. Three lock-related types share 254.
    static const TypeCodes table = {
        {typeid(SQ::InvalidSQLStatementException), ErrorCode::kSqlInvalidStatement},
        {typeid(SQ::RowTooBigException), ErrorCode::kSqlRowTooBig},
        {typeid(SQ::ConstraintViolationException), ErrorCode::kSqlConstraintViolation},
        {typeid(SQ::DataTypeMismatchException), ErrorCode::kSqlDataTypeMismatch},
        {typeid(SQ::ParameterCountMismatchException), ErrorCode::kSqlParameterCountMismatch},
        {typeid(SQ::TransactionException), ErrorCode::kSqlTransaction},
        {typeid(SQ::InternalDBErrorException), ErrorCode::kSqlInternal},
        {typeid(SQ::DBAccessDeniedException), ErrorCode::kSqlAccessDenied},
        {typeid(SQ::ExecutionAbortedException), ErrorCode::kSqlExecutionAborted},
        {typeid(SQ::DBLockedException), ErrorCode::kSqlLocked},
        {typeid(SQ::TableLockedException), ErrorCode::kSqlLocked},
        {typeid(SQ::LockProtocolException), ErrorCode::kSqlLocked},
        {typeid(SQ::NoMemoryException), ErrorCode::kSqlNoMemory},
        {typeid(SQ::ReadOnlyException), ErrorCode::kSqlReadOnly},
        {typeid(SQ::InterruptException), ErrorCode::kSqlInterrupt},
        {typeid(SQ::IOErrorException), ErrorCode::kSqlIOError},
        {typeid(SQ::CorruptImageException), ErrorCode::kSqlCorruptImage},
        {typeid(SQ::TableNotFoundException), ErrorCode::kSqlTableNotFound},
        {typeid(SQ::DatabaseFullException), ErrorCode::kSqlDatabaseFull},
        {typeid(SQ::CantOpenDBFileException), ErrorCode::kSqlCantOpen},
        {typeid(SQ::SchemaDiffersException), ErrorCode::kSqlSchemaDiffers},
        {typeid(SQ::OSFeaturesMissingException), ErrorCode::kSqlOSFeaturesMissing},
        // The SQLite connector has no classes of its own for these two rows;
        // the data library's are their nearest counterparts.
        {typeid(Poco::Data::UnknownDataBaseException), ErrorCode::kSqlUnknownDatabase},
        {typeid(Poco::Data::NotSupportedException), ErrorCode::kSqlNotImplemented},
        {typeid(CSNetworkExceptionV2), ErrorCode::kNetworkDown},
        {typeid(CSNetworkException), ErrorCode::kServiceError},
        {typeid(CSConfigException), ErrorCode::kConfigOrSignIn},
        {typeid(CSDeviceException), ErrorCode::kDevice},
    };
    return table;
}

// The view does not own its characters, so a row's text must outlive the table; string literals
// do.
struct XmlText {
    std::string_view text;
    int code;
};

// Keep the array size equal to the number of rows. With too few rows the spare ones would be an
// empty text with code 0, and an exception with an empty message would then match one and count as
// no error. Several texts may share a code, as the three for 105 do.
constexpr std::array<XmlText, 10> kXmlTexts = {{
    {"The DOMSerializer cannot parse an InputSource", ErrorCode::kXmlDomSerializer},
    {"Invalid DOM exception code", ErrorCode::kXmlInvalidDomCode},
    {"Index or size is negative or greater than allowed value", ErrorCode::kXmlIndexSize},
    {"The specified range of text does not fit into a DOMString", ErrorCode::kXmlDomStringSize},
    {"An invalid character is specified", ErrorCode::kXmlInvalidCharacter},
    {"Illegal character(s) in public identifier", ErrorCode::kXmlInvalidCharacter},
    {"An invalid or illegal string is specified", ErrorCode::kXmlInvalidCharacter},
    {"The implementation does not support the type of object requested", ErrorCode::kXmlNotSupported},
    {"An attempt is made to use an object that is not, or is no longer, usable", ErrorCode::kXmlNotSupported},
    {"An attempt was made to reference a node in a context where it does not exist", ErrorCode::kXmlNotSupported},
}};

// The network rows of 357: a host that does not resolve, or that the
// connection could not reach.
bool unreachableHost(const Poco::Exception& exception) {
    // The parameter is a reference to a polymorphic type, so typeid gives the class actually
    // thrown. A ConnectionRefusedException therefore does not match through its base NetException
    // and keeps 353, even for an item.
    const std::type_index type(typeid(exception));
    return type == typeid(Poco::Net::DNSException) || type == typeid(Poco::Net::HostNotFoundException) ||
           type == typeid(Poco::Net::NoAddressFoundException) || type == typeid(Poco::Net::NetException);
}

const char* const kNetworkDownMessage = "Either network is down on server not reachable.";

// Guards g_probe, which is replaced in setNetworkProbe and copied in networkIsUp.
std::mutex g_probeMutex;
ExceptionHandlerMac::NetworkProbe g_probe;

// Asks over a client made for this one call, which must connect before it can be queried. Anything
// thrown here reaches handle, which then treats the network as up.
bool channelNetworkProbe() {
    HostServiceClientMac client;
    client.connect();
    return client.isNetworkUp();
}

bool networkIsUp() {
    ExceptionHandlerMac::NetworkProbe probe;
    {
        // Held just for the copy. Calling the probe under the lock would make other threads wait
        // for a slow check, and would deadlock a probe that calls setNetworkProbe.
        std::lock_guard<std::mutex> lock(g_probeMutex);
        probe = g_probe;
    }
    // An empty function means no probe was set, so the question goes to the channel.
    return probe ? probe() : channelNetworkProbe();
}

}  // namespace

ExceptionHandlerMac::ExceptionHandlerMac(std::string pluginName) : m_pluginName(std::move(pluginName)) {}

// Three lookups run in turn, a later match replacing an earlier one: network type, message text,
// then database or core type. An exception that matches none of them keeps 501. For example, a
// CSConfigException whose message equals an XML text first gets that text's code and ends as 503.
int ExceptionHandlerMac::errorCodeFor(const Poco::Exception& exception) {
    int code = ErrorCode::kUnknown;
    const std::type_index type(typeid(exception));

    if (auto it = networkCodes().find(type); it != networkCodes().end()) {
        code = it->second;
    }
    const std::string& message = exception.message();
    for (const auto& row : kXmlTexts) {
        // The whole message must be equal. Poco appends an extra argument to the message as ":
        // argument", so a text raised with one does not match.
        if (message == row.text) {
            code = row.code;
            break;
        }
    }
    if (auto it = databaseAndCoreCodes().find(type); it != databaseAndCoreCodes().end()) {
        code = it->second;
    }
    return code;
}

void ExceptionHandlerMac::handleException(const Poco::Exception& exception, std::string message, int attempt) {
    handle(exception, std::move(message), attempt, false);
}

// Use this for a failure that concerns one item's own address. With the network up, a
// HostNotFoundException becomes 301 here, which is not catastrophic; through handleException it
// stays 357, which is.
void ExceptionHandlerMac::handleItemException(const Poco::Exception& exception, std::string message, int attempt) {
    handle(exception, std::move(message), attempt, true);
}

// Settles the code and message first, records them if this is the last attempt, then lets a
// network that is down or a catastrophic code override that. The order matters, because the later
// steps test the code the earlier ones left.
void ExceptionHandlerMac::handle(const Poco::Exception& exception, std::string message, int attempt, bool item) {
    // The channel client recorded the refused write's code where it happened.
    if (dynamic_cast<const RefusedWrite*>(&exception)) return;
    try {
        int code = errorCodeFor(exception);
        HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
        // A recorded code always comes with words for what failed.
        if (message.empty()) message = exception.displayText();

        bool up = true;
        // Has its own try so that a throwing probe does not jump to the outer catch, which would
        // leave the caller's error unrecorded.
        try {
            up = networkIsUp();
        } catch (...) {
            // A check that cannot answer is no evidence that the network is
            // down: keep the error the caller reported.
            up = true;
        }
        // With the network answering, an item's host that cannot be reached
        // says nothing about the service or the network.
        if (item && up && unreachableHost(exception)) code = ErrorCode::kItemHostUnreachable;

        // Inside a retry loop only the last attempt's failure is recorded.
        if (attempt == params->getRetryAttempts()) {
            // With a retry count of 3, a connection reset (351) on attempt 1 leaves no record
            // while the network is up. The two blocks below do not look at the attempt.
            params->setErrorDetails(code, message);
        }

        // Replaces whatever code was found, on any attempt. It has to precede the catastrophic
        // test, which then sees 357 and sets the state flags as well.
        if (!up) {
            message = kNetworkDownMessage;
            code = ErrorCode::kNetworkDown;
            params->setErrorDetails(code, message);
            // Comes after the details are stored, so they stay recorded even if disconnecting
            // throws.
            HostServiceClientMac().disConnect();
        }

        // Recorded at once instead of after the last retry: a locked database (254) on the first
        // of several attempts already sets the details and both flags.
        if (isCatastrophicError(code)) {
            params->setErrorDetails(code, message);
            params->setBackupState(true);
            params->setManuallyStopped(false);
        }
    } catch (...) {
        // Reporting a failure must never become a failure of its own.
    }
}

bool ExceptionHandlerMac::isCatastrophicError(int code) {
    // The range test covers 251 to 266 inclusive, so a new code placed between them becomes
    // catastrophic without a change here. The recoverable 201 to 206 and the rebuild notices 270
    // and 271 lie outside it, as do 501 and 502.
    return code == ErrorCode::kDevice || (code >= ErrorCode::kSqlInternal && code <= ErrorCode::kSqlNotImplemented) ||
           code == ErrorCode::kNetCatastrophic || code == ErrorCode::kNetCertificate ||
           code == ErrorCode::kNetworkDown || code == ErrorCode::kConfigOrSignIn;
}

// Takes effect from the next check; one already under way goes on with its own copy. Passing an
// empty function brings back the channel's check.
void ExceptionHandlerMac::setNetworkProbe(NetworkProbe probe) {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probe = std::move(probe);
}

}  // namespace Kelvoda_Plugin_Core
