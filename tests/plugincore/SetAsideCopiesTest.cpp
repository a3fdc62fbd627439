// The shared decision on the copies an item's update sets aside, on a real
// folder: every state a run cut short can leave (a copy aside with or without
// a whole new file under the stored name) and what the next run makes of it.
#include "plugincore/SetAsideCopies.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>

using Kelvoda_Plugin_Core::SetAsideCopies;
namespace fs = std::filesystem;

namespace {

// Never over an existing file, as the channel renames.
bool renameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

struct Folder {
    TempDir dir;
    std::string original = (dir / "doc.txt").string();
    std::string aside = SetAsideCopies::asideName(original);

    // What stands under a name; nothing when no file is there.
    static std::optional<std::string> at(const std::string& path) {
        if (!fs::exists(path)) return std::nullopt;
        return readTextFile(path);
    }
    void lay(const std::optional<std::string>& underName, const std::optional<std::string>& asideCopy) const {
        if (underName) writeTextFile(original, *underName);
        if (asideCopy) writeTextFile(aside, *asideCopy);
    }
};

using Text = std::optional<std::string>;

struct State {
    const char* what;
    Text underName;  // a file under the stored name (always whole)
    Text asideCopy;  // a copy a cut run left aside
};

// The states a kill can leave, and the plain ones around them.
const std::vector<State> kStates = {
    {"stored file alone", "stored", std::nullopt},
    {"copy aside alone (cut while the new file was written)", std::nullopt, "old"},
    {"copy aside and a whole new file (cut before the copy went)", "new", "old"},
    {"nothing stored", std::nullopt, std::nullopt},
};

TEST(SetAsideCopies, TheNextUpdateTakesUpWhatACutRunLeft) {
    struct Expected {
        Text setAside;      // the copy aside once the update set it aside
        Text afterPutBack;  // under the name once a failed update put it back
    };
    const std::vector<Expected> expected = {
        {"stored", "stored"},
        {"old", "old"},
        // The file under the name is the newer one: it is the version kept,
        // and the stale copy is not put back over it.
        {"new", "new"},
        {std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < kStates.size(); ++i) {
        const State& s = kStates[i];
        SCOPED_TRACE(s.what);
        for (const bool fails : {true, false}) {
            SCOPED_TRACE(fails ? "the new version fails" : "the new version stands");
            Folder f;
            f.lay(s.underName, s.asideCopy);
            SetAsideCopies copies(renameNoReplace, removeFile);
            copies.setAside(f.original);
            EXPECT_EQ(Folder::at(f.aside), expected[i].setAside);
            EXPECT_EQ(Folder::at(f.original), std::nullopt);
            EXPECT_EQ(copies.empty(), !expected[i].setAside.has_value());
            if (fails) {
                writeTextFile(f.original, "partial new");
                copies.putBack({f.original});
                EXPECT_EQ(Folder::at(f.original), expected[i].afterPutBack);
            } else {
                writeTextFile(f.original, "newest");
                copies.removeCopies();
                EXPECT_EQ(Folder::at(f.original), Text("newest"));
            }
            EXPECT_EQ(Folder::at(f.aside), std::nullopt) << "a copy stays aside";
        }
    }
}

TEST(SetAsideCopies, SettleRestoresALoneCopyAndDropsASupersededOne) {
    const std::vector<Text> underNameAfter = {"stored", "old", "new", std::nullopt};
    for (std::size_t i = 0; i < kStates.size(); ++i) {
        const State& s = kStates[i];
        SCOPED_TRACE(s.what);
        Folder f;
        f.lay(s.underName, s.asideCopy);
        SetAsideCopies::settle(f.original, renameNoReplace, removeFile);
        EXPECT_EQ(Folder::at(f.original), underNameAfter[i]);
        EXPECT_EQ(Folder::at(f.aside), std::nullopt);
    }
}

}  // namespace
