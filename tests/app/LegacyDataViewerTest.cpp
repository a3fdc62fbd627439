// The first-generation data viewer in the real web engine over index pages
// that the device file service generated on a temp drive.
#include "AppTestSupport.h"

#include "app/AppText.h"
#include "app/legacy/DataViewerController.h"
#include "app/WebEngineSupport.h"
#include "AppSeams.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "platform/DateFormat.h"
#include "TempDir.h"

#include <QWebEngineView>

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds one entry element for Data.xml. Each value sits in a CDATA section, so an ampersand or
// angle bracket in it needs no escaping. The id and the field names go in as they are, so they
// must already be valid XML.
std::string entry(const std::string& id, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text = "<entry id=\"" + id + "\" template=\"Media\">\n";
    for (const auto& [name, value] : fields) text += "<" + name + "><![CDATA[" + value + "]]></" + name + ">\n";
    return text + "</entry>";
}

// Holds a temp drive whose pages the real HostService generated, and a device mounted on it. A
// test names the service to the viewer first, then loads the top index.htm, and follows each load
// with waitForLoad before it looks at breadcrumb, labels or buttons.
class LegacyDataViewerTest : public ::testing::Test {
protected:
    LegacyDataViewerTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_recheckDelaySeam.emplace(0ms);
        // Widths pinned whatever fonts the machine has: 4 points a character.
        m_textMeasurerSeam.emplace([](const QString& text, const QFont&) { return QSizeF(4.0 * text.size(), 14); });
        // Links that leave the viewer are recorded in m_opened instead of starting a browser on
        // the test machine.
        m_dataViewerUrlOpenerSeam.emplace([this](const QUrl& url) { m_opened.push_back(url); });
        // The drive as drive preparation leaves it, with the viewer's resources.
        const fs::path settings = AppPaths::resourcesDir() / "Settings";
        const fs::path target = m_drive / "Stratoharbor/Settings/Resources";
        // Only the parent is made here: the recursive copy creates the last folder itself, but not
        // the ones above it.
        fs::create_directories(target.parent_path());
        fs::copy(settings / "Resources", target, fs::copy_options::recursive);
        // The viewer's pages get the English strings under the neutral name StringResource.js.
        // copy_file throws if the target exists, so the Resources folder copied before must not
        // contain a file of that name.
        fs::copy_file(settings / "JS_LangugaeResources/StringResource_en-US.js", target / "StringResource.js");
        m_service = std::make_shared<HostService>("C3A1D2E4-0000-4000-8000-00000000CAFE", m_drive.path().string(),
                                                  false, (settings / "IndexTemplate.htm").string());
        // The folder on the drive carries the localized name, not the key "Picasa", so the paths
        // in the tests are built from m_folder.
        m_folder = *KTLanguage::localizedServiceFolderName("Picasa", std::string("en-US"), false);
        // The physical name and the shown name differ on purpose: the link and the second crumb
        // are expected to use "Summer", not "Summer 2011".
        write(m_folder, {entry("album1", {{"physicalFileName", "Summer"},
                                          {"name", "Summer 2011"},
                                          {"type", "folder"},
                                          {"totalItems", "1"},
                                          {"latestUpdatedDate", "3/5/2011"}})});
        write(m_folder + "/Summer",
              {entry("p1", {{"physicalFileName", "beach.jpg"}, {"name", "beach"}, {"type", "Image"}})});
        // 3000 bytes make the size label start with "3.0", which holds only for units of 1000;
        // with 1024 it would be 2.9.
        writeTextFile(m_drive / "Stratoharbor" / m_folder / "Summer/beach.jpg", std::string(3000, 'j'));
        m_device->setMountPoint(m_drive.path().string());
    }
    // The opener's lambda writes to m_opened, so it is taken out while the fixture's members still
    // exist. The language seam is not reset here and goes with the members, after this body.
    ~LegacyDataViewerTest() override {
        m_dataViewerUrlOpenerSeam.reset();
        m_textMeasurerSeam.reset();
        m_recheckDelaySeam.reset();
        KTLanguage::reset();
    }
    // Sends the entries through the service as the folder's Data.xml; the index page is expected
    // only after the flush. A failed ASSERT leaves just this helper, but since it runs in the
    // constructor, GoogleTest then skips the test body.
    void write(const std::string& folder, const std::vector<std::string>& entries) {
        const fs::path dir = m_drive / "Stratoharbor" / folder;
        fs::create_directories(dir);
        for (const auto& text : entries)
            ASSERT_EQ(m_service->writeDataFile((dir / "Data.xml").string(), text, text.size()).statusCode(), 1);
        ASSERT_EQ(m_service->flushDataFiles().statusCode(), 1);
        ASSERT_TRUE(fs::exists(dir / "index.htm"));
    }
    // Waits until the viewer has started at least that many pages in its whole life and a load has
    // ended since this call. An earlier loadFinished is not seen, so call it straight after the
    // step that starts the load. A load that ended in failure counts as finished too.
    bool waitForLoad(DataViewerController& viewer, int starts) {
        bool finished = false;
        auto connection =
            QObject::connect(viewer.page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
        const bool ok = apptest::waitUntil([&] { return viewer.pageStarts() >= starts && finished; }, 30000ms);
        // The lambda refers to the local flag, so it must be gone before this method returns; the
        // next load would otherwise write to a dead variable.
        QObject::disconnect(connection);
        return ok;
    }
    // The engine answers asynchronously, so this pumps events until the callback has run. After 10
    // seconds without an answer it returns an empty string, the same as for an empty result.
    std::string runJs(DataViewerController& viewer, const QString& script) {
        std::optional<QString> result;
        viewer.page()->runJavaScript(script, [&](const QVariant& value) { result = value.toString(); });
        apptest::waitUntil([&] { return result.has_value(); }, 10000ms);
        return result.value_or(QString()).toStdString();
    }

    TempDir m_drive;
    // Takes its path from m_drive, so it must stay declared after it.
    MountedFolder m_mounted{m_drive.path()};
    std::shared_ptr<HostService> m_service;
    std::shared_ptr<KTDeviceSettings> m_device = std::make_shared<KTDeviceSettings>();
    std::string m_folder;
    std::vector<QUrl> m_opened;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDataViewerUrlOpener> m_dataViewerUrlOpenerSeam;
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
    std::optional<ScopedTextMeasurer> m_textMeasurerSeam;
};

}  // namespace

TEST_F(LegacyDataViewerTest, ShowsTheGeneratedPagesWithBreadcrumbHeaderAndBottomBar) {
    DataViewerController viewer;
    viewer.resize(655, 490);
    viewer.show();
    viewer.loadDataViewerWithServiceName("Picasa", m_device);
    const std::string volume = m_drive.path().filename().string();
    const std::string top = volume + "/Stratoharbor/" + m_folder + "/";
    // The path is shown before any page loads and starts at the drive's own folder name, not at
    // the root of the file system.
    EXPECT_EQ(viewer.folderPath()->text().toStdString(), top);

    viewer.loadServiceURL((m_drive / "Stratoharbor" / m_folder / "index.htm").string());
    ASSERT_TRUE(waitForLoad(viewer, 1));
    ASSERT_EQ(viewer.breadcrumb().crumbs().size(), 1u);
    EXPECT_EQ(viewer.breadcrumb().crumbs()[0].name, m_folder);
    EXPECT_EQ(viewer.breadcrumb().crumbs()[0].x, 35);
    EXPECT_FALSE(viewer.backButton()->isEnabled());
    EXPECT_FALSE(viewer.folderCountLbl()->text().isEmpty());
    // Today's date is expected although the album's entry says 3/5/2011, so the label does not
    // come from that field.
    EXPECT_EQ(viewer.updatedDateLbl()->text().toStdString(), DateFormat::formatDate(DateFormat::now(), "LLL d, yyyy"));

    // The page's own link to the album, clicked in the page.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return runJs(viewer, "document.querySelector('a[href=\"Summer/index.htm\"]') ? 'y' : 'n'") == "y"; },
        20000ms));
    // The link was waited for first, because a click on a missing element throws in the script and
    // no second page would start.
    runJs(viewer, "document.querySelector('a[href=\"Summer/index.htm\"]').click(); 'ok'");
    ASSERT_TRUE(waitForLoad(viewer, 2));
    ASSERT_EQ(viewer.breadcrumb().crumbs().size(), 2u);
    EXPECT_EQ(viewer.breadcrumb().crumbs()[1].name, "Summer");
    EXPECT_EQ(viewer.folderPath()->text().toStdString(), top + "Summer/");
    EXPECT_TRUE(viewer.folderPath()->toolTip().isEmpty());
    EXPECT_TRUE(viewer.backButton()->isEnabled());
    EXPECT_FALSE(viewer.crumbButtons().back()->isEnabled());
    EXPECT_TRUE(viewer.folderSizeLbl()->text().startsWith("3.0"));
    apptest::saveScreenshot(&viewer, "legacy_data_viewer");

    // Back: one crumb left, the top page shown again.
    viewer.goBackBtn();
    // Going back loads the top page anew, so it counts as the third start.
    ASSERT_TRUE(waitForLoad(viewer, 3));
    EXPECT_EQ(viewer.breadcrumb().crumbs().size(), 1u);
    EXPECT_EQ(viewer.folderPath()->text().toStdString(), top);
    EXPECT_FALSE(viewer.backButton()->isEnabled());
}

TEST_F(LegacyDataViewerTest, OnlyWebLinksLeaveForTheBrowserAndNothingOutsideTheDriveLoads) {
    DataViewerController viewer;
    viewer.show();
    viewer.loadDataViewerWithServiceName("Picasa", m_device);
    viewer.loadServiceURL((m_drive / "Stratoharbor" / m_folder / "index.htm").string());
    ASSERT_TRUE(waitForLoad(viewer, 1));
    runJs(viewer, "window.open('https://example.invalid/shared'); window.open('ftp://example.invalid/x'); 'ok'");
    ASSERT_TRUE(apptest::waitUntil([&] { return !m_opened.empty(); }, 10000ms));
    // The web link has arrived; the extra time gives the ftp link a chance to turn up before the
    // count is checked.
    apptest::pumpFor(200ms);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0].toString(), "https://example.invalid/shared");

    // A page outside the drive's product folder never starts.
    TempDir elsewhere;
    writeTextFile(elsewhere / "index.htm", "<html><body>elsewhere</body></html>");
    const int before = viewer.pageStarts();
    // Loads through the page itself, not through loadServiceURL, so the refusal has to come from
    // the page. A refused load gives no signal to wait for, hence the fixed pause before the
    // counts are compared.
    viewer.page()->load(QUrl::fromLocalFile(QString::fromStdString((elsewhere / "index.htm").string())));
    apptest::pumpFor(500ms);
    EXPECT_EQ(viewer.pageStarts(), before);
    EXPECT_EQ(viewer.breadcrumb().crumbs().size(), 1u);
    // A missing page loads nothing.
    viewer.loadServiceURL((m_drive / "Stratoharbor/none/index.htm").string());
    apptest::pumpFor(200ms);
    EXPECT_EQ(viewer.pageStarts(), before);
    EXPECT_EQ(viewer.webView()->contextMenuPolicy(), Qt::NoContextMenu);
}
