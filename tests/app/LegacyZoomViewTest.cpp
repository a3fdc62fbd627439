// The storage panel's zoom content over a temp drive whose service folders
// hold Data.xml files written by the device file service.
#include "AppTestSupport.h"

#include "app/legacy/customWindow.h"
#include "app/legacy/LegacyRules.h"
#include "common/HostService.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "TempDir.h"
#include "utility/ExportData.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds one media entry as the device file service expects it. The id serves as both the entry id
// and the physical file name, and goes in unescaped, so it must hold no quote and no "]]>".
std::string entry(const std::string& id, const std::string& type) {
    return "<entry id=\"" + id + "\" template=\"Media\">\n<physicalFileName><![CDATA[" + id +
           "]]></physicalFileName>\n<type><![CDATA[" + type + "]]></type>\n</entry>";
}

// Records each request to resize the pop-up in order, true for larger and false for smaller; an
// empty list means that none was made.
struct RecordingDelegate : CustomWindowDelegate {
    void customWindowEnlargeView(customWindow*, bool enlarge) override { calls.push_back(enlarge); }
    std::vector<bool> calls;
};

class LegacyZoomViewTest : public ::testing::Test {
protected:
    LegacyZoomViewTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_recheckDelaySeam.emplace(0ms);
        const fs::path settings = AppPaths::resourcesDir() / "Settings";
        m_service = std::make_shared<HostService>("C3A1D2E4-0000-4000-8000-00000000CAFE", m_drive.path().string(),
                                                  false, (settings / "IndexTemplate.htm").string());
    }
    ~LegacyZoomViewTest() override {
        m_recheckDelaySeam.reset();
        KTLanguage::reset();
    }
    // A service folder with one image entry and a file of the given size.
    void imagesFolder(const std::string& service, std::size_t bytes) {
        // The folder name comes from the rule for en-US, the same language the tests pass to
        // setMountPoint, so both sides agree on it.
        const std::string folder = LegacyRules::serviceFolderName(service, std::string("en-US"));
        const fs::path dir = m_drive / "Stratoharbor" / folder;
        fs::create_directories(dir);
        const std::string text = entry("p-" + service, "Image");
        // A failed ASSERT here leaves only this helper; the test itself runs on and fails in its
        // later checks.
        ASSERT_EQ(m_service->writeDataFile((dir / "Data.xml").string(), text, text.size()).statusCode(), 1);
        ASSERT_EQ(m_service->flushDataFiles().statusCode(), 1);
        writeTextFile(dir / "photo.jpg", std::string(bytes, 'x'));
    }

    TempDir m_drive;
    // Built from m_drive's path, so it must stay declared after m_drive.
    MountedFolder m_mounted{m_drive.path()};
    std::shared_ptr<HostService> m_service;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

}  // namespace

// Checks one drive in both modes: 1002 selects the media types and 1001 the services.
TEST_F(LegacyZoomViewTest, ImagesOfTwoServiceFoldersAddUpAndTheServicesShareTheBar) {
    imagesFolder("Picasa", 3000);
    imagesFolder("Flickr", 1000);
    fs::create_directories(m_drive / "Stratoharbor/Settings");
    customWindow view;
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    view.setMountPoint(m_drive.path(), std::string("en-US"));
    view.NumberOfServicesAvailable(2);
    view.ServiceMediaButtonClick(1002);
    // Both folders' bytes (their files with an extension) count as images.
    const double picasa = static_cast<double>(ExportData().getSize(m_drive / "Stratoharbor/Picasa", "", true));
    const double flickr = static_cast<double>(ExportData().getSize(m_drive / "Stratoharbor/Flickr", "", true));
    EXPECT_GE(picasa, 3000);
    EXPECT_DOUBLE_EQ(view.mediaSizes().images, picasa + flickr);
    EXPECT_EQ(view.imageValue()->text().toStdString(),
              "100.00% " + *KTLanguage::localizedString("ZoominForm_lblImages_Text"));
    ASSERT_NE(view.bar(), nullptr);
    // Images are the only type present, so their share is 100 % and the first segment takes the
    // full width of 375.
    EXPECT_DOUBLE_EQ(view.bar()->segments()[0].width, 375);
    apptest::saveScreenshot(&view, "legacy_zoom_media_types");

    view.ServiceMediaButtonClick(1001);
    EXPECT_EQ(view.buttonValue(), "1001");
    // Positions are fixed per service and do not follow the order of creation: Picasa's folder was
    // made first, yet its size is at index 4.
    EXPECT_DOUBLE_EQ(view.serviceSizes()[1], flickr);  // Flickr is second in the bar
    EXPECT_DOUBLE_EQ(view.serviceSizes()[4], picasa);
    const auto labels = view.legendLabels();
    ASSERT_EQ(labels.size(), 2u);
    for (auto* label : labels) EXPECT_TRUE(label->text().endsWith("Picasa") || label->text().endsWith("Flickr"));
    EXPECT_TRUE(delegate.calls.empty());  // two services need no larger pop-up
    apptest::saveScreenshot(&view, "legacy_zoom_services");

    // Back to media types: exactly the legend goes.
    view.ServiceMediaButtonClick(1002);
    EXPECT_TRUE(view.legendLabels().empty());
}

// A Settings folder alone holds no service data, so the shares are taken of a total of zero. The
// service count is passed in by hand, which is why seven can be claimed on an empty drive.
TEST_F(LegacyZoomViewTest, OnlySettingsGivesZeroTotalsAndSevenServicesEnlargeThePopup) {
    fs::create_directories(m_drive / "Stratoharbor/Settings");
    customWindow view;
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    view.setMountPoint(m_drive.path(), std::string("en-US"));
    view.NumberOfServicesAvailable(7);
    view.ServiceMediaButtonClick(1001);
    view.ServiceMediaButtonClick(1002);
    // With seven services, 1001 asks for the larger pop-up and 1002 takes it back, each exactly
    // once.
    EXPECT_EQ(delegate.calls, (std::vector<bool>{true, false}));
    EXPECT_DOUBLE_EQ(view.mediaSizes().images + view.mediaSizes().videos + view.mediaSizes().docs, 0);
    // The bar still exists with nothing to show; it just has no segments.
    EXPECT_TRUE(view.bar()->segments().empty());
    // A zero total must read as 0.00 %, not as the result of dividing zero by zero.
    EXPECT_EQ(view.docsValue()->text().toStdString(),
              "0.00% " + *KTLanguage::localizedString("ZoominForm_lblDocs_Text"));
}
