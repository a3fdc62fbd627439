// The first-generation storage panel over a temp folder as drive, with the
// volume's figures injected (a 16 GiB drive) and read from the real file system.
#include "AppTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/legacy/BlurWindow.h"
#include "app/legacy/calenderWindow.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/USBView.h"
#include "AppSeams.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class LegacyStorageViewTest : public ::testing::Test {
protected:
    LegacyStorageViewTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_device->setMountPoint(m_drive.path().string());
        m_device->setTotalSpace(16LL << 30);
    }
    ~LegacyStorageViewTest() override {
        m_usbViewVolumeQuerySeam.reset();
        KTLanguage::reset();
    }
    static std::string text(const char* key) { return *KTLanguage::localizedString(key); }

    TempDir m_drive;
    MountedFolder m_mounted{m_drive.path()};
    std::shared_ptr<KTDeviceSettings> m_device = std::make_shared<KTDeviceSettings>();

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedUsbViewVolumeQuery> m_usbViewVolumeQuerySeam;
};

}  // namespace

TEST_F(LegacyStorageViewTest, SixteenGigabyteDriveWithOneMegabyteOfBackup) {
    // 30 characters below the product folder: counted; its folders (21 and 6 characters) are not.
    const fs::path file = m_drive / "Stratoharbor/Picasa/album-one-name/file.jpg";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'x');
    fs::create_directories(m_drive / "Stratoharbor/Settings/a-very-long-settings-folder");
    // Block counts far above 2^32 bytes.
    m_usbViewVolumeQuerySeam.emplace([](const fs::path&) {
        return std::optional<USBView::VolumeFigures>({16ULL << 30, 8ULL << 30});
    });
    USBView view;
    view.show();
    view.fillDoc(m_device);
    EXPECT_EQ(view.usedBackedupSpace()->text().toStdString(), "1.0 " + text("MB_TEXT"));
    EXPECT_EQ(view.usedOtherSpace()->text().toStdString(), "8.0 " + text("GB_TEXT"));
    EXPECT_EQ(view.freeSpace()->text().toStdString(), "8.0 " + text("GB_TEXT"));
    EXPECT_EQ(view.usbSize()->text().toStdString(),
              m_drive.path().filename().string() + " " + std::to_string(16LL << 30));
    EXPECT_EQ(view.r(), "0.01");
    EXPECT_EQ(view.g(), "49.99");
    EXPECT_EQ(view.b(), "50.00");
    EXPECT_TRUE(view.zoomButton()->isEnabled());
    ASSERT_NE(view.smallBar(), nullptr);
    EXPECT_DOUBLE_EQ(view.smallBar()->segments().left, 0.01 * 60 / 100);
    apptest::saveScreenshot(&view, "legacy_storage_view");

    // Figures typed into the view: the bar follows their leading digits, the zoom stays.
    view.usedBackedupSpace()->setText("25.7 GB");
    view.usedOtherSpace()->setText("50 GB");
    view.freeSpace()->setText("x");
    view.enterValue();
    EXPECT_EQ(view.r(), "25");
    EXPECT_EQ(view.g(), "50");
    EXPECT_EQ(view.b(), "0");
    ASSERT_NE(view.smallBar(), nullptr);
    EXPECT_DOUBLE_EQ(view.smallBar()->segments().left, 25.0 * 60 / 100);
    EXPECT_TRUE(view.zoomButton()->isEnabled());
}

TEST_F(LegacyStorageViewTest, NoProductFolderGivesNoShareAndNoZoom) {
    USBView view;
    view.enableZoomButton();
    // The real file system's figures of the temp folder.
    view.fillDoc(m_device);
    EXPECT_EQ(view.usedBackedupSpace()->text(), "0 B");
    EXPECT_EQ(view.r(), "0.00");
    EXPECT_FALSE(view.zoomButton()->isEnabled());
    EXPECT_FALSE(view.freeSpace()->text().isEmpty());
    // Figures that cannot be read: no shares, and no failure.
    m_usbViewVolumeQuerySeam.emplace([](const fs::path&) { return std::optional<USBView::VolumeFigures>(); });
    view.fillDoc(m_device);
    EXPECT_EQ(view.b(), "0.00");
}

namespace {

// The storage panel where the main window holds it, over a drive whose
// Picasa folder holds one image entry written by the device file service.
class LegacyZoomPopupTest : public LegacyStorageViewTest {
protected:
    LegacyZoomPopupTest() {
        m_recheckDelaySeam.emplace(0ms);
        const fs::path settings = AppPaths::resourcesDir() / "Settings";
        HostService service("C3A1D2E4-0000-4000-8000-00000000BEEF", m_drive.path().string(), false,
                            (settings / "IndexTemplate.htm").string());
        const fs::path folder = m_drive / "Stratoharbor" / LegacyRules::serviceFolderName("Picasa", std::nullopt);
        fs::create_directories(folder);
        const std::string entry =
            "<entry id=\"p1\" template=\"Media\">\n<physicalFileName><![CDATA[p1]]>"
            "</physicalFileName>\n<type><![CDATA[Image]]></type>\n</entry>";
        EXPECT_EQ(service.writeDataFile((folder / "Data.xml").string(), entry, entry.size()).statusCode(), 1);
        EXPECT_EQ(service.flushDataFiles().statusCode(), 1);
        fs::create_directories(folder / "Album of the week");
        writeTextFile(folder / "Album of the week/photo.jpg", std::string(300000, 'x'));
        // A drive on which the backup takes 37.5 % of the space.
        const auto backup = LegacyRules::productFolderSize(m_drive / "Stratoharbor");
        m_usbViewVolumeQuerySeam.emplace([backup](const fs::path&) {
            return std::optional<USBView::VolumeFigures>({backup * 8 / 3, backup});
        });
        HostController::sharedInstance()->setCurrentDevice(m_device);
        m_window.resize(993, 685);
        m_panel = new USBView(&m_window);
        Legacy::place(m_panel, 10, 400, 280, 100);
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_panel->fillDoc(m_device);
    }
    ~LegacyZoomPopupTest() override {
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        m_recheckDelaySeam.reset();
    }
    // A point given from the window's bottom-left corner.
    QPoint windowPoint(int x, int y) const { return QPoint(x, m_window.height() - y); }
    QList<BlurWindow*> overlays() const { return m_window.findChildren<BlurWindow*>(); }

    QWidget m_window;
    USBView* m_panel = nullptr;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
    std::optional<ScopedUsbViewVolumeQuery> m_usbViewVolumeQuerySeam;
};

}  // namespace

TEST_F(LegacyZoomPopupTest, ZoomOpensAttachedAtTheBackupShareOverTheOverlayAndAClickOnTheOverlayClosesIt) {
    ASSERT_EQ(m_panel->r(), "37.50");
    ASSERT_TRUE(m_panel->zoomButton()->isEnabled());
    QTest::mouseClick(m_panel->zoomButton(), Qt::LeftButton);

    // The overlay covers the window, above the panel; the highlight marks the backup part of the bar.
    BlurWindow* overlay = m_panel->blurWindow();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), m_window.rect());
    EXPECT_EQ(overlay->usbView(), m_panel);
    ASSERT_NE(m_panel->highlight(), nullptr);
    EXPECT_EQ(m_panel->highlight()->parentWidget(), overlay);
    EXPECT_EQ(Legacy::frameOf(m_panel->highlight()), QRect(26, 445, 22, 25));
    EXPECT_EQ(Legacy::imageName(m_panel->highlight()), "I-Backup.png");

    // The pop-up points at (37, 457) from its right-hand side and shows the zoom view's media types.
    AttachedPopup* popup = m_panel->attachedWindow();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->arrowTip(), windowPoint(37, 457));
    EXPECT_EQ(popup->geometry().left(), 37);
    EXPECT_EQ(popup->geometry().top() + popup->height() / 2, windowPoint(37, 457).y());
    EXPECT_EQ(m_panel->zoomInView()->parentWidget(), popup);
    EXPECT_EQ(m_panel->zoomInView()->height(), 200);
    EXPECT_EQ(USBView::getmyView(), m_panel->zoomInView());
    EXPECT_EQ(m_panel->zoomView()->imageValue()->text().toStdString(),
              "100.00% " + *KTLanguage::localizedString("ZoominForm_lblImages_Text"));
    EXPECT_EQ(Legacy::frameOf(m_panel->imageCenter()), QRect(-211, 20, 667, 62));
    EXPECT_FALSE(m_panel->zoomButton()->isEnabled());
    EXPECT_FALSE(m_panel->zoomButtonLarge()->isEnabled());
    // Stacking: the pop-up above the overlay above the panel.
    EXPECT_EQ(m_window.childAt(windowPoint(20, 420)), overlay);
    EXPECT_EQ(m_window.childAt(popup->geometry().center())->window(), &m_window);
    EXPECT_TRUE(popup->isAncestorOf(m_window.childAt(popup->geometry().center())));
    apptest::saveScreenshot(&m_window, "legacy_zoom_popup");

    // Seven services: the Services tab asks for a taller pop-up, attached again at (26, 457).
    m_panel->zoomView()->NumberOfServicesAvailable(7);
    ASSERT_TRUE(m_panel->zoomView()->serviceButton()->isEnabled());
    QTest::mouseClick(m_panel->zoomView()->serviceButton(), Qt::LeftButton);
    EXPECT_EQ(m_panel->zoomInView()->height(), 230);
    // The services bar and legend: all of the backup is Picasa's.
    ASSERT_EQ(m_panel->zoomView()->legendLabels().size(), 1u);
    EXPECT_EQ(m_panel->zoomView()->legendLabels()[0]->text(), "100.00% Picasa");
    EXPECT_DOUBLE_EQ(m_panel->zoomView()->serviceSizes()[4], 300000);
    EXPECT_EQ(Legacy::frameOf(m_panel->imageCenter()), QRect(-211, 18, 667, 170));
    EXPECT_EQ(Legacy::frameOf(m_panel->imageBottom()), QRect(-211, -12, 667, 30));
    EXPECT_EQ(m_panel->attachedWindow(), popup);
    EXPECT_EQ(popup->arrowTip(), windowPoint(26, 457));
    EXPECT_EQ(popup->height(), 230 + 2 * AttachedPopup::kBorder);
    apptest::saveScreenshot(&m_window, "legacy_zoom_popup_services");

    // A click anywhere on the overlay closes the pop-up and the overlay and turns the zoom back on.
    QWidget* hit = m_window.childAt(windowPoint(900, 100));
    ASSERT_EQ(hit, overlay);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&m_window, windowPoint(900, 100)));
    EXPECT_EQ(m_panel->attachedWindow(), nullptr);
    EXPECT_EQ(m_panel->blurWindow(), nullptr);
    EXPECT_TRUE(m_panel->zoomButton()->isEnabled());
    EXPECT_TRUE(m_panel->zoomButtonLarge()->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlays().empty());
    EXPECT_EQ(m_window.childAt(windowPoint(20, 420)), m_panel->zoomButton());
}

TEST_F(LegacyZoomPopupTest, CloseButtonClosesAndTheZoomOpensAgain) {
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(m_panel->zoomButtonLarge(), Qt::LeftButton);
        ASSERT_NE(m_panel->attachedWindow(), nullptr) << round;
        EXPECT_EQ(overlays().size(), 1u);
        // The Services tab is open to five services or fewer (none are configured here).
        EXPECT_TRUE(m_panel->zoomView()->serviceButton()->isEnabled());
        QTest::mouseClick(m_panel->closeButton(), Qt::LeftButton);
        EXPECT_EQ(m_panel->attachedWindow(), nullptr);
        EXPECT_EQ(m_panel->blurWindow(), nullptr);
        EXPECT_FALSE(m_panel->zoomInView()->isVisible());
        EXPECT_TRUE(m_panel->zoomButton()->isEnabled());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(overlays().empty());
    }
}

TEST_F(LegacyZoomPopupTest, HoverLightsTheDrivePictureOrTheMagnifierOnlyWithABackup) {
    const QPoint onDrive = m_panel->zoomButtonLarge()->geometry().center();
    const QPoint onZoom = m_panel->zoomButton()->geometry().center();
    const QPoint onTexts(200, 50);
    struct Move {
        QPoint at;
        const char* drive;
        const char* magnifier;
    };
    const auto run = [this](const std::vector<Move>& moves, const char* what) {
        for (const auto& m : moves) {
            QTest::mouseMove(m_panel, m.at);
            QCoreApplication::processEvents();
            EXPECT_EQ(Legacy::imageName(m_panel->deviceImage()), m.drive) << what << " " << m.at.x() << "," << m.at.y();
            EXPECT_EQ(Legacy::imageName(m_panel->magnifiedImage()), m.magnifier) << what << " " << m.at.x();
        }
    };
    run({{onTexts, "I-Device-N.png", "B-magnifing-N.png"},
         {onDrive, "I-Device-M.png", "B-magnifing-N.png"},
         {onTexts, "I-Device-N.png", "B-magnifing-N.png"},
         {onZoom, "I-Device-N.png", "B-magnifing-M.png"},
         {onTexts, "I-Device-N.png", "B-magnifing-N.png"}},
        "with a backup");

    // A backup text starting with 0: no picture changes, even with the zoom buttons on.
    fs::remove_all(m_drive / "Stratoharbor");
    m_panel->fillDoc(m_device);
    ASSERT_EQ(m_panel->usedBackedupSpace()->text(), "0 B");
    m_panel->enableZoomButton();
    run({{onDrive, "I-Device-N.png", "B-magnifing-N.png"}, {onZoom, "I-Device-N.png", "B-magnifing-N.png"}},
        "without a backup");
}

TEST(LegacyZoomTabsTest, ServicesTabIsOpenToFiveConfiguredServicesAndClosedToSix) {
    ScopedApplicationLanguage english(std::string("en-US"));
    const char* names[] = {"Picasa", "Gmail", "Flickr", "Twitter", "Facebook", "YouTube"};
    for (int configured : {5, 6}) {
        sfsupport::LiveConfig config({"a", "b", "c", "d", "e", "f"});
        sfsupport::TestPlugins plugins(
            {{"a", names[0]}, {"b", names[1]}, {"c", names[2]}, {"d", names[3]}, {"e", names[4]}, {"f", names[5]}});
        sfsupport::Drive drive;
        for (int i = 0; i < configured; ++i)
            sfsupport::setUpService(drive,
                                    sfsupport::serviceRecord(std::string(1, static_cast<char>('a' + i)), names[i]));
        HostController::sharedInstance()->setCurrentDevice(drive.device);
        {
            QWidget window;
            window.resize(993, 685);
            auto* panel = new USBView(&window);
            Legacy::place(panel, 10, 400, 280, 100);
            window.show();
            panel->enableZoomButton();
            QTest::mouseClick(panel->zoomButton(), Qt::LeftButton);
            ASSERT_NE(panel->attachedWindow(), nullptr);
            EXPECT_EQ(panel->zoomView()->serviceButton()->isEnabled(), configured <= 5) << configured;
            EXPECT_EQ(panel->zoomView()->mediaButton()->palette().color(QPalette::ButtonText), QColor(Qt::white));
            panel->closeButtonAction();
        }
        HostController::sharedInstance()->setCurrentDevice(nullptr);
    }
}

TEST_F(LegacyZoomPopupTest, AClickOnThePanelClosesTheSetupFormsCalendar) {
    auto* form = new KTRVSetupFormUI("Picasa", &m_window);
    form->setGeometry(300, 180, 655, 500);
    form->show();
    form->advanceButton(true);  // the calendar opens inside the advanced pane
    form->checkBox1Enabled(true);
    ASSERT_TRUE(form->calendar()->isVisible());
    // A click on one of the panel's texts reaches the panel.
    const QPoint onTexts(200, 50);
    QWidget* text = m_panel->childAt(onTexts);
    ASSERT_NE(qobject_cast<QLabel*>(text), nullptr);
    QTest::mouseClick(text, Qt::LeftButton, {}, text->mapFrom(m_panel, onTexts));
    EXPECT_FALSE(form->calendar()->isVisible());
}
