// The data viewer in the real web engine (offscreen) over the pages the e2e
// program wrote onto an unprotected drive: the service's page, a navigation
// inside it, the trail and header that follow, links that leave for the
// desktop, and a drive without the page.
#include "AppTestSupport.h"
#include "DeviceViewsDrives.h"
#include "ServiceFacadeTestSupport.h"

#include "app/DeviceViewsDesktop.h"
#include "app/DeviceViewsRegistration.h"
#include "app/KTDataViewerController.h"
#include "app/KTRootWindowController.h"
#include "app/KTServiceSettingsPages.h"
#include "app/MainWindowPages.h"
#include "appcore/KTBackupManager.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "HostSeams.h"
#include "MountedFolder.h"
#include "platform/DateFormat.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

using dvtest::PicasaDrives;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SettingsDelegate : public KTDataViewerDelegate {
public:
    void shouldNavigateToServiceSettings(const std::shared_ptr<KTServiceSettings>& service) override {
        asked.push_back(service);
    }
    std::vector<std::shared_ptr<KTServiceSettings>> asked;
};

class IntegrationDataViewer : public ::testing::Test {
protected:
    void SetUp() override {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        drives = PicasaDrives::shared();
        ASSERT_NE(drives, nullptr) << "no e2e drives";
        useDrive(drives->plainDrive());
        m_deviceViewsOpenerSeam.emplace([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        service = std::make_shared<KTServiceSettings>();
        service->setServiceName(std::string("Picasa"));
    }
    void TearDown() override {
        viewer.reset();
        m_deviceViewsOpenerSeam.reset();
        HostController::sharedInstance()->setCurrentDevice(nullptr);
    }
    void useDrive(const fs::path& drive) {
        device = std::make_shared<KTDeviceSettings>();
        device->setMountPoint(drive.string());
        device->setCulture(std::string("en-US"));
        device->setMode(true);
        HostController::sharedInstance()->setCurrentDevice(device);
    }
    void open() {
        viewer = std::make_unique<KTDataViewerController>("Picasa", "picasa-id", 1, &delegate, service);
        viewer->view()->resize(680, 468);
        viewer->view()->show();
        page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        QObject::connect(page(), &QWebEnginePage::loadFinished, [this](bool ok) { loads.push_back(ok); });
    }
    QWebEnginePage* page() const { return static_cast<QWebEngineView*>(viewer->webView()->widget())->page(); }
    bool waitForLoads(std::size_t count) {
        return apptest::waitUntil([&] { return loads.size() >= count; }, 30s);
    }
    QVariant js(const QString& script) {
        std::optional<QVariant> result;
        page()->runJavaScript(script, [&](const QVariant& v) { result = v; });
        apptest::waitUntil([&] { return result.has_value(); }, 10s);
        return result.value_or(QVariant());
    }
    // Waits until the web view shows more than one colour (the engine draws
    // after the load ends), then a little longer for the pictures the style
    // sheets name.
    static bool waitForDrawnPage(QWidget* web) {
        const bool drawn = apptest::waitUntil(
            [&] {
                const QImage shot = web->grab().toImage();
                const QRgb first = shot.pixel(0, 0);
                for (int y = 0; y < shot.height(); y += 4)
                    for (int x = 0; x < shot.width(); x += 4)
                        if (shot.pixel(x, y) != first) return true;
                return false;
            },
            20s);
        apptest::pumpFor(500ms);
        return drawn;
    }
    fs::path serviceFolder() const { return fs::path(device->mountPoint().value_or("")) / "Stratoharbor" / "Picasa"; }

    PicasaDrives* drives = nullptr;
    std::shared_ptr<KTDeviceSettings> device;
    std::shared_ptr<KTServiceSettings> service;
    SettingsDelegate delegate;
    std::vector<QUrl> opened;
    std::vector<bool> loads;
    std::unique_ptr<KTDataViewerController> viewer;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDeviceViewsOpener> m_deviceViewsOpenerSeam;
};

// "1 album", "2 albums": the count as the bar writes it in English.
std::string englishCount(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

TEST_F(IntegrationDataViewer, ServicePageAndAnAlbumShowCountSizeAndDate) {
    open();
    ASSERT_TRUE(waitForLoads(1));
    EXPECT_TRUE(loads.front());
    EXPECT_TRUE(viewer->webView()->widget()->isVisible());
    const auto albums = drives->standIn().albums();
    // The service's page lists its albums.
    EXPECT_EQ(viewer->folderCountLbl()->text().toStdString(), englishCount(albums.size(), "album"));
    EXPECT_FALSE(viewer->folderSizeLbl()->text().isEmpty());
    // Count, size and date stand apart on the bar, not run together.
    EXPECT_GE(viewer->folderSizeLbl()->x(), viewer->folderCountLbl()->geometry().right() + 8);
    EXPECT_GE(viewer->datedLbl()->x(), viewer->folderSizeLbl()->geometry().right() + 8);
    EXPECT_TRUE(viewer->datedLbl()->text().startsWith("Most recently updated item: "))
        << viewer->datedLbl()->text().toStdString();
    EXPECT_EQ(viewer->breadcrumb()->shownElements(), QStringList{"Picasa"});
    EXPECT_FALSE(viewer->breadcrumb()->backButton()->isEnabled());
    // The page's cards write their dates as the bar writes its date.
    const QString barDate = viewer->datedLbl()->text().mid(QString("Most recently updated item: ").size());
    const QStringList pageDates =
        js("Array.from(document.querySelectorAll('.field')).filter(function (f) {"
           " return f.querySelector('.field-label').textContent === 'Last updated'; }).map(function (f) {"
           " return f.querySelector('.field-value').textContent; })")
            .toStringList();
    ASSERT_FALSE(pageDates.isEmpty());
    EXPECT_TRUE(pageDates.contains(barDate))
        << barDate.toStdString() << " not in " << pageDates.join(" | ").toStdString();
    for (const QString& date : pageDates) EXPECT_FALSE(date.contains('/')) << date.toStdString();
    EXPECT_TRUE(waitForDrawnPage(viewer->webView()->widget()));
    EXPECT_TRUE(apptest::saveScreenshot(viewer->view(), "data-viewer-service"));

    // A click on the first album's link inside the page.
    const QString album = QString::fromStdString(albums[0].title);
    const QVariant clicked =
        js(QString("(function(){for (const a of document.querySelectorAll('a')) {"
                   " if (decodeURIComponent(a.href).indexOf('/%1/') >= 0) { a.click(); return a.href; } }"
                   " return ''; })()")
               .arg(album));
    ASSERT_FALSE(clicked.toString().isEmpty()) << "no link to the album on the service page";
    ASSERT_TRUE(waitForLoads(2));
    EXPECT_EQ(viewer->breadcrumb()->shownElements(), (QStringList{"Picasa", album}));
    EXPECT_TRUE(viewer->breadcrumb()->backButton()->isEnabled());
    EXPECT_TRUE(viewer->dataHeader()->physicalPath().contains("/Picasa/" + album + "/"))
        << viewer->dataHeader()->physicalPath().toStdString();
    int photos = 0;
    for (const auto& item : albums[0].items) photos += item.video() ? 0 : 1;
    EXPECT_EQ(viewer->folderCountLbl()->text().toStdString(), englishCount(photos, "photo"));
    EXPECT_FALSE(viewer->folderSizeLbl()->text().isEmpty());
    EXPECT_TRUE(waitForDrawnPage(viewer->webView()->widget()));
    EXPECT_TRUE(apptest::saveScreenshot(viewer->view(), "data-viewer-album"));

    // Back through the trail: the service's page again.
    viewer->breadcrumb()->backButton()->click();
    ASSERT_TRUE(waitForLoads(3));
    EXPECT_EQ(viewer->breadcrumb()->shownElements(), QStringList{"Picasa"});
    EXPECT_EQ(viewer->folderCountLbl()->text().toStdString(), englishCount(albums.size(), "album"));
    EXPECT_TRUE(opened.empty());
}

TEST_F(IntegrationDataViewer, LinksLeavingThePageGoToTheDesktopAndThePageStays) {
    open();
    ASSERT_TRUE(waitForLoads(1));
    const QUrl before = page()->url();
    js("window.open('https://example.com/new-window', '_blank'); true");
    ASSERT_TRUE(apptest::waitUntil([&] { return !opened.empty(); }, 10s));
    EXPECT_EQ(opened.front(), QUrl("https://example.com/new-window"));
    js("var a = document.createElement('a'); a.href = 'https://example.com/same-frame'; a.id = 'out';"
       "document.body.appendChild(a); a.click(); true");
    ASSERT_TRUE(apptest::waitUntil([&] { return opened.size() >= 2; }, 10s));
    EXPECT_EQ(opened.back(), QUrl("https://example.com/same-frame"));
    apptest::pumpFor(300ms);
    EXPECT_EQ(page()->url(), before);
    // The refused link never loads.
    EXPECT_TRUE(std::all_of(loads.begin() + 1, loads.end(), [](bool ok) { return !ok; }));
    EXPECT_EQ(viewer->webView()->widget()->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(IntegrationDataViewer, SettingsLinkAsksTheDelegate) {
    open();
    viewer->dataHeader()->setupServiceBtn()->click();
    ASSERT_EQ(delegate.asked.size(), 1u);
    EXPECT_EQ(delegate.asked[0], service);
}

TEST_F(IntegrationDataViewer, MissingIndexPageHidesTheView) {
    TempDir copy;
    PicasaDrives::copyDrive(drives->plainDrive(), copy / "drive");
    useDrive(copy / "drive");
    fs::remove(serviceFolder() / "index.htm");
    open();
    apptest::pumpFor(300ms);
    EXPECT_FALSE(viewer->webView()->widget()->isVisible());
    EXPECT_TRUE(loads.empty());
    // The header still names where the page would be.
    EXPECT_TRUE(viewer->dataHeader()->physicalPath().endsWith("/Picasa/index.htm"));
}

TEST_F(IntegrationDataViewer, BreadcrumbNavigationKeepsTheQuery) {
    open();
    ASSERT_TRUE(waitForLoads(1));
    const QString target = QString::fromStdString((serviceFolder() / "index.htm").string()) + "?data=x&bc=y";
    viewer->breadcrumbDidNavigate(viewer->breadcrumb(), target);
    ASSERT_TRUE(waitForLoads(2));
    EXPECT_EQ(page()->url().query(), "data=x&bc=y");
    EXPECT_EQ(page()->url().path().toStdString(), (serviceFolder() / "index.htm").string());
}

// Gmail and Google Docs folders are one page with a query: the bar reads its
// count and date from the address.
TEST(DataViewerQueryPages, CountAndDateComeFromTheAddress) {
    ScopedApplicationLanguage english(std::string("en-US"));
    ScopedDefaultLocale desktopLocale("en_US");
    struct Case {
        const char* service;
        const char* address;
        const char* count;  // nullptr: the address lacks its count
        const char* date;
    };
    const Case cases[] = {
        {"Gmail", "/media/u/D/Stratoharbor/Gmail/Messages/clone.htm?data=Inbox&bc=&totItems=12&lastUpdate=3/17/2012",
         "12 messages", "Most recently updated item: Mar 17, 2012"},
        {"Gmail", "/media/u/D/Stratoharbor/Gmail/Messages/clone.htm?data=Inbox&bc=&totItems=1&lastUpdate=6/1/2012",
         "1 message", "Most recently updated item: Jun 1, 2012"},
        {"Google Docs",
         "/media/u/D/Stratoharbor/Google Docs/clone.htm?data=Work&bc=A/B&totItems=4&lastUpdate=11/2/2011", "4 files",
         "Most recently updated item: Nov 2, 2011"},
        {"Google Docs", "/media/u/D/Stratoharbor/Google Docs/clone.htm?data=Work&bc=&totItems=1&lastUpdate=1/9/2011",
         "1 file", "Most recently updated item: Jan 9, 2011"},
        {"Gmail", "/media/u/D/Stratoharbor/Gmail/Messages/clone.htm?data=Inbox&bc=A/B", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        KTDataViewerController viewer(c.service, "id", 1, nullptr);
        viewer.folderCountLbl()->setText("before");
        viewer.datedLbl()->setText("before");
        viewer.didStartProvisionalLoad(QUrl(QString("file://") + c.address));
        if (!c.count) {
            // The update fails: the header and the trail keep the page they had.
            EXPECT_FALSE(viewer.dataHeader()->physicalPath().contains("clone.htm"));
            EXPECT_EQ(viewer.breadcrumb()->components(), QStringList());
            continue;
        }
        EXPECT_EQ(viewer.folderCountLbl()->text().toStdString(), c.count);
        EXPECT_EQ(viewer.datedLbl()->text().toStdString(), c.date);
        EXPECT_TRUE(viewer.folderSizeLbl()->text().isEmpty());
    }
}

// The date read from a mail or document page's address is written in the
// form the folder bar gives a folder's own date, with the table's month
// name whole and once, in every culture, whichever language the desktop
// writes its own month names in.
TEST(DataViewerQueryPages, AddressDateTakesTheFolderBarsForm) {
    for (const char* culture : {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "ja-JP", "zh-CHS"}) {
        ScopedApplicationLanguage language{std::string(culture)};
        for (const char* desktop : {"en_US", "de_DE", "fr_FR"}) {
            SCOPED_TRACE(std::string(culture) + " on " + desktop);
            ScopedDefaultLocale desktopLocale(desktop);
            for (const auto& [lastUpdate, month, day] : {std::tuple{"3/17/2012", "Mar_Text", "17"},
                                                         {"6/1/2012", "Jun_Text", "1"},
                                                         {"1/9/2012", "Jan_Text", "9"}}) {
                const QString expected =
                    QString::fromStdString(
                        KTLanguage::localizedString("DataViewerPane_lblMostUpdatedItem").value_or(""))
                        .replace("{0}", QString::fromStdString(KTLanguage::localizedString(month).value_or("") + " " +
                                                               day + ", 2012"));
                KTDataViewerController viewer("Gmail", "id", 1, nullptr);
                viewer.didStartProvisionalLoad(QUrl(QString("file:///media/u/D/Stratoharbor/Gmail/Messages/"
                                                            "clone.htm?data=Inbox&bc=&totItems=12&lastUpdate=") +
                                                    lastUpdate));
                EXPECT_EQ(viewer.datedLbl()->text(), expected);
            }
        }
    }
}

// An incremental run that brings one new photo into each album: the album's
// page, read again from the drive, counts one more.
TEST_F(IntegrationDataViewer, SecondRunGrowsTheAlbumCountByOne) {
    TempDir copy;
    PicasaDrives::copyDrive(drives->plainDrive(), copy / "drive");
    PicasaStandIn::Options more;
    more.albums = 2;
    more.photosPerAlbum = 4;
    PicasaStandIn standIn(more);
    standIn.start();
    e2e::AppCopy app;
    app.pointAt(standIn);
    const auto result = e2e::runBackup(app, copy / "drive", more, {}, copy.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;

    useDrive(copy / "drive");
    open();
    ASSERT_TRUE(waitForLoads(1));
    const auto album = drives->standIn().albums()[0];
    int before = 0;
    for (const auto& item : album.items) before += item.video() ? 0 : 1;
    const QString albumPage = QString::fromStdString((serviceFolder() / album.title / "index.htm").string());
    viewer->breadcrumbDidNavigate(viewer->breadcrumb(), albumPage);
    ASSERT_TRUE(waitForLoads(2));
    EXPECT_EQ(viewer->folderCountLbl()->text().toStdString(), englishCount(before + 1, "photo"));
    EXPECT_EQ(viewer->breadcrumb()->shownElements(), (QStringList{"Picasa", QString::fromStdString(album.title)}));
}

// The main window at its size on a drive the e2e program backed Picasa up
// to: the data viewer shows the service's albums in the page, with the
// count, size and date on its bar, and the header the last success.
TEST_F(IntegrationDataViewer, TheMainWindowShowsTheBackedUpAlbums) {
    sfsupport::ApplicationDirOverride appDir(drives->app().path());
    sfsupport::LiveConfig config;
    // The engine loads the copy's plug-ins into a fresh repository.
    ScopedPluginRepository fresh(nullptr);
    BackupEngine::sharedBackupEngine()->initialize();
    auto& pages = MainWindowPageFactories::shared();
    pages = MainWindowPageFactories();
    DeviceViewsRegistration::registerPages(pages);
    KTServiceSettingsPages::registerPages(pages);
    DeviceViewsRegistration::registerViews(DeviceViewFactories::shared());

    // A user of each language with a drive set up in it: the application's
    // texts and the drive's pages both speak it.
    for (const std::string culture : {"en-US", "fr-FR", "ja-JP", "de-DE"}) {
        SCOPED_TRACE(culture);
        ScopedApplicationLanguage language(culture);
        // The user's desktop writes dates in the language too; the month
        // names and size units still come from the application's tables.
        ScopedDefaultLocale desktopLocale(culture.substr(0, 2) + "_" + culture.substr(3, 2));
        TempDir copy;
        PicasaDrives::copyDrive(drives->plainDrive(), copy.path() / "drive");
        const fs::path drivePath = copy.path() / "drive";
        MountedFolder mounted(drivePath);
        const fs::path table = drives->app().path() / "Resources" / "Settings" / "JS_LangugaeResources" /
                               ("StringResource_" + culture + ".js");
        fs::copy_file(table, drivePath / "Stratoharbor" / "Settings" / "Resources" / "StringResource.js",
                      fs::copy_options::overwrite_existing);

        auto drive = std::make_shared<KTDeviceSettings>();
        drive->setMountPoint(drivePath.string());
        drive->setBSDName("sdy");
        drive->setTotalSpace(std::int64_t(32) << 30);
        drive->setCulture(culture);
        drive->setMode(true);
        drive->setConfigured(true);
        drive->setBackupStatus(1);
        HostController::sharedInstance()->setDevices({drive});
        HostController::sharedInstance()->setCurrentDevice(drive);
        const auto services = KTServiceSettingController::sharedController()->getConfiguredServicesForCurrentDevice();
        ASSERT_EQ(services.size(), 1u);
        // The host records the finished run as a success; the e2e program leaves that to it.
        services[0]->setBackupStatus(1);
        ASSERT_TRUE(KTServiceSettingController::sharedController()->updateSettings(services[0]));

        QMainWindow* window = KTRootWindowController::sharedWindowController()->window();
        window->show();
        window->resize(993, 707 + window->menuBar()->sizeHint().height());
        auto* root = KTRootWindowController::sharedWindowController();
        ASSERT_TRUE(apptest::waitUntil([&] { return root->contentView()->size() == QSize(993, 707); }, 2000ms));
        ASSERT_TRUE(root->showingBackupWindow());
        auto* shown = dynamic_cast<KTDataViewerController*>(root->currentViewController());
        ASSERT_NE(shown, nullptr);
        QWidget* web = shown->webView()->widget();
        ASSERT_TRUE(web->isVisible());
        EXPECT_FALSE(shown->noDataText()->isVisible());
        const auto albums = drives->standIn().albums();
        // The page has drawn its albums: the view is not one blank colour.
        auto page = static_cast<QWebEngineView*>(web)->page();
        ASSERT_TRUE(apptest::waitUntil(
            [&] {
                std::optional<QVariant> titles;
                // Counted once the page's pictures have loaded too.
                page->runJavaScript(
                    "Array.from(document.images).every(function (i) { return i.complete; })"
                    " ? document.querySelectorAll('.item-name').length : 0",
                    [&](const QVariant& v) { titles = v; });
                apptest::waitUntil([&] { return titles.has_value(); }, 5000ms);
                return titles && titles->toInt() >= static_cast<int>(albums.size());
            },
            20000ms));
        ASSERT_TRUE(waitForDrawnPage(web)) << "the page stayed blank";
        // "2 albums" in the culture's words, never "2 Album(s)".
        const std::string albumsKey =
            albums.size() == 1 ? "DataViewerPane_Count_AlbumOne" : "DataViewerPane_Count_Album";
        QString albumCount = QString::fromStdString(KTLanguage::localizedString(albumsKey).value_or(""));
        albumCount.replace("{0}", QString::number(albums.size()));
        EXPECT_EQ(shown->folderCountLbl()->text(), albumCount);
        EXPECT_FALSE(shown->folderCountLbl()->text().contains("(")) << shown->folderCountLbl()->text().toStdString();
        // The size in the culture's unit.
        const QString size = shown->folderSizeLbl()->text();
        const QStringList units = {QString::fromStdString(KTLanguage::localizedString("B_TEXT").value_or("")),
                                   QString::fromStdString(KTLanguage::localizedString("KB_TEXT").value_or("")),
                                   QString::fromStdString(KTLanguage::localizedString("MB_TEXT").value_or(""))};
        EXPECT_TRUE(units.contains(size.section(' ', -1))) << size.toStdString();
        // The bar writes its date as the page's cards write theirs, whatever
        // the desktop calls the month.
        const QString dated = shown->datedLbl()->text();
        QString barDate =
            QString::fromStdString(KTLanguage::localizedString("DataViewerPane_lblMostUpdatedItem").value_or(""));
        ASSERT_TRUE(barDate.endsWith("{0}"));
        ASSERT_TRUE(dated.startsWith(barDate.chopped(3))) << dated.toStdString();
        barDate = dated.mid(barDate.size() - 3);
        std::optional<QVariant> cardValues;
        page->runJavaScript(
            "Array.from(document.querySelectorAll('.field-value')).map(function (v) { return v.textContent; })",
            [&](const QVariant& v) { cardValues = v; });
        ASSERT_TRUE(apptest::waitUntil([&] { return cardValues.has_value(); }, 5000ms));
        EXPECT_TRUE(cardValues->toStringList().contains(barDate))
            << barDate.toStdString() << " not in " << cardValues->toStringList().join(" | ").toStdString();
        // The page's own count, from the drive's table of its language.
        std::optional<QVariant> counted;
        page->runJavaScript("document.querySelector('.page-count').textContent",
                            [&](const QVariant& v) { counted = v; });
        ASSERT_TRUE(apptest::waitUntil([&] { return counted.has_value(); }, 5000ms));
        const QString count = counted->toString();
        EXPECT_FALSE(count.contains("(s)")) << count.toStdString();
        EXPECT_TRUE(count.startsWith(QString::number(albums.size()))) << count.toStdString();
        if (culture == "en-US") apptest::saveScreenshot(window, "main_window_data_viewer");
        apptest::saveScreenshot(window, "culture_" + culture + "_main_window_data_viewer");

        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(30ms);
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setCurrentDevice(nullptr);
    }
    pages = MainWindowPageFactories();
    BackupEngine::sharedBackupEngine()->stopBackup();
    KTBackupManager::resetSharedManager();
}
