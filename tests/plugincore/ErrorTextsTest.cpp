// Every code a backup run can record reaches the user as a text in each of
// the application's languages, never as the "is the drive connected?"
// fallback.
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "platform/StringsTable.h"
#include "plugincore/ErrorCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace Code = Kelvoda_Plugin_Core::ErrorCode;

// The plug-in core's codes, then those the engine and the plug-ins report
// themselves: a refused sign-in, an unexpected end, IMAP not enabled.
const std::vector<int> kRecordedCodes = {
    Code::kXmlDomSerializer,
    Code::kXmlInvalidDomCode,
    Code::kXmlIndexSize,
    Code::kXmlDomStringSize,
    Code::kXmlInvalidCharacter,
    Code::kXmlNotSupported,
    Code::kDevice,
    Code::kDriveGone,
    Code::kDriveFull,
    Code::kDriveBusy,
    Code::kFileTooLarge,
    Code::kSqlInvalidStatement,
    Code::kSqlRowTooBig,
    Code::kSqlConstraintViolation,
    Code::kSqlDataTypeMismatch,
    Code::kSqlParameterCountMismatch,
    Code::kSqlTransaction,
    Code::kSqlInternal,
    Code::kSqlAccessDenied,
    Code::kSqlExecutionAborted,
    Code::kSqlLocked,
    Code::kSqlNoMemory,
    Code::kSqlReadOnly,
    Code::kSqlInterrupt,
    Code::kSqlIOError,
    Code::kSqlCorruptImage,
    Code::kSqlTableNotFound,
    Code::kSqlDatabaseFull,
    Code::kSqlCantOpen,
    Code::kSqlSchemaDiffers,
    Code::kSqlOSFeaturesMissing,
    Code::kSqlUnknownDatabase,
    Code::kSqlNotImplemented,
    Code::kItemDatabaseRebuilt,
    Code::kCatalogueRebuilt,
    Code::kNetInvalidAddress,
    Code::kNetInvalidSocket,
    Code::kNetServiceNotFound,
    Code::kNetCatastrophic,
    Code::kNetUnsupportedRedirect,
    Code::kNetHTTP,
    Code::kNetTimeout,
    Code::kNetMultipart,
    Code::kNetConnectionReset,
    Code::kNetConnectionAborted,
    Code::kNetConnectionRefused,
    Code::kNetNotAuthenticated,
    Code::kNetCertificate,
    Code::kNetSSLClosed,
    Code::kNetworkDown,
    Code::kConfigFileUnreadable,
    Code::kUnknown,
    Code::kServiceError,
    Code::kConfigOrSignIn,
    Code::kChannelFailure,
    110,
    500,
    516,
};

const std::vector<std::string> kLanguages = {"English", "French",   "German", "Italian",
                                             "Spanish", "Japanese", "Chinese"};

class ErrorTextsTest : public ::testing::Test {
protected:
    void TearDown() override { KTLanguage::reset(); }
};

TEST_F(ErrorTextsTest, EveryCodeARunCanRecordHasATextInEveryLanguage) {
    const auto english = StringsTable::table("Localizable", "English");
    ASSERT_FALSE(english.empty());
    for (const std::string& language : kLanguages) {
        SCOPED_TRACE(language);
        const auto table = StringsTable::table("Localizable", language);
        KTLanguage::setLanguage(language);
        KTDeviceSettings drive;
        drive.setMountPoint(std::string("/media/user/STICK"));
        for (const int code : kRecordedCodes) {
            const std::string key = "Error_" + std::to_string(code);
            SCOPED_TRACE(key);
            const auto own = table.find(key);
            ASSERT_NE(own, table.end());
            // Translated, not the English text copied.
            if (language != "English") {
                EXPECT_NE(own->second, english.at(key));
            }
            // As the service's tooltip shows it: every placeholder filled in.
            const std::string shown = drive.validateErrorCode(std::to_string(code), std::string("Flickr"));
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(shown.find('{'), std::string::npos) << shown;
            const bool namesSomething =
                shown.find("Flickr") != std::string::npos || shown.find("STICK") != std::string::npos;
            // Only the application's own failures, and Gmail's IMAP setting
            // (Gmail's alone), name neither.
            if (code != 500 && code != Code::kSqlNoMemory && code != 516) {
                EXPECT_TRUE(namesSomething) << shown;
            }
        }
    }
}

}  // namespace
