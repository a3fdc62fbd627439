// The rebuild of a damaged item database and catalogue from what a drive
// holds, for each of the seven plug-ins: the drive's catalogues, its folder
// and file names and the rows of the database's kept copy come from the
// input, as a damaged or hostile drive may hold them. Every rebuilt row keeps
// its names inside the service folder, the rebuilt database reads back with
// the rows counted, every rebuilt entry is one entry element naming a plain
// file, and nothing is written outside the drive.
//
// Input, parts separated by NUL:
//   0  a folder path below the service folder (it may try "..", "/" ...)
//   1  the service folder's Data.xml
//   2  that folder's Data.xml
//   3  its kept copy
//   4  file names to make in that folder, one per line
//   5  rows of the item database's kept copy, one per line, "|" between the
//      14 columns
#include "FuzzSupport.h"

#include "common/DataXmlDocument.h"
#include "common/HostService.h"
#include "plugincore/DriveRebuild.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDatabaseCheck.h"
#include "plugins/facebook/core/FacebookRebuild.h"
#include "plugins/flickr/core/FlickrRebuild.h"
#include "plugins/gmail/core/GmailRebuild.h"
#include "plugins/googledocs/core/GdocsRebuild.h"
#include "plugins/picasa/core/PicasaRebuild.h"
#include "plugins/twitter/core/TwitterRebuild.h"
#include "plugins/youtube/core/YoutubeRebuild.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemDatabaseCheck;
using Kelvoda_Plugin_Core::ItemRow;

namespace {

constexpr std::size_t kParts = 6;
constexpr std::size_t kMaxLines = 32;

std::vector<std::string> parts(const std::string& input) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() + 1 < kParts) {
        const auto end = input.find('\0', start);
        if (end == std::string::npos) break;
        out.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    out.push_back(start <= input.size() ? input.substr(start) : std::string());
    out.resize(kParts);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; out.size() < kMaxLines && std::getline(in, line);) out.push_back(line);
    return out;
}

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The kept copy of the item database with the input's rows.
void writeKeptRows(const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_exec(db, ItemDatabaseCheck::kItemTableSql, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO backupmetadata VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    for (const std::string& line : lines(text)) {
        std::vector<std::string> columns;
        std::size_t start = 0;
        while (columns.size() < 14) {
            const auto bar = line.find('|', start);
            columns.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        columns.resize(14);
        for (int i = 0; i < 14; ++i)
            sqlite3_bind_text(insert, i + 1, columns[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
}

std::vector<std::shared_ptr<const DriveRebuild>> rebuilds() {
    return {std::make_shared<Kelvoda_Plugin_Picasa::PicasaRebuild>(),
            std::make_shared<Kelvoda_Plugin_Gdocs::GdocsRebuild>(),
            std::make_shared<Kelvoda_Plugin_Gmail::GmailRebuild>(),
            std::make_shared<Kelvoda_Plugin_Flickr::FlickrRebuild>(),
            std::make_shared<Kelvoda_Plugin_Twitter::TwitterRebuild>(),
            std::make_shared<Kelvoda_Plugin_Youtube::YoutubeRebuild>(),
            std::make_shared<Kelvoda_Plugin_Facebook::FacebookRebuild>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setKeywords("");
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setServiceName("Service");
        return true;
    }();
    (void)once;
    const std::vector<std::string> input = parts(fuzzText(data, size));
    const fs::path outer = fuzzScratch() / "rebuild";
    const fs::path drive = outer / "drive";
    const fs::path service = drive / "Stratoharbor" / "Service";
    const fs::path settings = drive / "Stratoharbor" / "Settings";
    std::error_code ec;
    fs::remove_all(outer, ec);
    fs::create_directories(service);
    fs::create_directories(settings);

    // The drive's folder and files; a name that would climb past the drive
    // is not made (the rebuild's own confinement is what is checked).
    const fs::path folder = fs::path(service.string() + "/" + input[0]).lexically_normal();
    if (!fuzzIsInside(folder, drive)) return 0;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return 0;
    write(service / "Data.xml", input[1]);
    write(folder / "Data.xml", input[2]);
    const fs::path kept = HostService::keptCopyPathOf(service.string(), (folder / "Data.xml").string());
    if (!kept.empty() && fuzzIsInside(kept, drive)) {
        fs::create_directories(kept.parent_path(), ec);
        write(kept, input[3]);
    }
    for (const std::string& name : lines(input[4])) {
        const fs::path file = (folder / name).lexically_normal();
        if (name.empty() || !fuzzIsInside(file, drive) || fs::exists(file, ec)) continue;
        fs::create_directories(file.parent_path(), ec);
        write(file, name);
    }
    const std::string database = (settings / "Service.db").string();
    writeKeptRows(DriveRebuild::keptCopyPath(database), input[5]);

    const std::set<std::string> held;
    for (const auto& rebuild : rebuilds()) {
        fs::remove(database, ec);
        const auto outcome = ItemDatabaseCheck::check(database, service.string(), readFile, rebuild.get(), false);
        if (outcome.finding == ItemDatabaseCheck::Finding::Rebuilt && outcome.written) {
            const auto rows = DriveRebuild::rowsOf(database);
            FUZZ_CHECK(rows.has_value(), "the rebuilt database does not read back");
            FUZZ_CHECK(rows->size() == outcome.rowsRestored, "the rebuilt database lost rows");
            for (const ItemRow& row : *rows)
                FUZZ_CHECK(DriveRebuild::isConfined(row),
                           "a rebuilt row leads outside: " + row.derivedContainerName + " / " + row.derivedItemName);
        }
        // Every folder's lost entries, as a damaged catalogue would get them.
        const auto index = DriveRebuild::readDrive(service.string(), false, readFile);
        for (const auto& [path, below] : index.folders) {
            const fs::path dataPath = (service / path / "Data.xml").lexically_normal();
            FUZZ_CHECK(fuzzIsInside(dataPath, service), "the index names a folder outside: " + path);
            const auto lost = DriveRebuild::lostEntries(service.string(), false, readFile, database, dataPath.string(),
                                                        held, *rebuild);
            std::string error;
            auto doc = DataXmlDocument::parse(DataXmlDocument::kNewFileText, &error);
            for (const auto* texts : {&lost.kept, &lost.rebuilt}) {
                for (const std::string& text : *texts) {
                    FUZZ_CHECK(DataXmlDocument::parseEntry(text, &error) != nullptr,
                               "a rebuilt entry is no entry (" + error + "): " + text);
                    FUZZ_CHECK(doc->mergeEntry(text, &error), "a rebuilt entry does not merge: " + error);
                }
            }
            // Each names a plain file by an id (entriesOf leaves out any other).
            for (const auto* texts : {&lost.kept, &lost.rebuilt})
                for (const std::string& text : *texts)
                    FUZZ_CHECK(DriveRebuild::entriesOf("<ItemData>" + text + "</ItemData>").size() == 1,
                               "a rebuilt entry names no plain file: " + text);
        }
    }
    for (fs::recursive_directory_iterator it(outer, ec), end; !ec && it != end; it.increment(ec))
        FUZZ_CHECK(fuzzIsInside(it->path(), drive), "written outside the drive: " + it->path().string());
    return 0;
}
