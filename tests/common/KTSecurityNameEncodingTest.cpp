// Names on protected drives: each path component is the Base64 of its UTF-8
// bytes with "/" turned into "-"; names read back must be plain names.
#include "common/KTSecurity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
// Each test goes through the one shared instance. The name functions take no key or pass phrase,
// so no settings are set up here.
KTSecurity& security() { return KTSecurity::sharedInstance(); }
}  // namespace

TEST(KTSecurityNameEncodingTest, EncodesEachComponent) {
    struct Case {
        std::string path;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"Data", "RGF0YQ=="},
        {"abc/Data", "YWJj/RGF0YQ=="},
        {"???", "Pz8-"},  // Base64 "Pz8/": its "/" becomes "-"
        {"index", "aW5kZXg="},
        {"clone", "Y2xvbmU="},
        {"Fotos 2011/\xC3\x89t\xC3\xA9", "Rm90b3MgMjAxMQ==/w4l0w6k="},
        {"abc//Data", "YWJj/RGF0YQ=="},  // repeated separators count as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(security().pathToBase64String(c.path), c.encoded) << c.path;
        // Decoding gives back the path except in the doubled-separator row: "abc//Data" encodes to
        // "YWJj/RGF0YQ==", which has lost the empty component and so reads back as "abc/Data".
        EXPECT_EQ(security().pathFromBase64String(c.encoded), c.path == "abc//Data" ? "abc/Data" : c.path) << c.encoded;
    }
}

TEST(KTSecurityNameEncodingTest, SlashesAtEitherEndAreComponents) {
    // An absolute path encodes its leading "/" as "Lw==", so the result is relative.
    EXPECT_EQ(security().pathToBase64String("/abc"), "Lw==/YWJj");
    EXPECT_EQ(security().pathToBase64String("abc/Data/"), "YWJj/RGF0YQ==/Lw==");
    // A lone "/" is both the first and the last character but yields a single "Lw==", not one for
    // each end.
    EXPECT_EQ(security().pathToBase64String("/"), "Lw==");
}

TEST(KTSecurityNameEncodingTest, EmptyPathGivesNothing) {
    EXPECT_FALSE(security().pathToBase64String("").has_value());
    EXPECT_FALSE(security().pathFromBase64String("").has_value());
}

TEST(KTSecurityNameEncodingTest, HostileNamesFromADriveAreRefused) {
    struct Case {
        const char* what;
        std::string encoded;
    };
    // Each row is checked after decoding, since the encoded text looks harmless: "YWJj/Li4=/ZXRj"
    // would become "abc/../etc", and "YS9i" would turn one component into "a/b". "Lw==" is refused
    // although pathToBase64String produces it for "/", so absolute paths do not round-trip. In
    // "-w==" the "-" stands for "/", which gives the single byte FF.
    const std::vector<Case> cases = {
        {"\"/\" as a name", "Lw=="},
        {"leading \"/\" component", "Lw==/YWJj"},
        {"\".\"", "Lg=="},
        {"\"..\"", "Li4="},
        {"\"..\" in the middle", "YWJj/Li4=/ZXRj"},
        {"a name holding \"/\"", "YS9i"},
        {"a name holding \"\\\"", "YVxi"},
        {"a name holding NUL", "YQBi"},
        {"a name holding a line feed", "YQpi"},
        {"a name holding DEL", "eH8="},
        {"a C1 control character", "wp8="},
        {"bytes that are not UTF-8", "-w=="},
        {"a component that decodes to nothing", "YWJj/="},
        {"a component that does not decode", "YWJj/!!!!"},
        {"a leading separator on the encoded path", "/YWJj"},
    };
    for (const auto& c : cases) EXPECT_FALSE(security().pathFromBase64String(c.encoded).has_value()) << c.what;
}

TEST(KTSecurityNameEncodingTest, EncodedNamesAreSafePathParts) {
    // Whatever the name, its encoding uses only A-Z a-z 0-9 + - =.
    for (const std::string name : {"..", ".", "a\\b", "\?\?\?///", "\xF0\x9F\x94\x92 photo"}) {
        auto encoded = security().pathToBase64String(name);
        ASSERT_TRUE(encoded.has_value()) << name;
        // The whole encoded path is scanned, so "/" is accepted here as the separator between
        // components.
        for (char c : *encoded)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '=' || c == '/')
                << *encoded;
        // ".." becomes "Li4=" and "." becomes "Lg==", so neither can act as a directory reference
        // on the drive.
        EXPECT_NE(*encoded, ".");
        EXPECT_NE(*encoded, "..");
    }
}
