/*
 * Checks that a program can be registered to start at login through .desktop files in the
 * autostart folder, found again by its path, and removed. The tests work on real files in the
 * folder that AppPaths::autostartDir() names; the fixture empties it before each test and deletes
 * it afterwards, so expected positions depend on what the test itself wrote. A program's index is
 * its rank, by file name, among the entries that count, and -1 means it has none. The later cases
 * cover the quoting of the Exec line that the lookup relies on.
 */
#include "platform/LoginItems.h"

#include "platform/AppPaths.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
class LoginItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This deletes the whole folder, so XDG_CONFIG_HOME has to point at a scratch place before
        // the tests run; with a user's own setting their login entries would be erased.
        fs::remove_all(AppPaths::autostartDir());
        fs::create_directories(AppPaths::autostartDir());
    }
    void TearDown() override { fs::remove_all(AppPaths::autostartDir()); }

    // Sorted because directory_iterator promises no order. Files of any extension are listed, so
    // leftovers that are not .desktop files show up too.
    static std::vector<std::string> autostartFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(AppPaths::autostartDir())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LoginItemsTest, AutostartFolderFollowsXdgConfigHome) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Must stop the test here: building an fs::path from a null pointer is undefined.
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(AppPaths::autostartDir(), fs::path(config) / "autostart");
}

TEST_F(LoginItemsTest, AddFindRemove) {
    const fs::path exe = "/opt/Stratoharbor/bin/stratoharbor";
    EXPECT_EQ(LoginItems::indexOfItem(exe), -1);

    ASSERT_TRUE(LoginItems::addItem(exe, true));
    EXPECT_EQ(LoginItems::indexOfItem(exe), 0);
    auto file = LoginItems::itemFile(exe);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->parent_path(), AppPaths::autostartDir());
    EXPECT_EQ(file->extension(), ".desktop");
    std::string text = readTextFile(*file);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // The path is quoted although it holds no blank, and the flag stays outside the quotes. The
    // second argument of addItem decides about --hidden: the call with false below rewrites the
    // file without it.
    EXPECT_NE(text.find("Exec=\"/opt/Stratoharbor/bin/stratoharbor\" --hidden\n"), std::string::npos);

    // Adding again rewrites the same entry.
    ASSERT_TRUE(LoginItems::addItem(exe, false));
    EXPECT_EQ(autostartFiles().size(), 1u);
    EXPECT_EQ(readTextFile(*file).find("--hidden"), std::string::npos);

    EXPECT_TRUE(LoginItems::removeItem(exe));
    EXPECT_EQ(LoginItems::indexOfItem(exe), -1);
    EXPECT_TRUE(autostartFiles().empty());
    // Removing a program that has no entry reports false, so a caller can tell that nothing was
    // there.
    EXPECT_FALSE(LoginItems::removeItem(exe));
}

TEST_F(LoginItemsTest, AwkwardPathsSurviveTheDesktopFileQuoting) {
    // Each path holds a character that means something in an Exec line: a blank, a quote, a dollar
    // sign and backticks, a backslash, a percent sign, a tab. What addItem writes must read back
    // as exactly the same path.
    const std::vector<std::string> paths = {
        "/home/me/My Apps/Strato Harbor/bin/stratoharbor",
        "/home/me/a\"quote/bin/stratoharbor",
        "/home/me/$HOME`x`/bin/stratoharbor",
        "/home/me/back\\slash/bin/stratoharbor",
        "/home/me/100%/bin/stratoharbor",
        "/home/me/tab\there/bin/stratoharbor",
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(LoginItems::addItem(p, true));
        EXPECT_EQ(LoginItems::indexOfItem(p), 0);
        // A neighbouring path is not mistaken for it.
        EXPECT_EQ(LoginItems::indexOfItem(p + "2"), -1);
        // Leaves the folder empty for the next round, which again expects index 0.
        EXPECT_TRUE(LoginItems::removeItem(p));
    }
}

TEST_F(LoginItemsTest, OtherEntriesAreLeftAloneAndOrderTheIndex) {
    writeTextFile(AppPaths::autostartDir() / "aaa-editor.desktop",
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/editor --minimized %U\n");
    writeTextFile(AppPaths::autostartDir() / "disabled.desktop",
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/disabled\nHidden=true\n");
    // Names the very program looked up below, but it is not a .desktop file, so the lookup must
    // still give -1 before addItem.
    writeTextFile(AppPaths::autostartDir() / "notes.txt", "Exec=/opt/x/bin/stratoharbor\n");
    // Another installation's entry under the name we would use.
    writeTextFile(AppPaths::autostartDir() / "stratoharbor.desktop",
                  "[Desktop Entry]\nType=Application\nExec=\"/other/bin/stratoharbor\" --hidden\n");

    const fs::path exe = "/opt/x/bin/stratoharbor";
    // Only the program word of Exec is compared; the arguments "--minimized %U" do not prevent the
    // match.
    EXPECT_EQ(LoginItems::indexOfItem("/usr/bin/editor"), 0);
    EXPECT_EQ(LoginItems::indexOfItem("/usr/bin/disabled"), -1);
    EXPECT_EQ(LoginItems::indexOfItem(exe), -1);

    ASSERT_TRUE(LoginItems::addItem(exe, true));
    // Ordered by file name: "stratoharbor-2.desktop" sorts before "stratoharbor.desktop".
    EXPECT_EQ(LoginItems::indexOfItem(exe), 1);
    // The ranks are aaa-editor 0, stratoharbor-2 1, stratoharbor 2. The entry with Hidden=true
    // sits between them by name but takes no number.
    EXPECT_EQ(LoginItems::indexOfItem("/other/bin/stratoharbor"), 2);
    EXPECT_EQ(LoginItems::itemFile(exe)->filename(), "stratoharbor-2.desktop");

    ASSERT_TRUE(LoginItems::removeItem(exe));
    EXPECT_EQ(autostartFiles(), (std::vector<std::string>{"aaa-editor.desktop", "disabled.desktop", "notes.txt",
                                                          "stratoharbor.desktop"}));
    // With the entry before it gone, this one moves from 2 to 1. An index holds only until the
    // next add or remove, so look it up again instead of keeping it.
    EXPECT_EQ(LoginItems::indexOfItem("/other/bin/stratoharbor"), 1);
}

TEST_F(LoginItemsTest, SwitchedOffEntryDoesNotCount) {
    // The path matches, but the entry is turned off by its last key, so neither the lookup nor the
    // removal accepts it.
    writeTextFile(AppPaths::autostartDir() / "stratoharbor.desktop",
                  "[Desktop Entry]\nExec=/opt/x/bin/stratoharbor --hidden\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(LoginItems::indexOfItem("/opt/x/bin/stratoharbor"), -1);
    EXPECT_FALSE(LoginItems::removeItem("/opt/x/bin/stratoharbor"));
}

TEST_F(LoginItemsTest, ExecWordsFollowTheDesktopEntryRules) {
    struct Case {
        std::string exec;
        // No value means the line cannot be split at all, as with an unclosed quote; that differs
        // from an empty list of words.
        std::optional<std::vector<std::string>> words;
    };
    // Inside quotes a backslash protects the next character, so the text "/a\"b\$c\`d\\e" gives
    // /a"b$c`d\e. A field code such as %U is dropped without leaving an empty word, %% stands for
    // one percent sign, and runs of blanks count as one separator.
    const std::vector<Case> cases = {
        {"/usr/bin/app", std::vector<std::string>{"/usr/bin/app"}},
        {"/usr/bin/app --hidden", std::vector<std::string>{"/usr/bin/app", "--hidden"}},
        {"\"/my apps/app\" --hidden", std::vector<std::string>{"/my apps/app", "--hidden"}},
        {"\"/a\\\"b\\$c\\`d\\\\e\"", std::vector<std::string>{"/a\"b$c`d\\e"}},
        {"app %U --x", std::vector<std::string>{"app", "--x"}},
        {"\"/100%%\" x", std::vector<std::string>{"/100%", "x"}},
        {"  app   two  ", std::vector<std::string>{"app", "two"}},
        {"\"/unterminated", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(LoginItems::splitExec(c.exec), c.words);
    }
    // The opposite direction: for /a b/$x% the dollar sign gains a backslash and the percent sign
    // is doubled, which splitExec undoes.
    EXPECT_EQ(LoginItems::execCommand("/a b/$x%", true), "\"/a b/\\$x%%\" --hidden");
}

TEST_F(LoginItemsTest, ApplicationExecutableIsInTheApplicationFolder) {
    EXPECT_EQ(LoginItems::applicationExecutable(), AppPaths::applicationDir() / "bin" / "stratoharbor");
}
}  // namespace
