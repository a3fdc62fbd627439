// The ClientLogin reply's token and the form that asks for it.
#include "plugins/gmail/core/GmailSignIn.h"

#include "plugincore/GoogleClientLogin.h"

#include <gtest/gtest.h>

using Kelvoda_Plugin_Gmail::GmailSignIn;

// "Auth=" counts only at the start of a line, so "XAuth=evil" is passed over and
// "Error=Auth=BadAuthentication" grants nothing. An empty token, or one holding a control
// character or tab, is refused outright rather than cut short.
TEST(GmailSignInTest, TokenIsTheRestOfTheAuthLine) {
    struct Case {
        const char* body;
        bool granted;
        const char* token;
    };
    const Case cases[] = {
        {"SID=s\nLSID=l\nAuth=DQAAAHo123\n", true, "DQAAAHo123"},
        {"SID=s\r\nLSID=l\r\nAuth=DQAAAHo123\r\n", true, "DQAAAHo123"},
        {"Auth=abc\nExtra=1\n", true, "abc"},
        {"XAuth=evil\nAuth=good\n", true, "good"},
        {"Error=Auth=BadAuthentication\n", false, ""},
        {"SID=s\nLSID=l\nAuth=last", true, "last"},
        {"SID=s\nLSID=l\n", false, ""},
        {"Error=BadAuthentication\n", false, ""},
        {"Auth=\n", false, ""},
        {"Auth=ab\x01"
         "cd\n",
         false, ""},
        {"Auth=ab\tcd\n", false, ""},
    };
    for (const Case& c : cases) {
        // The token is compared only for granted replies; what a refused reply leaves in it is not
        // pinned.
        std::string token = "unchanged";
        EXPECT_EQ(GmailSignIn::extractToken(c.body, token), c.granted) << c.body;
        if (c.granted) {
            EXPECT_EQ(token, c.token) << c.body;
        }
    }
    std::string token;
    // These characters are all printable, so it is the length alone that gets this token refused.
    EXPECT_FALSE(GmailSignIn::extractToken("Auth=" + std::string(4096, 'x') + "\n", token));
}

TEST(GmailSignInTest, FormEncodesAccountAndPassword) {
    // Unescaped, the "&" in the password would end the Passwd field early; spaces go out as "+",
    // so a real plus must become %2B.
    EXPECT_EQ(
        Kelvoda_Plugin_Core::GoogleClientLogin::requestBody("a+b@example.com", "p&ss w=rd%", GmailSignIn::kServiceName),
        "accountType=HOSTED_OR_GOOGLE&Email=a%2Bb%40example.com&Passwd=p%26ss+w%3Drd%25"
        "&service=cp&source=Veltrano-KTRV-1.0");
}
