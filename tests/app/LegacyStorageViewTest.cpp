// The first-generation storage panel over a temp folder as drive, with the
// volume's figures injected (a 16 GiB drive) and read from the real file system.
#include "AppTestSupport.h"

#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "MountedFolder.h"
#include "TempDir.h"
#include "USBView.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class LegacyStorageViewTest : public ::testing::Test {
protected:
    LegacyStorageViewTest() {
        KTLanguage::setApplicationLangauge(std::string("en-US"));
        m_device->setMountPoint(m_drive.path().string());
        m_device->setTotalSpace(16LL << 30);
    }
    ~LegacyStorageViewTest() override {
        USBView::setVolumeQuery({});
        KTLanguage::reset();
    }
    static std::string text(const char* key) { return *KTLanguage::localizedString(key); }

    TempDir m_drive;
    MountedFolder m_mounted{m_drive.path()};
    std::shared_ptr<KTDeviceSettings> m_device = std::make_shared<KTDeviceSettings>();
};

}  // namespace

TEST_F(LegacyStorageViewTest, SixteenGigabyteDriveWithOneMegabyteOfBackup) {
    // 30 characters below the product folder: counted; its folders (21 and 6 characters) are not.
    const fs::path file = m_drive / "Stratoharbor/Picasa/album-one-name/file.jpg";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(1 << 20, 'x');
    fs::create_directories(m_drive / "Stratoharbor/Settings/a-very-long-settings-folder");
    // Block counts far above 2^32 bytes.
    USBView::setVolumeQuery([](const fs::path&) {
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
    USBView::setVolumeQuery([](const fs::path&) { return std::optional<USBView::VolumeFigures>(); });
    view.fillDoc(m_device);
    EXPECT_EQ(view.b(), "0.00");
}
