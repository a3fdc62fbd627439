// The software updater's reading of the update feed (an RSS "appcast" from
// the update server) and the version comparison its items go through. Every
// item kept has a version, a file address and a SHA-256 digest; versions
// compare consistently (a version equals itself, and swapping two versions
// turns the answer round), so no feed can make an older build look newer
// both ways.
//
// Input: the feed text.
#include "FuzzSupport.h"

#include "appcore/KTAutoUpdater.h"
#include "appcore/SoftwareUpdater.h"

#include <cctype>
#include <stdexcept>

namespace {

bool isDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c) || std::isupper(c)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<SoftwareUpdateItem> items;
    try {
        items = SoftwareUpdater::parseAppcast(fuzzText(data, size));
    } catch (const std::runtime_error&) {
        return 0;  // not an RSS feed: refused as a whole
    }
    for (const auto& item : items) {
        FUZZ_CHECK(!item.displayVersionString.empty(), "an item without a version was kept");
        FUZZ_CHECK(!item.fileURL.empty(), "an item without a file was kept");
        FUZZ_CHECK(isDigest(item.sha256), "an item's digest is not lower-case SHA-256 hex: " + item.sha256);
        const std::string& v = item.displayVersionString;
        FUZZ_CHECK(KTAutoUpdater::compareVersion(v, v) == 0, "version " + v + " differs from itself");
    }
    for (std::size_t i = 0; i + 1 < items.size() && i < 16; ++i) {
        const std::string& a = items[i].displayVersionString;
        const std::string& b = items[i + 1].displayVersionString;
        FUZZ_CHECK(KTAutoUpdater::compareVersion(a, b) == -KTAutoUpdater::compareVersion(b, a),
                   "versions " + a + " and " + b + " compare differently when swapped");
    }
    return 0;
}
