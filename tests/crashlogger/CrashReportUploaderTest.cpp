// Which addresses a report may be uploaded to, and the requests made for
// them (the sending itself is covered by the upload integration test).
#include "crashlogger/CrashReportUploader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// An address that can't be used gives an empty optional, so the caller learns of it before a
// connection is tried. The query stays part of the target.
TEST(CrashReportUploaderTest, OnlyHttpOrHttpsAddressesWithAHostGetAnUpload) {
    struct Case {
        const char* url;
        bool usable;
        const char* scheme;
        std::uint16_t port;
        const char* target;
    };
    // The first address names no port and gets 443, the default for https. The later ones fail for
    // their scheme, an empty host, or having no scheme at all.
    const std::vector<Case> cases = {
        {"https://reports.example/zephyr/fupload?udid=CrashLogs&fname=a", true, "https", 443,
         "/zephyr/fupload?udid=CrashLogs&fname=a"},
        {"http://127.0.0.1:8080/up", true, "http", 8080, "/up"},
        {"ftp://reports.example/up", false, "", 0, ""},
        {"file:///tmp/up", false, "", 0, ""},
        {"https:///no-host", false, "", 0, ""},
        {"reports.example/up", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = CrashReportUploader::reportUpload(c.url, "body");
        ASSERT_EQ(request.has_value(), c.usable);
        // An expected refusal ends here, as there is no request to look into.
        if (!request) continue;
        EXPECT_EQ(request->scheme, c.scheme);
        EXPECT_EQ(request->port, c.port);
        EXPECT_EQ(request->target, c.target);
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->body, "body");
    }
}

}  // namespace
