// The main window as a whole: its layout, the start-up decision over sets
// of drives, drive events, the device password around it, the pages at the
// right and their seams. Drives are temp folders declared mounted with
// services of the real test plug-ins; the pages of other parts are fakes.
#include "AppTestSupport.h"
#include "CoveredTexts.h"
#include "FakeDeviceViews.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/AppImages.h"
#include "app/DeviceViewsRegistration.h"
#include "app/ImageNames.h"
#include "app/KTAdvanceOptionsController.h"
#include "app/KTCalendarController.h"
#include "app/KTDataViewerController.h"
#include "app/KTDeviceListViewController.h"
#include "app/KTDeviceViewController.h"
#include "app/KTDrivePrompts.h"
#include "app/KTHeaderBarViewController.h"
#include "app/KTOAuthSettingsViewController.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/KTRootWindowController.h"
#include "app/KTServiceListViewController.h"
#include "app/KTServiceSettingsPages.h"
#include "app/MainWindowPages.h"
#include "app/PasswordScreenController.h"
#include "app/SetupServiceView.h"
#include "app/UnSupportedDeviceController.h"
#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "device/DeviceDetectionSettings.h"
#include "device/DeviceManager.h"
#include "DeviceSeams.h"
#include "FakeDiskWatcher.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }
// Looked up anew on each call and not kept in a variable, because several tests reset the shared
// controller midway and then go on with root(); a kept pointer would still name the old window.
KTRootWindowController* root() { return KTRootWindowController::sharedWindowController(); }

// A page of another part of the application, recording how it was made.
struct FakePage : KTMainWindowPage {
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, so the count must read this->request; plain request.kind would look at the moved-from
    // parameter.
    explicit FakePage(KTPageRequest request = {}, QSize size = QSize(680, 685)) : request(std::move(request)) {
        view_.resize(size);
        ++made[this->request.kind];
    }
    QWidget* view() override { return &view_; }
    // True for kinds 8, 9 and 10 only. Of these, just 10 has a fake maker below, so in the tests
    // that keep the fakes this answer matters for kind 10, where popupsClosed then shows whether
    // the window really made the call.
    bool answersClosePopupForServiceWhenBackupStarts() const override {
        return request.kind >= 8 && request.kind <= 10;
    }
    void closePopupForServiceWhenBackupStarts() override { ++popupsClosed; }
    void reloadWebView() override { ++webReloads; }
    KTPageRequest request;
    QWidget view_;
    int popupsClosed = 0;
    int webReloads = 0;
    // Shared by all fakes, as a page is gone once the window replaces it; the scope below empties
    // it so that counts of one test do not reach the next.
    static inline std::map<int, int> made;
};

// Swaps the shared page makers for fakes while it lives. The end puts back default-built makers,
// not the ones found at the start, so a test may overwrite the shared makers in between without
// restoring them.
class FakePagesScope {
public:
    FakePagesScope() {
        FakePage::made.clear();
        auto& factories = MainWindowPageFactories::shared();
        // Only the fakes: kinds without one have no page.
        factories = MainWindowPageFactories();
        // Kinds 6, 8 and 9 are left out, and PagesFollowTheServiceAndTheirKind relies on 6 having
        // no page. The data viewer is among the faked kinds, since that test casts it to FakePage,
        // while the schedule page it meets is the real one.
        for (int kind : {3, 4, 5, 7, 10})
            factories.pages[kind] = [](const KTPageRequest& request) { return std::make_unique<FakePage>(request); };
        // The three makers outside the numbered pages get negative kinds, which keep them out of
        // the 8 to 10 range of the pop-up answer and apart from the page kinds in the counts.
        factories.emptyDevice = [] {
            KTPageRequest request;
            request.kind = -100;
            return std::make_unique<FakePage>(request, QSize(981, 650));
        };
        factories.deviceDetail = [] {
            KTPageRequest request;
            request.kind = -200;
            // The 280 by 100 given here is the size that LayoutFollowsTheWindowsSize expects for
            // the drive detail, so a change here must be made there too.
            return std::make_unique<FakePage>(request, QSize(280, 100));
        };
        factories.deviceFull = [](KTDeviceFullDelegate*) {
            KTPageRequest request;
            request.kind = -300;
            return std::make_unique<FakePage>(request, QSize(200, 80));
        };
    }
    ~FakePagesScope() { MainWindowPageFactories::shared() = MainWindowPageFactories(); }
};

// Gives each test an application with two services, no drives, its own user defaults and fake
// pages and drive views. A test first fills the host's drive list and only then calls root(),
// because the window picks its first page from the drives it finds when it comes up.
class MainWindowTest : public ::testing::Test {
public:
    // The ids and names here must agree with the ServiceList written below and with the records
    // the tests make: "a" is Picasa and comes first in the list, "b" is Gmail and is row 1.
    MainWindowTest() : m_plugins({{"a", "Picasa"}, {"b", "Gmail"}}) {
        // The app.Version of 1.0 is what a drive's version is measured against: configuredDrive
        // also writes 1.0 and is accepted, while the start-up test writes 9.0 and gets the
        // unsupported page. METADATAFILEPATH is the folder on the drive where the set-up test
        // looks for the key store.
        LiveConfig::write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
            "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
            "<setting name=\"ServiceList\" type=\"list\"><value>a</value><value>b</value></setting>"
            "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>"
            "<setting name=\"app.culture\" type=\"string\"><value>en-US</value></setting>"
            "</appSettings></Configuration></KtrvSettings>");
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        // The defaults live in a file of the test's own temp folder, so flags such as
        // FIRST_DEVICE_DETECTED start out unset in each test and nothing reaches the defaults of
        // the user running it. The pointer is kept so that tests can read the flags the window
        // writes.
        m_defaults = std::make_shared<UserDefaults>(m_files / "UserDefaults.xml");
        m_standardUserDefaultsSeam.emplace(m_defaults);
        // The host is one object for the whole process, so drives left in it would take part in
        // this test's start-up decision.
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
    }
    // The order matters. The window goes first, and the events still queued for it run while the
    // volume, defaults and language seams are in place; only then are the backup manager, the
    // host's drives and the seams taken away. Resetting a seam earlier would let late window work
    // reach the real services.
    ~MainWindowTest() override {
        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(30ms);
        m_volumeSpaceQuerySeam.reset();
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        m_standardUserDefaultsSeam.reset();
        KTLanguage::reset();
    }
    // A configured, unprotected drive, optionally with Picasa set up.
    std::unique_ptr<Drive> configuredDrive(const std::string& bsd, bool withService, int serviceStatus = 1) {
        auto drive = std::make_unique<Drive>();
        drive->device->setBSDName(bsd);
        drive->device->setVersion(std::string("1.0"));
        // A starting value only; a test that needs another drive status sets it afterwards, as
        // EveryStateAtTheWindowsSizeKeepsItsTextsInside does.
        drive->device->setBackupStatus(1);
        // The service's status decides the page the window opens for it: with the default 1 it is
        // the data viewer, with 4 the schedule page, as PagesFollowTheServiceAndTheirKind shows
        // for Picasa and Gmail.
        if (withService) setUpService(*drive, serviceRecord("a", "Picasa", serviceStatus));
        return drive;
    }
    std::unique_ptr<Drive> lockedDrive(const std::string& bsd) {
        auto drive = configuredDrive(bsd, false);
        // A mode of false marks the drive as protected; the same value is found after a set-up
        // with a password. The key store has to be on the drive as well, as it is what the typed
        // password is checked against, and "right-one" is the word that opens it.
        drive->device->setMode(false);
        KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(drive->mountPoint(), std::string("right-one"));
        return drive;
    }
    // Not configured, so the window offers the set-up list for it. No version, backup status or
    // service is set, since a drive gets these only by being set up.
    std::unique_ptr<Drive> newDrive(const std::string& bsd) {
        auto drive = std::make_unique<Drive>();
        drive->device->setBSDName(bsd);
        drive->device->setConfigured(false);
        return drive;
    }
    // Takes the size of the content, not of the window, so the menu bar's height is added on top:
    // for a content of 707 the window becomes 707 plus the bar. The new size may arrive only with
    // later events, hence the wait, which ends after 2 s at the latest.
    static void showAt(QSize content) {
        root()->window()->show();
        root()->window()->resize(content.width(), content.height() + root()->window()->menuBar()->sizeHint().height());
        apptest::waitUntil([&] { return root()->contentView()->size() == content; }, 2000ms);
    }

    // Members are built in this order and destroyed in reverse. The temp folder stands first so
    // that it outlives the defaults file in it, and the configuration and plug-ins outlive the
    // fake views and pages.
    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    mwtest::FakeDeviceViewsScope m_views;
    FakePagesScope m_pages;
    std::shared_ptr<UserDefaults> m_defaults;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    // Optional, so that the constructor can set it after the defaults exist and the destructor can
    // end it at a chosen point, before the members go.
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

}  // namespace

// The fixed numbers fit together with y counted upwards from the bottom edge. At 707 the list ends
// at 10 + 358 = 368, where the detail begins; that ends at 368 + 100 = 468, where the header
// begins; and the header ends at 685, leaving 22 above it. At 807 the extra 100 goes to the list,
// and the detail and header move up by it.
TEST_F(MainWindowTest, LayoutFollowsTheWindowsSize) {
    auto drive = configuredDrive("sdb", true);
    host()->setDevices({drive->device});
    struct Case {
        int height;
        QRect header, list, detail;
        int bubbleStart;
    };
    const Case cases[] = {
        {707, {0, 468, 993, 217}, {10, 10, 265, 358}, {10, 368, 280, 100}, 360},
        {807, {0, 568, 993, 217}, {10, 10, 265, 458}, {10, 468, 280, 100}, 460},
    };
    // Both heights use the same window, which is not reset in between, so the second case checks a
    // resize of a laid-out window and not a second start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        showAt(QSize(993, c.height));
        ASSERT_TRUE(root()->showingBackupWindow());
        EXPECT_EQ(root()->layoutFrame(root()->headerBar()), c.header);
        EXPECT_EQ(root()->layoutFrame(root()->serviceList()), c.list);
        EXPECT_EQ(root()->layoutFrame(root()->deviceDetail()->view()), c.detail);
        // A data page keeps its width, stays below the header and grows with the window.
        ASSERT_NE(root()->currentViewController(), nullptr);
        // With y from the bottom, the page starts at 0 and ends just at the header: 468 high at
        // 707, and 468 + 807 - 707 = 568 at 807, the header's y in each case. Its right edge, 300
        // + 680 = 980, stays inside the width of 993.
        EXPECT_EQ(root()->layoutFrame(root()->currentViewController()->view()),
                  QRect(300, 0, 680, 468 + c.height - 707));
        root()->startNotifyOnConfig();
        EXPECT_EQ(root()->bubbleYAxis(), c.bubbleStart);
        // Takes a step of the prompt by hand instead of waiting for its timer, so the bubble is
        // there at once and at its first place.
        root()->animateSetupServiceView();
        ASSERT_FALSE(root()->serviceBubbleArray().empty());
        // The bubble lies 34 below the start value: 360 gives 326 and 460 gives 426. The x and the
        // size do not depend on the window's height.
        EXPECT_EQ(root()->layoutFrame(root()->serviceBubbleArray().back()), QRect(244, c.bubbleStart - 34, 143, 70));
        // Ends the prompt before the next height, so that the next start works out its position
        // from the new size.
        root()->stopNofiyOnConfig();
        apptest::saveScreenshot(root()->window(), "main_window_drive_page_" + std::to_string(c.height));
    }
}

TEST_F(MainWindowTest, TheSetUpPromptBegunBeforeTheWindowHasItsSizeIsOnScreenWithItsText) {
    auto drive = configuredDrive("sdb", false);
    host()->setDevices({drive->device});
    // At start-up the prompt begins while the content is still small.
    root()->contentView()->resize(993, 0);
    // Started, stopped and started again while the content has no height, so that neither a
    // position worked out at height 0 nor one left from the first start may survive. After showAt
    // the bubble has to be where a prompt begun at full size puts it.
    root()->startNotifyOnConfig();
    root()->stopNofiyOnConfig();
    root()->startNotifyOnConfig();
    showAt(QSize(993, 707));
    root()->animateSetupServiceView();
    ASSERT_FALSE(root()->serviceBubbleArray().empty());
    auto* bubble = static_cast<SetupServiceView*>(root()->serviceBubbleArray().back());
    const QRect content = root()->contentView()->rect();
    // The bubble is a child of the content view, so its geometry is already in the coordinates of
    // the content's rect and needs no mapping.
    EXPECT_TRUE(content.contains(bubble->geometry())) << bubble->geometry().y();
    // The same place as in LayoutFollowsTheWindowsSize at height 707: 360 - 34 = 326.
    EXPECT_EQ(root()->layoutFrame(bubble), QRect(244, 326, 143, 70));
    ASSERT_FALSE(root()->serviceBorderArray().empty());
    QWidget* border = root()->serviceBorderArray().back();
    EXPECT_TRUE(content.contains(border->geometry()));
    // Where the frame round the + meets the bubble, the bubble lies on top.
    const auto stack = root()->contentView()->children();
    // Qt keeps a widget's children in stacking order, the last one on top, so the higher index is
    // the widget drawn over the other.
    EXPECT_GT(stack.indexOf(bubble), stack.indexOf(border));
    // Its text fills the bubble beside the icon and says where to click.
    QLabel* label = bubble->setupTEXT();
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_GT(label->width(), 100);
    EXPECT_GT(label->height(), 40);
    EXPECT_TRUE(bubble->rect().contains(label->geometry()));
    // heightForWidth gives the height the wrapped text needs at the label's present width. If that
    // were more than the label has, the last lines would be cut off although the label itself lies
    // inside the bubble.
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains("+"));
    apptest::saveScreenshot(root()->window(), "main_window_setup_prompt");
    root()->stopNofiyOnConfig();
}

TEST_F(MainWindowTest, NoLabelOfTheDriveDetailOrAPageMeetsTheHeaderBand) {
    // The window's own pages and drive detail, not the fakes.
    auto& factories = MainWindowPageFactories::shared();
    // Emptied before the real pages are registered, so that no fake stays behind for a kind the
    // registration does not set. This comes before the test's first root() call, so the very first
    // page is a real one too.
    factories = MainWindowPageFactories();
    DeviceViewsRegistration::registerPages(factories);
    KTServiceSettingsPages::registerPages(factories);
    auto drive = configuredDrive("sdb", true);
    host()->setDevices({drive->device});
    showAt(QSize(993, 707));
    ASSERT_TRUE(root()->showingBackupWindow());
    ASSERT_NE(root()->deviceDetail(), nullptr);

    // Gives the labels under an area that reach into the header, as text with their y. Labels that
    // are hidden, or have neither text nor picture, are passed over since nothing of them can be
    // seen. Positions are mapped to the content view, where the header's geometry is measured.
    // Comparing the result with an empty list makes a failure print the labels at fault.
    auto labelsMeetingTheHeader = [](QWidget* area) {
        std::vector<std::string> met;
        QWidget* content = root()->contentView();
        const QRect header = root()->headerBar()->geometry();
        for (QLabel* label : area->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(content) || (label->text().isEmpty() && label->pixmap().isNull())) continue;
            const QRect r(label->mapTo(content, QPoint(0, 0)), label->size());
            if (r.intersects(header)) met.push_back(label->text().toStdString() + " at y " + std::to_string(r.y()));
        }
        return met;
    };
    using V = std::vector<std::string>;
    struct Page {
        int kind;
        const char* service;
        const char* name;
    };
    // The start page has no service, so its row holds null and the loop passes a null record for
    // it.
    const Page pages[] = {
        {KTRootWindowController::kStartupPage, nullptr, "start"},
        {KTRootWindowController::kSchedulePage, "Picasa", "schedule"},
        {KTRootWindowController::kExportPage, "Picasa", "export"},
        {5, "Picasa", "settings_picasa"},
        {6, "Google Docs", "settings_googledocs"},
        {7, "Gmail", "settings_gmail"},
        {8, "Flickr", "settings_flickr"},
        {9, "Facebook", "settings_facebook"},
        {10, "Twitter", "settings_twitter"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        // Each record carries the id "a" and only the name changes, so the rows work with the two
        // plug-ins of the fixture although it knows no Flickr, Facebook or Twitter.
        root()->presentViewController(page.kind, page.service ? serviceRecord("a", page.service, 4) : nullptr);
        ASSERT_NE(root()->currentViewController(), nullptr);
        QWidget* view = root()->currentViewController()->view();
        EXPECT_FALSE(view->geometry().intersects(root()->headerBar()->geometry()));
        EXPECT_EQ(labelsMeetingTheHeader(view), V{});
        // Checked again for each page, since the detail stays on screen while the page beside it
        // changes and presenting a page may lay the window out anew.
        EXPECT_EQ(labelsMeetingTheHeader(root()->deviceDetail()->view()), V{});
        EXPECT_FALSE(root()->deviceDetail()->view()->geometry().intersects(root()->headerBar()->geometry()));
        EXPECT_FALSE(root()->serviceList()->geometry().intersects(root()->deviceDetail()->view()->geometry()));
        if (page.kind == 10) {
            // The renew words show once, beside the granted line, under the renew control.
            auto* oauth = dynamic_cast<KTOAuthSettingsViewController*>(root()->currentViewController());
            ASSERT_NE(oauth, nullptr);
            // The words are taken from the language texts and not written here, so the test looks
            // for what the page really shows.
            const QString renew =
                QString::fromStdString(KTLanguage::localizedString("TwitterSetting_lblRenew_Text").value_or(""));
            int shown = 0;
            QLabel* renewText = nullptr;
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text() != renew) continue;
                ++shown;
                renewText = label;
            }
            // Buttons count as well. A total of 1 together with a found label means that the label
            // shows the words and no visible button repeats them; a button with the same text
            // would bring the total to 2.
            for (QPushButton* button : view->findChildren<QPushButton*>())
                if (button->isVisible() && button->text() == renew) ++shown;
            EXPECT_EQ(shown, 1);
            ASSERT_NE(renewText, nullptr);
            EXPECT_TRUE(oauth->renewButton()->isVisible());
            // Both geometries are relative to the parent, so this comparison holds only while
            // label and button are children of the same widget.
            EXPECT_TRUE(oauth->renewButton()->geometry().contains(renewText->geometry()));
        }
        apptest::saveScreenshot(root()->window(), std::string("layout_page_") + page.name);
    }

    // The Picasa page with its advanced options and their calendar open.
    root()->presentViewController(5, serviceRecord("a", "Picasa", 4));
    auto* picasa = dynamic_cast<KTPicasaSettingsViewController*>(root()->currentViewController());
    ASSERT_NE(picasa, nullptr);
    // The advanced options and then their calendar are opened by clicks, as a user would; the
    // controllers are asked for only afterwards and checked before use, as each next step goes
    // through the one before.
    picasa->outlet_advanceButton()->click();
    ASSERT_NE(picasa->advanceController(), nullptr);
    picasa->advanceController()->outlet_backupDateButton()->click();
    ASSERT_NE(picasa->advanceController()->calendar(), nullptr);
    QWidget* view = picasa->view();
    QWidget* panel = picasa->advanceController()->view();
    EXPECT_EQ(labelsMeetingTheHeader(view), V{});
    // The panel need not be a direct child of the page, so its corner is mapped to the page before
    // the two are compared; its plain geometry would be relative to its own parent.
    EXPECT_TRUE(view->rect().contains(QRect(panel->mapTo(view, QPoint(0, 0)), panel->size())));
    const QRect calendar(picasa->advanceController()->calendar()->view()->mapTo(view, QPoint(0, 0)),
                         picasa->advanceController()->calendar()->view()->size());
    EXPECT_TRUE(view->rect().contains(calendar));
    // The open calendar covers no text or control of the page, its own date included.
    EXPECT_EQ(apptest::textsCoveredBy(picasa->advanceController()->calendar()->view(), view),
              std::vector<std::string>{});
    // Nothing of the page lies under the open panel but the panel's own.
    const QRect panelRect(panel->mapTo(view, QPoint(0, 0)), panel->size());
    for (QWidget* w :
         {static_cast<QWidget*>(picasa->outlet_advanceButton()), static_cast<QWidget*>(picasa->outlet_doneButton()),
          static_cast<QWidget*>(picasa->outlet_cancelButton())})
        EXPECT_FALSE(w->geometry().intersects(panelRect)) << w->objectName().toStdString();
    apptest::saveScreenshot(root()->window(), "layout_page_settings_picasa_advanced_calendar");
}

// The main window at its size in the states a user meets, with the window's
// own pages and drive views: each is saved as a screenshot, and no text of
// the window lies outside it or is cut at its right.
TEST_F(MainWindowTest, EveryStateAtTheWindowsSizeKeepsItsTextsInside) {
    auto& factories = MainWindowPageFactories::shared();
    // Real pages and, below, real drive views take the place of the fixture's fakes, since the
    // texts measured here are those of the real widgets. The fixture's scopes clear up the shared
    // makers at the end.
    factories = MainWindowPageFactories();
    DeviceViewsRegistration::registerPages(factories);
    KTServiceSettingsPages::registerPages(factories);
    DeviceViewsRegistration::registerViews(DeviceViewFactories::shared());
    // A fixed answer of 32 GiB in all with 20 GiB free, so that the sizes shown do not depend on
    // the machine and the drive is far from full: 12 of 32 is 37.5 percent used. The numbers are
    // widened to 64 bits before the shift, as 32 << 30 does not fit in an int.
    m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path&) -> std::optional<VolumeInfo> {
        return VolumeInfo{std::uint64_t(32) << 30, std::uint64_t(20) << 30};
    });
    // One state of the window: the statuses that lead to it and a last step taken once the window
    // is up. The step may be empty, which the loop tests first, as calling an empty std::function
    // throws.
    struct Case {
        const char* name;
        int serviceStatus;  // 0: no service
        int driveStatus;
        std::function<void(const std::shared_ptr<KTServiceSettings>&)> then;
    };
    const Case cases[] = {
        {"picasa_configured", 4, 4, {}},
        {"failed_backup", 2, 2,
         [](const std::shared_ptr<KTServiceSettings>&) {
             // The first backup failed: no page on the drive, and the viewer says so.
             auto* viewer = dynamic_cast<KTDataViewerController*>(root()->currentViewController());
             // An ASSERT inside a lambda leaves only the lambda; the loop still goes on to measure
             // the labels of this state.
             ASSERT_NE(viewer, nullptr);
             EXPECT_FALSE(viewer->webView()->widget()->isVisible());
             EXPECT_TRUE(viewer->noDataText()->isVisible());
             EXPECT_NE(viewer->noDataText()->text().toStdString().find("Picasa"), std::string::npos);
         }},
        {"export", 1, 1,
         [](const std::shared_ptr<KTServiceSettings>& s) {
             root()->presentViewController(KTRootWindowController::kExportPage, s);
         }},
        {"zoom", 1, 1,
         [](const std::shared_ptr<KTServiceSettings>&) {
             auto* detail = dynamic_cast<KTDeviceViewController*>(root()->deviceDetail());
             ASSERT_NE(detail, nullptr);
             // Opens the zoom through the detail's own handler, so that its labels are among those
             // measured below.
             detail->onZoomIn();
             ASSERT_NE(detail->zoom(), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made without a service, because the record is needed here: its error text has to be set
        // before it goes onto the drive, and it is handed to the last step of the case.
        auto drive = configuredDrive("sdb", false);
        drive->device->setBackupStatus(c.driveStatus);
        auto service = serviceRecord("a", "Picasa", c.serviceStatus);
        if (c.serviceStatus == 2) service->setBackupError(std::string("The service did not answer."));
        setUpService(*drive, service);
        host()->setDevices({drive->device});
        showAt(QSize(993, 707));
        ASSERT_TRUE(root()->showingBackupWindow());
        if (c.then) c.then(service);
        // Lets pending layout, paint and timer work finish, so that the final positions are
        // measured.
        apptest::pumpFor(300ms);
        QWidget* window = root()->window();
        // The allowed area is the content in window coordinates, which leaves out the menu bar: a
        // label that slid up under the bar counts as outside.
        const QRect inside(root()->contentView()->mapTo(window, QPoint(0, 0)), root()->contentView()->size());
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // findChildren also finds labels in separate windows owned by this one. These have
            // positions of their own on the screen, so only labels whose top-level window is the
            // main window are compared.
            if (!label->isVisible() || label->text().isEmpty() || label->window() != window) continue;
            const QRect r(label->mapTo(window, QPoint(0, 0)), label->size());
            const std::string what =
                label->text().toStdString() + " in " + label->parentWidget()->metaObject()->className();
            EXPECT_TRUE(inside.contains(r)) << what;
            // Only plain labels on one line can be measured this way. A wrapping label breaks its
            // text instead of running over, and with rich text the markup itself would be counted.
            // The 1 allows for rounding of the text's width.
            if (!label->wordWrap() && label->textFormat() != Qt::RichText) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width() + 1)
                    << what;
            }
        }
        apptest::saveScreenshot(root()->window(), std::string("main_window_state_") + c.name);
        // Each state starts from a new window. The old one goes, with its queued events, while the
        // drive still exists; the host lets go of the drive last, before its temp folder
        // disappears at the end of the round.
        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(20ms);
        host()->setDevices({});
    }
}

TEST_F(MainWindowTest, StartUpDecisionOverDriveSets) {
    // ListSetUp and ListSelection are the same drive list in its two modes, told apart below by
    // deviceSelection().
    enum Shown { Empty, ListSetUp, ListSelection, DrivePage, Unsupported };
    struct Case {
        const char* label;
        // A function and not a ready set of drives, so that each case makes its temp drives when
        // its turn comes and drops them afterwards. The vectors are filled with push_back because
        // unique pointers cannot be copied out of an initializer list.
        std::function<std::vector<std::unique_ptr<Drive>>(MainWindowTest&)> drives;
        Shown shown;
        int promptFor;  // index of the drive asked for, -1 none
    };
    const Case cases[] = {
        {"none", [](MainWindowTest&) { return std::vector<std::unique_ptr<Drive>>{}; }, Empty, -1},
        {"one unconfigured",
         [](MainWindowTest& t) {
             std::vector<std::unique_ptr<Drive>> v;
             // A single new drive is the one case here where the list comes up to set a drive up
             // and not to choose one.
             v.push_back(t.newDrive("sdb"));
             return v;
         },
         ListSetUp, -1},
        {"one unprotected",
         [](MainWindowTest& t) {
             std::vector<std::unique_ptr<Drive>> v;
             v.push_back(t.configuredDrive("sdb", true));
             return v;
         },
         DrivePage, -1},
        {"one locked",
         [](MainWindowTest& t) {
             std::vector<std::unique_ptr<Drive>> v;
             // The password is asked for over the selection list: the drive's own page is not
             // shown while it is locked.
             v.push_back(t.lockedDrive("sdb"));
             return v;
         },
         ListSelection, 0},
        {"one newer",
         [](MainWindowTest& t) {
             std::vector<std::unique_ptr<Drive>> v;
             v.push_back(t.configuredDrive("sdb", false));
             // 9.0 against the application's 1.0, so the drive is refused although it is
             // configured and has no password.
             v.back()->device->setVersion(std::string("9.0"));
             return v;
         },
         Unsupported, -1},
        {"three, one configured and locked",
         [](MainWindowTest& t) {
             std::vector<std::unique_ptr<Drive>> v;
             v.push_back(t.newDrive("sdb"));
             // Only the middle drive is configured, so it is the one the window asks for, at index
             // 1; the two new ones beside it do not stop the prompt.
             v.push_back(t.lockedDrive("sdc"));
             v.push_back(t.newDrive("sdd"));
             return v;
         },
         ListSelection, 1},
        {"two configured",
         [](MainWindowTest& t) {
             std::vector<std::unique_ptr<Drive>> v;
             // Two drives that could both be shown: the window does not choose between them, so
             // there is the selection list, no prompt and no drive page.
             v.push_back(t.configuredDrive("sdb", true));
             v.push_back(t.configuredDrive("sdc", true));
             return v;
         },
         ListSelection, -1},
    };
    // The screenshots show the window's own no-drive page and drive rows.
    MainWindowPageFactories real;
    // Registered into a local object of which only the empty page is taken over, and likewise only
    // the list row from the views; the other pages and views stay the fixture's fakes.
    DeviceViewsRegistration::registerPages(real);
    MainWindowPageFactories::shared().emptyDevice = real.emptyDevice;
    DeviceViewFactories realViews;
    DeviceViewsRegistration::registerViews(realViews);
    DeviceViewFactories::shared().listCell = realViews.listCell;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto drives = c.drives(*this);
        std::vector<std::shared_ptr<KTDeviceSettings>> devices;
        for (const auto& d : drives) devices.push_back(d->device);
        host()->setDevices(devices);
        // An earlier case may have left its drive as the current one, which would point to a drive
        // that is gone and could sway the decision.
        host()->setCurrentDevice(nullptr);
        // The window was reset at the end of the previous case, so this is a first start that
        // finds the drives just set. Setting them after this line would test a drive event
        // instead.
        root()->window()->show();
        apptest::pumpFor(20ms);
        // Compared as two truths, so each case also checks that the page is absent when another
        // one is due; the checks for the other states work alike.
        EXPECT_EQ(root()->emptyDevicePage() != nullptr, c.shown == Empty);
        if (c.shown == Empty) {
            // The page says what to do: visible text inside the window.
            QWidget* page = root()->emptyDevicePage()->view();
            EXPECT_TRUE(page->isVisible());
            EXPECT_TRUE(root()->contentView()->rect().contains(page->geometry()));
            int texts = 0;
            for (QLabel* label : page->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty()) ++texts;
            EXPECT_GE(texts, 1);
            // The maker's logo button shows the logo drawn for white pages.
            auto* empty = dynamic_cast<KTEmptyDeviceViewController*>(root()->emptyDevicePage());
            ASSERT_NE(empty, nullptr);
            EXPECT_EQ(ImageNames::imageName(empty->kelvodaLogoBtn()), "I-PageLogo.png");
            EXPECT_FALSE(AppImages::pixmap("I-PageLogo.png").isNull());
        }
        EXPECT_EQ(root()->showingBackupWindow(), c.shown == DrivePage);
        EXPECT_EQ(root()->unsupportedDeviceController() != nullptr, c.shown == Unsupported);
        auto* list = root()->deviceList();
        if (c.shown == ListSetUp || c.shown == ListSelection || c.shown == Unsupported) {
            ASSERT_NE(list, nullptr);
            // The unsupported page comes with the list in its selection mode, so ListSetUp is the
            // only listed state that expects false.
            EXPECT_EQ(list->deviceSelection(), c.shown != ListSetUp);
        } else {
            EXPECT_EQ(list, nullptr);
        }
        if (c.promptFor >= 0) {
            ASSERT_NE(root()->passwordScreen(), nullptr);
            // The index of the case refers to the order in which its drives were made, which the
            // devices vector keeps.
            EXPECT_EQ(root()->passwordScreen()->deviceSettings(), devices[static_cast<std::size_t>(c.promptFor)]);
        } else {
            EXPECT_EQ(root()->passwordScreen(), nullptr);
        }
        if (c.shown == DrivePage) {
            EXPECT_EQ(host()->currentDevice(), devices[0]);
        }
        // A dimming cover, when one shows, spans the whole window.
        if (auto* cover = root()->window()->findChild<QWidget*>("KTRootWindowCover"); cover && cover->isVisible()) {
            EXPECT_EQ(cover->geometry(), root()->window()->rect());
        }
        std::string name = std::string("main_window_startup_") + c.label;
        // Spaces and commas are each replaced, so that "three, one configured and locked" becomes
        // "three__one_configured_and_locked" in the file name.
        for (char& ch : name)
            if (ch == ' ' || ch == ',') ch = '_';
        apptest::saveScreenshot(root()->window(), name);
        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(20ms);
    }
}

TEST_F(MainWindowTest, PagesFollowTheServiceAndTheirKind) {
    auto drive = configuredDrive("sdb", true);
    // Added after Picasa, so Gmail is the second service, picked with row 1 and services()[1]
    // below.
    setUpService(*drive, serviceRecord("b", "Gmail", 4));
    host()->setDevices({drive->device});
    root()->window()->show();
    ASSERT_TRUE(root()->showingBackupWindow());
    // Picasa, backed up, on an unprotected drive: the data viewer, loaded.
    EXPECT_EQ(root()->currentControllerType(), KTRootWindowController::kDataViewerPage);
    auto* viewer = dynamic_cast<FakePage*>(root()->currentViewController());
    ASSERT_NE(viewer, nullptr);
    // Exactly one load: none would leave the viewer blank, and two would mean the start-up
    // presented the page twice or loaded it again.
    EXPECT_EQ(viewer->webReloads, 1);
    EXPECT_EQ(viewer->request.service->serviceID(), std::string("a"));
    EXPECT_EQ(viewer->request.dataViewerDelegate, root());

    // Gmail, not backed up yet: the schedule page; its button opens the settings.
    auto* list = root()->serviceList();
    ASSERT_NE(list, nullptr);
    list->outlet_listView()->selectRow(1);
    EXPECT_EQ(root()->currentControllerType(), KTRootWindowController::kSchedulePage);
    auto* schedule = qobject_cast<KTBackupScheduleViewController*>(root()->currentViewController()->view());
    ASSERT_NE(schedule, nullptr);
    // Calls the button's handler on the real schedule page. The way from there to kind 7, Gmail's
    // settings, goes through the window, so the link between the two is tested as well.
    schedule->onSetupService();
    EXPECT_EQ(root()->currentControllerType(), 7);
    EXPECT_EQ(root()->previousControllerType(), KTRootWindowController::kSchedulePage);
    // The same kind again leaves the previous kind.
    root()->presentViewController(7, list->services()[1]);
    EXPECT_EQ(root()->previousControllerType(), KTRootWindowController::kSchedulePage);

    // A kind without a page keeps the page shown.
    QWidget* shown = root()->currentViewController()->view();
    // No fake is registered for kind 6 and -1 is no page at all. In both cases the window has to
    // find that out before it takes the old page down, or the right side would be left empty.
    root()->presentViewController(6, list->services()[1]);
    EXPECT_EQ(root()->currentViewController()->view(), shown);
    EXPECT_TRUE(shown->isVisible());
    root()->presentViewController(-1);
    EXPECT_EQ(root()->currentViewController()->view(), shown);

    // Twitter's page records its own kind as the previous one and is asked
    // to close its sign-in pop-up.
    root()->presentViewController(10, list->services()[1]);
    EXPECT_EQ(root()->previousControllerType(), 10);
    EXPECT_EQ(dynamic_cast<FakePage*>(root()->currentViewController())->popupsClosed, 1);

    // A finished set-up shows the service's page and remembers it.
    auto finished = serviceRecord("b", "Gmail", 4);
    // A status of 4 means the service goes to its schedule page again, as it did when its row was
    // selected.
    root()->serviceController(root()->currentViewController(), finished);
    EXPECT_EQ(root()->currentControllerType(), KTRootWindowController::kSchedulePage);
    EXPECT_TRUE(m_defaults->boolForKey("SINGLE_SERVICE_CONFIGURED"));
}

TEST_F(MainWindowTest, ADriveWithoutServicesShowsTheStartPageAndItsPrompt) {
    auto drive = configuredDrive("sdb", false);
    host()->setDevices({drive->device});
    showAt(QSize(993, 707));
    ASSERT_TRUE(root()->showingBackupWindow());
    EXPECT_EQ(root()->currentControllerType(), KTRootWindowController::kStartupPage);
    // With y from the bottom, 20 + 448 = 468, so the start page too ends where the header begins.
    EXPECT_EQ(root()->layoutFrame(root()->currentViewController()->view()), QRect(300, 20, 655, 448));
    EXPECT_TRUE(root()->headerBar()->outlet_startupView()->isVisible());
    // Here the prompt is left to begin by its own timer, unlike in the layout test, which shows
    // that presenting the start page sets it going.
    ASSERT_TRUE(apptest::waitUntil([] { return !root()->serviceBubbleArray().empty(); }, 10s));
    EXPECT_TRUE(root()->setupPromptRunning());
    // At every step of its walk down the list the bubble covers no text of the page.
    QWidget* content = root()->contentView();
    const auto texts = root()->currentViewController()->view()->findChildren<QLabel*>();
    ASSERT_FALSE(texts.empty());
    // Twice as many steps as the list has services, each one taken by hand. The bubble is fetched
    // again in each round, as a step may replace it, while the page's labels can be gathered once
    // because the page stays.
    for (std::size_t step = 0; step < 2 * root()->serviceList()->services().size(); ++step) {
        SCOPED_TRACE(step);
        QWidget* bubble = root()->serviceBubbleArray().back();
        for (QLabel* label : texts) {
            if (!label->isVisibleTo(content) || label->text().isEmpty()) continue;
            const QRect r(label->mapTo(content, QPoint(0, 0)), label->size());
            EXPECT_FALSE(r.intersects(bubble->geometry())) << label->text().toStdString();
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        }
        if (step == 2) apptest::saveScreenshot(root()->window(), "main_window_start_page");
        root()->animateSetupServiceView();
    }
    // Leaving the start page has to stop the timer and take the bubbles away, or they would go on
    // moving over the next page.
    root()->presentViewController(KTRootWindowController::kSchedulePage, serviceRecord("a", "Picasa", 4));
    EXPECT_FALSE(root()->setupPromptRunning());
    EXPECT_TRUE(root()->serviceBubbleArray().empty());
}

TEST_F(MainWindowTest, DriveEvents) {
    auto first = configuredDrive("sdb", true);
    host()->setDevices({first->device});
    root()->window()->show();
    ASSERT_TRUE(root()->showingBackupWindow());
    EXPECT_EQ(root()->window()->windowTitle().toStdString(),
              "Strato Harbor\u2122  " + first->dir.path().filename().string());

    // The first drive ever plugged in is announced once.
    EXPECT_FALSE(m_defaults->boolForKey("FIRST_DEVICE_DETECTED"));
    auto second = newDrive("sdc");
    // The test plays the host's part: it first changes the list and then posts the event, so that
    // the window finds the new list while it handles it. The same order is kept for the removals
    // below.
    host()->setDevices({first->device, second->device});
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(), second->device);
    EXPECT_TRUE(m_defaults->boolForKey("FIRST_DEVICE_DETECTED"));
    // A second, unconfigured drive changes nothing in the window.
    EXPECT_TRUE(root()->showingBackupWindow());
    EXPECT_EQ(host()->currentDevice(), first->device);

    // Removing a drive that is not shown changes nothing.
    host()->setDevices({first->device});
    // A removal names the drive by its BSD name and not by its settings object; the window
    // compares it with the drive it shows, and "sdc" is not that one.
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, host(), NotificationInfo("sdc"));
    EXPECT_TRUE(root()->showingBackupWindow());
    EXPECT_FALSE(root()->hiddenWhileBackup());

    // Removing the shown drive with another left: hidden, and the other's page.
    auto third = configuredDrive("sdd", true);
    // The shown drive leaves the list in the same step in which the third takes its place, so the
    // window has exactly one drive to go on with.
    host()->setDevices({third->device});
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, host(), NotificationInfo("sdb"));
    EXPECT_TRUE(root()->hiddenWhileBackup());
    // A minimised window counts as hidden too, since Qt may still call it visible; only a window
    // that is visible and not minimised fails.
    EXPECT_FALSE(root()->window()->isVisible() && !root()->window()->isMinimized());
    EXPECT_EQ(host()->currentDevice(), third->device);
    // The next unhide: the drive list first, then the decided page.
    root()->addDeviceListController(true);
    EXPECT_NE(root()->deviceList(), nullptr);
    // The list put up just before is the state the decision starts from. The flag is cleared last,
    // and the decided drive page then has to be showing.
    root()->decideWindowToBePresentedAtStartup();
    root()->setHiddenWhileBackup(false);
    EXPECT_TRUE(root()->showingBackupWindow());

    // Removing the last drive: the empty-drive page, hidden.
    host()->setDevices({});
    // Brought back on screen first, as the window was hidden by the earlier removal; otherwise the
    // check below would pass without this removal hiding anything.
    root()->showWindow();
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, host(), NotificationInfo("sdd"));
    EXPECT_NE(root()->emptyDevicePage(), nullptr);
    EXPECT_FALSE(root()->showingBackupWindow());
    EXPECT_FALSE(root()->window()->isVisible() && !root()->window()->isMinimized());

    // A drive arrives on the empty page: its page comes up.
    host()->setDevices({first->device});
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(), first->device);
    EXPECT_EQ(root()->emptyDevicePage(), nullptr);
    EXPECT_TRUE(root()->showingBackupWindow());
}

TEST_F(MainWindowTest, AnUnmountedDriveLeavesTheWindow) {
    // The real drive detection behind the disk watcher seam, with the
    // shipped choice of every vendor's drive and short waits; a fresh
    // manager, as one listening from an earlier test would not listen again.
    DeviceManager::resetSharedManager();
    // The fake watcher stands in for the system's disk events only. From there the news goes the
    // real way, through the device manager to the host as its delegate and on to the window.
    auto disks = std::make_shared<FakeDiskWatcher>();
    ScopedDiskWatcherFactory watcher(FakeDiskWatcher::factoryFor(disks));
    ScopedUsbVendorChoiceOverride everyVendor(DeviceDetectionSettings::VendorChoice{});
    // Declared after the watcher and vendor seams and so destroyed before them: the manager goes
    // while what it listens to still exists. As a destructor it also runs when an ASSERT leaves
    // the test early.
    struct Cleanup {
        ~Cleanup() { DeviceManager::resetSharedManager(); }
    } cleanup;
    DeviceManagerTimings quick;
    quick.listenRun = 0ms;
    quick.appearDelay = 10ms;
    quick.checkWait = 10ms;
    quick.mountWait = 10ms;
    DeviceManager::sharedManager()->setTimings(quick);
    DeviceManager::sharedManager()->setDelegate(host());

    Drive drive;
    disks->attach(FakeDiskWatcher::usbDisk("sdb1", 0x0781, drive.mountPoint(), "BACKUP"));
    // Shown before the drives are loaded, so the window begins on the empty page and has to leave
    // it because of the event, not because of its start-up decision.
    showAt(QSize(993, 707));
    DeviceManager::sharedManager()->loadDevices(nullptr);
    ASSERT_TRUE(apptest::waitUntil([] { return host()->devices().size() == 1; }, 10s));
    // Waited for separately from the host's list, as the window learns of the drive from the host
    // and may change its page only some events later.
    ASSERT_TRUE(apptest::waitUntil([] { return root()->emptyDevicePage() == nullptr; }, 10s));
    apptest::saveScreenshot(root()->window(), "main_window_drive_mounted");

    // Only the volume's path is taken away while the disk stays attached, which is an unmount and
    // not an unplugging; the drive has to leave the host all the same.
    disks->setVolumePath("sdb1", std::nullopt);
    ASSERT_TRUE(apptest::waitUntil([] { return host()->devices().empty(); }, 10s));
    ASSERT_TRUE(apptest::waitUntil([] { return root()->emptyDevicePage() != nullptr; }, 10s));
    EXPECT_FALSE(root()->showingBackupWindow());
    apptest::saveScreenshot(root()->window(), "main_window_drive_unmounted");
}

TEST_F(MainWindowTest, ADriveAt95PercentGetsTheDriveFullPopUp) {
    // 50,000,000 bytes free of 1,000,000,000 leaves 950,000,000 used, which is 95 percent. Set
    // before the window exists, so that its first check already sees it.
    m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path&) { return VolumeInfo{1000000000, 50000000}; });
    auto drive = configuredDrive("sdb", true);
    host()->setDevices({drive->device});
    root()->window()->show();
    ASSERT_TRUE(apptest::waitUntil([] { return root()->deviceFullPopupShown(); }, 10s));
    root()->closeDeviceFullPopup();
    // The pop-up must be closed here, or the last check would find the old one and prove nothing
    // about the second look at the drive.
    EXPECT_FALSE(root()->deviceFullPopupShown());
    // The end of the drive's backup checks again.
    KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", drive->device}});
    // No wait this time: the notification is handled within the post, so the pop-up is up when it
    // returns.
    EXPECT_TRUE(root()->deviceFullPopupShown());
}

TEST_F(MainWindowTest, BackupStartsMoveTheBackingUpAnimation) {
    auto shown = configuredDrive("sdb", true), other = configuredDrive("sdc", true);
    host()->setDevices({shown->device});
    root()->window()->show();
    // The second drive joins only after the window is up. With both in the list from the start,
    // two configured drives would lead to the selection list and no drive would be shown.
    host()->setDevices({shown->device, other->device});
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", shown->device}});
    ASSERT_NE(root()->backingUpAnimation(), nullptr);
    EXPECT_EQ(root()->layoutFrame(root()->backingUpAnimation()), QRect(-5, 427, 217, 223));
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", other->device}});
    // The animation belongs to the shown drive, so a start on another one takes it away.
    EXPECT_EQ(root()->backingUpAnimation(), nullptr);
}

TEST_F(MainWindowTest, AWaitingBackupAsksOnTheMainThreadAndTheRightPasswordShowsTheDrive) {
    auto locked = lockedDrive("sdb");
    auto other = configuredDrive("sdc", true);
    // Two configured drives bring up the selection list without a prompt, so the password screen
    // seen later can only come from the notification.
    host()->setDevices({other->device, locked->device});
    root()->window()->show();
    ASSERT_EQ(root()->passwordScreen(), nullptr);

    std::atomic<bool> returned{false};
    std::thread worker([&] {
        KTNotificationController::postServiceNotification(kAskUserPermissionToBackupLockedDevice, nullptr,
                                                          locked->device);
        returned = true;
    });
    // Joined before any event is handled on the main thread. A post that waited for the main
    // thread to show the prompt would hang here, so coming past this line shows that the worker is
    // let go at once.
    worker.join();
    EXPECT_TRUE(returned);
    // The prompt is made only when the main thread runs its events, which this wait does.
    ASSERT_TRUE(apptest::waitUntil([] { return root()->passwordScreen() != nullptr; }, 10s));
    EXPECT_EQ(root()->passwordScreen()->deviceSettings(), locked->device);

    auto* prompt = root()->passwordScreen();
    // The password lockedDrive wrote into the key store on the drive. After it is accepted, the
    // drive itself remembers that it was opened.
    prompt->passwordField()->setText("right-one");
    prompt->okBtnPressed();
    EXPECT_EQ(root()->passwordScreen(), nullptr);
    EXPECT_TRUE(locked->device->authenticated());
}

TEST_F(MainWindowTest, DecliningTheOnlyDrivesPasswordLeavesTheEmptyPage) {
    auto locked = lockedDrive("sdb");
    host()->setDevices({locked->device});
    root()->window()->show();
    ASSERT_NE(root()->passwordScreen(), nullptr);
    // Declining also takes the drive out of the host's list. As it was the only one, the window is
    // left with the same state as a start without drives.
    root()->passwordScreen()->dontBackupLblPressed();
    EXPECT_EQ(root()->passwordScreen(), nullptr);
    EXPECT_NE(root()->emptyDevicePage(), nullptr);
    EXPECT_TRUE(host()->devices().empty());
}

TEST_F(MainWindowTest, SettingUpADriveThroughTheListShowsItsPage) {
    auto fresh = newDrive("sdb");
    host()->setDevices({fresh->device});
    root()->window()->show();
    auto* list = root()->deviceList();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->deviceSelection());
    // Advances the list to the form of the new drive. The form is the fake one that the fixture's
    // views record, so the test can type into it directly.
    list->onAdvance();
    ASSERT_NE(m_views.lastForm, nullptr);
    m_views.lastForm->type("pass", "pass", true);
    list->onNext();
    EXPECT_TRUE(root()->showingBackupWindow());
    EXPECT_EQ(root()->deviceList(), nullptr);
    EXPECT_EQ(host()->currentDevice(), fresh->device);
    // False is the protected state, the same that lockedDrive sets by hand; here it follows from
    // the password typed.
    EXPECT_FALSE(fresh->device->mode());
    // The folder comes from the METADATAFILEPATH setting in the fixture's configuration.
    EXPECT_TRUE(std::filesystem::exists(fresh->dir / "Stratoharbor/Settings/KeyStore.xml"));
    apptest::pumpFor(20ms);
    apptest::saveScreenshot(root()->window(), "main_window_after_setup");

    // A fresh start asks for the password of the protected drive.
    KTRootWindowController::resetSharedWindowController();
    // Setting up left the drive opened for this run, so the flag is cleared to act like a new
    // start; otherwise the window would show the drive without asking. The host still holds the
    // drive, so the new window finds it.
    fresh->device->setAuthenticated(false);
    root()->window()->show();
    ASSERT_NE(root()->passwordScreen(), nullptr);
    EXPECT_EQ(root()->passwordScreen()->deviceSettings(), fresh->device);
}

TEST_F(MainWindowTest, NoticeClicksAndSleep) {
    // The long-time-without-backup notice with no drive: the empty page.
    root()->navigateApplicationWithLandingPagesWithBackup(true);
    EXPECT_NE(root()->emptyDevicePage(), nullptr);
    // While a backup runs it does nothing.
    auto drive = configuredDrive("sdb", true);
    host()->setDevices({drive->device});
    // The flag is set by hand, so no backup really runs. It is cleared again below, before the
    // notice for the drive is tried, as the manager is shared.
    KTBackupManager::sharedManager()->setBackInPrgress(true);
    root()->navigateApplicationWithLandingPagesWithBackup(true);
    // The notice asks for a backup with its true argument, and the manager must not have taken
    // that up while one is already running.
    EXPECT_FALSE(KTBackupManager::sharedManager()->backupAllDevices());
    KTBackupManager::sharedManager()->setBackInPrgress(false);
    // A notice for a loaded drive shows its page.
    root()->navigateApplicationToDevice(drive->device);
    EXPECT_TRUE(root()->showingBackupWindow());
    EXPECT_EQ(host()->currentDevice(), drive->device);
}
