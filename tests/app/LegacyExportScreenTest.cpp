// The first-generation export page for a drive in lock mode. The export walk
// itself belongs to the device views; here a walk that really copies the
// service folder's files stands in for it, so the page's own behaviour is
// what is tested: when Export is offered, what the walk is given, the
// progress window's count and end, and Cancel stopping the walk.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"

#include "ExportScreen.h"
#include "KTLanguage.h"
#include "TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
        KTLanguage::setApplicationLangauge(std::string("en-US"));
        for (int i = 0; i < 3; ++i) writeTextFile(m_drive / ("Stratoharbor/Picasa/Album/p" + std::to_string(i) + ".jpg"), "photo");
    }
    ~LegacyExportScreenTest() override {
        ExportScreen::setExportWalk({});
        KTLanguage::reset();
    }
    std::string serviceFolder() const { return (m_drive / "Stratoharbor/Picasa").string(); }

    TempDir m_drive;
    TempDir m_target;
    RecordingAlerts::Scope m_alerts;
    CopyingWalk m_walk;
};

}  // namespace

TEST_F(LegacyExportScreenTest, ExportIsOfferedOnlyWithAWalkAPasswordAndAFolder) {
    ExportScreen screen;
    screen.setDataToScreen("Picasa", "3 Photo(s)", "Mar 5, 2011", serviceFolder());
    screen.backupDrivePassword()->setText("pw");
    screen.exportToText()->setText(QString::fromStdString(m_target.path().string()));
    // Without the application's walk the page offers no export that would copy nothing.
    EXPECT_FALSE(screen.exportButton()->isEnabled());

    ExportScreen::setExportWalk(m_walk.function());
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
    ExportScreen::setExportWalk(m_walk.function());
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
    ExportScreen::setExportWalk(m_walk.function());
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
