#include "AtomicFile.h"
#include "XMLParserTestFixture.h"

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

}  // namespace
