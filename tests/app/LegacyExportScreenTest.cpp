// The first-generation export page for a drive in lock mode. The export walk
// itself belongs to the device views; here a walk that really copies the
// service folder's files stands in for it, so the page's own behaviour is
// what is tested: when Export is offered, what the walk is given, the
// progress window's count and end, and Cancel stopping the walk.
#include "AppTestSupport.h"
#include "DeviceViewsDrives.h"
#include "RecordingAlerts.h"

#include "app/legacy/ExportScreen.h"
#include "appcore/ExportWalk.h"
#include "AppSeams.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Copies every file below the folder, counting; waits at `gate` before each
// file once the gate is closed, and stops when told.
struct CopyingWalk {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    ExportScreen::ExportRequest seen;
    int calls = 0;
    bool sawStop = false;

    ExportScreen::ExportWalk function() {
        return [this](const ExportScreen::ExportRequest& request, const std::function<void(int)>& progress,
                      const std::atomic<bool>& stop) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen = request;
                ++calls;
            }
            int count = 0;
            for (const auto& entry : fs::recursive_directory_iterator(request.serviceFolder)) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait_for(lock, 10s, [&] { return gateOpen || stop.load(); });
                }
                if (stop.load()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    sawStop = true;
                    return count;
                }
                if (!entry.is_regular_file()) continue;
                const auto target = fs::path(request.target) / entry.path().lexically_relative(request.serviceFolder);
                fs::create_directories(target.parent_path());
                fs::copy_file(entry.path(), target);
                progress(++count);
            }
            return count;
        };
    }
    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = false;
    }
};

class LegacyExportScreenTest : public ::testing::Test {
protected:
    LegacyExportScreenTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        for (int i = 0; i < 3; ++i)
            writeTextFile(m_drive / ("Stratoharbor/Picasa/Album/p" + std::to_string(i) + ".jpg"), "photo");
    }
    ~LegacyExportScreenTest() override {
        m_exportWalkSeam.reset();
        KTLanguage::reset();
    }
    std::string serviceFolder() const { return (m_drive / "Stratoharbor/Picasa").string(); }

    TempDir m_drive;
    TempDir m_target;
    RecordingAlerts::Scope m_alerts;
    CopyingWalk m_walk;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedExportWalk> m_exportWalkSeam;
};

}  // namespace

TEST_F(LegacyExportScreenTest, ExportIsOfferedOnlyWithAWalkAPasswordAndAFolder) {
    m_exportWalkSeam.emplace(nullptr);
    ExportScreen screen;
    screen.setDataToScreen("Picasa", "3 Photo(s)", "Mar 5, 2011", serviceFolder());
    screen.backupDrivePassword()->setText("pw");
    screen.exportToText()->setText(QString::fromStdString(m_target.path().string()));
    // Without the application's walk the page offers no export that would copy nothing.
    EXPECT_FALSE(screen.exportButton()->isEnabled());

    m_exportWalkSeam.emplace(m_walk.function());
    struct Case {
        const char* password;
        const char* target;
        bool enabled;
    };
    const Case cases[] = {{"pw", "/x", true}, {"", "/x", false}, {"pw", "", false}, {"", "", false}};
    for (const auto& c : cases) {
        screen.backupDrivePassword()->setText(c.password);
        screen.exportToText()->setText(c.target);
        EXPECT_EQ(screen.exportButton()->isEnabled(), c.enabled) << c.password << " " << c.target;
    }
    EXPECT_NE(screen.dataInformation()->toPlainText().indexOf("Your backup of Picasa contains 3 Photo(s)"), -1);
    EXPECT_EQ(screen.setupLinkField()->text().toStdString(),
              *KTLanguage::localizedString("DataViewerPane_linkServiceSettingsPicasa_Text"));
}

TEST_F(LegacyExportScreenTest, ExportRunsTheWalkWithTheTypedPasswordAndItsWindowClosesAtTheEnd) {
    m_exportWalkSeam.emplace(m_walk.function());
    QWidget window;
    window.resize(993, 685);
    auto* screen = new ExportScreen(&window);
    window.show();
    screen->setDataToScreen("Picasa", "3 Photo(s)", "Mar 5, 2011", serviceFolder());
    screen->backupDrivePassword()->setText("drive-password");
    screen->exportToText()->setText(QString::fromStdString(m_target.path().string()));
    QTest::mouseClick(screen->exportButton(), Qt::LeftButton);
    ASSERT_NE(screen->exportingDataView(), nullptr);
    apptest::saveScreenshot(&window, "legacy_export_screen");
    ASSERT_TRUE(apptest::waitUntil([&] { return screen->exportingDataView() == nullptr; }));
    EXPECT_EQ(screen->lastExported(), 3);
    EXPECT_EQ(m_walk.seen.password, "drive-password");
    EXPECT_EQ(m_walk.seen.serviceFolder, serviceFolder());
    EXPECT_TRUE(fs::exists(m_target / "Album/p2.jpg"));
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    EXPECT_TRUE(screen->exportButton()->isEnabled());
}

TEST_F(LegacyExportScreenTest, CancelStopsTheWalkAndReportsTheAbortedExport) {
    m_exportWalkSeam.emplace(m_walk.function());
    m_walk.closeGate();
    QWidget window;
    window.resize(993, 685);
    auto* screen = new ExportScreen(&window);
    window.show();
    screen->setDataToScreen("Picasa", "", "", serviceFolder());
    screen->backupDrivePassword()->setText("pw");
    screen->exportToText()->setText(QString::fromStdString(m_target.path().string()));
    screen->exportButtonClicked();
    ASSERT_TRUE(apptest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(m_walk.mutex);
        return m_walk.calls == 1;
    }));
    QPushButton* cancel = screen->exportingDataView()->findChild<QPushButton*>("cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    m_walk.changed.notify_all();
    EXPECT_EQ(screen->exportingDataView(), nullptr);
    ASSERT_EQ(m_alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(m_alerts.recorder->alerts()[0].title, "Export Aborted");
    ASSERT_TRUE(apptest::waitUntil([&] {
        std::lock_guard<std::mutex> lock(m_walk.mutex);
        return m_walk.sawStop;
    }));
    EXPECT_FALSE(fs::exists(m_target / "Album"));
}

// The page without a walk set by anyone runs the application's export walk
// over a drive the e2e program protected with a device password: the right
// password exports the decrypted album files, a wrong one exports nothing
// and says why, and a folder inside the drive's product folder is refused.
TEST(IntegrationLegacyExportScreen, ApplicationWalkExportsTheProtectedDrive) {
    auto* drives = dvtest::PicasaDrives::shared();
    ASSERT_NE(drives, nullptr) << "no e2e drives";
    TempDir work;
    const fs::path drive = work / "drive";
    dvtest::PicasaDrives::copyDrive(drives->protectedDrive(), drive);
    RecordingAlerts::Scope alerts;
    const std::string folder = dvtest::PicasaDrives::folderName();
    const fs::path plainService = drives->plainDrive() / "Stratoharbor" / folder;
    // The album files of the unprotected backup, which the export must equal.
    std::set<std::string> albumFiles;
    for (const auto& entry : fs::recursive_directory_iterator(plainService)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "index.htm" && name != "Data.xml" && name != "stats.txt" &&
            name != "clone.htm")
            albumFiles.insert(entry.path().lexically_relative(plainService).string());
    }
    ASSERT_FALSE(albumFiles.empty());

    struct Case {
        std::string name;
        std::string password;
        fs::path target;
        bool exports;
        std::string alert;
    };
    const Case cases[] = {
        {"wrong password", "nope", work / "wrong", false, "Export failed - Wrong Backup drive password"},
        {"inside the product folder", dvtest::kDrivePassword, drive / "Stratoharbor" / "Exports", false,
         ExportWalk::kCannotWriteMessage},
        {"right password", dvtest::kDrivePassword, work / "right", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.target);
        const std::size_t before = alerts.recorder->alerts().size();
        QWidget window;
        window.resize(993, 685);
        auto* screen = new ExportScreen(&window);
        window.show();
        screen->setDataToScreen("Picasa", "", "", (drive / "Stratoharbor" / folder).string());
        screen->setExportSource(drive.string(), folder, drives->cek());
        screen->backupDrivePassword()->setText(QString::fromStdString(c.password));
        screen->exportToText()->setText(QString::fromStdString(c.target.string()));
        ASSERT_TRUE(screen->exportButton()->isEnabled());
        screen->exportButtonClicked();
        ASSERT_TRUE(apptest::waitUntil([&] { return screen->exportingDataView() == nullptr; }, 60s));
        std::set<std::string> exported;
        if (fs::exists(c.target / folder))
            for (const auto& entry : fs::recursive_directory_iterator(c.target / folder))
                if (entry.is_regular_file())
                    exported.insert(entry.path().lexically_relative(c.target / folder).string());
        if (c.exports) {
            // The count shown is of the files written, the generated pages aside.
            std::size_t counted = 0;
            for (const auto& file : exported) {
                const std::string name = fs::path(file).filename().string();
                counted += name != "index.htm" && name != "Data.xml";
            }
            EXPECT_EQ(screen->lastExported(), static_cast<int>(counted));
            for (const auto& file : albumFiles) EXPECT_TRUE(exported.count(file)) << file;
            EXPECT_EQ(alerts.recorder->alerts().size(), before);
        } else {
            EXPECT_EQ(screen->lastExported(), 0);
            EXPECT_TRUE(exported.empty());
            ASSERT_EQ(alerts.recorder->alerts().size(), before + 1);
            EXPECT_EQ(alerts.recorder->alerts().back().messageText, c.alert);
        }
    }
}
