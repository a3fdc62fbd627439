/*
 * Checks how return addresses become readable stack frames: an entry text is parsed into
 * addresses, the addresses are symbolised, and the resulting lines are numbered. Small out-of-line
 * functions supply real addresses from this very test binary, so function, module and source file
 * can be predicted. Some tests let the configured tool run, while others put a recording script or
 * a missing path in its place. The fixture holds those replacements as optional seams, and the
 * temp folder must outlive them because the script lives in it.
 */
#include "platform/PlatformException.h"
#include "platform/StackSymbolizer.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Functions whose names the symbolised frames must show. They are kept out
// of line and do work after their calls, so that no frame is folded away.
__attribute__((noinline)) std::uintptr_t stackSymbolizerTestReturnAddress() {
    // Level 0 is the address this function returns to, so the value lies inside its caller. If the
    // function were inlined, the address would belong to a frame further out.
    return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

__attribute__((noinline)) std::uintptr_t stackSymbolizerTestMarker() {
    // The volatile store and load come after the call, so the call can't turn into a tail jump.
    // With a tail jump the address would point into the marker's own caller, and the name test
    // would fail.
    volatile std::uintptr_t address = stackSymbolizerTestReturnAddress();
    return address;
}

__attribute__((noinline)) PlatformException stackSymbolizerTestThrower() {
    PlatformException e("Marker", std::string("made here"));
    // The exception may be built straight into the caller's return slot, which could make the
    // constructor call the last step here. The barrier keeps something after it, so this
    // function's frame is still on the stack when the constructor runs.
    asm volatile("" ::: "memory");
    return e;
}

namespace {
// Splits at line feeds. A closing line feed adds no empty entry, so "a\nb\n" gives two lines and
// an empty text gives none; the counts compared below rely on that.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class StackSymbolizerTest : public ::testing::Test {
protected:
    void TearDown() override {
        m_symbolizerToolSeam.reset();
        m_stackTraceRecordingSeam.reset();
    }

    // A stand-in for the tool that records its arguments, one per line, and
    // prints nothing.
    std::filesystem::path installRecordingTool() {
        auto script = m_dir / "tool";
        // printf repeats its format for each argument, hence one line apiece. The redirection
        // starts the file afresh on each run, so it shows the last run only.
        writeTextFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (m_dir / "args").string() + "'\n");
        ::chmod(script.c_str(), 0755);
        m_symbolizerToolSeam.emplace(script.string());
        // The file doesn't exist until the script runs, so a caller can take its absence as proof
        // that no tool was started.
        return m_dir / "args";
    }

    // Declared ahead of the seams and so destroyed after them: the script's folder is still there
    // while a seam points into it.
    TempDir m_dir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedStackTraceRecording> m_stackTraceRecordingSeam;
    std::optional<ScopedSymbolizerTool> m_symbolizerToolSeam;
};
}  // namespace

// An entry is taken whole or not at all: "0x1  $(touch /tmp/x)" gives nothing rather than the
// leading 1. An empty entry is valid and gives an empty list, which differs from a refusal. The 0x
// prefix may be missing, and a separator may trail.
TEST_F(StackSymbolizerTest, ParsesOnlyHexAddressesSeparatedByTwoBlanks) {
    struct Case {
        std::string entry;
        std::optional<std::vector<std::uintptr_t>> addresses;
    };
    using V = std::vector<std::uintptr_t>;
    const std::vector<Case> cases = {
        {"0x1  0x2", V{1, 2}},
        {"", V{}},
        {"0xABC", V{0xabc}},
        {"abc", V{0xabc}},
        {"0x1  ", V{1}},
        {"0x7fffffffffffffff  0x10", V{0x7fffffffffffffffull, 0x10}},
        {"0x1 0x2", std::nullopt},  // one blank is no separator
        {"0x", std::nullopt},
        {"0x12345678901234567", std::nullopt},  // more than 64 bits
        {"0x1  $(touch /tmp/x)", std::nullopt},
        {"0x1;id", std::nullopt},
        {"-e  0x1", std::nullopt},
        {"0x1\n", std::nullopt},
        {"0xg1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(StackSymbolizer::parseAddresses(c.entry), c.addresses) << c.entry;
}

TEST_F(StackSymbolizerTest, NumbersLinesAsCatDoes) {
    EXPECT_EQ(StackSymbolizer::numberLines({}), "");
    EXPECT_EQ(StackSymbolizer::numberLines({"a", "b c"}), "     1\ta\n     2\tb c\n");
    std::vector<std::string> twelve(12, "x");
    auto text = StackSymbolizer::numberLines(twelve);
    EXPECT_NE(text.find("     9\tx\n    10\tx\n"), std::string::npos);
    // The last nine characters are four blanks, two digits, the tab, the x and the line feed: the
    // number is right-aligned in six columns.
    EXPECT_EQ(text.substr(text.size() - 9), "    12\tx\n");
}

TEST_F(StackSymbolizerTest, NamesTheFunctionFileAndModuleOfAReturnAddress) {
    auto lines = StackSymbolizer::symbolize({stackSymbolizerTestMarker()});
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const std::string& line = lines->front();
    // rfind with position 0 only matches at the start, so this is a prefix test. The source line
    // is left open further down, where the search stops at the colon, so edits above the marker
    // don't break the test.
    EXPECT_EQ(line.rfind("stackSymbolizerTestMarker()", 0), 0u) << line;
    EXPECT_NE(line.find("(in platform_tests)"), std::string::npos) << line;
    EXPECT_NE(line.find("(StackSymbolizerTest.cpp:"), std::string::npos) << line;
}

// An address that can't be resolved still takes up a line, written in hex.
TEST_F(StackSymbolizerTest, WritesAnAddressOutsideEveryModuleAsItself) {
    auto lines = StackSymbolizer::symbolize({0x10});
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, std::vector<std::string>{"0x10"});
}

TEST_F(StackSymbolizerTest, EntryLeavesOutTheFirstTwoFramesAndKeepsAtMostNMinusFour) {
    m_stackTraceRecordingSeam.emplace(true);
    PlatformException e = stackSymbolizerTestThrower();
    auto entry = e.stackTraceEntry();
    ASSERT_TRUE(entry);
    const std::size_t n = e.callStackReturnAddresses().size();
    // Guards the unsigned n - 4 below from wrapping round, and makes sure that out[0] exists.
    ASSERT_GT(n, 4u);

    auto text = StackSymbolizer::symbolicateEntry(*entry);
    ASSERT_TRUE(text);
    auto out = lines(*text);
    // With ten captured addresses six lines are expected: two frames go at the front and two more
    // must fall away besides.
    ASSERT_EQ(out.size(), n - 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::ostringstream prefix;
        // A stream's width applies to the next output only and then falls back to 0, so it is set
        // just before the number.
        prefix.width(6);
        prefix << (i + 1);
        EXPECT_EQ(out[i].rfind(prefix.str() + "\t", 0), 0u) << out[i];
    }
    // Frames 0 and 1 are the exception's own construction; the first
    // reported frame is the function that made it.
    EXPECT_NE(out[0].find("\tstackSymbolizerTestThrower()"), std::string::npos) << *text;
    EXPECT_EQ(text->find("captureCallStack"), std::string::npos) << *text;
}

// Up to four addresses leave no frame to report, as n - 4 is then zero or less. The answer is an
// empty text, not a missing one, and the tool isn't started for it.
TEST_F(StackSymbolizerTest, ShortEntriesGiveNothingWithoutRunningTheTool) {
    auto args = installRecordingTool();
    for (const std::string entry : {"", "0x1", "0x1  0x2  0x3  0x4"}) {
        EXPECT_EQ(StackSymbolizer::symbolicateEntry(entry), std::string()) << entry;
    }
    EXPECT_FALSE(std::filesystem::exists(args));
}

TEST_F(StackSymbolizerTest, MalformedEntryGivesNothingAndRunsNoCommand) {
    auto args = installRecordingTool();
    // Five valid addresses stand before the bad part, so the entry isn't turned away for being
    // short. The backquotes would create the second file if the text ever reached a shell.
    std::string entry = "0x1  0x2  0x3  0x4  0x5  `touch " + (m_dir / "pwned").string() + "`";
    EXPECT_FALSE(StackSymbolizer::symbolicateEntry(entry));
    EXPECT_FALSE(std::filesystem::exists(args));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "pwned"));
}

TEST_F(StackSymbolizerTest, RunsTheToolDirectlyWithCheckedArguments) {
    auto args = installRecordingTool();
    auto lines = StackSymbolizer::symbolize({stackSymbolizerTestMarker()});
    ASSERT_TRUE(lines);
    // The local variable hides the helper of the same name; the leading :: reaches the helper.
    auto recorded = ::lines(readTextFile(args));
    // Three options, the binary's path and one address. An argument split or joined on the way
    // would change this count.
    ASSERT_EQ(recorded.size(), 5u) << readTextFile(args);
    EXPECT_EQ(recorded[0], "-C");
    EXPECT_EQ(recorded[1], "-f");
    EXPECT_EQ(recorded[2], "-e");
    EXPECT_EQ(std::filesystem::path(recorded[3]), std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_TRUE(std::regex_match(recorded[4], std::regex("0x[0-9a-f]+"))) << recorded[4];
    // The stand-in printed nothing: the frame keeps its module at least.
    EXPECT_NE(lines->front().find("(in platform_tests)"), std::string::npos) << lines->front();
}

TEST_F(StackSymbolizerTest, MissingToolGivesNothing) {
    m_symbolizerToolSeam.emplace((m_dir / "no-such-tool").string());
    EXPECT_FALSE(StackSymbolizer::symbolize({stackSymbolizerTestMarker()}));
    PlatformException e = stackSymbolizerTestThrower();
    // The entry is built straight from the captured addresses. It must hold more than four of
    // them, since a shorter one would give an empty text before the tool is needed, and this check
    // would fail.
    EXPECT_FALSE(StackSymbolizer::symbolicateEntry(PlatformException::stackTraceText(e.callStackReturnAddresses())));
}
