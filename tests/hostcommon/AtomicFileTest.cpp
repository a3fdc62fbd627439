#include "common/DriveFileSystem.h"
#include "CommonSeams.h"
#include "FolderSteps.h"
#include "hostcommon/AtomicFile.h"
#include "XMLParserTestFixture.h"

#include <cstdint>
#include <string>

namespace {

class AtomicFileTest : public XMLParserTestFixture {};

TEST_F(AtomicFileTest, WriteReplacesTheFileAndLeavesNoTemporaryFile) {
    auto file = m_home / "a.xml";
    ASSERT_TRUE(AtomicFile::write(file, "one"));
    ASSERT_TRUE(AtomicFile::write(file, std::string("two\0three", 9)));
    EXPECT_EQ(readTextFile(file), std::string("two\0three", 9));
    EXPECT_EQ(entriesOf(m_home.path()), std::vector<std::string>{"a.xml"});
}

TEST_F(AtomicFileTest, FailuresKeepWhatWasThereAndSayWhy) {
    auto file = m_home / "d/a.xml";
    writeTextFile(file, "kept");
    DeviceWriteError error;
    EXPECT_FALSE(AtomicFile::write(m_home / "missing/a.xml", "x", &error));
    EXPECT_EQ(error.localizedFailureReason, "Could not create " + (m_home / "missing/a.xml").string());
    EXPECT_EQ(error.userInfo->at("NSFilePath"), (m_home / "missing/a.xml").string());
    EXPECT_FALSE(AtomicFile::copy(m_home / "nothing", file, &error));
    EXPECT_EQ(readTextFile(file), "kept");
    {
        ReadOnlyFolder readOnly(m_home / "d");
        SKIP_UNLESS_READ_ONLY(readOnly);
        EXPECT_FALSE(AtomicFile::write(file, "new", &error));
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    EXPECT_EQ(readTextFile(file), "kept");
    EXPECT_EQ(entriesOf(m_home / "d"), std::vector<std::string>{"a.xml"});
}

TEST_F(AtomicFileTest, CopyIsByteForByte) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
    writeTextFile(m_home / "src.db", bytes);
    writeTextFile(m_home / "dst.db", "old");
    ASSERT_TRUE(AtomicFile::copy(m_home / "src.db", m_home / "dst.db"));
    EXPECT_EQ(readTextFile(m_home / "dst.db"), bytes);
}

TEST_F(AtomicFileTest, ReplaceFolderSwapsInACompleteCopy) {
    writeTextFile(m_home / "src/a.js", "new a");
    writeTextFile(m_home / "src/sub/b.css", "new b");
    writeTextFile(m_home / "dst/a.js", "old a");
    writeTextFile(m_home / "dst/stale.js", "stale");
    ASSERT_TRUE(AtomicFile::replaceFolder(m_home / "src", m_home / "dst"));
    EXPECT_EQ(readTextFile(m_home / "dst/a.js"), "new a");
    EXPECT_EQ(readTextFile(m_home / "dst/sub/b.css"), "new b");
    EXPECT_FALSE(std::filesystem::exists(m_home / "dst/stale.js"));
    EXPECT_EQ(entriesOf(m_home.path()), (std::vector<std::string>{"dst", "src"}));

    // Without a source the old folder stays as it is.
    EXPECT_FALSE(AtomicFile::replaceFolder(m_home / "none", m_home / "dst"));
    EXPECT_EQ(readTextFile(m_home / "dst/a.js"), "new a");
    EXPECT_EQ(entriesOf(m_home.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(AtomicFileTest, ReadStopsAtTheCap) {
    writeTextFile(m_home / "f", std::string(100, 'x'));
    EXPECT_EQ(AtomicFile::read(m_home / "f", 100), std::string(100, 'x'));
    EXPECT_FALSE(AtomicFile::read(m_home / "f", 99).has_value());
    EXPECT_FALSE(AtomicFile::read(m_home / "missing", 99).has_value());
    EXPECT_FALSE(AtomicFile::read(m_home.path(), 99).has_value());
}

// FAT and exFAT (type injected: this machine mounts neither) cut a rename
// apart: a name over an existing file drops the old entry before the new one
// is linked, and the new name is linked before the old one goes. The steps
// of a real write are recorded, every state a crash could leave between them
// is rebuilt in a real folder, and a reader must find the old or the new
// complete file there; the next write must then leave only the new file.
TEST_F(AtomicFileTest, EveryCrashPointOfAReplaceLeavesTheOldOrTheNewFile) {
    const std::string oldText = "<settings>old</settings>";
    const std::string newText = "<settings>new and longer</settings>";
    struct Case {
        const char* what;
        std::uint64_t fileSystem;
        bool renameIsAtomic;
        bool keepsAside;
    };
    const std::vector<Case> cases = {
        {"FAT", DriveFileSystem::kMsdosSuperMagic, false, true},
        {"exFAT", DriveFileSystem::kExfatSuperMagic, false, true},
        {"ext4 keeps the plain rename", 0xEF53, true, false},
    };
    const auto file = m_home / "s" / "a.xml";
    const std::string kept = AtomicFile::keptPathFor(file).filename().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDriveTypeQuery fileSystem(
            [&c](const std::string&) { return std::optional<std::uint64_t>(c.fileSystem); });
        std::filesystem::remove_all(m_home / "s");
        writeTextFile(file, oldText);
        const auto steps = folder_steps::stepsOf(m_home / "s", [&] { ASSERT_TRUE(AtomicFile::write(file, newText)); });
        EXPECT_EQ(readTextFile(file), newText);
        EXPECT_EQ(entriesOf(m_home / "s"), std::vector<std::string>{"a.xml"});
        EXPECT_EQ(folder_steps::movedTo(steps, kept), c.keepsAside);

        // Every state a crash can leave, in order.
        const auto states = folder_steps::crashStates({{"a.xml", oldText}}, steps, newText, c.renameIsAtomic);
        for (std::size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE("crash point " + std::to_string(i));
            std::filesystem::remove_all(m_home / "s");
            std::filesystem::create_directories(m_home / "s");
            for (const auto& [name, text] : states[i]) writeTextFile(m_home / "s" / name, text);
            const auto found = AtomicFile::read(file, 1024);
            EXPECT_TRUE(found == oldText || found == newText) << found.value_or("(no file)");
            EXPECT_TRUE(AtomicFile::exists(file));
            ASSERT_TRUE(AtomicFile::write(file, "<settings>next</settings>"));
            EXPECT_EQ(readTextFile(file), "<settings>next</settings>");
            EXPECT_FALSE(std::filesystem::exists(m_home / "s" / kept));
        }
    }
}

bool isUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// A settings file's name may be as long as the drive takes (255 bytes): its
// temporary and its kept copy are cut to fit, never inside a character, and
// a replace still keeps the old file aside and settles what a crash left.
TEST_F(AtomicFileTest, ALongNameStillGetsATemporaryAndAKeptCopyThatFit) {
    const std::string accent = "\xC3\xA9";  // two bytes
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += accent;
    const std::vector<std::pair<const char*, std::string>> names = {
        {"ASCII", std::string(251, 'n') + ".xml"},
        {"two-byte characters", "n" + accents + ".xml"},
    };
    ScopedDriveTypeQuery fileSystem(
        [](const std::string&) { return std::optional<std::uint64_t>(DriveFileSystem::kMsdosSuperMagic); });
    for (const auto& [what, name] : names) {
        SCOPED_TRACE(what);
        ASSERT_EQ(name.size(), 255u);
        std::filesystem::remove_all(m_home / "s");
        const auto file = m_home / "s" / name;
        const std::string kept = AtomicFile::keptPathFor(file).filename().string();
        EXPECT_LE(kept.size(), 255u);
        EXPECT_LE(AtomicFile::temporaryPathFor(file).filename().string().size(), 255u);
        EXPECT_TRUE(isUtf8(kept)) << "cut inside a character";

        writeTextFile(file, "old");
        const auto steps = folder_steps::stepsOf(m_home / "s", [&] { EXPECT_TRUE(AtomicFile::write(file, "new")); });
        EXPECT_TRUE(folder_steps::movedTo(steps, kept));
        EXPECT_EQ(readTextFile(file), "new");
        EXPECT_EQ(entriesOf(m_home / "s"), std::vector<std::string>{name});

        // A crash after the old file moved aside: the read puts it back.
        std::filesystem::rename(file, m_home / "s" / kept);
        EXPECT_EQ(AtomicFile::read(file, 1024), "new");
        EXPECT_EQ(entriesOf(m_home / "s"), std::vector<std::string>{name});
    }
}

}  // namespace
