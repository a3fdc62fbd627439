/*
 * Checks which numeric code ExceptionHandlerMac gives a Poco exception, and what handling it
 * leaves in the shared usage parameters: a recorded code and text, and two separate stop flags. A
 * typical test sets the retry limit through params(), may replace the network check through
 * m_networkProbeSeam, passes in an exception with an attempt number and reads the outcome back.
 * Those parameters outlive a call, so the loops that handle several exceptions release them before
 * the next row and then set the limit again. The last test looks at the core library's exported
 * symbols instead.
 */
#include "plugincore/ExceptionHandlerMac.h"

#include "plugincore/KTRVException.h"
#include "PluginCoreSeams.h"
#include "UsageParamsTestFixture.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;
namespace SQ = Poco::Data::SQLite;

namespace {

// A class derived from a listed one but not listed itself.
class ThrottledServiceException : public CSNetworkException {
public:
    using CSNetworkException::CSNetworkException;
};

class ExceptionHandlerMacTest : public UsageParamsTestFixture {};

// One row of the classification table. It holds a factory rather than an exception, because a
// Poco::Exception stored by value would be sliced to the base class and lose the class that
// decides the code.
struct Case {
    const char* label;
    std::function<std::unique_ptr<Poco::Exception>()> make;
    int code;
};

// T must be constructible from a single string. The default message matches none of the XML texts
// in the table, so a row that omits it is classified by its class alone.
template <typename T>
Case row(const char* label, int code, const std::string& message = "failed") {
    // The message is captured by copy because the parameter may refer to a temporary that is gone
    // once row() returns, while the factory runs later. The returned pointer has the base type,
    // but the object keeps T as its dynamic class.
    return {label, [message] { return std::unique_ptr<Poco::Exception>(new T(message)); }, code};
}

// The rows also pin the order of precedence. An HTTPException carrying the DOM code text gives 102
// rather than 306, so text beats a network class, yet CSConfigException and IOErrorException keep
// 503 and 258 with such a text. Subclasses do not inherit a code: ThrottledServiceException gives
// 501 although its base gives 502, and one trailing blank is enough to turn 102 into 501.
const std::vector<Case>& classificationCases() {
    // Built on the first call and kept until the program ends, which keeps the returned reference
    // valid.
    static const std::vector<Case> cases = {
        // Default.
        row<Poco::Exception>("plain Poco exception", 501),
        row<Poco::RuntimeException>("unlisted Foundation class", 501),
        row<KTRVException>("core base class", 501),
        row<CSDataException>("data exception", 501),
        row<CSAPIException>("API exception", 501),
        row<ThrottledServiceException>("subclass of a listed class", 501),
        row<Poco::Net::SSLException>("unlisted network class", 501),
        row<Poco::Net::FTPException>("unlisted network subclass", 501),
        row<SQ::SQLiteException>("SQLite base class", 501),
        row<Poco::Data::ExtractException>("extraction error", 501),
        // Network rows.
        row<Poco::Net::InvalidAddressException>("invalid address", 301),
        row<Poco::Net::InvalidSocketException>("invalid socket", 302),
        row<Poco::Net::ServiceNotFoundException>("service not found", 303),
        row<Poco::Net::DNSException>("DNS", 357),
        row<Poco::Net::HostNotFoundException>("host not found", 357),
        row<Poco::Net::NoAddressFoundException>("no address", 357),
        row<Poco::Net::NetException>("net", 357),
        row<Poco::Net::UnsupportedRedirectException>("redirect", 305),
        row<Poco::Net::HTTPException>("HTTP", 306),
        row<Poco::TimeoutException>("time-out", 307),
        row<Poco::Net::MultipartException>("multipart", 308),
        row<Poco::Net::ConnectionResetException>("reset", 351),
        row<Poco::Net::ConnectionAbortedException>("aborted", 352),
        row<Poco::Net::ConnectionRefusedException>("refused", 353),
        row<Poco::Net::NotAuthenticatedException>("not authenticated", 354),
        row<Poco::Net::InvalidCertificateException>("invalid certificate", 355),
        row<Poco::Net::CertificateValidationException>("certificate validation", 355),
        row<Poco::Net::SSLConnectionUnexpectedlyClosedException>("SSL closed", 356),
        // XML texts (whole message).
        row<Poco::Exception>("DOM serializer", 101, "The DOMSerializer cannot parse an InputSource"),
        row<Poco::Net::HTTPException>("XML text beats network class", 102, "Invalid DOM exception code"),
        row<Poco::Exception>("index size", 103, "Index or size is negative or greater than allowed value"),
        row<Poco::Exception>("DOMString", 104, "The specified range of text does not fit into a DOMString"),
        row<Poco::Exception>("invalid character", 105, "An invalid character is specified"),
        row<Poco::Exception>("public identifier", 105, "Illegal character(s) in public identifier"),
        row<Poco::Exception>("illegal string", 105, "An invalid or illegal string is specified"),
        row<Poco::Exception>("not supported", 106, "The implementation does not support the type of object requested"),
        row<Poco::Exception>("not usable", 106,
                             "An attempt is made to use an object that is not, or is no longer, usable"),
        row<Poco::Exception>("no context", 106,
                             "An attempt was made to reference a node in a context where it does not exist"),
        row<Poco::Exception>("XML text after a prefix", 501, "Exception in parse(): Invalid DOM exception code"),
        row<Poco::Exception>("XML text with a trailing blank", 501, "Invalid DOM exception code "),
        // Database rows.
        row<SQ::InvalidSQLStatementException>("invalid SQL", 201),
        row<SQ::RowTooBigException>("row too big", 202),
        row<SQ::ConstraintViolationException>("constraint", 203),
        row<SQ::DataTypeMismatchException>("type mismatch", 204),
        row<SQ::ParameterCountMismatchException>("parameter count", 205),
        row<SQ::TransactionException>("transaction", 206),
        row<SQ::InternalDBErrorException>("internal", 251),
        row<SQ::DBAccessDeniedException>("access denied", 252),
        row<SQ::ExecutionAbortedException>("aborted", 253),
        row<SQ::DBLockedException>("database locked", 254),
        row<SQ::TableLockedException>("table locked", 254),
        row<SQ::LockProtocolException>("lock protocol", 254),
        row<SQ::NoMemoryException>("no memory", 255),
        row<SQ::ReadOnlyException>("read-only", 256),
        row<SQ::InterruptException>("interrupt", 257),
        row<SQ::IOErrorException>("I/O", 258),
        row<SQ::CorruptImageException>("corrupt", 259),
        row<SQ::TableNotFoundException>("table not found", 260),
        row<SQ::DatabaseFullException>("full", 261),
        row<SQ::CantOpenDBFileException>("cannot open", 262),
        row<SQ::SchemaDiffersException>("schema differs", 263),
        row<SQ::OSFeaturesMissingException>("OS features", 264),
        row<Poco::Data::UnknownDataBaseException>("unknown database", 265),
        row<Poco::Data::NotSupportedException>("not supported", 266),
        // Core rows, which win over the XML texts.
        row<CSNetworkExceptionV2>("mail network", 357),
        row<CSNetworkException>("service error", 502),
        row<CSConfigException>("configuration", 503),
        row<CSConfigException>("configuration beats XML text", 503, "Invalid DOM exception code"),
        row<CSDeviceException>("device", 151),
        row<SQ::IOErrorException>("database class beats XML text", 258, "An invalid character is specified"),
    };
    return cases;
}

TEST_F(ExceptionHandlerMacTest, ClassifiesByMostDerivedClassAndWholeMessage) {
    for (const auto& c : classificationCases()) {
        SCOPED_TRACE(c.label);
        auto exception = c.make();
        EXPECT_EQ(c.code, ExceptionHandlerMac::errorCodeFor(*exception));

        // The same code is what handleException records on the last attempt.
        HostServiceUsageParams::release();
        // With a limit of 1, attempt 1 is already the last, so codes that do not stop the backup,
        // such as 351, are recorded too. Under a higher limit they would leave 0 here.
        params().setRetryAttempts("1");
        ExceptionHandlerMac("Picasa").handleException(*exception, "step failed", 1);
        EXPECT_EQ(c.code, recorded().first);
    }
}

// Samples both sides of the boundaries: 250 and 267 are false around 251 and 266, while 304, 355
// and 357 are true beside the false 303, 305, 354 and 356. A code moved into or out of the set
// changes whether a backup goes on after the error.
TEST_F(ExceptionHandlerMacTest, CatastrophicSetIsExact) {
    struct Expect {
        int code;
        bool catastrophic;
    };
    const std::vector<Expect> table = {
        {0, false},   {101, false}, {151, true},  {153, false}, {154, false}, {201, false}, {206, false},
        {250, false}, {251, true},  {258, true},  {266, true},  {267, false}, {303, false}, {304, true},
        {305, false}, {351, false}, {354, false}, {355, true},  {356, false}, {357, true},  {407, false},
        {501, false}, {502, false}, {503, true},  {511, false}, {-1, false},
    };
    for (const auto& e : table) {
        EXPECT_EQ(e.catastrophic, ExceptionHandlerMac::isCatastrophicError(e.code)) << e.code;
    }
}

// Attempt 1 of 3 would normally leave no record, but HostNotFoundException gives 357, which is
// catastrophic, so it is recorded at once. The text kept is the caller's message, not the
// exception's own, and the backup-stopped flag is set without the manual one.
TEST_F(ExceptionHandlerMacTest, CatastrophicCodeIsRecordedOnAnyAttemptAndStopsTheBackup) {
    params().setRetryAttempts("3");
    ExceptionHandlerMac("Picasa").handleException(Poco::Net::HostNotFoundException("example.invalid"),
                                                  "Fetching albums: Host not found", 1);
    EXPECT_EQ(357, recorded().first);
    EXPECT_EQ("Fetching albums: Host not found", recorded().second);
    EXPECT_TRUE(params().isBackupStopped());
    EXPECT_FALSE(params().isManuallyStopped());
}

// Code 351 is not catastrophic, so attempt 2 of 3 leaves the record at 0 with an empty text, and
// attempt 3 fills it in. Running out of attempts ends with the manually-stopped flag set and the
// backup-stopped flag clear, the reverse of a catastrophic code.
TEST_F(ExceptionHandlerMacTest, OnlyTheLastAttemptOfARetryLoopIsRecorded) {
    params().setRetryAttempts("3");
    ExceptionHandlerMac handler("Flickr");

    handler.handleException(Poco::Net::ConnectionResetException("peer"), "attempt 2", 2);
    EXPECT_EQ(0, recorded().first);
    EXPECT_EQ("", recorded().second);

    handler.handleException(Poco::Net::ConnectionResetException("peer"), "attempt 3", 3);
    EXPECT_EQ(351, recorded().first);
    EXPECT_EQ("attempt 3", recorded().second);
    EXPECT_FALSE(params().isBackupStopped());
    EXPECT_TRUE(params().isManuallyStopped());
}

// The code comes from the class, not from the 407 the exception carries. 407 is not catastrophic,
// so using it would record nothing on attempt 1 of 2.
TEST_F(ExceptionHandlerMacTest, ConfigurationReaderFailureIsRecordedAs503AndStops) {
    params().setRetryAttempts("2");
    CSConfigException unreadable("Exception in parsing file: File not found", 407);
    // Poco's displayText() puts the exception's name and a colon before the message, which is
    // where the "ConfigException: " in the recorded text comes from.
    ExceptionHandlerMac("Twitter").handleException(unreadable, unreadable.displayText(), 1);
    EXPECT_EQ(503, recorded().first);
    EXPECT_EQ("ConfigException: Exception in parsing file: File not found", recorded().second);
    EXPECT_TRUE(params().isBackupStopped());
}

// The exception alone would give 502, which attempt 2 of 3 would not record. A network check that
// answers false replaces both code and text, and as 357 is catastrophic the backup stops before
// the last attempt. The counter also holds the handler to a single check per call.
TEST_F(ExceptionHandlerMacTest, NetworkDownReplacesTheErrorWith357AndStops) {
    int probes = 0;
    m_networkProbeSeam.emplace([&probes] {
        ++probes;
        return false;
    });
    params().setRetryAttempts("3");
    ExceptionHandlerMac("YouTube").handleException(CSNetworkException("HTTP 500"), "Uploads: HTTP 500", 2);
    EXPECT_EQ(1, probes);
    EXPECT_EQ(357, recorded().first);
    EXPECT_EQ("Either network is down on server not reachable.", recorded().second);
    EXPECT_TRUE(params().isBackupStopped());
    EXPECT_FALSE(params().isManuallyStopped());
}

TEST_F(ExceptionHandlerMacTest, AProbeThatFailsKeepsTheCallersErrorAndNeverEscapes) {
    // The body only throws, so without the explicit return type the lambda would be deduced to
    // return void and could not stand in for a check that yields a bool.
    m_networkProbeSeam.emplace([]() -> bool { throw Poco::IOException("probe broke"); });
    // Makes attempt 1 the last, so 502 is recorded although it is not catastrophic. Had the
    // throwing check counted as a network that is down, the code would be 357 and the backup
    // stopped.
    params().setRetryAttempts("1");
    EXPECT_NO_THROW(ExceptionHandlerMac("Gmail").handleException(CSNetworkException("HTTP 503"), "Labels: 503", 1));
    EXPECT_EQ(502, recorded().first);
    EXPECT_EQ("Labels: 503", recorded().second);
    EXPECT_FALSE(params().isBackupStopped());
}

// handleItemException differs from handleException for address failures: with the network up, four
// classes that otherwise give 357 become 301, which does not stop the backup. The change depends
// on the class, not on the code, since CSNetworkExceptionV2 also gives 357 and keeps it.
TEST_F(ExceptionHandlerMacTest, AnItemsHostThatCannotBeReachedIsThatItemsFailureWhileTheNetworkAnswers) {
    struct Case {
        const char* label;
        std::function<std::unique_ptr<Poco::Exception>()> make;
        bool networkUp;
        int code;
        // Whether the backup must stop, which also decides if the first of the two attempts is
        // recorded.
        bool stops;
    };
    // Takes the exception by its concrete type and clones it on demand. Poco's clone() returns a
    // new object owned by the caller, and it has to keep the dynamic class for the classification
    // to work.
    const auto make = [](auto exception) {
        return [exception] { return std::unique_ptr<Poco::Exception>(exception.clone()); };
    };
    const std::vector<Case> cases = {
        {"host not found", make(Poco::Net::HostNotFoundException("media.example.invalid")), true, 301, false},
        {"no address", make(Poco::Net::NoAddressFoundException("media.example.invalid")), true, 301, false},
        {"DNS", make(Poco::Net::DNSException("media.example.invalid")), true, 301, false},
        {"unusable address", make(Poco::Net::NetException("Unsupported address scheme", "ftp")), true, 301, false},
        {"refused", make(Poco::Net::ConnectionRefusedException("127.0.0.1:9")), true, 353, false},
        // A refused certificate stays what it is, for an item too.
        {"certificate", make(Poco::Net::CertificateValidationException("TLS peer refused")), true, 355, true},
        {"service error", make(CSNetworkException("HTTP 500")), true, 502, false},
        {"mail connection lost", make(CSNetworkExceptionV2("gone")), true, 357, true},
        // The network check failing is the network down, item or not.
        {"host not found, network down", make(Poco::Net::HostNotFoundException("media.example.invalid")), false, 357,
         true},
        {"refused, network down", make(Poco::Net::ConnectionRefusedException("127.0.0.1:9")), false, 357, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous row's record and stop flag. Without it the 301 left by one row would
        // break the next row's check for 0 after its first attempt.
        HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([up = c.networkUp] { return up; });
        params().setRetryAttempts("2");
        auto exception = c.make();
        // An attempt before the last leaves no record unless it stops.
        ExceptionHandlerMac("Flickr").handleItemException(*exception, "Photo \"p\" from media.example.invalid", 1);
        // For example, a refused connection (353) still shows 0 after attempt 1 of 2, while a
        // certificate failure (355) is already recorded.
        EXPECT_EQ(recorded().first, c.stops ? c.code : 0);
        ExceptionHandlerMac("Flickr").handleItemException(*exception, "Photo \"p\" from media.example.invalid", 2);
        EXPECT_EQ(recorded().first, c.code);
        EXPECT_EQ(recorded().second, c.networkUp ? "Photo \"p\" from media.example.invalid"
                                                 : "Either network is down on server not reachable.");
        EXPECT_EQ(params().isBackupStopped(), c.stops);
        // Ties the stop to the recorded code: 301 must stay outside the catastrophic set, or one
        // unreachable item would end the whole backup.
        EXPECT_EQ(ExceptionHandlerMac::isCatastrophicError(recorded().first), c.stops);
    }
    // The same host failing on a request of the service's own stays 357.
    HostServiceUsageParams::release();
    m_networkProbeSeam.emplace([] { return true; });
    params().setRetryAttempts("2");
    // Attempt 1 of 2 is enough here, because 357 is recorded and stops the backup at once. The
    // same class passed to handleItemException above gave 301.
    ExceptionHandlerMac("Flickr").handleException(Poco::Net::HostNotFoundException("api.example.invalid"), "list", 1);
    EXPECT_EQ(recorded().first, 357);
    EXPECT_TRUE(params().isBackupStopped());
}

TEST_F(ExceptionHandlerMacTest, ExceptionTypesAreExportedFromTheCoreLibrary) {
    // Plug-in modules are hidden-visibility and RTLD_LOCAL: catching by type
    // across them needs the type information to come from the core library.
    void* core = dlopen("libsh_plugincore.so", RTLD_LAZY | RTLD_NOLOAD);
    // Has to abort the test rather than just report. With glibc a null handle means the default
    // search scope, so the lookups below could find the symbols in some other library.
    ASSERT_NE(nullptr, core);
    // Mangled names: _ZTI marks type information, and each name part follows its length, as in
    // 13KTRVException. Renaming a class or the namespace, or changing the parameters of
    // handleException, changes the symbol, and this list must follow.
    for (const char* symbol :
         {"_ZTIN19Kelvoda_Plugin_Core13KTRVExceptionE", "_ZTIN19Kelvoda_Plugin_Core17CSConfigExceptionE",
          "_ZTIN19Kelvoda_Plugin_Core18CSNetworkExceptionE", "_ZTIN19Kelvoda_Plugin_Core20CSNetworkExceptionV2E",
          "_ZTIN19Kelvoda_Plugin_Core15CSDataExceptionE", "_ZTIN19Kelvoda_Plugin_Core14CSAPIExceptionE",
          "_ZTIN19Kelvoda_Plugin_Core17CSDeviceExceptionE",
          "_ZN19Kelvoda_Plugin_Core19ExceptionHandlerMac15handleExceptionERKN4Poco9ExceptionENSt7__cxx1112basic_"
          "stringIcSt11char_traitsIcESaIcEEEi"}) {
        EXPECT_NE(nullptr, dlsym(core, symbol)) << symbol;
    }
    // RTLD_NOLOAD loads nothing, but a successful dlopen still adds a reference, which is given
    // back here.
    dlclose(core);
}

}  // namespace
