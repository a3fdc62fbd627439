// The windows' one text lookup: what a key answers with and without a
// language table, for both kinds of caller (empty or the key while no table
// is set).
#include "app/AppText.h"
#include "common/KTLanguage.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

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
