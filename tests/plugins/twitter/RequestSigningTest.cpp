// OAuth 1.0 request signing: the HMAC-SHA1 and Base64 vectors of their RFCs,
// published OAuth signature examples, the parameters of every kind and mode,
// and signatures checked by two independent implementations (the openssl
// tool and the stand-in's own code).
#include "LoopbackTls.h"
#include "TempDir.h"
#include "TestClock.h"
#include "TwitterStandIn.h"

#include "plugins/twitter/core/DownloadTweetActivity.h"
#include "plugins/twitter/core/TwitterHttp.h"

#include "platform/Crypto.h"
#include "platform/OAuth1.h"
#include "PluginCoreSeams.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

using namespace Kelvoda_Plugin_Twitter;

namespace {

// Writes two lower-case digits for a byte, the high four bits first, so 0x0b gives "0b". The bytes
// have to be unsigned: a signed 0xaa would shift to a negative index into the digits. With n of 0
// the result is empty.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The HMAC-SHA1 the request signing uses, as hexadecimal.
std::string hmacHex(const std::string& text, const std::string& key) {
    // The signer returns its digest as Base64 text, while the vectors are listed in hexadecimal,
    // so the text is decoded back to raw bytes first.
    const auto digest = Crypto::base64Decode(OAuth1::hmacSha1SignatureWithKey(text, key));
    // This text can equal no digest and is not 40 characters long, so a failed decode fails the
    // comparison and shows the reason in its message.
    if (!digest) return "not Base64";
    return hex(digest->data(), digest->size());
}

// The keys lie on both sides of SHA-1's 64-byte block: those of 4, 20 and 25 bytes are padded,
// those of 80 bytes are hashed first. The last case also has data longer than one block.
TEST(HmacSha1Test, Rfc2202Vectors) {
    const struct {
        std::string key;
        std::string data;
        const char* digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                     "\x18\x19",
                     25),
         std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // hmacHex takes the text first and the key second, the reverse of the order of the fields
    // above. Swapped arguments would still compile, as both are strings. The data is printed to
    // tell which vector failed.
    for (const auto& c : cases) EXPECT_EQ(hmacHex(c.data, c.key), c.digest) << c.data;
    // No fixed buffer limits the text.
    EXPECT_EQ(hmacHex(std::string(5000, 'a'), "k").size(), 40u);
}

// Published OAuth 1.0a examples, signed by the shared signer: the base
// string and the key are built as the examples' authors did.
TEST(OAuthSignatureTest, PublishedExamples) {
    const struct {
        const char* source;
        const char* method;
        // Where the address has a query, its parameters are part of what is signed. In the first
        // case file and size stand nowhere but here, so the signature comes out right only if
        // signatureBaseString takes them from the address.
        const char* url;
        // Given decoded and not in sorted order: in the last case status stands before the oauth
        // names, though it sorts after them. The expected signatures need signatureBaseString to
        // do both the encoding and the sorting.
        OAuth1::Parameters parameters;
        const char* consumerSecret;
        // Empty for temporary credentials, where no token exists yet. The "&" of the key stays
        // even then, so that case signs with "kd94hf93k423kf44&".
        const char* tokenSecret;
        const char* signature;
    } cases[] = {
        {"OAuth Core 1.0, appendix A",
         "GET",
         "http://photos.example.net/photos?file=vacation.jpg&size=original",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "nnpp935s01sl7vtp"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "1191242096"},
          {"oauth_nonce", "kllo9940pd9333jh"},
          {"oauth_version", "1.0"}},
         "kd94hf93k423kf44",
         "pfkkdhi9sl3r4s00",
         "tR3+Ty81lMeYAr/Fid0kMTYa/WM="},
        {"RFC 5849 1.2, temporary credentials",
         "POST",
         "https://photos.example.net/initiate",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131200"},
          {"oauth_nonce", "wIjqoS"},
          {"oauth_callback", "http://printer.example.com/ready"}},
         "kd94hf93k423kf44",
         "",
         "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
        {"RFC 5849 1.2, token credentials",
         "POST",
         "https://photos.example.net/token",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "hh8y41x9cueuliin"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131201"},
          {"oauth_nonce", "walatlh"},
          {"oauth_verifier", "hfdp7dh39dks9884"}},
         "kd94hf93k423kf44",
         "hdhd0244k9j7ao03",
         "gKgrFCywp7rO0OXSjdot/IHF7IU="},
        {"RFC 5849 1.2, protected resource",
         "GET",
         "http://photos.example.net/photos?file=vacation.jpg&size=original",
         {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
          {"oauth_token", "nnpp935s01sl7vtp"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "137131202"},
          {"oauth_nonce", "chapoH"}},
         "kd94hf93k423kf44",
         "pfkkdhi9sl3r4s00",
         "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
        {"Twitter, creating a signature",
         "POST",
         "https://api.twitter.com/1.1/statuses/update.json?include_entities=true",
         {{"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
          {"oauth_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
          {"oauth_nonce", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg"},
          {"oauth_signature_method", "HMAC-SHA1"},
          {"oauth_timestamp", "1318622958"},
          {"oauth_token", "379629081-TrCcUDmFiGpMDrEGElAFRpVFFO2IwXVlP3tqZFKd"},
          {"oauth_version", "1.0"}},
         "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
         "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE",
         "hCtSmYh+iHYCEqBWrE7C7hYmtUk="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string base = OAuth1::signatureBaseString(c.method, c.url, c.parameters);
        EXPECT_EQ(OAuth1::hmacSha1Signature(base, c.consumerSecret, c.tokenSecret), c.signature);
        // These secrets need no encoding, so the key joined as it is signs alike.
        EXPECT_EQ(OAuth1::hmacSha1SignatureWithKey(base, std::string(c.consumerSecret) + "&" + c.tokenSecret),
                  c.signature);
    }
}

// Lengths from 0 to 6 go through the three endings twice: one byte left over gives "==", two give
// "=", none gives no padding.
TEST(Base64Test, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const std::string plain = c.plain;
        EXPECT_EQ(Crypto::base64Encode(Crypto::toBytes(plain)), c.encoded);
        // The decoder's result can be empty-handed, which would not equal a byte sequence. So even
        // "" has to decode successfully, to zero bytes, and not count as a failure.
        EXPECT_EQ(Crypto::base64Decode(c.encoded), Crypto::toBytes(plain));
    }
    // Long inputs get no line breaks; all byte values map.
    std::string bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end. The 256
    // bytes encode to 86 groups of four, 344 characters, which is far beyond the 64 or 76 columns
    // at which some encoders break lines.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string text = Crypto::base64Encode(Crypto::toBytes(bytes));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Crypto::base64Decode(text), Crypto::toBytes(bytes));
}

// OAuth signs the encoded text, so the encoding has to match to the character: a blank is "%20"
// and not "+", and hexadecimal digits are upper case. A character of two UTF-8 bytes gives two
// escapes. "%" is escaped itself, so encoding a text twice changes it again.
TEST(PercentEncodingTest, UnreservedStayEverythingElseIsEncodedUpperCase) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"}, {"=&%", "%3D%26%25"}, {"+/", "%2B%2F"}, {"\xc3\xa9", "%C3%A9"}};
    for (const auto& c : cases) EXPECT_EQ(DownloadTweetActivity::percentEncode(c.in), c.out);
}

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        TwitterHttpSettings settings;
        settings.apiHost = server.options().apiHost;
        m_twitterHttpSettingsSeam.emplace(settings);
        const auto& o = server.options();
        // The arguments are strings in a row that the compiler cannot tell apart: the token and
        // its secret come before the consumer key and its secret. The last two are the database
        // path and the from date, which matter for saving and not for signing.
        activity.setData(server.userTimelineURL(), server.mentionsTimelineURL(), o.token, o.tokenSecret, o.consumerKey,
                         o.consumerSecret, o.verifier, "", Poco::DateTime());
    }
    void TearDown() override { m_twitterHttpSettingsSeam.reset(); }

    // Returns the parameters decoded but in the order of the address, which a map would lose and
    // which the tests check. The text is split at "&" and "=" before it is decoded, since a
    // decoded value may hold these characters itself.
    static std::vector<std::pair<std::string, std::string>> decodedQuery(const std::string& url) {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string query = url.substr(url.find('?') + 1);
        std::istringstream parts(query);
        for (std::string pair; std::getline(parts, pair, '&');) {
            const auto eq = pair.find('=');
            // Poco::URI::decode appends to its output, so both strings have to start empty for
            // each pair. By default it leaves a "+" as it is.
            std::string name, value;
            Poco::URI::decode(pair.substr(0, eq), name);
            Poco::URI::decode(pair.substr(eq + 1), value);
            out.emplace_back(name, value);
        }
        return out;
    }
    static std::vector<std::string> names(const std::string& url) {
        std::vector<std::string> out;
        for (const auto& [n, v] : decodedQuery(url)) out.push_back(n);
        return out;
    }

    TwitterStandIn server;
    DownloadTweetActivity activity;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedHttpSettings<TwitterHttp>> m_twitterHttpSettingsSeam;
};

// A signature is made over sorted parameters, and the address lists them in that same order:
// count, include_rts and max_id come before the oauth names, since_id after them. oauth_signature
// stands last, as it is computed from what precedes it.
TEST_F(SigningTest, ParametersOfEveryKindAndMode) {
    const std::vector<std::string> oauth = {"oauth_consumer_key", "oauth_nonce", "oauth_signature_method",
                                            "oauth_timestamp",    "oauth_token", "oauth_verifier",
                                            "oauth_version"};
    // Takes head by value and extends that copy, so the shared oauth list stays as it is. For
    // example, with({"count"}, {}) gives nine names: count, the seven of oauth and
    // oauth_signature.
    auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), oauth.begin(), oauth.end());
        head.insert(head.end(), tail.begin(), tail.end());
        head.push_back("oauth_signature");
        return head;
    };
    // The kinds differ in include_rts: user_timeline sends it in the three modes,
    // mentions_timeline only with SinceID.
    const struct {
        const char* kind;
        const char* mode;
        std::vector<std::string> expected;
    } cases[] = {
        {"user_timeline", "FirstTime", with({"count", "include_rts"}, {})},
        {"user_timeline", "MaxID", with({"count", "include_rts", "max_id"}, {})},
        {"user_timeline", "SinceID", with({"count", "include_rts"}, {"since_id"})},
        {"mentions_timeline", "FirstTime", with({"count"}, {})},
        {"mentions_timeline", "MaxID", with({"count", "max_id"}, {})},
        {"mentions_timeline", "SinceID", with({"count", "include_rts"}, {"since_id"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.mode);
        // Text in the output string beforehand shows that generateURL replaces it: the checks
        // below want the address to begin with the base.
        std::string url = "left over";
        // The id goes into max_id or since_id as the mode says. FirstTime has neither name in its
        // expected list, so the id is dropped there.
        activity.generateURL(c.mode, c.kind, "123456789", url);
        EXPECT_EQ(names(url), c.expected);
        const std::string base =
            std::string(c.kind) == "user_timeline" ? server.userTimelineURL() : server.mentionsTimelineURL();
        // rfind with position 0 looks at the start of the string alone, so a result of 0 means
        // "begins with".
        EXPECT_EQ(url.rfind(base + "?count=200&", 0), 0u);
        // The stand-in's own RFC 5849 code accepts the signature.
        auto params = decodedQuery(url);
        // The signature is the last pair and is taken off before the rest is signed again, because
        // it cannot be part of its own input. decodedQuery has already turned it back into plain
        // Base64.
        const std::string signature = params.back().second;
        params.pop_back();
        // The mentions_timeline kind is served and signed under mentions.xml, so the path cannot
        // be built from the name of the kind.
        const std::string path =
            std::string(c.kind) == "user_timeline" ? "/1/statuses/user_timeline.xml" : "/1/statuses/mentions.xml";
        EXPECT_EQ(server.expectedSignature("https://" + server.options().apiHost + path, params), signature);
        // The escaped signature carries no raw "+", "/" or "=" and ends in "%3d".
        const std::string escaped = url.substr(url.find("&oauth_signature=") + 17);
        EXPECT_EQ(escaped.find_first_of("+/="), std::string::npos);
        // A digest of 20 bytes encodes to 27 characters and a single "=". That last escape is
        // lower case, unlike the "%3D" which percentEncode writes.
        EXPECT_EQ(escaped.substr(escaped.size() - 3), "%3d");
    }
    // With time stamp and nonce fixed, the two calls differ in the id alone. Equal addresses,
    // signatures included, show that FirstTime lets the id into neither the query nor the signed
    // text.
    std::string first, second;
    activity.generateURLWith("FirstTime", "user_timeline", "1", "", "1300000000", "1234567", first);
    activity.generateURLWith("FirstTime", "user_timeline", "999", "", "1300000000", "1234567", second);
    EXPECT_EQ(first, second);
}

TEST_F(SigningTest, SignatureMatchesTheOpensslTool) {
    std::string url;
    activity.generateURLWith("MaxID", "mentions_timeline", "987654321", "", "1300000000", "4567890", url);
    const auto& o = server.options();
    // Written out in sorted order and with the token encoded once, exactly as it has to appear in
    // the address.
    const std::string parameters = "count=200&max_id=987654321&oauth_consumer_key=" + o.consumerKey +
                                   "&oauth_nonce=4567890&oauth_signature_method=HMAC-SHA1&oauth_timestamp="
                                   "1300000000&oauth_token=" +
                                   DownloadTweetActivity::percentEncode(o.token) + "&oauth_verifier=" + o.verifier +
                                   "&oauth_version=1.0";
    EXPECT_EQ(url, server.mentionsTimelineURL() + "?" + parameters + url.substr(url.find("&oauth_signature=")));
    // The base string is the method, the encoded address and the encoded parameters, joined by
    // "&". The parameters are encoded a second time here, so a "%" already in them becomes "%25".
    // The host goes in as it is, which is right as long as it needs no encoding.
    const std::string base = "GET&https%3A%2F%2F" + o.apiHost + "%2F1%2Fstatuses%2Fmentions.xml&" +
                             DownloadTweetActivity::percentEncode(parameters);
    EXPECT_EQ(activity.baseString("https://" + o.apiHost + "/1/statuses/mentions.xml", parameters), base);

    TempDir dir;
    const auto input = dir.path() / "base.txt";
    const auto output = dir.path() / "digest.bin";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // openssl reads it. No line feed is written after the text, as it would be hashed too.
    std::ofstream(input, std::ios::binary) << base;
    // With -binary the tool writes the 20 raw bytes and not hexadecimal text. A failure ends the
    // test here, since the output file read below might not exist.
    ASSERT_EQ(runProgram({"/usr/bin/openssl", "dgst", "-sha1", "-hmac", o.consumerSecret + "&" + o.tokenSecret,
                          "-binary", "-out", output.string(), input.string()}),
              0);
    std::ifstream in(output, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string digest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(digest.size(), 20u);
    std::string expected = Crypto::base64Encode(Crypto::toBytes(digest));
    // The first 27 characters are encoded in the usual way and the closing "=" is added as "%3d"
    // by hand, because percentEncode would write it in upper case.
    expected = DownloadTweetActivity::percentEncode(expected.substr(0, 27)) + "%3d";
    // 17 is the length of "&oauth_signature=", so the comparison starts at the value.
    EXPECT_EQ(url.substr(url.find("&oauth_signature=") + 17), expected);
}

// The key joins the secrets as they are: secrets with characters that an
// encoding would change still sign as the openssl tool does under that key.
TEST_F(SigningTest, KeyJoinsTheSecretsUnencoded) {
    const auto& o = server.options();
    // The second pair has "+", "/", "=", "%", "&" and a blank, which an encoded key would turn
    // into escapes. The third has no token secret and signs with "consumer&".
    const struct {
        std::string consumerSecret;
        std::string tokenSecret;
    } cases[] = {{o.consumerSecret, o.tokenSecret}, {"c+s/e=c%r", "t~k&n sec"}, {"consumer", ""}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consumerSecret + "&" + c.tokenSecret);
        // The secrets enter through setData, so each case gets a signer of its own instead of the
        // fixture's activity.
        DownloadTweetActivity signer;
        signer.setData(server.userTimelineURL(), server.mentionsTimelineURL(), o.token, c.tokenSecret, o.consumerKey,
                       c.consumerSecret, o.verifier, "", Poco::DateTime());
        std::string url;
        signer.generateURLWith("FirstTime", "user_timeline", "", "", "1300000000", "4567890", url);
        // Cuts out what lies between "?" and "&oauth_signature=". In "u?a=1&oauth_signature=x"
        // these stand at 1 and 5, which gives a length of 5 - 1 - 1 = 3 and the text "a=1".
        const std::string parameters = url.substr(url.find('?') + 1, url.find("&oauth_signature=") - url.find('?') - 1);
        const std::string base =
            signer.baseString("https://" + o.apiHost + "/1/statuses/user_timeline.xml", parameters);

        const auto input = dir.path() / "base.txt";
        const auto output = dir.path() / "digest.bin";
        // Both files are used again for each case, so the earlier base string has to be cut off:
        // what remained of a longer one would be signed as well.
        std::ofstream(input, std::ios::binary | std::ios::trunc) << base;
        ASSERT_EQ(runProgram({"/usr/bin/openssl", "dgst", "-sha1", "-hmac", c.consumerSecret + "&" + c.tokenSecret,
                              "-binary", "-out", output.string(), input.string()}),
                  0);
        std::ifstream in(output, std::ios::binary);
        const std::string digest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(digest.size(), 20u);
        const std::string expected = Crypto::base64Encode(Crypto::toBytes(digest));
        EXPECT_EQ(url.substr(url.find("&oauth_signature=") + 17),
                  DownloadTweetActivity::percentEncode(expected.substr(0, 27)) + "%3d");
    }
}

// The requests' time stamp is the process's clock's, in whole seconds.
TEST(TimeStampTest, SecondsOfTheClock) {
    // The clock stands at 1318622958123 milliseconds, and the last three digits have to disappear.
    // The pin has to live until the time stamp has been taken.
    const PinnedWallTime pinned{SHDate(std::chrono::milliseconds(1318622958123))};
    EXPECT_EQ(DownloadTweetActivity::generateTimeStamp(), "1318622958");
}

// The values run from 123400 to 10123398, which is why the text has between six and eight digits
// and needs no leading zeros.
TEST(NonceTest, SixToEightDigitsFromRandomBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = DownloadTweetActivity::generateNounce();
        EXPECT_GE(nonce.size(), 6u);
        EXPECT_LE(nonce.size(), 8u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
        const long value = std::stol(nonce);
        EXPECT_GE(value, 123400);
        EXPECT_LT(value, 123400 + 9999999);
        // The set keeps a repeated nonce once, so its final size is the number of different ones.
        // A few repeats among the 200 are allowed, because random draws may coincide.
        seen.insert(nonce);
    }
    // Drawn within one second, they still differ.
    EXPECT_GT(seen.size(), 190u);
}

}  // namespace
