// The windows' one text lookup: what a key answers with and without a
// language table, for both kinds of caller (empty or the key while no table
// is set); and the texts made from the tables in the application's culture:
// size units, counts and dates.
#include "app/AppText.h"
#include "app/KTDataViewerController.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "platform/DateFormat.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "utility/Utilities.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using AppText::WithoutTable;

struct LookupCase {
    const char* name;
    std::optional<std::string> culture;  // none: no table set
    std::string key;
    WithoutTable without;
    std::string expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

const LookupCase kLookups[] = {
    {"NoTableEmpty", std::nullopt, "AboutFrom_lblClose_Text", WithoutTable::Empty, ""},
    {"NoTableKey", std::nullopt, "AboutFrom_lblClose_Text", WithoutTable::Key, "AboutFrom_lblClose_Text"},
    {"English", "en-US", "AboutFrom_lblClose_Text", WithoutTable::Empty, "Close"},
    {"German", "de-DE", "AboutFrom_lblClose_Text", WithoutTable::Key, "Schlie\u00dfen"},
    // A key the table lacks shows itself whichever the caller asked for.
    {"MissingKeyEmpty", "en-US", "NoSuchKey_Text", WithoutTable::Empty, "NoSuchKey_Text"},
    {"MissingKeyKey", "en-US", "NoSuchKey_Text", WithoutTable::Key, "NoSuchKey_Text"},
};

class AppTextLookupTest : public ::testing::TestWithParam<LookupCase> {
protected:
    void SetUp() override {
        KTLanguage::reset();
        if (GetParam().culture) m_applicationLanguageSeam.emplace(GetParam().culture);
    }
    void TearDown() override { KTLanguage::reset(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST_P(AppTextLookupTest, AnswersTheTableTextOrTheChosenFallback) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(AppText::textStd(c.key, c.without), c.expected);
    EXPECT_EQ(AppText::text(c.key, c.without), QString::fromStdString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Lookups, AppTextLookupTest, ::testing::ValuesIn(kLookups),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

namespace {

const std::vector<std::string> kCultures = {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "ja-JP", "zh-CHS"};

// The desktop speaks one language while the application speaks another.
class DesktopLanguage {
public:
    explicit DesktopLanguage(const char* language) {
        if (const char* old = std::getenv("LANGUAGE")) m_saved = old;
        setenv("LANGUAGE", language, 1);
        StringsTable::clearCache();
    }
    ~DesktopLanguage() {
        if (m_saved)
            setenv("LANGUAGE", m_saved->c_str(), 1);
        else
            unsetenv("LANGUAGE");
        StringsTable::clearCache();
    }

private:
    std::optional<std::string> m_saved;
};

std::string tableText(const std::string& key) { return KTLanguage::localizedString(key).value_or("<none>"); }

class CultureTextsTest : public ::testing::Test {
protected:
    void SetUp() override { KTLanguage::reset(); }
    void TearDown() override {
        KTLanguage::reset();
        m_defaultLocaleSeam.reset();
        m_defaultTimeZoneSeam.reset();
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};

}  // namespace

// The size texts of the drive panel, the header and the tooltips take their
// units from the culture chosen in the application, whatever the desktop's.
TEST_F(CultureTextsTest, SizeUnitsFollowTheApplicationsCultureNotTheDesktops) {
    struct Units {
        const char* culture;
        const char* bytes;
        const char* kilobytes;
    };
    const Units units[] = {{"en-US", "B", "KB"}, {"fr-FR", "o", "Ko"}, {"es-ES", "B", "KB"}, {"de-DE", "B", "KB"},
                           {"it-IT", "B", "KB"}, {"ja-JP", "B", "KB"}, {"zh-CHS", "B", "KB"}};
    for (const char* desktop : {"fr", "en", "ja"}) {
        DesktopLanguage language(desktop);
        for (const auto& u : units) {
            SCOPED_TRACE(std::string(desktop) + " desktop, " + u.culture);
            m_applicationLanguageSeam.emplace(std::string(u.culture));
            EXPECT_EQ(Utilities::getStringSize(0), std::string("0 ") + u.bytes + " ");
            EXPECT_EQ(Utilities::getStringSize(9000), std::string("9 ") + u.kilobytes + " ");
            EXPECT_EQ(Utilities::fileSizeInFormattedString(512), std::string("512.0") + u.bytes);
            EXPECT_EQ(Utilities::fileSizeInFormattedString(9000), std::string("9.0") + u.kilobytes);
            // The data viewer's bar, which reads the application's table.
            EXPECT_EQ(KTDataViewerController::downloadSizeInString(0).value_or("").toStdString(),
                      std::string("0 ") + u.bytes);
        }
    }
}

// A count says one thing for one and another for more, from the table, and
// never "(s)" or "/" forms.
TEST_F(CultureTextsTest, CountsTakeTheSingularForOneInEveryCulture) {
    struct Albums {
        const char* culture;
        const char* one;
        const char* two;
    };
    const Albums albums[] = {
        {"en-US", "1 album", "2 albums"}, {"fr-FR", "1 album", "2 albums"}, {"es-ES", "1 álbum", "2 álbumes"},
        {"de-DE", "1 Album", "2 Alben"},  {"it-IT", "1 album", "2 album"},  {"ja-JP", "1 アルバム", "2 アルバム"},
        {"zh-CHS", "1 相册", "2 相册"},
    };
    const char* const kinds[] = {"Album", "Images", "Docs",     "Folder", "Messages",
                                 "Posts", "Videos", "Contacts", "Files"};
    for (const auto& a : albums) {
        SCOPED_TRACE(a.culture);
        m_applicationLanguageSeam.emplace(std::string(a.culture));
        EXPECT_EQ(AppText::countText("DataViewerPane_Count_Album", 1).toStdString(), a.one);
        EXPECT_EQ(AppText::countText("DataViewerPane_Count_Album", 2).toStdString(), a.two);
        for (const char* kind : kinds) {
            const std::string key = std::string("DataViewerPane_Count_") + kind;
            for (long long n : {0LL, 1LL, 2LL, 21LL}) {
                const std::string shown = AppText::countText(key, n).toStdString();
                EXPECT_EQ(shown.rfind(std::to_string(n) + " ", 0), 0u) << shown;
                EXPECT_EQ(shown.find_first_of("()/{}"), std::string::npos) << shown;
            }
        }
    }
    // A key without a singular form says every number its one way.
    m_applicationLanguageSeam.emplace(std::string("en-US"));
    EXPECT_EQ(AppText::countText("DataViewerPane_lblMostUpdatedItem", 1).toStdString(),
              "Most recently updated item: 1");
}

// Dates name their month by the application's table, once, whatever
// language the desktop writes its own month names in.
TEST_F(CultureTextsTest, DatesNameTheMonthFromTheTableInEveryCultureAndDesktop) {
    const char* const keys[] = {"Jan_Text", "Feb_Text", "Mar_Text", "Apr_Text", "May_Text", "Jun_Text",
                                "Jul_Text", "Aug_Text", "Sep_Text", "Oct_Text", "Nov_Text", "Dec_Text"};
    m_defaultTimeZoneSeam.emplace("Europe/Berlin");
    for (const auto& culture : kCultures) {
        m_applicationLanguageSeam.emplace(culture);
        for (const char* desktop : {"en_US", "de_DE", "fr_FR", "ja_JP", "zh_CN", "es_ES", "it_IT"}) {
            SCOPED_TRACE(culture + " on a " + desktop + " desktop");
            m_defaultLocaleSeam.emplace(desktop);
            for (int month = 1; month <= 12; ++month) {
                const auto date = DateFormat::parseDate(std::to_string(month) + "/5/2026 12:00", "M/d/yyyy HH:mm");
                ASSERT_TRUE(date.has_value());
                const std::string name = tableText(keys[month - 1]);
                EXPECT_EQ(AppText::dateText(*date, "LLL d, yyyy").toStdString(), name + " 5, 2026");
                EXPECT_EQ(AppText::dateText(*date, "MMM dd, yyyy").toStdString(), name + " 05, 2026");
            }
        }
    }
    // Without a table the desktop's own names stay.
    KTLanguage::reset();
    m_defaultLocaleSeam.emplace("en_US");
    const auto june = DateFormat::parseDate("6/5/2026 12:00", "M/d/yyyy HH:mm");
    ASSERT_TRUE(june.has_value());
    EXPECT_EQ(AppText::dateText(*june, "LLL d, yyyy").toStdString(), "Jun 5, 2026");
}
