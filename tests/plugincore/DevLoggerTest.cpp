/*
 * Exercises the development log from the outside: lines go in through the static DevLogger calls
 * and the tests read the resulting file back, or call redactSecrets directly where the exact
 * masking matters. The logger's state is shared by the whole process, so the fixture resets it and
 * deletes the live log and its archives around each test. Lines are buffered, so a test calls
 * flush() before reading, unless the moment at which lines arrive by themselves is what it checks.
 * Levels are plain numbers: 0, 1, 2 and 3 come out as D, E, T and I.
 */
#include "plugincore/DevLogger.h"

#include "platform/AppPaths.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::DevLogger;
namespace fs = std::filesystem;

namespace {

// Splits on newlines; the newline that ends the last line adds no empty entry, so the result's
// size is the number of log lines.
std::vector<std::string> linesOf(const fs::path& file) {
    std::istringstream in(readTextFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class DevLoggerTest : public ::testing::Test {
protected:
    // The logger is reset before its files are deleted, and the name is set last so that it is in
    // place before a test body writes its first line.
    void SetUp() override {
        DevLogger::resetForTesting();
        removeLogs();
        // Plug-ins name a file in the (possibly read-only) application folder.
        DevLogger::setLogFileName((AppPaths::resourcesDir() / "Plugins" / "KTRVDevLog.log").string());
    }
    void TearDown() override {
        DevLogger::resetForTesting();
        removeLogs();
    }
    // The expected place combines the state folder with only the last component of the name given
    // in SetUp; the folder part of that name is not used.
    static fs::path logFile() { return AppPaths::stateDir() / "KTRVDevLog.log"; }
    // A rolled-over log carries a suffix after "KTRVDevLog.log.". The trailing dot in the prefix
    // keeps the live log itself out of the result. With the error_code overload, a state folder
    // that cannot be opened gives an empty list instead of an exception.
    static std::vector<fs::path> archives() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(AppPaths::stateDir(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("KTRVDevLog.log.", 0) == 0) found.push_back(entry.path());
        }
        return found;
    }
    // Missing files are no failure here, hence the ignored error code. archives() returns a
    // finished list, so nothing is deleted while the folder is still being iterated.
    static void removeLogs() {
        std::error_code ec;
        fs::remove(logFile(), ec);
        for (const auto& a : archives()) fs::remove(a, ec);
    }
};

// Group 1 is the level letter and group 2 the rest: "2024-01-02: 03:04:05: I: Backup started"
// gives "I" and "Backup started". The dot does not match a carriage return, so a line ending in
// one fails the match.
const std::regex kLinePrefix(R"(^\d{4}-\d{2}-\d{2}: \d{2}:\d{2}:\d{2}: ([DETI]): (.*)$)");

TEST_F(DevLoggerTest, WritesEachLevelInItsFormToTheStateFolder) {
    EXPECT_EQ(logFile().string(), DevLogger::logFilePath());

    // Lines carry the time in UTC, to the second.
    const auto utcNow = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        // strftime returns the number of characters written, 20 for this format, which becomes the
        // string's length. Each field has a fixed width and the largest unit comes first, so
        // comparing two stamps as strings compares their times.
        char text[32];
        return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d: %H:%M:%S", &utc));
    };
    const std::string before = utcNow();
    DevLogger::writeLog("albums listed", 0, "/src/plugins/picasa/core/AlbumProcessor.cpp", 42);
    DevLogger::writeLog("upload refused", 1, "PhotoDownloader.cpp", 7);
    DevLogger::writeLog("page 2", 2, "feeds/FeedReader.cpp", 130);
    DevLogger::writeLog("Backup started", 3, "/src/Core.cpp", 12);
    // Levels outside 0 to 3 must leave no line; the count check below would catch either of these
    // two.
    DevLogger::writeLog("never written", 4, "/src/Core.cpp", 13);
    DevLogger::writeLog("never written either", -1, "/src/Core.cpp", 14);
    // Taken before the flush, so a line must be stamped when it is logged, not when its batch is
    // written.
    const std::string after = utcNow();
    DevLogger::flush();

    EXPECT_FALSE(fs::exists(AppPaths::resourcesDir() / "Plugins" / "KTRVDevLog.log"));
    const auto lines = linesOf(logFile());
    struct Expected {
        const char* priority;
        const char* text;
    };
    // The logger writes the first line itself. Levels 0 to 2 carry the source file, cut to its
    // last path component, and the line number; level 3 carries the message alone.
    const std::vector<Expected> expected = {
        {"I", "KTRV Logger Created"},
        {"D", "AlbumProcessor.cpp: 42: albums listed"},
        {"E", "PhotoDownloader.cpp: 7: upload refused"},
        {"T", "FeedReader.cpp: 130: page 2"},
        {"I", "Backup started"},
    };
    // Fatal on a mismatch, because the loop indexes lines by the expected count.
    ASSERT_EQ(expected.size(), lines.size()) << readTextFile(logFile());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLinePrefix)) << lines[i];
        EXPECT_EQ(expected[i].priority, m[1].str());
        EXPECT_EQ(expected[i].text, m[2].str());
        // The logger's own first line is not held to the time window, since logFilePath() was
        // already called before the window opened.
        if (i > 0) {
            const std::string stamp = lines[i].substr(0, before.size());
            EXPECT_LE(before, stamp);
            EXPECT_LE(stamp, after);
        }
    }
}

TEST_F(DevLoggerTest, RollsOverPast500KilobytesAndKeepsTheArchive) {
    const std::string filler(1000, 'x');
    // Fill the file up to the limit, no further.
    DevLogger::writeLog(filler, 3, "Filler.cpp", 0);
    // The file must exist before the loop, as file_size throws for a missing one.
    DevLogger::flush();
    // The limit is 512000 bytes. A line takes about 1026 (a 25-character prefix, the filler and a
    // newline), so some 500 rounds reach it. The cap of 1000 ends the loop should the file stop
    // growing, and the flush in each round keeps file_size up to date.
    for (int i = 1; i < 1000 && fs::file_size(logFile()) < 500u * 1024u; ++i) {
        DevLogger::writeLog(filler, 3, "Filler.cpp", i);
        DevLogger::flush();
    }
    ASSERT_GE(fs::file_size(logFile()), 500u * 1024u);
    // Reaching the limit archives nothing yet; the roll happens with the next line written.
    EXPECT_TRUE(archives().empty());

    DevLogger::writeLog("first line after the roll", 3, "Filler.cpp", 999);
    DevLogger::flush();

    const auto archived = archives();
    // The full file moves to the archive whole, and the line that triggered the roll opens the new
    // file. That file holds this one line, without another creation line.
    ASSERT_EQ(1u, archived.size());
    EXPECT_GE(fs::file_size(archived.front()), 500u * 1024u);
    EXPECT_EQ(std::string::npos, readTextFile(archived.front()).find("first line after the roll"));
    const auto lines = linesOf(logFile());
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("first line after the roll"));
}

TEST_F(DevLoggerTest, SecretsNeverReachTheFile) {
    struct Case {
        const char* message;
        const char* secret;
        const char* kept;
    };
    const std::vector<Case> cases = {
        {"Signing in with password=hunter2 for alice", "hunter2", "for alice"},
        {"GET /feed?oauth_token=tok123abc&page=2", "tok123abc", "page=2"},
        {"Authorization: Bearer ya29.secretvalue", "ya29.secretvalue", "Authorization"},
        {"{\"access_token\":\"AT-998877\",\"expires\":3600}", "AT-998877", "expires"},
        {"Device key AKEK: 0011223344aabbcc", "0011223344aabbcc", "Device key"},
        {"client_secret = s3cr3t-v4lue; retry", "s3cr3t-v4lue", "retry"},
    };
    // Both levels are tried because their lines are built differently, with and without the source
    // prefix. The kept text shows that masking leaves the rest of the message readable.
    for (const auto& c : cases) {
        DevLogger::writeLog(c.message, 0, "Auth.cpp", 1);
        DevLogger::writeLog(c.message, 3, "Auth.cpp", 2);
    }
    DevLogger::flush();
    const std::string text = readTextFile(logFile());
    for (const auto& c : cases) {
        EXPECT_EQ(std::string::npos, text.find(c.secret)) << c.message;
        EXPECT_NE(std::string::npos, text.find(c.kept)) << c.message;
    }
    EXPECT_EQ("nothing secret here: 42 items", DevLogger::redactSecrets("nothing secret here: 42 items"));

    // Exactly what is masked: names in any case, the header to the line's
    // end, quoted values, a word with no value after it, a longer word.
    const std::vector<std::pair<std::string, std::string>> masked = {
        {"PASSWORD: Hunter2 and Token=abc&next=1", "PASSWORD: *** and Token=***&next=1"},
        {"Authorization: GoogleLogin auth=DQAAAH\r\nHost: x", "Authorization: ***\r\nHost: x"},
        {"tokens are fine, token count 3", "tokens are fine, token count 3"},
        {"api_key=1&api-key=2&apikey=3;pwd=4,passwd=\"5\" signature = \"sig\" cek:c pkek:p akek:a",
         "api_key=***&api-key=***&apikey=***;pwd=***,passwd=\"***\" signature = \"***\" cek:*** pkek:*** akek:***"},
        {"\"client_secret\" : \"v\"", "\"client_secret\" : \"***\""},
        {"ends with token", "ends with token"},
        {"ends with token=", "ends with token="},
        {"secretary: Ms Jones", "secretary: *** Jones"},
        {"\xC3\x9C"
         "ber TOKEN=\xC3\xA9t\xC3\xA9 x",
         "\xC3\x9C"
         "ber TOKEN=*** x"},
        {"cut short: apike", "cut short: apike"},
        // Separators inside a masked value start no field; a field name ends
        // where the value before it ended; a word anywhere in a name counts.
        {"password=a:b=c token=d", "password=*** token=***"},
        {"Authorization: x=1 token=2\nnext: token=3", "Authorization: ***\nnext: token=***"},
        {"x_token=1&my-secret-key=2&tokenish:3", "x_token=***&my-secret-key=***&tokenish:***"},
        {"\"token\"\t :\t\"v w\"", "\"token\"\t :\t\"*** w\""},
        {"at 10:44 AM, 2 = 2 and token : ", "at 10:44 AM, 2 = 2 and token : "},
        {"=:token=", "=:token="},
    };
    for (const auto& [message, expected] : masked) EXPECT_EQ(DevLogger::redactSecrets(message), expected) << message;
}

TEST_F(DevLoggerTest, FirstLinesFromTwoThreadsCreateOneChannel) {
    // The fixture has only set the file name, so the threads race to write the first line and with
    // it to create the logger.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) DevLogger::writeLog("worker " + std::to_string(t), 3, "W.cpp", i);
        });
    }
    for (auto& th : threads) th.join();
    DevLogger::flush();

    const auto lines = linesOf(logFile());
    int created = 0;
    for (const auto& line : lines) {
        if (line.find("KTRV Logger Created") != std::string::npos) ++created;
    }
    EXPECT_EQ(1, created);
    // Four threads with 25 lines each, plus the single creation line.
    EXPECT_EQ(101u, lines.size());
}

// Lines are written in batches; these are the moments a batch must reach
// the file without anyone asking: an error line (with what came before it),
// the interval, a reader asking for the path, and the process ending.
TEST_F(DevLoggerTest, PendingLinesReachTheFileAtAnErrorTheIntervalAndExit) {
    DevLogger::writeLog("item 1 listed", 3, "Run.cpp", 1);
    DevLogger::writeLog("item 2 failed", 1, "Run.cpp", 2);
    // No flush() here: the level 1 call must have put both lines in the file by the time it
    // returned.
    std::string text = readTextFile(logFile());
    EXPECT_NE(std::string::npos, text.find("item 1 listed")) << text;
    EXPECT_NE(std::string::npos, text.find("item 2 failed")) << text;

    DevLogger::writeLog("quiet afterwards", 3, "Run.cpp", 3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls logFile() and not DevLogger::logFilePath(), since asking the logger for its path would
    // itself write the pending line. The deadline only bounds a failing run; the check after the
    // loop tells arrival from timeout.
    while (readTextFile(logFile()).find("quiet afterwards") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(DevLogger::kFlushInterval / 5);
    }
    EXPECT_NE(std::string::npos, readTextFile(logFile()).find("quiet afterwards"));

    DevLogger::writeLog("read by path", 3, "Run.cpp", 4);
    EXPECT_NE(std::string::npos, readTextFile(DevLogger::logFilePath()).find("read by path"));
}

// Full batches go to the file from the flusher while threads keep logging:
// every line must arrive once, each thread's lines in their order, and an
// error line must find the lines its thread logged before it in the file.
TEST_F(DevLoggerTest, LinesFromBusyThreadsArriveOnceAndInTheirOrder) {
    constexpr int kThreads = 4;
    // 4000 lines of roughly 44 bytes come to about 176000 bytes, below the roll-over limit, so one
    // file holds them all.
    constexpr int kLines = 1000;
    std::atomic<int> errorsMissingContext{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errorsMissingContext] {
            for (int n = 0; n < kLines; ++n) {
                const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(n) + ".";
                if (n % 250 == 249) {
                    DevLogger::writeLog(line, 1, "Busy.cpp", n);
                    const std::string before = "thread " + std::to_string(t) + " line " + std::to_string(n - 1) + ".";
                    if (readTextFile(logFile()).find(before) == std::string::npos) ++errorsMissingContext;
                } else {
                    DevLogger::writeLog(line, 3, "Busy.cpp", n);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    DevLogger::flush();
    EXPECT_EQ(0, errorsMissingContext.load());
    const std::string text = readTextFile(logFile());
    for (int t = 0; t < kThreads; ++t) {
        // The search for each line starts where the previous one ended, so a line written ahead of
        // its predecessor is not found. Lines of other threads may lie in between.
        std::size_t at = 0;
        for (int n = 0; n < kLines; ++n) {
            const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(n) + ".";
            const std::size_t found = text.find(line, at);
            ASSERT_NE(std::string::npos, found) << line << " missing or out of order";
            EXPECT_EQ(std::string::npos, text.find(line, found + line.size())) << line << " twice";
            at = found + line.size();
        }
    }
}

// In a forked child: only its own thread runs there, so the flusher cannot help.
TEST_F(DevLoggerTest, ExitLeavesThePendingLinesInTheFile) {
    // std::exit still runs exit handlers and static destructors, which is the last chance for this
    // buffered level 3 line. The parent then reads the file the child left.
    EXPECT_EXIT(
        {
            DevLogger::writeLog("last words before exit", 3, "Run.cpp", 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(std::string::npos, readTextFile(logFile()).find("last words before exit"));
}

TEST_F(DevLoggerTest, AnErrorLineBeforeAKillIsInTheFileWithTheLinesBeforeIt) {
    // SIGKILL cannot be caught and runs no exit handlers, so the file holds only what was written
    // before the signal. The level 1 call must therefore write out the buffered context line
    // itself.
    EXPECT_EXIT(
        {
            DevLogger::writeLog("context of the failure", 3, "Run.cpp", 2);
            DevLogger::writeLog("the failure", 1, "Run.cpp", 3);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const std::string text = readTextFile(logFile());
    EXPECT_NE(std::string::npos, text.find("context of the failure")) << text;
    EXPECT_NE(std::string::npos, text.find("the failure")) << text;
}

}  // namespace
