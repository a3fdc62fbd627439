/*
 * Checks the result object that carries a status, three texts and a payload of any type. The cases
 * cover its defaults, how the texts are joined, what a copy shares with its original and how long
 * the payload lives.
 */
#include "common/KTResult.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST(KTResult, NewResultIsFailureWithoutTextsOrPayload) {
    KTResult result;
    EXPECT_EQ(result.statusCode(), 0);
    EXPECT_TRUE(result.errorMessage().empty());
    EXPECT_TRUE(result.stackTrace().empty());
    EXPECT_TRUE(result.context().empty());
    EXPECT_FALSE(result.extra().has_value());
}

TEST(KTResult, ToStringJoinsMessageStackAndContextByLineFeeds) {
    struct Case {
        const char* name;
        std::string message, stack, context;
        std::string expected;
    };
    // Both line feeds are written even when texts are empty, so a result with nothing set gives
    // "\n\n". A stack with its own line feed adds a line: message, two frames and context make
    // four.
    const std::vector<Case> cases = {
        {"drive gone, two-frame stack: four lines", "153_Unable to create file.", "frame one\nframe two",
         "Device Locked: 1", "153_Unable to create file.\nframe one\nframe two\nDevice Locked: 1"},
        {"message only", "154_Drive full", "", "", "154_Drive full\n\n"},
        {"context only", "", "", "Device Locked: 0", "\n\nDevice Locked: 0"},
        {"nothing set", "", "", "", "\n\n"},
        {"plain message with underscores", "No_such_file", "at main", "", "No_such_file\nat main\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KTResult result;
        // The status is set but must not show up in the joined text.
        result.setStatusCode(-1);
        result.setErrorMessage(c.message);
        result.setStackTrace(c.stack);
        result.setContext(c.context);
        EXPECT_EQ(result.toString(), c.expected);
    }
}

// A caller that copies a result still refers to the same open file: the
// payload object is shared, the texts are the copy's own.
TEST(KTResult, CopySharesThePayloadObjectButNotTheTexts) {
    struct OpenFile {
        std::string path;
    };
    auto handle = std::make_shared<OpenFile>(OpenFile{"/media/drive/Stratoharbor/a.jpg"});

    KTResult original;
    original.setStatusCode(1);
    original.setErrorMessage("first");
    original.setExtra(handle);

    // Copying the std::any copies the shared_ptr inside it, not the file object behind it.
    KTResult copy = original;
    copy.setErrorMessage("second");
    copy.setStatusCode(0);

    // The cast must name the exact stored type, shared_ptr included; any other type throws
    // std::bad_any_cast.
    auto fromOriginal = std::any_cast<std::shared_ptr<OpenFile>>(original.extra());
    auto fromCopy = std::any_cast<std::shared_ptr<OpenFile>>(copy.extra());
    EXPECT_EQ(fromOriginal.get(), handle.get());
    EXPECT_EQ(fromCopy.get(), handle.get());
    fromCopy->path = "/media/drive/Stratoharbor/b.jpg";
    EXPECT_EQ(handle->path, "/media/drive/Stratoharbor/b.jpg");

    EXPECT_EQ(original.errorMessage(), "first");
    EXPECT_EQ(original.statusCode(), 1);
}

TEST(KTResult, PayloadKeepsItsObjectAliveAndCanBeCleared) {
    auto token = std::make_shared<std::string>("oauth-token-0123456789");
    std::weak_ptr<std::string> watch = token;

    KTResult result;
    result.setExtra(token);
    // From here on the payload is the only owner, so the weak pointer tells whether the result
    // keeps the string alive.
    token.reset();
    EXPECT_FALSE(watch.expired());

    // Storing an empty std::any destroys the old content and with it the last owner.
    result.setExtra(std::any{});
    EXPECT_FALSE(result.extra().has_value());
    EXPECT_TRUE(watch.expired());
}
