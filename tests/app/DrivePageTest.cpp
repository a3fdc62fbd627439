// The drive section and its zoom on temp folders standing for drives, with
// service folders and statistics files as backups leave them and the free
// space given by the volume query.
#include "AppTestSupport.h"
#include "MountedFolder.h"
#include "TempDir.h"

#include "app/KTDeviceViewController.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds backup folders on a temporary drive and checks what the drive section and its zoom show
// for them. Tests write files below the product folder, then makePage puts a
// KTDeviceViewController into the window and loads its figures from the drive folder, the device
// settings and the replaced volume query. Because the figures are taken at that load, a test sets
// up files, total, free space and mode before calling makePage. The zoom is opened from that page
// and read through its bar segments and legend texts. The current device lives in the
// HostController singleton, so the fixture sets it for each test and clears it afterwards.
void writeBytes(const fs::path& file, std::size_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

QString folder(const char* service) {
    return QString::fromStdString(
        KTLanguage::localizedServiceFolderName(service, std::string("en-US"), false).value_or(service));
}

// Members are built in the order they are declared: the drive path needs the temp folder, and the
// mount needs the path. The page comes after the window so that it also goes first, since its view
// is a child of that window and a Qt widget deletes its children.
class DrivePage : public ::testing::Test {
protected:
    void SetUp() override {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        fs::create_directories(drive);
        device = std::make_shared<KTDeviceSettings>();
        device->setMountPoint(drive.string());
        device->setCulture(std::string("en-US"));
        device->setMode(true);
        device->setTotalSpace(std::int64_t(1000000));
        HostController::sharedInstance()->setCurrentDevice(device);
        // Reads freeBytes through the fixture at each query, so a test changes the free space by
        // assigning the member, with no need to set the seam again.
        m_volumeSpaceQuerySeam.emplace([this](const fs::path&) -> std::optional<VolumeInfo> {
            return VolumeInfo{1000000, freeBytes};
        });
        window.resize(990, 700);
    }
    // The page goes first, while the volume query and the current device it was loaded with are
    // still in place. The device must be cleared because the singleton outlives the test.
    void TearDown() override {
        page.reset();
        m_volumeSpaceQuerySeam.reset();
        HostController::sharedInstance()->setCurrentDevice(nullptr);
    }
    // Replaces any earlier page, so a test can call it once per case. The service count is
    // captured by value because the page keeps the callback after this call has returned. The
    // count is independent of the folders on the drive: a test may report seven services with one
    // folder present.
    KTDeviceViewController& makePage(int services = 3) {
        page = std::make_unique<KTDeviceViewController>([services] { return services; });
        page->view()->setParent(&window);
        page->view()->move(10, 500);
        // A view added to a window already shown stays hidden until shown.
        page->view()->show();
        window.show();
        page->loadFillDocViewV2();
        return *page;
    }
    fs::path product() const { return drive / "Stratoharbor"; }

    TempDir work;
    fs::path drive = work / "drive 1";
    MountedFolder mounted{drive};
    std::shared_ptr<KTDeviceSettings> device;
    std::uint64_t freeBytes = 500000;
    QWidget window;
    std::unique_ptr<KTDeviceViewController> page;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

}  // namespace

TEST_F(DrivePage, CapacityBarAndTexts) {
    // The expected widths share a bar of 67. For the first case, other is 1000000 - 500000 -
    // 300000 = 200000, which gives 0.3 * 67 = 20.1, 0.2 * 67 = 13.4 and 0.5 * 67 = 33.5. With
    // other at -200000 its segment is 0.67, one hundredth of the bar, and free takes the rest: 67
    // - 20.1 - 0.67 = 46.23. Without a total the whole bar is free and the zoom stays off,
    // although the backup text still reads 300 KB.
    struct Case {
        std::string name;
        std::size_t backupBytes;
        std::uint64_t free;
        std::int64_t total;
        std::array<double, 3> widths;  // backup, other, free
        const char* backupText;
        const char* otherText;
        bool zoom;
    };
    const Case cases[] = {
        {"a backup", 300000, 500000, 1000000, {20.1, 13.4, 33.5}, "300 KB ", "200 KB ", true},
        {"empty drive", 0, 400000, 1000000, {0, 40.2, 26.8}, "0 B ", "600 KB ", false},
        // Backup and free beyond the total: "other" is drawn thin and reads as nothing.
        {"negative other", 300000, 900000, 1000000, {20.1, 0.67, 46.23}, "300 KB ", "0 B ", true},
        {"no total", 300000, 500000, 0, {0, 0, 67}, "300 KB ", "0 B ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the photo of one case would be counted in the next, and the empty drive
        // would show a backup.
        fs::remove_all(product());
        if (c.backupBytes) writeBytes(product() / "Picasa" / "Album" / "photo.jpg", c.backupBytes);
        // The drive's settings are not backup.
        writeBytes(product() / "Settings" / "Device_config.xml", 50000);
        freeBytes = c.free;
        device->setTotalSpace(c.total);
        makePage();
        const auto widths = page->fillDocView()->segmentWidths();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(widths[i], c.widths[i], 0.01) << "segment " << i;
        EXPECT_EQ(page->backupSpace()->text().toStdString(), c.backupText);
        EXPECT_EQ(page->otherSpace()->text().toStdString(), c.otherText);
        EXPECT_EQ(page->zoomInButton()->isEnabled(), c.zoom);
        EXPECT_EQ(page->zoomInAreaButton()->isEnabled(), c.zoom);
        // The name is the last folder of the mount point, "drive 1", and the trailing space
        // separates it from the size.
        EXPECT_TRUE(page->deviceNameNSize()->text().startsWith("drive 1 "));
        // Hovering the drive picture lights it only with a backup to zoom into.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(page->usbImageView(), &enter);
        EXPECT_EQ(page->usbImageView()->property("imageName").toString(), c.zoom ? "I-Device-M.png" : "I-Device-N.png");
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(page->usbImageView(), &leave);
    }
    EXPECT_TRUE(apptest::saveScreenshot(&window, "drive-page"));
}

// The icon is set when the page loads and does not follow later changes of the mode. The loop ends
// on a protected drive, so the icon is showing when the mode is switched back.
TEST_F(DrivePage, LockIconFollowsTheModeAtLoading) {
    for (bool unprotected : {true, false}) {
        device->setMode(unprotected);
        makePage();
        // isVisibleTo asks whether the icon would show if the page did, which leaves the state of
        // the window out of the check.
        EXPECT_EQ(page->deviceLockImage()->isVisibleTo(page->view()), !unprotected);
    }
    // No load follows this change, so the icon of the protected drive must stay.
    device->setMode(true);
    EXPECT_TRUE(page->deviceLockImage()->isVisibleTo(page->view()));
}

TEST_F(DrivePage, ZoomIsEnlargedFromSevenServicesAndStartsOnMediaTypes) {
    // Some backup bytes are needed: without them the zoom button is disabled and click() does
    // nothing.
    writeBytes(product() / "Picasa" / "a.jpg", 1000);
    // Six and seven are the two sides of the limit: six services keep the height of 200, seven
    // raise it to 230.
    for (int services : {6, 7}) {
        SCOPED_TRACE(services);
        makePage(services);
        // Chooses the other tab beforehand, to show that opening the zoom goes back to the media
        // types.
        page->selectedType("Services");
        page->zoomInButton()->click();
        ASSERT_NE(page->zoom(), nullptr);
        EXPECT_EQ(page->zoom()->enlarge(), services > 6);
        EXPECT_EQ(page->zoom()->view()->height(), services > 6 ? 230 : 200);
        EXPECT_EQ(page->selectedTypeinZoomIn(), std::optional<QString>("MediaTypes"));
        EXPECT_FALSE(page->zoom()->fillDocZoomView()->usbZoomDoc().isZoomForService);
        EXPECT_TRUE(page->transparentContainer()->isVisible());
    }
}

TEST_F(DrivePage, ZoomClosesOnEveryTrigger) {
    writeBytes(product() / "Picasa" / "a.jpg", 1000);
    makePage();
    // Each trigger runs against a freshly opened zoom. The backup start has to stay last, because
    // the checks after the loop rely on the disabled controls it leaves behind.
    const std::function<void()> triggers[] = {
        [&] { QTest::mouseClick(page->transparentContainer(), Qt::LeftButton, {}, QPoint(3, 3)); },
        [&] { page->zoom()->cancelButton()->click(); },
        [&] { KTNotificationController::postServiceNotification(kUserClickedOutsideApplicationWindow, nullptr); },
        [&] { KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr); },
    };
    int i = 0;
    for (const auto& trigger : triggers) {
        SCOPED_TRACE(i++);
        // Loads the figures again before each opening, so that one trigger's effect on the
        // controls does not carry over to the next.
        page->loadFillDocViewV2();
        page->onZoomIn();
        ASSERT_NE(page->zoom(), nullptr);
        trigger();
        // Checked before the event loop runs again: the page must drop its zoom and container
        // within the trigger itself, not at some later event.
        EXPECT_EQ(page->zoom(), nullptr);
        EXPECT_EQ(page->transparentContainer(), nullptr);
        apptest::pumpFor(20ms);
    }
    // The backup start also leaves the zoom controls off until the next refresh.
    EXPECT_FALSE(page->zoomInButton()->isEnabled());
    // The end of the backup brings the refresh, and the 1000 bytes still on the drive enable the
    // control again.
    KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, nullptr);
    EXPECT_TRUE(page->zoomInButton()->isEnabled());
    // Nothing shown: the outside click changes nothing.
    KTNotificationController::postServiceNotification(kUserClickedOutsideApplicationWindow, nullptr);
    EXPECT_EQ(page->zoom(), nullptr);
}

TEST_F(DrivePage, ServicesTabMeasuresEachFolderAndListsThemInBarOrder) {
    // The sizes add up to 20000, so Facebook's 1000 bytes are 5.00% and the 5000 of Picasa and
    // YouTube are 25.00% each.
    const std::pair<const char*, std::size_t> services[] = {
        {"facebook", 1000}, {"flickr", 2000}, {"google docs", 3000}, {"gmail", 4000},
        {"picasa", 5000},   {"twitter", 0},   {"youtube", 5000},
    };
    for (const auto& [service, bytes] : services) {
        // Made separately because Twitter has no file: an empty service folder must still be
        // listed, with 0.00% and a segment of no width.
        fs::create_directories(product() / folder(service).toStdString());
        if (bytes) writeBytes(product() / folder(service).toStdString() / "Sub" / "item.bin", bytes);
    }
    // Neither this folder nor the settings may enter the total. With these 7777 bytes added,
    // Facebook would be 1000 of 27777, or 3.60%, instead of 5.00%.
    writeBytes(product() / "Other stuff" / "x.bin", 7777);
    writeBytes(product() / "Settings" / "Resources" / "s.css", 9999);
    makePage(8);
    page->onZoomIn();
    auto* zoom = page->zoom();
    ASSERT_NE(zoom, nullptr);
    zoom->serviceButton()->click();
    EXPECT_EQ(page->selectedTypeinZoomIn(), std::optional<QString>("Services"));
    EXPECT_TRUE(zoom->fillDocZoomView()->usbZoomDoc().isZoomForService);
    // Case-insensitive order, Google Docs before Gmail; "Other stuff" has no text.
    EXPECT_EQ(zoom->serviceLegendTexts(),
              (QStringList{"5.00% Facebook", "10.00% Flickr", "15.00% Google Docs", "20.00% Gmail", "25.00% Picasa",
                           "0.00% Twitter", "25.00% YouTube"}));
    const auto segments = zoom->fillDocZoomView()->segments();
    // Shares of a bar 375 wide: 5% is 18.75, 25% is 93.75, and the seven widths add up to 375.
    const double widths[] = {18.75, 37.5, 56.25, 75, 93.75, 0, 93.75};
    // Stops the test here on a wrong count, since the loop and the front and back checks below
    // read the segments directly.
    ASSERT_EQ(segments.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(segments[i].first, widths[i], 0.01) << i;
    EXPECT_EQ(segments.front().second, QColor(0, 0, 204));
    EXPECT_EQ(segments.back().second, QColor(205, 28, 33));
    // Seven swatches: the other folder gets none but still counts for the rows.
    int swatches = 0;
    // Swatches are told from the other children by their tag; a widget without that property reads
    // as 0.
    for (QWidget* child : zoom->legend()->findChildren<QWidget*>())
        if (child->property("tag").toInt() >= KTZoomBackupStatusController::kSwatchTag) ++swatches;
    EXPECT_EQ(swatches, 7);
    // Every legend text lies inside the legend and has room for itself.
    for (QLabel* label : zoom->legend()->findChildren<QLabel*>()) {
        // Hidden and empty labels take up no visible room, so their geometry does not matter.
        if (label->isHidden() || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_TRUE(zoom->legend()->rect().contains(label->geometry()));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    }
    // The chosen tab's white title stands on a dark face.
    const QColor face = zoom->serviceButton()->grab().toImage().pixelColor(4, zoom->serviceButton()->height() / 2);
    EXPECT_LT(face.lightness(), 160) << face.name().toStdString();
    EXPECT_TRUE(apptest::saveScreenshot(page->transparentContainer(), "drive-zoom-services"));

    // The media tab takes the service legend away; back again, it is rebuilt.
    zoom->mediaButton()->click();
    // Lets the event loop finish what the switch of tabs left pending before the legend is read.
    apptest::pumpFor(20ms);
    EXPECT_TRUE(zoom->serviceLegendTexts().isEmpty());
    zoom->serviceButton()->click();
    EXPECT_EQ(zoom->serviceLegendTexts().size(), 7);
}

TEST_F(DrivePage, TheServicesLegendListsTheServiceFoldersNotTheDrivesLockFiles) {
    struct Case {
        std::string name;
        std::vector<fs::path> files;  // under the product folder
    };
    // The extra files lie directly in the product folder beside the service folders. The name
    // starting with "!" sorts before ".lock" and before the service names, so a file in first
    // place must not shift the list either.
    const Case cases[] = {
        {"the drive's lock", {".lock"}},
        {"several hidden files", {".lock", ".prepare.lock", ".DS_Store"}},
        {"a file that sorts first", {"!notes.txt", ".lock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(product());
        writeBytes(product() / folder("gmail").toStdString() / "INBOX" / "1.eml", 3000);
        writeBytes(product() / folder("picasa").toStdString() / "Album" / "a.jpg", 1000);
        // Ten bytes are enough to show up if counted: Gmail would be 3000 of 4010, or 74.81%,
        // instead of 75.00%.
        for (const auto& file : c.files) writeBytes(product() / file, 10);
        makePage(2);
        page->onZoomIn();
        auto* zoom = page->zoom();
        ASSERT_NE(zoom, nullptr);
        zoom->serviceButton()->click();
        EXPECT_EQ(zoom->serviceLegendTexts(), (QStringList{"75.00% Gmail", "25.00% Picasa"}));
        int swatches = 0;
        for (QWidget* child : zoom->legend()->findChildren<QWidget*>())
            if (child->property("tag").toInt() >= KTZoomBackupStatusController::kSwatchTag) ++swatches;
        EXPECT_EQ(swatches, 2);
        EXPECT_TRUE(apptest::saveScreenshot(page->transparentContainer(), "drive-zoom-services-with-lock-files"));
        // Closes the zoom before the next case empties the folder and replaces the page.
        page->removeZoomInView();
    }
}

TEST_F(DrivePage, MediaTabAddsTheStatisticsWithoutFolders) {
    // The shares come from the SIZE entries of both files, 1000 in all, and the COUNT entries do
    // not enter them. POSTS and DOCS together make the 200 bytes shown as 20.00% Documents, while
    // Messages stays at zero.
    writeText(product() / folder("picasa").toStdString() / "stats.txt",
              "IMAGES.SIZE=600;IMAGES.COUNT=3;VIDEOS.SIZE=200;VIDEOS.COUNT=1;");
    writeText(product() / folder("facebook").toStdString() / "stats.txt", "POSTS.SIZE=100;DOCS.SIZE=100;");
    // These bytes on disk must not change the media figures, which come from the statistics alone.
    writeBytes(product() / folder("picasa").toStdString() / "a.jpg", 800);
    makePage();
    page->onZoomIn();
    auto* zoom = page->zoom();
    ASSERT_NE(zoom, nullptr);
    QStringList texts;
    for (QLabel* value : zoom->mediaValues()) texts << value->text();
    EXPECT_EQ(texts,
              (QStringList{"60.00% Images", "20.00% Videos", "0.00% Messages", "0.00% Contacts", "20.00% Documents"}));
    const auto segments = zoom->fillDocZoomView()->segments();
    ASSERT_EQ(segments.size(), 5u);
    // The same bar of 375 as on the services tab: 60% is 225 and 20% is 75.
    const double widths[] = {225, 75, 0, 0, 75};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(segments[i].first, widths[i], 0.01) << i;
    EXPECT_TRUE(apptest::saveScreenshot(page->transparentContainer(), "drive-zoom-media"));
}

TEST_F(DrivePage, ZoomWithNothingMeasuredDrawsAnEmptyBarAndZeroPercent) {
    // The folder is empty and the key store lies under Settings, which is not backup, so both tabs
    // have a total of zero to divide by.
    fs::create_directories(product() / folder("picasa").toStdString());
    writeBytes(product() / "Settings" / "KeyStore.xml", 10);
    makePage(1);
    // The zoom opens on its own here: the drive has no backup bytes to enable the control.
    page->showZoomInView(true, false);
    auto* zoom = page->zoom();
    ASSERT_NE(zoom, nullptr);
    // With a total of zero the bar has no segments at all, unlike an empty service beside filled
    // ones, which keeps a segment of width 0.
    EXPECT_TRUE(zoom->fillDocZoomView()->segments().empty());
    for (QLabel* value : zoom->mediaValues())
        EXPECT_TRUE(value->text().startsWith("0.00% ")) << value->text().toStdString();
    zoom->serviceButton()->click();
    EXPECT_TRUE(zoom->fillDocZoomView()->segments().empty());
    EXPECT_EQ(zoom->serviceLegendTexts(), QStringList{"0.00% Picasa"});
}
