// The start-of-run sweep of set-aside copies, on a real temp drive through
// the real device file service, unprotected and protected: the states a run
// cut short (or an item never fetched again) leaves, and what the next run's
// start makes of them.
#include "PluginChannelServerTestDrive.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/SetAsideCopies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::ChannelPaths;
using Kelvoda_Plugin_Core::PluginChannelServer;
using Kelvoda_Plugin_Core::SetAsideCopies;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

using Text = std::optional<std::string>;

struct Leftover {
    const char* what;
    std::string name;    // the stored file's name below the service folder
    std::string suffix;  // what the service appends to a copy
    Text underName;      // a (whole) file under the name before the sweep
    Text copy;           // the copy set aside before the sweep
    Text after;          // what stands under the name after it
};

const std::vector<Leftover> kLeftovers = {
    {"copy beside the new file: the copy goes", "Album/a.jpg", "_old", "new", "old", "new"},
    {"copy alone: back under its name", "Album/b.jpg", "_old", std::nullopt, "old", "old"},
    {"copy alone in the service folder itself", "c.vcf", "_old", std::nullopt, "old", "old"},
    {"copy beside the new file in a nested folder", "Album/Thumbs/d.png", "_old", "new", "old", "new"},
    {"the service's own suffix", "e.jpg", "_Old", std::nullopt, "old", "old"},
    {"a document's suffix", "Notes.doc", "_OLD", "new", "old", "new"},
    {"no copy: nothing changes", "f.jpg", "_old", "stored", std::nullopt, "stored"},
};

class SetAsideSweepTest : public ::testing::TestWithParam<bool> {
protected:
    bool locked() const { return GetParam(); }
    std::unique_ptr<PluginChannelServer> run() const {
        return std::make_unique<PluginChannelServer>(drive.root, kCEK, locked(), drive.mount, "en-US");
    }
    // Where a relative path lands on this drive.
    std::string onDrive(const std::string& relative) const {
        if (!locked()) return drive.at(relative);
        const std::string extension = ChannelPaths::pathExtension(relative);
        const std::string stem = encoded(ChannelPaths::deletingPathExtension(relative));
        return drive.at(extension.empty() ? stem : stem + "." + extension);
    }
    Text at(const std::string& relative) const {
        const std::string path = onDrive(relative);
        if (!fs::exists(path)) return std::nullopt;
        if (!locked()) return readRaw(path);
        return decryptContent(path).value_or("<does not decrypt>");
    }
    // A whole file written and closed through the channel, as a plug-in does.
    static void write(PluginChannelServer& server, const std::string& relative, const std::string& text) {
        static long handle = 5000;
        std::string error;
        ASSERT_EQ(server.createFile(relative, ++handle, error), 1) << relative << ": " << error;
        ASSERT_EQ(server.writeFile(handle, PluginChannelServer::Buffer(text.begin(), text.end()), false, error), 1);
        ASSERT_EQ(server.closeFile(handle, "", error), 1) << error;
    }
    // The state a cut run leaves: the stored file set aside by the channel's
    // rename, and perhaps the new file whole under the name.
    void lay(PluginChannelServer& server, const Leftover& state) const {
        const std::string aside = SetAsideCopies::asideName(state.name, state.suffix);
        std::string error;
        if (const auto slash = state.name.rfind('/'); slash != std::string::npos) {
            ASSERT_EQ(server.createDirectory(state.name.substr(0, slash), error), 1) << error;
        }
        if (state.copy) {
            write(server, state.name, *state.copy);
            ASSERT_EQ(server.renameFile(state.name, aside, error), 1) << error;
        }
        if (state.underName) write(server, state.name, *state.underName);
        ASSERT_EQ(at(aside), state.copy) << state.what;
    }

    TestDrive drive;
};

INSTANTIATE_TEST_SUITE_P(Drives, SetAsideSweepTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Protected" : "Unprotected"; });

TEST_P(SetAsideSweepTest, EveryLeftoverCopyIsSettledAndNothingElseMoves) {
    for (const Leftover& state : kLeftovers) {
        SCOPED_TRACE(state.what);
        {
            auto earlier = run();
            lay(*earlier, state);
        }
        const int expected = state.copy ? 1 : 0;
        EXPECT_EQ(run()->settleSetAsideCopies(state.suffix), expected);
        EXPECT_EQ(at(state.name), state.after);
        EXPECT_EQ(at(SetAsideCopies::asideName(state.name, state.suffix)), std::nullopt);
        // A second start finds nothing left to settle.
        EXPECT_EQ(run()->settleSetAsideCopies(state.suffix), 0);
        EXPECT_EQ(at(state.name), state.after);
    }
}

// Names that only end like a copy are the items' own: one without an
// extension, and a copy of another service's suffix.
TEST_P(SetAsideSweepTest, NamesThatOnlyLookLikeCopiesStay) {
    {
        auto earlier = run();
        write(*earlier, "Notes_old", "mine");
        write(*earlier, "photo.jpg_OLD", "theirs");
    }
    EXPECT_EQ(run()->settleSetAsideCopies("_old"), 0);
    EXPECT_EQ(at("Notes_old"), Text("mine"));
    EXPECT_EQ(at("Notes"), std::nullopt);
    EXPECT_EQ(at("photo.jpg_OLD"), Text("theirs"));
    EXPECT_EQ(at("photo.jpg"), std::nullopt);
}

TEST(SetAsideCopiesOriginal, ACopysOriginalHasAnExtensionAndTheSuffixEndsIt) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.jpg_old", "a.jpg"},
        {"Album/a.jpg_old", "Album/a.jpg"},
        {"Album.2011/Notes._old", "Album.2011/Notes."},
        {"Album.2011/notes_old", std::nullopt},
        {".profile_old", std::nullopt},
        {"a.jpg_Old", std::nullopt},
        {"a.jpg", std::nullopt},
        {"_old", std::nullopt},
    };
    for (const auto& [path, original] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SetAsideCopies::originalOf(path, "_old"), original);
    }
}

}  // namespace
