// What the shipped executable carries: the current windows, and none of the
// first-generation ones (those live in a library only their tests link).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string shippedBinary() {
    std::ifstream in(SH_APP_BINARY, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ClassCase {
    const char* className;
    bool shipped;
};

// Each window class leaves its name in the executable's meta-object and
// type-information data when its code is linked in.
const ClassCase kClasses[] = {
    {"KTRootWindowController", true},  // the current main window
    {"KTPicasaSettingsViewController", true},
    {"KTHMainWindowController", false},  // first-generation main window
    {"KTRVSetupFormUI", false},          // its setup form host
    {"PicassaBackupForm", false},
    {"LegacyListClicks", false},
};

}  // namespace

TEST(ShippedApplicationTest, CarriesTheCurrentWindowsAndNoFirstGenerationOne) {
    const std::string binary = shippedBinary();
    ASSERT_FALSE(binary.empty()) << SH_APP_BINARY;
    for (const ClassCase& c : kClasses) {
        EXPECT_EQ(binary.find(c.className) != std::string::npos, c.shipped) << c.className;
    }
}
