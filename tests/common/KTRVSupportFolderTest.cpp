/*
 * Checks where the support and plug-in folders lie, when they are created and what reaches the
 * console if that fails. Each test points XDG_CONFIG_HOME into its own temp folder before it asks
 * for an instance, then compares the paths, the disk and the captured console lines. The shared
 * instance and the environment belong to the whole process, so the fixture resets the one and
 * restores the other.
 */
#include "common/KTRVSupportFolder.h"

#include "platform/Console.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Points XDG_CONFIG_HOME at a folder of the test's own, captures the console
// and drops the process-wide instance on both ends.
class KTRVSupportFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because a later setenv may invalidate the pointer from getenv. No
        // value means the variable was unset, which is not the same as empty.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_oldConfigHome = old;
        // The sink writes to m_console through this, so the seam is declared after m_console and
        // is destroyed before it.
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
        KTRVSupportFolder::resetSharedController();
    }
    void TearDown() override {
        if (m_oldConfigHome)
            setenv("XDG_CONFIG_HOME", m_oldConfigHome->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        m_consoleSinkSeam.reset();
        // Dropped at the end too, so that no later test meets an instance that still names this
        // test's temp folder.
        KTRVSupportFolder::resetSharedController();
    }
    // setenv must not run while other threads read the environment; the concurrent test calls it
    // only before its threads start and after they are joined.
    void useConfigHome(const fs::path& dir) { setenv("XDG_CONFIG_HOME", dir.c_str(), 1); }

    TempDir m_temp;
    std::vector<std::string> m_console;
    std::optional<std::string> m_oldConfigHome;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};
}  // namespace

TEST_F(KTRVSupportFolderTest, FoldersLieInTheUsersConfigFolder) {
    const fs::path home = m_temp / "nested/config";
    useConfigHome(home);
    auto folders = KTRVSupportFolder::sharedController();
    EXPECT_EQ(fs::path(folders->supportFolder()), home / "Stratoharbor");
    EXPECT_EQ(fs::path(folders->pluginFolder()), home / "Stratoharbor" / "PlugIns");
}

TEST_F(KTRVSupportFolderTest, CreatesMissingParentsOnlyWhenAsked) {
    const fs::path home = m_temp / "deep/er/config";
    useConfigHome(home);
    auto folders = KTRVSupportFolder::sharedController();

    // Asking must not create anything, not even the parents, hence the check on the topmost
    // missing folder.
    EXPECT_FALSE(folders->isSupportFolderCreated());
    EXPECT_FALSE(folders->isPluginFolderCreated());
    EXPECT_FALSE(fs::exists(m_temp / "deep"));

    // One call is enough for both: the support folder is the parent of PlugIns and comes into
    // being with it.
    folders->createPluginFolder();
    EXPECT_TRUE(fs::is_directory(home / "Stratoharbor" / "PlugIns"));
    EXPECT_TRUE(folders->isPluginFolderCreated());
    EXPECT_TRUE(folders->isSupportFolderCreated());

    // A second call over existing folders changes nothing and says nothing.
    writeTextFile(home / "Stratoharbor" / "PlugIns" / "keep.txt", "kept");
    folders->createSupportFolder();
    folders->createPluginFolder();
    EXPECT_EQ(readTextFile(home / "Stratoharbor" / "PlugIns" / "keep.txt"), "kept");
    EXPECT_TRUE(m_console.empty());
}

TEST_F(KTRVSupportFolderTest, SomethingElseAtThePathIsLeftAlone) {
    const fs::path home = m_temp / "config";
    writeTextFile(home / "Stratoharbor", "a file, not a folder");
    useConfigHome(home);
    auto folders = KTRVSupportFolder::sharedController();

    folders->createSupportFolder();
    // "Created" here means that something exists at the path, not that it is a folder: a regular
    // file gives true as well.
    EXPECT_TRUE(folders->isSupportFolderCreated());
    EXPECT_EQ(readTextFile(home / "Stratoharbor"), "a file, not a folder");
    EXPECT_TRUE(m_console.empty());
}

TEST_F(KTRVSupportFolderTest, FailureToCreateIsWrittenToTheConsole) {
    struct Case {
        const char* name;
        bool plugin;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"support folder", false, "Error creating app-support folder"},
        {"plug-in folder", true, "Error creating app-support-plugin folder"},
    };
    // A regular file in the way of the parents makes creation impossible.
    writeTextFile(m_temp / "blocker", "x");
    useConfigHome(m_temp / "blocker" / "config");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines of the case before would break the comparison with exactly one expected line.
        m_console.clear();
        KTRVSupportFolder::resetSharedController();
        auto folders = KTRVSupportFolder::sharedController();
        if (c.plugin)
            folders->createPluginFolder();
        else
            folders->createSupportFolder();
        // The whole list is compared, so a failing plug-in folder must report its own line only,
        // without a second one for the support folder above it.
        EXPECT_EQ(m_console, std::vector<std::string>{c.line});
        EXPECT_FALSE(c.plugin ? folders->isPluginFolderCreated() : folders->isSupportFolderCreated());
    }
}

TEST_F(KTRVSupportFolderTest, SetFoldersAreTheOnesCreated) {
    useConfigHome(m_temp / "unused");
    // An instance of its own, not the shared one, so the changed folders do not reach other users
    // of the class.
    KTRVSupportFolder folders;
    folders.setSupportFolder((m_temp / "support").string());
    // Deliberately outside the support folder: the plug-in folder is taken as set, not derived
    // from the other.
    folders.setPluginFolder((m_temp / "elsewhere" / "plugins").string());
    folders.createSupportFolder();
    folders.createPluginFolder();
    EXPECT_TRUE(fs::is_directory(m_temp / "support"));
    EXPECT_TRUE(fs::is_directory(m_temp / "elsewhere" / "plugins"));
    EXPECT_FALSE(fs::exists(m_temp / "unused"));
}

TEST_F(KTRVSupportFolderTest, OneInstanceForTheProcessEvenWhenFirstAskedConcurrently) {
    useConfigHome(m_temp / "config");
    // Sized up front, so that each thread writes its own slot without a lock and no slot moves.
    std::vector<std::shared_ptr<KTRVSupportFolder>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = KTRVSupportFolder::sharedController(); });
    for (auto& t : threads) t.join();

    std::set<KTRVSupportFolder*> distinct;
    for (const auto& p : seen) distinct.insert(p.get());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(KTRVSupportFolder::sharedController().get(), *distinct.begin());

    // After a reset the next instance follows the current user folders.
    useConfigHome(m_temp / "other");
    KTRVSupportFolder::resetSharedController();
    auto fresh = KTRVSupportFolder::sharedController();
    // The pointers in seen still hold the old instance. Its address cannot be used again, so a
    // different address proves a new object.
    EXPECT_NE(fresh.get(), *distinct.begin());
    EXPECT_EQ(fs::path(fresh->supportFolder()), m_temp / "other" / "Stratoharbor");
}
