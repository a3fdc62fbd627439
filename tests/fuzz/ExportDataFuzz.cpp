// The export page's and data viewer's reading of a backed-up folder's
// "Data.xml" on a drive: the item counts (which only have to survive the
// file: a count the file states is taken as it stands) and the latest
// updated date. The date read from the file is the one read from the same
// bytes handed over deciphered (a protected drive's way). The date order the
// export sorts by answers the same both ways round.
//
// Input: the first byte picks the service (even: Twitter, which dates items
// by "updatedDate"; odd: another, by "latestUpdatedDate"); the rest is the
// Data.xml text. Its first two lines are also compared as date texts.
#include "FuzzSupport.h"

#include "utility/ExportData.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Both readings, as a comparable text: the date in milliseconds, "none", or
// "thrown".
std::string modifiedDate(ExportData& data, const fs::path& folder, bool encrypted, const std::string& bytes,
                         const std::string& service) {
    try {
        const auto date = data.getModifiedDateForPath(folder, encrypted, bytes, service);
        return date ? std::to_string(date->time_since_epoch().count()) : "none";
    } catch (const std::exception&) {
        return "thrown";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string service = (data[0] & 1) ? "Flickr" : "Twitter";
    const std::string text = fuzzText(data + 1, size - 1);
    const fs::path folder = fuzzScratch() / "export" / service;
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "Data.xml", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    ExportData exportData;
    (void)exportData.getNumberOfItemsByMedia(folder);

    const std::string fromFile = modifiedDate(exportData, folder, false, {}, service);
    const std::string fromBytes = modifiedDate(exportData, folder, true, text, service);
    FUZZ_CHECK(fromFile == fromBytes, "the file gives date " + fromFile + ", its bytes " + fromBytes);

    const auto firstEnd = text.find('\n');
    const std::string a = text.substr(0, firstEnd);
    const std::string b = firstEnd == std::string::npos
                              ? std::string()
                              : text.substr(firstEnd + 1, text.find('\n', firstEnd + 1) - firstEnd - 1);
    FUZZ_CHECK(dateSort(a, a, nullptr) == 0, "'" + a + "' sorts apart from itself");
    FUZZ_CHECK(dateSort(a, b, nullptr) == -dateSort(b, a, nullptr), "'" + a + "' and '" + b + "' sort both ways");
    return 0;
}
