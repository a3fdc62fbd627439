// A damaged drive between two Picasa backups: the e2e program (host engine,
// the real Picasa module) against the loopback stand-in. Whatever was
// damaged, no backed-up item is lost, the run says what it found and mended,
// every backed-up item keeps its catalogue entry (rebuilt from its row when
// the damage took it, whole again once the plug-in has looked at the item),
// and the run after it is clean.
#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace e2e;

namespace {

class IntegrationDamagedDrive : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
        account.albums = 2;
        account.photosPerAlbum = 3;
        account.pageSize = 4;
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }

    RunResult run(const fs::path& drive, const fs::path& work) { return runBackup(app, drive, account, {}, work); }

    // The item files a run leaves: every file of the service's folder but
    // the catalogue, its pages and the statistics (hidden files are the
    // core's own).
    static std::map<fs::path, std::string> itemFiles(const fs::path& drive) {
        std::map<fs::path, std::string> files;
        for (const auto& file : filesBelow(drive / "Stratoharbor")) {
            const std::string name = file.filename().string();
            if (file.parent_path().filename() == "Settings" || name == "Data.xml" || name == "index.htm" ||
                name == "stats.txt" || name.front() == '.')
                continue;
            files[fs::relative(file, drive)] = readAll(file);
        }
        return files;
    }

    static fs::path itemDatabase(const fs::path& drive) {
        for (const auto& entry : fs::directory_iterator(drive / "Stratoharbor" / "Settings"))
            if (entry.path().extension() == ".db" && entry.path().filename() != "BackupMetaData.db")
                return entry.path();
        return {};
    }

    fs::path firstAlbumData(const fs::path& drive) {
        auto found = foldersNamed(drive / "Stratoharbor", standIn->albums().front().title);
        return found.empty() ? fs::path() : found.front() / "Data.xml";
    }

    PicasaStandIn::Options account;
    AppCopy app;
    std::unique_ptr<PicasaStandIn> standIn;
};

void overwrite(const fs::path& file, std::uintmax_t offset, std::size_t count) {
    std::string text = readAll(file);
    for (std::size_t i = offset; i < text.size() && i < offset + count; ++i) text[i] = 'Z';
    writeAll(file, text);
}

TEST_F(IntegrationDamagedDrive, NoItemIsLostTheRunReportsAndTheNextRunIsClean) {
    struct Damage {
        const char* what;
        std::function<void(IntegrationDamagedDrive&, const fs::path& drive)> apply;
        const char* report;  // what the damaged run's output names
        bool catalogue;      // the album's Data.xml was damaged
    };
    const std::vector<Damage> damages = {
        {"item database deleted", [](auto&, const fs::path& d) { fs::remove(itemDatabase(d)); }, "item database",
         false},
        {"item database emptied", [](auto&, const fs::path& d) { fs::resize_file(itemDatabase(d), 0); },
         "item database", false},
        {"item database cut",
         [](auto&, const fs::path& d) { fs::resize_file(itemDatabase(d), fs::file_size(itemDatabase(d)) / 3); },
         "item database", false},
        {"item database garbled", [](auto&, const fs::path& d) { overwrite(itemDatabase(d), 0, 200); }, "item database",
         false},
        {"Data.xml cut",
         [](auto& t, const fs::path& d) {
             const fs::path data = t.firstAlbumData(d);
             fs::resize_file(data, fs::file_size(data) / 2);
         },
         "catalogue", true},
        {"Data.xml garbled", [](auto& t, const fs::path& d) { overwrite(t.firstAlbumData(d), 0, 60); }, "catalogue",
         true},
        {"Data.xml emptied", [](auto& t, const fs::path& d) { fs::resize_file(t.firstAlbumData(d), 0); }, "catalogue",
         true},
    };
    for (const auto& damage : damages) {
        for (bool changed : {false, true}) {
            SCOPED_TRACE(std::string(damage.what) + (changed ? ", a new and a changed photo" : ", nothing new"));
            TempDir work;
            const fs::path drive = work / "drive";
            fs::create_directories(drive);
            // A fresh account: the changed photo of the row before is as it was.
            standIn = std::make_unique<PicasaStandIn>(account);
            standIn->start();
            app.pointAt(*standIn);
            auto first = run(drive, work.path());
            ASSERT_EQ(first.exitCode, 0) << first.output;
            const auto before = itemFiles(drive);
            ASSERT_FALSE(before.empty());

            damage.apply(*this, drive);
            const auto album = standIn->albums().front();
            const auto item = album.items.front();
            const fs::path albumFolder = fs::relative(foldersNamed(drive / "Stratoharbor", album.title).front(), drive);
            const fs::path photo = albumFolder / item.title;
            const fs::path thumbnail = albumFolder / "Thumbnails" / item.title;
            if (changed) {
                standIn->changeItem(album.id, item.id);
                PicasaStandIn::Item added = album.items.back();
                added.id += "9";
                added.title = "added later.JPG";
                standIn->addItem(album.id, added);
            }

            auto second = run(drive, work.path());
            EXPECT_NE(second.output.find(damage.report), std::string::npos) << second.output;
            EXPECT_NE(second.output.find("damaged"), std::string::npos) << second.output;
            // No backed-up item is lost or cut: each is there with its bytes
            // (the changed one with its new bytes).
            const auto after = itemFiles(drive);
            for (const auto& [path, bytes] : before) {
                SCOPED_TRACE(path.string());
                auto found = after.find(path);
                ASSERT_NE(found, after.end()) << "lost";
                if (changed && path == photo) {
                    EXPECT_EQ(found->second, standIn->mediaBody(album.id, item.id));
                } else if (changed && path == thumbnail) {
                    EXPECT_EQ(found->second, standIn->thumbnailBody(album.id, item.id));
                } else {
                    EXPECT_EQ(found->second, bytes);
                }
            }

            // The album's page shows what its catalogue holds: an entry the
            // damage took is not listed there either.
            if (const fs::path data = drive / albumFolder / "Data.xml"; fs::exists(data)) {
                const std::string catalogue = readAll(data);
                const std::string page = readAll(drive / albumFolder / "index.htm");
                for (const auto& listed : album.items) {
                    SCOPED_TRACE(listed.title);
                    const bool held = catalogue.find(listed.title) != std::string::npos;
                    EXPECT_EQ(page.find(listed.title) != std::string::npos, held) << (held ? "not listed" : "listed");
                }
            }

            // Every item of the album on the drive (the new one too) has its
            // entry: the entries the damage took come back from the rows.
            if (damage.catalogue) {
                const std::string catalogue = readAll(drive / albumFolder / "Data.xml");
                std::size_t items = 0;
                for (const auto& [path, bytes] : after) {
                    if (path.parent_path() != albumFolder) continue;
                    ++items;
                    EXPECT_NE(catalogue.find("<physicalFileName><![CDATA[" + path.filename().string() + "]]>"),
                              std::string::npos)
                        << path << " has no entry\n"
                        << catalogue;
                }
                EXPECT_EQ(items, static_cast<std::size_t>(account.photosPerAlbum + (changed ? 1 : 0)));
            }

            standIn->clearRequests();
            auto third = run(drive, work.path());
            // After a mended catalogue nothing is fetched again: the items
            // whose entries came from rows were looked at by the damaged run.
            if (damage.catalogue) {
                EXPECT_TRUE(standIn->requestsUnder(PicasaStandIn::kMediaPrefix).empty());
                EXPECT_TRUE(standIn->requestsUnder(PicasaStandIn::kThumbPrefix).empty());
            }
            EXPECT_EQ(third.exitCode, 0) << third.output;
            EXPECT_NE(third.output.find("status=1"), std::string::npos) << third.output;
            EXPECT_EQ(third.output.find("damaged"), std::string::npos) << third.output;
            EXPECT_EQ(itemFiles(drive).size(), after.size());
            // Entries rebuilt from rows are whole again: each names its
            // thumbnail and its dates, as the plug-in writes them.
            for (const auto& folder : foldersNamed(drive / "Stratoharbor", album.title)) {
                const std::string catalogue = readAll(folder / "Data.xml");
                for (const char* element : {"thumbnail", "dateTaken", "latestUpdatedDate"}) {
                    const std::string empty = std::string("<") + element + "><![CDATA[]]>";
                    EXPECT_EQ(catalogue.find(empty), std::string::npos) << element << "\n" << catalogue;
                }
            }
        }
    }
}

}  // namespace
