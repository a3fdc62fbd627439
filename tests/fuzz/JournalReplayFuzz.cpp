// The replay of a Data.xml journal that an interrupted run left on a drive:
// its records are read, the entries merged into Data.xml and the journal
// removed. A replay writes nothing outside the drive; a Data.xml that
// parsed before still parses after and its journal is gone, one that did
// not is left as it was.
//
// Input: pieces separated by NUL. The first is the Data.xml on the drive;
// each further piece but the last is an entry, written as a whole journal
// record after the record naming that Data.xml; the last is appended as it
// is (a cut or damaged record). The journal's records carry their hashes,
// which random bytes would hardly ever match.
#include "FuzzSupport.h"

#include "common/DataXmlDocument.h"
#include "common/HostService.h"
#include "platform/AppPaths.h"
#include "platform/MountTable.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kCEK = "5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7";
constexpr std::size_t kMaxPieces = 8;

// The journal's own framing: "<kind> <length> <FNV-1a 64 hex>\n" payload "\n".
std::string hashOf(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

std::string record(char kind, const std::string& payload) {
    return std::string(1, kind) + " " + std::to_string(payload.size()) + " " + hashOf(payload) + "\n" + payload + "\n";
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        HostService::setRecheckDelay(std::chrono::milliseconds(0));
        MountTable::declareMounted(fuzzScratch() / "journal" / "drive");
        return true;
    }();
    (void)once;
    std::vector<std::string> pieces;
    const std::string input = fuzzText(data, size);
    for (std::size_t start = 0; pieces.size() < kMaxPieces;) {
        const auto end = input.find('\0', start);
        pieces.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    const fs::path outer = fuzzScratch() / "journal";
    const fs::path drive = outer / "drive";
    const fs::path folder = drive / "Stratoharbor" / "Picasa" / "Album";
    std::error_code ec;
    fs::remove_all(outer, ec);
    fs::create_directories(folder);
    const std::string dataXml = pieces.front();
    writeAll(folder / "Data.xml", dataXml);
    std::string journal = record('B', std::to_string(dataXml.size()) + ":" + hashOf(dataXml));
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) journal += record('E', pieces[i]);
    if (pieces.size() > 1) journal += pieces.back();
    writeAll(folder / ".Data-journal", journal);
    std::string error;
    const bool parsedBefore = DataXmlDocument::parse(dataXml, &error).has_value();

    {
        HostService service(kCEK, drive.string(), false,
                            (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
        service.replayDataFileJournals((drive / "Stratoharbor").string());
    }

    for (fs::recursive_directory_iterator it(outer, ec), end; !ec && it != end; it.increment(ec))
        FUZZ_CHECK(fuzzIsInside(it->path(), drive), "written outside the drive: " + it->path().string());
    const std::string after = readAll(folder / "Data.xml");
    if (parsedBefore) {
        FUZZ_CHECK(!fs::exists(folder / ".Data-journal"), "the journal is still there:\n" + fuzzListing(outer));
        FUZZ_CHECK(DataXmlDocument::parse(after, &error).has_value(),
                   "Data.xml no longer parses after the replay (" + error + "):\n" + after);
    } else {
        // A Data.xml that cannot be read is either left as it is, or kept
        // aside byte for byte and replaced by one that reads.
        if (after != dataXml) {
            bool keptAside = false;
            for (const auto& entry : fs::directory_iterator(folder, ec))
                if (entry.path().filename().string().rfind(".Data-damaged-", 0) == 0 &&
                    readAll(entry.path()) == dataXml)
                    keptAside = true;
            FUZZ_CHECK(keptAside,
                       "an unreadable Data.xml was changed without a copy kept aside:\n" + fuzzListing(outer));
            FUZZ_CHECK(DataXmlDocument::parse(after, &error).has_value(),
                       "the Data.xml rebuilt from an unreadable one does not parse (" + error + "):\n" + after);
        }
    }
    return 0;
}
