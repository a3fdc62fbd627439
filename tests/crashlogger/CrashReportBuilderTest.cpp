// The report builder over small hand-made parsed reports.
#include "crashlogger/CrashReportBuilder.h"
#include "CrashSupport.h"
#include "platform/DateFormat.h"

#include <gtest/gtest.h>

#include <map>

namespace {
using namespace std::chrono;

// Carries the identifier, version, OS version, time and signal name without which build() returns
// nothing, but no thread and no exception. A test changes just the part it is about.
CrashReport baseReport() {
    CrashReport report;
    report.appIdentifier = "com.Kelvoda.Stratoharbor";
    report.appVersion = "7.0.1";
    report.osVersion = "Debian GNU/Linux 12 (bookworm) (6.1.0)";
    // Around New Year: the week-based year is already 2025.
    report.timestamp = sys_days{year{2024} / 12 / 30} + hours(12);
    report.signalName = "SIGSEGV";
    // Addresses from 0x1000 up to, but not including, 0x2000 belong to this image, so 0x1100 is
    // 256 bytes into libdemo.so and 0x99999999 lies in no image.
    report.images.push_back({0x1000, 0x2000, 0x1000, "ab12", "/opt/app/libdemo.so"});
    return report;
}

// The identifier must equal the one in baseReport(), since build() returns nothing for a report of
// another application. The default reachability, 1, makes the document say that Wi-Fi is on.
CrashReportBuilder::Environment environment(std::map<std::uint64_t, Symbolicator::Entry> symbols = {},
                                            int reachability = 1) {
    CrashReportBuilder::Environment env;
    env.app.identifier = "com.Kelvoda.Stratoharbor";
    // Differs from the report's 7.0.1, so a test can tell appver, taken from here, from
    // internal_version, taken from the report.
    env.app.shortVersion = "7.0";
    env.app.developmentRegion = "English";
    env.app.localizations = {"English", "French"};
    env.locale = "en_US";
    env.reachability = reachability;
    env.timeZone = "UTC";
    // The map is captured by value because the function outlives the parameter. Lookup is by exact
    // address, and an address without an entry makes the backtrace line fall back to the image
    // base.
    env.symbols = [symbols](std::uint64_t address) -> std::optional<Symbolicator::Entry> {
        auto it = symbols.find(address);
        if (it == symbols.end()) return std::nullopt;
        return it->second;
    };
    return env;
}

Poco::JSON::Object::Ptr exceptionOf(const std::string& text) { return parseJson(text)->getObject("exception"); }
}  // namespace

// Exception frames take the place of thread frames. Without them the thread marked crashed is
// used, or the first thread if none is marked. `where` repeats the full text of one chosen line,
// and the table gives that line's index.
TEST(CrashReportBuilderTest, ChoosesFramesAndWhereAsTheReportSays) {
    struct Case {
        const char* name;
        std::vector<CrashReport::Thread> threads;
        std::uint64_t fault;
        bool exception;
        std::vector<std::uint64_t> exceptionFrames;
        std::map<std::uint64_t, Symbolicator::Entry> symbols;
        std::optional<std::size_t> where;  // nothing: absent
        std::size_t lines;
    };
    // In the second case 0x1400 stands at indexes 1 and 3 of the crashed thread, and the later one
    // gives `where`. With two raises in a row, frames 0 and 1 both resolve to __cxa_throw, so
    // `where` is index 2, the frame that threw.
    const std::vector<Case> cases = {
        {"no threads", {}, 0, false, {}, {}, std::nullopt, 0},
        {"fault address on a frame, last match wins",
         {{false, {0x1100, 0x1200}}, {true, {0x1300, 0x1400, 0x1500, 0x1400}}},
         0x1400,
         false,
         {},
         {},
         3,
         4},
        {"fault address on no frame", {{true, {0x1300, 0x1400}}}, 0xdead, false, {}, {}, 0, 2},
        {"no thread marked crashed: the first",
         {{false, {0x1100, 0x1200}}, {false, {0x1300}}},
         0x1200,
         false,
         {},
         {},
         1,
         2},
        {"exception: two raises in a row",
         {{true, {0x1300}}},
         0,
         true,
         {0x1010, 0x1020, 0x1030, 0x1040},
         {{0x1010, {"__cxa_throw", 16}}, {0x1020, {"__cxa_throw", 32}}, {0x1030, {"thrower()", 4}}},
         2,
         4},
        {"exception without a raise: the first line", {}, 0, true, {0x1030, 0x1040}, {}, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashReport report = baseReport();
        report.threads = c.threads;
        report.faultAddress = c.fault;
        report.hasExceptionInfo = c.exception;
        report.exceptionFrames = c.exceptionFrames;
        if (c.exception) {
            report.exceptionName = "std::runtime_error";
            report.exceptionReason = "boom";
        }
        auto text = CrashReportBuilder::build(&report, environment(c.symbols));
        ASSERT_TRUE(text);
        auto exception = exceptionOf(*text);
        EXPECT_EQ(exception->getValue<std::string>("klass"), c.exception ? "std::runtime_error" : "SIGNAL");
        EXPECT_EQ(exception->getValue<std::string>("message"), c.exception ? "boom" : "SIGSEGV");
        // Without frames the backtrace member is a plain string instead of an array, so the array
        // checks below don't apply.
        if (c.lines == 0) {
            EXPECT_EQ(exception->getValue<std::string>("backtrace"), "No backtrace available [?]");
            EXPECT_FALSE(exception->has("where"));
            continue;
        }
        auto backtrace = exception->getArray("backtrace");
        ASSERT_TRUE(backtrace);
        ASSERT_EQ(backtrace->size(), c.lines);
        ASSERT_TRUE(c.where);
        EXPECT_EQ(exception->getValue<std::string>("where"),
                  backtrace->getElement<std::string>(static_cast<unsigned>(*c.where)));
    }
}

// A line holds the index padded to four columns, the image's file name padded to a fixed width,
// the address in at least eight hex digits, then a name and an offset. A symbol is preferred;
// without one the image base stands in, and the offset is 0x1100 - 0x1000 = 256.
TEST(CrashReportBuilderTest, BacktraceLinesNameTheSymbolOrTheImageBase) {
    CrashReport report = baseReport();
    report.threads = {{true, {0x1100, 0x1234, 0x99999999}}};
    const auto symbols = environment({{0x1234, {"demo(int)", 20}}}).symbols;
    EXPECT_EQ(CrashReportBuilder::backtraceLine(0, 0x1100, report, symbols),
              "0   libdemo.so                          0x00001100 0x1000 + 256");
    EXPECT_EQ(CrashReportBuilder::backtraceLine(1, 0x1234, report, symbols),
              "1   libdemo.so                          0x00001234 demo(int) + 20");
    // An address outside the image list gets zero for both base and offset. The two-digit index
    // takes up one space of its padding, which keeps the columns aligned.
    EXPECT_EQ(CrashReportBuilder::backtraceLine(12, 0x99999999, report, symbols),
              "12  ???                                 0x99999999 0x0 + 0");
}

TEST(CrashReportBuilderTest, LineBreaksGoOnlyBetweenMembersAndNeverIntoStrings) {
    CrashReport report = baseReport();
    report.threads = {{true, {0x1100, 0x1200}}};
    report.hasExceptionInfo = true;
    report.exceptionFrames = {0x1100};
    // In the JSON text this comma stands right before the closing quote, the same two characters
    // as a separator before the next member. Breaking blindly at that pair would put a line break
    // inside the string.
    report.exceptionName = "ends with,";
    report.exceptionReason = "he said ,\"no\", twice,";
    auto text = CrashReportBuilder::build(&report, environment());
    ASSERT_TRUE(text);
    auto exception = exceptionOf(*text);
    EXPECT_EQ(exception->getValue<std::string>("klass"), "ends with,");
    EXPECT_EQ(exception->getValue<std::string>("message"), "he said ,\"no\", twice,");
    // Every CR LF follows a comma and precedes a double quote; every comma
    // that separates and is followed by a quote got one.
    std::size_t breaks = 0;
    for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at + 2)) {
        ++breaks;
        ASSERT_GT(at, 0u);
        EXPECT_EQ((*text)[at - 1], ',');
        EXPECT_EQ((*text)[at + 2], '"');
    }
    // This check gives the next one its meaning: a missing member would have no unbroken comma
    // before it either.
    EXPECT_NE(text->find("\"where\""), std::string::npos);
    EXPECT_EQ(text->find(",\"where\""), std::string::npos);
    EXPECT_NE(text->find(",\r\n\"where\""), std::string::npos);
    EXPECT_GE(breaks, 12u);
    // Booleans are followed by a comma and a quote too; a comma before a
    // brace or bracket never gets a break.
    EXPECT_EQ(text->find(",\r\n{"), std::string::npos);
}

TEST(CrashReportBuilderTest, TextsThatAreNotUtf8StillGiveADocumentThatParses) {
    CrashReport report = baseReport();
    report.images[0].path = "/opt/app/lib\xff.so";
    report.threads = {{true, {0x1100}}};
    report.hasExceptionInfo = true;
    report.exceptionFrames = {0x1100};
    report.exceptionName = "Fehler";
    // A valid two-byte character, a lead byte followed by a space, an encoded surrogate and a
    // valid four-byte character. The lone lead byte becomes one U+FFFD and the surrogate three,
    // one per byte; the valid characters stay as they are.
    report.exceptionReason = "caf\xc3\xa9 \xc3 \xed\xa0\x80 \xf0\x9f\x98\x80";
    auto text = CrashReportBuilder::build(&report, environment());
    ASSERT_TRUE(text);
    auto exception = exceptionOf(*text);
    EXPECT_EQ(exception->getValue<std::string>("message"),
              "caf\xc3\xa9 \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xf0\x9f\x98\x80");
    // Skips the four index columns and takes nine bytes: three for lib, three for the replacement
    // character and three for .so.
    EXPECT_EQ(exception->getArray("backtrace")->getElement<std::string>(0).substr(4, 9), "lib\xef\xbf\xbd.so");
}

TEST(CrashReportBuilderTest, EnvironmentMembersFollowTheReportAndTheNetwork) {
    struct Case {
        int reachability;
        std::optional<bool> wifi, mobile;
    };
    // 0 stands for neither network, 1 for Wi-Fi and 2 for mobile. For 5, which is none of these,
    // wifi_on is left out instead of being false.
    for (const auto& c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{5, {}, {}}}) {
        SCOPED_TRACE(c.reachability);
        CrashReport report = baseReport();
        auto text = CrashReportBuilder::build(&report, environment({}, c.reachability));
        ASSERT_TRUE(text);
        auto env = parseJson(*text)->getObject("application_environment");
        EXPECT_EQ(env->getValue<std::string>("appname"), "Stratoharbor");
        EXPECT_EQ(env->getValue<std::string>("appver"), "7.0");
        EXPECT_EQ(env->getValue<std::string>("internal_version"), "7.0.1");
        EXPECT_EQ(env->getValue<std::string>("languages"), "English(English,French)");
        EXPECT_EQ(env->getValue<std::string>("locale"), "en_US");
        EXPECT_EQ(env->getValue<std::string>("osver"), "Debian GNU/Linux 12 (bookworm) (6.1.0)");
        // The calendar year, not the week-based one.
        EXPECT_EQ(env->getValue<std::string>("timestamp").substr(0, 19), "2024-12-30 12:00:00");
        EXPECT_EQ(env->has("wifi_on"), c.wifi.has_value());
        if (c.wifi) {
            EXPECT_EQ(env->getValue<bool>("wifi_on"), *c.wifi);
            EXPECT_EQ(env->getValue<bool>("mobile_net_on"), *c.mobile);
        }
        EXPECT_EQ(parseJson(*text)->getObject("request")->size(), 0u);
    }
}

// Each table case spoils a single value of a report that otherwise builds, so a refusal can be put
// down to that value.
TEST(CrashReportBuilderTest, NoDocumentWithoutTheValuesEveryDocumentCarries) {
    struct Case {
        const char* name;
        void (*change)(CrashReport&);
    };
    const Case cases[] = {
        {"another application", [](CrashReport& r) { r.appIdentifier = "org.other.App"; }},
        {"no identifier", [](CrashReport& r) { r.appIdentifier.reset(); }},
        {"no version", [](CrashReport& r) { r.appVersion.reset(); }},
        {"no OS version", [](CrashReport& r) { r.osVersion.reset(); }},
        {"no time", [](CrashReport& r) { r.timestamp.reset(); }},
        {"no signal name", [](CrashReport& r) { r.signalName.reset(); }},
        {"exception without reason",
         [](CrashReport& r) {
             // The signal name is still present here, but it doesn't stand in for the missing
             // reason.
             r.hasExceptionInfo = true;
             r.exceptionName = "std::logic_error";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashReport report = baseReport();
        c.change(report);
        EXPECT_FALSE(CrashReportBuilder::build(&report, environment()));
    }
    EXPECT_FALSE(CrashReportBuilder::build(nullptr, environment()));
}

TEST(CrashReportBuilderTest, GzipRoundTripsAndRefusesEmptyData) {
    EXPECT_FALSE(CrashReportBuilder::gzip(""));
    auto packed = CrashReportBuilder::gzip("{\"a\":1}");
    ASSERT_TRUE(packed);
    ASSERT_GE(packed->size(), 2u);
    // A gzip stream starts with the bytes 1f 8b. Where char is signed, 0x8b would read as -117,
    // hence the cast.
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
    TempDir dir;
    writeTextFile(dir / "a.gz", *packed);
    EXPECT_EQ(gunzipFile(dir / "a.gz"), "{\"a\":1}");
}

TEST(CrashReportTest, ParsesOnlyCompleteReportsOfOurs) {
    // Values are percent-encoded to stay on one line: %0A becomes a line break, %25 a percent sign
    // and %20 a space. The dash in the image line gives an empty build id.
    const std::string good =
        "Stratoharbor crash 1\napp com.Kelvoda.Stratoharbor\nappver 1\nosver Debian%0A12\ntime 1700000000\n"
        "signal 11 SIGSEGV\nfault 0x0\nexception std::bad_alloc\nreason 100%25 used\neframe 0x10\n"
        "thread crashed\nframe 0x1100\nimage 0x1000 0x2000 0x1000 - /opt/a%20b.so\nend\n";
    auto report = CrashReport::parse(good);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->osVersion, "Debian\n12");
    EXPECT_EQ(report->exceptionReason, "100% used");
    EXPECT_EQ(report->exceptionFrames, std::vector<std::uint64_t>{0x10});
    ASSERT_EQ(report->images.size(), 1u);
    EXPECT_EQ(report->images[0].path, "/opt/a b.so");
    EXPECT_EQ(report->images[0].buildId, "");
    EXPECT_EQ(report->imageForAddress(0x1fff), &report->images[0]);
    EXPECT_EQ(report->imageForAddress(0x2000), nullptr);
    // Cutting four characters removes the closing end line, so the text counts as incomplete. The
    // others have a foreign heading, a frame before its thread line, a fault without 0x, an escape
    // with one digit, and an unknown keyword.
    for (const std::string& bad : std::vector<std::string>{
             std::string(), good.substr(0, good.size() - 4), "Other crash 1\nend\n",
             "Stratoharbor crash 1\nframe 0x10\nend\n", "Stratoharbor crash 1\nfault 12\nend\n",
             "Stratoharbor crash 1\nreason 50%2\nend\n", "Stratoharbor crash 1\nmystery 1\nend\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CrashReport::parse(bad));
    }
}
