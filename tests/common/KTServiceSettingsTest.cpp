// The service record: key-value conversions, status texts, keys and the
// stored credentials.
#include "common/KTSecurity.h"
#include "common/KTSecuritySettings.h"
#include "common/KTServiceSettings.h"
#include "platform/Crypto.h"

#include "CommonSeams.h"
#include "ZoneGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using Text = std::optional<std::string>;

// SetUp hands these three values to the security settings, and encipher feeds the same three
// straight to the primitives. Both sides of a credential comparison therefore start from one set
// of inputs, and changing a value in only one place would break the round trips.
const char* const kPassPhrase = "mxqlStandbyKeyWordVzz";
const char* const kHostSalt = "B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9";
// Sixteen characters, which is exactly one AES block, the length CBC requires for its IV.
const char* const kIV = "#9Qx7Lm2Rt5Wv3Zk";

// Puts known security settings in place for the length of a test, so that decryption through the
// record and encryption through encipher use the same pass phrase, salt and IV. GoogleTest builds
// a new fixture object per test, so no record or seam carries over.
class KTServiceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The guard sits in an optional so that its life starts here and ends in TearDown, instead
        // of following the construction of the fixture.
        m_securitySettingsSeam.emplace(std::make_shared<KTSecuritySettings>(kPassPhrase, kHostSalt, kIV));
    }
    void TearDown() override { m_securitySettingsSeam.reset(); }

    // The credential form built from the primitives alone: PBKDF2-HMAC-SHA1
    // (1000 rounds) of the key text (or the default pass phrase) over the
    // host salt, AES-256-CBC with the fixed IV, Base64 in CR LF lines of 64.
    static std::string encipher(const std::string& plain, const Text& key) {
        // A missing key and an empty one both select the default pass phrase. The presence check
        // comes first because the optional may only be dereferenced when it holds a value.
        std::string pass = key && !key->empty() ? *key : kPassPhrase;
        // The 32 bytes asked for here are what makes the cipher below AES-256.
        auto aesKey = Crypto::pbkdf2HmacSha1(Crypto::toBytes(pass), Crypto::toBytes(kHostSalt), 1000, 32);
        EXPECT_TRUE(aesKey);
        auto cipher = Crypto::aesCbcEncrypt(Crypto::toBytes(plain), *aesKey, Crypto::toBytes(kIV));
        EXPECT_TRUE(cipher);
        return Crypto::base64Encode(*cipher, Crypto::Base64Lines::CrLf64);
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedSecuritySettings> m_securitySettingsSeam;
};

// Gives a marker for a value of another kind where std::get would throw, so a wrong kind shows up
// as an ordinary failed comparison with both sides printed.
std::string text(const SettingValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return "<not a text>";
}

}  // namespace

// A new record is not wholly empty: its settings already hold one entry, the version. Its status
// is 0, which lies outside the codes 1 to 6 that have words of their own.
TEST_F(KTServiceSettingsTest, NewRecordIsEmpty) {
    KTServiceSettings s;
    EXPECT_EQ(s.orderIndex(), 0);
    EXPECT_EQ(s.backupStatus(), 0);
    EXPECT_FALSE(s.enabled());
    EXPECT_FALSE(s.configured());
    EXPECT_FALSE(s.serviceName());
    EXPECT_FALSE(s.backupFrom());
    EXPECT_FALSE(s.dataTypes());
    EXPECT_EQ(s.settings().size(), 1u);
    EXPECT_EQ(std::get<std::string>(s.settings().at("app.Version")), "1.0");
    // A missing ID and a missing name are each written as "(null)", and the separator stays
    // between them.
    EXPECT_EQ(s.description(), "(null)||(null)");
}

// Checks the two status conversions separately and then against each other. Both fall back to code
// 4, NOT_YET_BACKEDUP, so only the codes 1 to 6 can survive the round trip at the end; 0 or 7
// would come back as 4.
TEST_F(KTServiceSettingsTest, StatusTexts) {
    // Only the exact one-character texts "1" to "6" are codes. "12" is not read by its first
    // digit, and a status word given in place of a code is not passed through.
    const std::vector<std::pair<Text, std::string>> toText = {
        {"1", "SUCCESS"},
        {"2", "FAILURE"},
        {"3", "ONGOING"},
        {"4", "NOT_YET_BACKEDUP"},
        {"5", "WAITING"},
        {"6", "DISABLED"},
        {"7", "NOT_YET_BACKEDUP"},
        {"0", "NOT_YET_BACKEDUP"},
        {"", "NOT_YET_BACKEDUP"},
        {std::nullopt, "NOT_YET_BACKEDUP"},
        {"SUCCESS", "NOT_YET_BACKEDUP"},
        {"12", "NOT_YET_BACKEDUP"},
    };
    for (const auto& [code, expected] : toText)
        EXPECT_EQ(KTServiceSettings::backupStatusString(code), expected) << code.value_or("(none)");

    // Words are matched whole and by case, without trimming: "Failure" and " SUCCESS" both give 4.
    // A digit is not a word either, so "2" gives 4 and not 2.
    const std::vector<std::pair<Text, int>> toCode = {
        {"SUCCESS", 1}, {"FAILURE", 2},  {"ONGOING", 3},    {"NOT_YET_BACKEDUP", 4},
        {"WAITING", 5}, {"DISABLED", 6}, {"Failure", 4},    {"failure", 4},
        {"2", 4},       {"", 4},         {std::nullopt, 4}, {" SUCCESS", 4},
    };
    for (const auto& [word, expected] : toCode)
        EXPECT_EQ(KTServiceSettings::backupStatusFromString(word), expected) << word.value_or("(none)");

    // The code written into a file as its text reads back as the same code.
    for (int code = 1; code <= 6; ++code)
        EXPECT_EQ(
            KTServiceSettings::backupStatusFromString(KTServiceSettings::backupStatusString(std::to_string(code))),
            code);
}

// Writes one value by key into a record and reads it back by the same key. The two need not be
// equal, since setValue converts texts to the type of the field and valueForKey converts them back
// in its own form.
TEST_F(KTServiceSettingsTest, SetValueConvertsTexts) {
    struct Case {
        const char* key;
        SettingValue given;
        SettingValue expected;  // valueForKey afterwards
    };
    // An empty text is treated in two ways: the name, service ID, legend and the two login fields
    // keep it, while CEK, backupError and the application, token, API and consumer fields tested
    // with it turn it into no value. Enabled is true only for the exact text "true". A state goes
    // in as a word and comes out as a code, so "FAILURE" reads back as "2", while "2" is no known
    // word and reads back as "4". A single data type text becomes a list of one, and an empty list
    // becomes no value.
    const std::vector<Case> cases = {
        {"service.name", std::string(""), std::string("")},
        {"service.name", std::string("Picasa"), std::string("Picasa")},
        {"service.serviceId", std::string(""), std::string("")},
        {"service.legend", std::string(""), std::string("")},
        {"service.autheticationId", std::string(""), std::string("")},
        {"service.authenticationPwd", std::string(""), std::string("")},
        {"service.autheticationMechanism", std::string("OAuth"), std::string("OAuth")},
        {"service.CEK", std::string(""), SettingValue{}},
        {"service.CEK", std::string("ABC-DEF"), std::string("ABC-DEF")},
        {"service.backupError", std::string(""), SettingValue{}},
        {"service.applicationId", std::string(""), SettingValue{}},
        {"service.autheticationToken", std::string(""), SettingValue{}},
        {"service.apiKey", std::string(""), SettingValue{}},
        {"service.apiSecret", std::string("s"), std::string("s")},
        {"service.tokenVerifier", std::string(""), SettingValue{}},
        {"service.tokenSecret", std::string(""), SettingValue{}},
        {"service.tokenFrob", std::string(""), SettingValue{}},
        {"service.consumerKey", std::string(""), SettingValue{}},
        {"service.consumerSecret", std::string("c"), std::string("c")},
        {"service.enabled", std::string("true"), std::string("true")},
        {"service.enabled", std::string("TRUE"), std::string("false")},
        {"service.enabled", std::string("yes"), std::string("false")},
        {"service.enabled", std::string("1"), std::string("false")},
        {"service.enabled", SettingValue{}, std::string("false")},
        {"service.backupState", std::string("FAILURE"), std::string("2")},
        {"service.backupState", std::string("Failure"), std::string("4")},
        {"service.backupState", std::string("DISABLED"), std::string("6")},
        {"service.backupState", std::string("2"), std::string("4")},
        {"service.userSelectedDataType", std::vector<std::string>{"Photos", "Videos"},
         std::vector<std::string>{"Photos", "Videos"}},
        {"service.userSelectedDataType", std::vector<std::string>{}, SettingValue{}},
        {"service.userSelectedDataType", SettingValue{}, SettingValue{}},
        {"service.userSelectedDataType", std::string("Photos"), std::vector<std::string>{"Photos"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new record per row matters because several rows use the same key; a value left from
        // the row before could otherwise pass for the result of this one.
        KTServiceSettings s;
        s.setValue(c.given, c.key);
        EXPECT_EQ(s.valueForKey(c.key), c.expected);
    }
}

// Setting an unknown key neither throws nor stores anything, so a dictionary with foreign keys can
// be loaded without adding entries.
TEST_F(KTServiceSettingsTest, UnknownKeysAreIgnored) {
    KTServiceSettings s;
    s.setValue(std::string("x"), "service.unknown");
    s.setValue(std::string("x"), "device.mode");
    EXPECT_EQ(s.valueForKey("service.unknown"), SettingValue{});
    // A new record does have "app.Version" in settings(), yet it cannot be reached through
    // valueForKey, which answers for the service fields.
    EXPECT_EQ(s.valueForKey("app.Version"), SettingValue{});
    EXPECT_EQ(s.dictionaryRepresentation().count("service.unknown"), 0u);
}

TEST_F(KTServiceSettingsTest, BackupFromReadsMonthDayYearAndGivesTheStandardText) {
    // The expected texts carry a zone offset, so the zone must be pinned or the results would
    // follow the machine. The sign counts east of Greenwich here, as the +0100 below shows.
    ZoneGuard zone("GMT+01:00");
    struct Case {
        const char* given;
        std::optional<std::string> standard;
    };
    // Month and day may lack their leading zero, but the text must match as a whole. "31/01/2012"
    // is refused because there is no month 31; it is not rolled over into a later year. Text after
    // the date makes the whole value invalid.
    const std::vector<Case> cases = {
        {"01/31/2012", "2012-01-31 00:00:00 +0100"},
        {"1/1/2001", "2001-01-01 00:00:00 +0100"},
        {"12/31/1999", "1999-12-31 00:00:00 +0100"},
        {"31/01/2012", std::nullopt},
        {"2012-01-31", std::nullopt},
        {"", std::nullopt},
        {"01/31/2012 garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        KTServiceSettings s;
        s.setValue(std::string(c.given), kBackupFromKey);
        EXPECT_EQ(s.backupFrom().has_value(), c.standard.has_value());
        // A date that cannot be read leaves the field without a value, not with an empty text or
        // the text that was given.
        SettingValue expected = c.standard ? SettingValue{*c.standard} : SettingValue{};
        EXPECT_EQ(s.valueForKey(kBackupFromKey), expected);
    }
    // The hours of the standard text run 00 to 23.
    KTServiceSettings s;
    // The hour 15 tells a 24-hour clock from a 12-hour one, which would write it as 03. The cases
    // above are all at midnight and say nothing about the time.
    s.setBackupFrom(DateFormat::parseDate("2012-01-31 15:04:05", "yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(text(s.valueForKey(kBackupFromKey)), "2012-01-31 15:04:05 +0100");
}

TEST_F(KTServiceSettingsTest, KeysAndDictionary) {
    // Vector comparison is by position, so this list fixes the order of copyKeys as well as its
    // content. A new key has to be added at the same place here, and the two counts of 21 below
    // raised with it.
    const std::vector<std::string> expected = {"service.serviceId",
                                               "service.name",
                                               "service.CEK",
                                               "service.legend",
                                               "service.enabled",
                                               "service.backupFrom",
                                               "service.autheticationId",
                                               "service.authenticationPwd",
                                               "service.userSelectedDataType",
                                               "service.autheticationMechanism",
                                               "service.backupState",
                                               "service.backupError",
                                               "service.applicationId",
                                               "service.autheticationToken",
                                               "service.apiKey",
                                               "service.apiSecret",
                                               "service.tokenVerifier",
                                               "service.tokenSecret",
                                               "service.tokenFrob",
                                               "service.consumerKey",
                                               "service.consumerSecret"};
    EXPECT_EQ(KTServiceSettings::copyKeys(), expected);

    KTServiceSettings empty;
    auto dict = empty.dictionaryRepresentation();
    // The size together with the lookup of each expected key proves that the dictionary has
    // exactly these keys and no others.
    EXPECT_EQ(dict.size(), 21u);
    for (const auto& key : expected) EXPECT_EQ(dict.count(key), 1u) << key;
    // Unset fields are present with an empty value, but enabled and the state have no unset form
    // and appear as "false" and "0".
    EXPECT_EQ(dict.at("service.enabled"), SettingValue{std::string("false")});
    EXPECT_EQ(dict.at("service.backupState"), SettingValue{std::string("0")});
    EXPECT_EQ(dict.at("service.name"), SettingValue{});

    KTServiceSettings full;
    // "v" is neither a date nor a status word, so some fields do not keep it. The size must still
    // be 21, because the number of entries does not depend on what the fields hold.
    for (const auto& key : expected) full.setValue(std::string("v"), key);
    EXPECT_EQ(full.dictionaryRepresentation().size(), 21u);
}

TEST_F(KTServiceSettingsTest, DictionaryRoundTripThroughSetValues) {
    ZoneGuard zone("UTC");
    KTServiceSettings a;
    a.setServiceID("picasa");
    a.setServiceName("Picasa");
    a.setEnabled(true);
    a.setDataTypes(std::vector<std::string>{"Photos", "Videos"});
    a.setCEK("C3B1-4F");
    // The setters bypass the text conversions of setValue, which only come into play when the
    // second record is filled from the dictionary.
    a.setServiceAPIKey("api");
    // What the settings file carries: the status as its text and the date as
    // "MM/dd/yyyy".
    SettingsDictionary file = a.dictionaryRepresentation();
    // The dictionary holds the state as a code, "0" for this record, while loading expects a word;
    // a code would be read as 4. Here "2" becomes "FAILURE", which the second record reads back as
    // 2.
    file[kBackupStateKey] = KTServiceSettings::backupStatusString(std::string("2"));
    file[kBackupFromKey] = std::string("01/31/2012");
    KTServiceSettings b;
    // Loads the entries by key, so each passes through the same conversions as a single setValue.
    b.setValuesForKeysWithDictionary(file);
    EXPECT_EQ(b.serviceID(), Text("picasa"));
    EXPECT_EQ(b.serviceName(), Text("Picasa"));
    EXPECT_TRUE(b.enabled());
    EXPECT_EQ(b.dataTypes(), a.dataTypes());
    EXPECT_EQ(b.cEK(), Text("C3B1-4F"));
    EXPECT_EQ(b.serviceAPIKey(), Text("api"));
    EXPECT_EQ(b.backupStatus(), 2);
    EXPECT_EQ(text(b.valueForKey(kBackupFromKey)), "2012-01-31 00:00:00 +0000");
    // The token was never set in the first record. Its empty dictionary entry must arrive as a
    // missing value, not as an empty text.
    EXPECT_FALSE(b.serviceOAuthToken());
}

TEST_F(KTServiceSettingsTest, Description) {
    KTServiceSettings s;
    s.setServiceID("picasa");
    s.setServiceName("Picasa");
    EXPECT_EQ(s.description(), "picasa||Picasa");
}

TEST_F(KTServiceSettingsTest, CredentialRoundTrip) {
    KTServiceSettings s;
    const std::vector<std::pair<std::string, Text>> cases = {
        {"user@example.com", std::string("drive password")},
        {"p", std::string("")},  // empty key: the default pass phrase
        {"p", std::nullopt},     // as missing
        {"a fairly long secret that makes more than one line of Base64 text, CR LF between", std::string("k")},
        {"caf\xC3\xA9 \xE6\x97\xA5", std::string("k")},  // not ASCII: kept as UTF-8
        {"<&\"'>", std::string("pw")},
    };
    for (const auto& [plain, key] : cases) {
        SCOPED_TRACE(plain);
        std::string stored = encipher(plain, key);
        // Needed because decryption returns its input when it fails. If encipher handed the plain
        // text through, the next check would pass without anything having been decrypted.
        EXPECT_NE(stored, plain);
        EXPECT_EQ(s.decryptUserCredentials(stored, key), Text(plain));
        // The security service's own writer agrees with the primitives.
        auto written = KTSecurity::sharedInstance().encryptedCredential(plain, key);
        ASSERT_TRUE(written);
        // The two ciphertexts can be compared directly because salt and IV are fixed, so the same
        // text and key give the same result each time.
        EXPECT_EQ(*written, stored);
    }
    // An empty key and a missing one are the same key.
    EXPECT_EQ(s.decryptUserCredentials(encipher("x", std::string("")), std::nullopt), Text("x"));
    // Long values are broken into CR LF lines, which decoding skips.
    EXPECT_NE(encipher(std::string(100, 'a'), std::string("k")).find("\r\n"), std::string::npos);
}

// Separates two outcomes: a value that cannot be decrypted comes back as it was stored, while an
// empty or missing value comes back as none. A caller cannot tell a failed decryption from the
// result alone.
TEST_F(KTServiceSettingsTest, CredentialThatDoesNotDecryptStaysAsStored) {
    KTServiceSettings s;
    std::string stored = encipher("secret", std::string("right"));
    EXPECT_EQ(s.decryptUserCredentials(stored, std::string("wrong")), Text(stored));
    // Not enciphered at all (an old plain value, or not Base64).
    EXPECT_EQ(s.decryptUserCredentials(std::string("plainuser"), std::string("k")), Text("plainuser"));
    // The asterisk is outside the Base64 alphabet, so this value already fails at decoding, before
    // a key matters.
    EXPECT_EQ(s.decryptUserCredentials(std::string("***"), std::string("k")), Text("***"));
    // An enciphered empty text decrypts to nothing readable: the stored text.
    std::string emptyPlain = encipher("", std::string("k"));
    // Padding turns even an empty text into one full block, so the stored value is not empty and
    // takes the path of a failed decryption, not that of the empty input below.
    EXPECT_EQ(s.decryptUserCredentials(emptyPlain, std::string("k")), Text(emptyPlain));
    EXPECT_FALSE(s.decryptUserCredentials(std::string(""), std::string("k")));
    EXPECT_FALSE(s.decryptUserCredentials(std::nullopt, std::string("k")));
}

TEST_F(KTServiceSettingsTest, DecryptRequiredCredentialsReplacesTheSixFieldsOnly) {
    const Text key = std::string("typed device password");
    KTServiceSettings s;
    s.setAuthID(encipher("user", key));
    s.setAuthPassword(encipher("pass", key));
    s.setServiceOAuthToken(encipher("token", key));
    s.setServiceTokenSecret(encipher("tsecret", key));
    // One missing and one empty field among the six, to show that decryption leaves both as they
    // are.
    s.setServiceTokenVerifier(std::nullopt);
    s.setServiceFrob(std::string(""));
    // Enciphered under the same key that is used below, so these four fields would change if the
    // method touched them. A value that could not be decrypted would stay the same either way and
    // prove nothing.
    const std::string apiKey = encipher("api", key);
    s.setServiceAPIKey(apiKey);
    s.setServiceAPISecret(apiKey);
    s.setServiceConsumerKey(apiKey);
    s.setServiceConsumerSecret(apiKey);

    // The non-modifying forms leave the record as it is.
    EXPECT_EQ(s.decryptedUserIdWithKey(key), Text("user"));
    EXPECT_EQ(s.decryptedUserPasswordWithKey(key), Text("pass"));
    // Has to run before the modifying call, which puts the plain text into this field.
    EXPECT_NE(s.authID(), Text("user"));

    s.decryptRequiredCredentialswithAKEK(key);
    EXPECT_EQ(s.authID(), Text("user"));
    EXPECT_EQ(s.authPassword(), Text("pass"));
    EXPECT_EQ(s.serviceOAuthToken(), Text("token"));
    EXPECT_EQ(s.serviceTokenSecret(), Text("tsecret"));
    EXPECT_FALSE(s.serviceTokenVerifier());
    // The empty text stays empty here, although decryptUserCredentials answers none for an empty
    // input.
    EXPECT_EQ(s.serviceFrob(), Text(""));
    EXPECT_EQ(s.serviceAPIKey(), Text(apiKey));
    EXPECT_EQ(s.serviceAPISecret(), Text(apiKey));
    EXPECT_EQ(s.serviceConsumerKey(), Text(apiKey));
    EXPECT_EQ(s.serviceConsumerSecret(), Text(apiKey));

    // Under the wrong key the ciphertexts stay.
    KTServiceSettings t;
    std::string stored = encipher("user", key);
    t.setAuthID(stored);
    // A wrong key raises no error and clears nothing, so a later attempt with the right key still
    // finds the ciphertext.
    t.decryptRequiredCredentialswithAKEK(std::string("other"));
    EXPECT_EQ(t.authID(), Text(stored));
}
