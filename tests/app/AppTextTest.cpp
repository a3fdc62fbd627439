// The windows' one text lookup: what a key answers with and without a
// language table, for both kinds of caller (empty or the key while no table
// is set); and the size units, which follow the application's culture.
#include "app/AppText.h"
#include "app/KTDataViewerController.h"
#include "common/KTLanguage.h"
#include "platform/StringsTable.h"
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
        if (GetParam().culture) KTLanguage::setApplicationLangauge(GetParam().culture);
    }
    void TearDown() override { KTLanguage::reset(); }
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

class CultureTextsTest : public ::testing::Test {
protected:
    void SetUp() override { KTLanguage::reset(); }
    void TearDown() override { KTLanguage::reset(); }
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
            KTLanguage::setApplicationLangauge(std::string(u.culture));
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
