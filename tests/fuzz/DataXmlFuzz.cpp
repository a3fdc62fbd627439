// The Data.xml merge and the index page: entries as plug-ins hand them to the
// device file service, into a folder named by the input. The merged Data.xml
// stays well-formed, and nothing is written outside the drive folder.
//
// Input: the first line is a folder below the plug-in's folder (it may try
// "..", absolute or odd names); the rest holds entry texts separated by NUL.
#include "FuzzSupport.h"

#include "common/DataXmlDocument.h"
#include "common/HostService.h"
#include "platform/AppPaths.h"
#include "platform/MountTable.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kCEK = "5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7";
constexpr std::size_t kMaxEntries = 8;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < kMaxEntries) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        HostService::setRecheckDelay(std::chrono::milliseconds(0));
        MountTable::declareMounted(fuzzScratch() / "dataxml" / "drive");
        return true;
    }();
    (void)once;
    const std::string input = fuzzText(data, size);
    const auto newline = input.find('\n');
    const std::string folderName = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const auto entries = splitAt(newline == std::string::npos ? input : input.substr(newline + 1), '\0');

    // The document on its own: every merge keeps it well-formed.
    std::string error;
    auto document = DataXmlDocument::parse(DataXmlDocument::kNewFileText, &error);
    FUZZ_CHECK(document.has_value(), "the new file text does not parse: " + error);
    for (const auto& entry : entries) {
        const bool merged = document->mergeEntry(entry, &error);
        const std::string text = document->toString();
        FUZZ_CHECK(DataXmlDocument::parse(text, &error).has_value(),
                   "merged Data.xml does not parse (" + error + "):\n" + text);
        (void)merged;
    }

    // Through the device file service onto a drive.
    const fs::path outer = fuzzScratch() / "dataxml";
    const fs::path drive = outer / "drive";
    std::error_code ec;
    fs::remove_all(outer, ec);
    const fs::path plugin = drive / "Stratoharbor" / "Picasa";
    fs::create_directories(plugin);
    // The folder text is joined as text, so an absolute name stays below the
    // plug-in folder; a name that climbs past the scratch folder is not
    // tried, so a fault found here cannot write elsewhere on this machine.
    const std::string target = plugin.string() + "/" + folderName + "/Data.xml";
    if (!fuzzIsInside(fs::path(target), outer)) return 0;
    // Plug-ins make their folders before they write entries; a folder that
    // would lie outside the drive is left for the service to refuse.
    const fs::path folder = fs::path(target).parent_path();
    if (fuzzIsInside(folder, drive)) fs::create_directories(folder, ec);
    {
        HostService service(kCEK, drive.string(), false,
                            (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
        for (const auto& entry : entries) service.writeDataFile(target, entry, 0);
        service.flushDataFiles();
    }

    for (fs::recursive_directory_iterator it(outer, ec), end; !ec && it != end; it.increment(ec)) {
        FUZZ_CHECK(fuzzIsInside(it->path(), drive), "written outside the drive: " + it->path().string() +
                                                        "\nfolder: " + folderName + "\n" + fuzzListing(outer));
        if (it->path().filename() == "Data.xml" && it->is_regular_file()) {
            const std::string text = readAll(it->path());
            FUZZ_CHECK(DataXmlDocument::parse(text, &error).has_value(),
                       "Data.xml on the drive does not parse (" + error + "):\n" + text);
        }
    }
    return 0;
}
