/*
 * Checks the error log writer against real files in the fixture's temporary folder. A logger built
 * with arguments points at the error log and creates it, while a default one has neither file nor
 * archive count and drops what it is given. Text reaches the disk only if a file name is set, the
 * archive count isn't zero and the file still exists. Whole entries end in a date line and a
 * separator, which the tests use to rebuild the expected text and to split a log into entries
 * again.
 */
#include "exception/KTRVLogger.h"
#include "ExceptionTestFixture.h"
#include "PlatformSeams.h"

#include <filesystem>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {
class KTRVLoggerTest : public ExceptionTestFixture {
protected:
    // Rebuilds what logMessage should append. It holds only under the pinned clock, locale and
    // UTC, so the Tokyo test spells out its own text.
    std::string entry(const std::string& text) const {
        return text + "\n\n Date and time is " + kPinnedDateText + kSeparator;
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};
}  // namespace

TEST_F(KTRVLoggerTest, ErrorLogLoggerCreatesItsFolderAndAnEmptyFile) {
    // The folder must be missing at first, otherwise the test couldn't show that the constructor
    // made it.
    ASSERT_FALSE(fs::exists(logPath().parent_path()));
    KTRVLogger logger(std::string("ignored"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(logPath()));
    EXPECT_EQ(fs::file_size(logPath()), 0u);
    // The text passed to the constructor plays no part in choosing the file.
    EXPECT_EQ(logger.fileName(), logPath().string());
    EXPECT_EQ(KTRVLogger::errorLogPath(), logPath());
    EXPECT_FALSE(logger.rollingRequired());
    EXPECT_EQ(logger.maxArchivedFileCount(), 5);
    EXPECT_EQ(logger.sizebuffer(), 700);
    EXPECT_TRUE(consoleHas("KTRVLogger initialised"));
}

TEST_F(KTRVLoggerTest, ErrorLogLoggerLeavesAnExistingLogAsItIs) {
    writeTextFile(logPath(), "earlier entries");
    KTRVLogger logger(std::nullopt, nullptr);
    // Opening an existing log may neither cut it short nor add anything to it.
    EXPECT_EQ(logText(), "earlier entries");
}

TEST_F(KTRVLoggerTest, LogMessageAppendsTextDateLineAndSeparator) {
    writeTextFile(logPath(), "old");
    KTRVLogger logger(std::nullopt, nullptr);
    logger.logMessage("first");
    logger.logMessage("second\nline");
    // Nothing is put between the old text and the first entry, and a newline inside a message is
    // written as it stands.
    EXPECT_EQ(logText(), "old" + entry("first") + entry("second\nline"));
    // Holds the helper against a literal, so that a slip in kSeparator or the date text can't hide
    // in both sides of the comparison above.
    EXPECT_EQ(entry("x"),
              "x\n\n Date and time is Mar 05, 2021 14 07 09"
              "\n\n -----------------------*********************-------------------------- \n\n\n");
}

TEST_F(KTRVLoggerTest, DateLineFollowsTheUserLocaleAndTimeZone) {
    m_defaultTimeZoneSeam.emplace("Asia/Tokyo");  // 23:07:09 there
    KTRVLogger logger(std::nullopt, nullptr);
    logger.logMessage("t");
    // Tokyo is nine hours ahead of UTC, so 14:07:09 becomes 23:07:09 on the same day and only the
    // hour differs from kPinnedDateText.
    EXPECT_EQ(logText(), std::string("t\n\n Date and time is Mar 05, 2021 23 07 09") + kSeparator);
}

TEST_F(KTRVLoggerTest, WriteAppendsTheBytesOnly) {
    KTRVLogger logger(std::nullopt, nullptr);
    logger.write("a");
    logger.write("\xE2\x84\xA2");  // UTF-8 of the trade mark sign
    // No date line or separator is added, and the three bytes of the sign pass through unchanged.
    EXPECT_EQ(logText(), "a\xE2\x84\xA2");
}

TEST_F(KTRVLoggerTest, PlainLoggerDiscardsEverythingAndCreatesNoFile) {
    KTRVLogger logger;
    EXPECT_FALSE(logger.fileName());
    EXPECT_EQ(logger.maxArchivedFileCount(), 0);
    EXPECT_EQ(logger.sizebuffer(), 0);
    logger.logMessage("call stack");
    logger.write("more");
    // Even the folder is missing, so neither the constructor nor the dropped calls touched the
    // disk.
    EXPECT_FALSE(fs::exists(logPath().parent_path()));
    EXPECT_FALSE(consoleHas("KTRVLogger initialised"));
}

TEST_F(KTRVLoggerTest, WritesNothingWithoutFileOrWithArchiveCountZero) {
    KTRVLogger errorLog(std::nullopt, nullptr);
    // The count is looked at when writing, so a logger can be silenced after it has created its
    // file.
    errorLog.setMaxArchivedFileCount(0);
    errorLog.logMessage("dropped");

    KTRVLogger plainWithFile;
    plainWithFile.setFileName(logPath().string());  // archive count still 0
    plainWithFile.write("dropped");
    // The file exists because errorLog created it; its being empty covers both loggers above.
    EXPECT_EQ(logText(), "");

    KTRVLogger named;
    named.setFileName(logPath().string());
    // With a name set, a count of 1 is enough to make the same kind of logger write.
    named.setMaxArchivedFileCount(1);
    named.write("kept");
    EXPECT_EQ(logText(), "kept");
}

TEST_F(KTRVLoggerTest, LogThatHasGoneOrCannotBeCreatedGetsNothingAndNothingFails) {
    KTRVLogger logger(std::nullopt, nullptr);
    // Creation belongs to the constructor: a log removed afterwards isn't made again by the next
    // message.
    fs::remove(logPath());
    logger.logMessage("lost");
    EXPECT_FALSE(fs::exists(logPath()));

    // The state folder's place is taken by a file: no log can be made.
    writeTextFile(m_dir / "blocked", "x");
    // The state home now names a regular file, so no folder can be created below it. The
    // constructor and the later message both have to put up with that without throwing.
    setStateHome(m_dir / "blocked");
    KTRVLogger blocked(std::nullopt, nullptr);
    blocked.logMessage("lost too");
    EXPECT_EQ(readTextFile(m_dir / "blocked"), "x");
}

TEST_F(KTRVLoggerTest, ConcurrentEntriesStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 60;
    // Long texts make a torn write visible.
    const std::string padding(3000, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kEntries; ++i) {
                // A new logger for each entry means that a lock kept inside one instance wouldn't
                // be enough; entries have to stay whole across instances.
                KTRVLogger logger(std::nullopt, nullptr);
                logger.logMessage("T" + std::to_string(t) + "-" + std::to_string(i) + padding);
            }
        });
    }
    for (auto& th : threads) th.join();

    std::string text = logText();
    std::set<std::string> seen;
    std::size_t start = 0;
    const std::string separator = kSeparator;
    // Each turn cuts off one entry and moves start past its separator, so the loop ends exactly
    // when the log ends in a separator. Leftover text fails the find instead.
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        ASSERT_NE(end, std::string::npos) << "text after the last separator";
        std::string body = text.substr(start, end - start);
        const std::string dateLine = std::string("\n\n Date and time is ") + kPinnedDateText;
        // Checked before the subtractions below, which would wrap around on a body that is too
        // short.
        ASSERT_GE(body.size(), dateLine.size() + padding.size());
        EXPECT_EQ(body.substr(body.size() - dateLine.size()), dateLine);
        std::string message = body.substr(0, body.size() - dateLine.size());
        ASSERT_EQ(message.substr(message.size() - padding.size()), padding);
        seen.insert(message.substr(0, message.size() - padding.size()));
        start = end + separator.size();
    }
    // 8 threads with 60 entries each give 480 different labels, so a lost entry makes the set
    // smaller.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
    EXPECT_TRUE(seen.count("T0-0") && seen.count("T7-59"));
}
