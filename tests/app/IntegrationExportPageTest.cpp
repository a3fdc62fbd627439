// The export page and its progress panel on a drive protected by a device
// password (written by the e2e program): the button rules, the refusals,
// a whole export through the worker thread, and a cancel half-way.
#include "AppTestSupport.h"
#include "DeviceViewsDrives.h"
#include "RecordingAlerts.h"

#include "app/DeviceViewsDesktop.h"
#include "app/KTExportViewController.h"
#include "app/WebEngineSupport.h"
#include "appcore/ExportWalk.h"
#include "AppSeams.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWebEngineProfile>

#include <atomic>
#include <future>

#include <gtest/gtest.h>
#include <optional>

using dvtest::PicasaDrives;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Stands in for the main window and keeps each service the page hands over, so a test can check
// both how often the page asked and for which object.
class ExportDelegate : public KTExportDelegate {
public:
    void exportController(KTMainWindowPage*, const std::shared_ptr<KTServiceSettings>& service) override {
        asked.push_back(service);
    }
    std::vector<std::shared_ptr<KTServiceSettings>> asked;
};

// Gives each test its own copy of the protected drive, a current device that points at the copy,
// and a service carrying the key that belongs to it. Notifications, opened addresses and alerts
// are recorded in members, so the tests read results there after driving the page's widgets.
class IntegrationExportPage : public ::testing::Test {
protected:
    void SetUp() override {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        drives = PicasaDrives::shared();
        // A fatal failure here skips the test body but not TearDown(), which therefore has to cope
        // with a null page and with seams that were not set yet.
        ASSERT_NE(drives, nullptr) << "no e2e drives";
        // The drives are shared between tests, and a test may move files about on its drive, as
        // the key store case does, so the work is done on a copy.
        PicasaDrives::copyDrive(drives->protectedDrive(), drive);
        fs::create_directories(chosen);
        device = std::make_shared<KTDeviceSettings>();
        device->setMountPoint(drive.string());
        device->setCulture(std::string("en-US"));
        device->setMode(false);
        HostController::sharedInstance()->setCurrentDevice(device);
        service = std::make_shared<KTServiceSettings>();
        service->setServiceName(std::string("Picasa"));
        service->setCEK(drives->cek());
        service->setBackupStatus(1);
        // A desktop whose file browser takes the page unless a test says otherwise.
        m_deviceViewsOpenerSeam.emplace([this](const QUrl& url) {
            // The request is noted before the answer is given, so `opened` counts what the page
            // asked for, even when `browserOpens` makes the desktop refuse.
            opened.push_back(url);
            return browserOpens;
        });
        // The answer is read at the moment of the click, so a test can change `chooserAnswer`
        // between clicks. An empty optional stands for a chooser that gave no folder.
        m_folderChooserSeam.emplace([this](QWidget*) { return chooserAnswer; });
        KTNotificationController::registerObserver(
            this, [this](const KTNotification&) { ++started; }, KExportStartNotification);
        KTNotificationController::registerObserver(
            this, [this](const KTNotification&) { ++finished; }, KExportFinishedNotification);
    }
    // The page goes first, while the observers, the seams and the current device it may use are
    // still in place. The observers capture `this`, so they have to be removed before the fixture
    // is destroyed; one call covers both registrations.
    void TearDown() override {
        page.reset();
        KTNotificationController::removeObserver(this);
        m_deviceViewsOpenerSeam.reset();
        m_folderChooserSeam.reset();
        HostController::sharedInstance()->setCurrentDevice(nullptr);
    }
    // Replaces any earlier page. The new one is built before the old one is deleted, so both exist
    // for a moment. The view is really shown because isVisible() on the overlay and its labels is
    // true only when their parents are visible too. The page gets a plain pointer to `delegate`,
    // which the fixture keeps alive longer.
    KTExportViewController& makePage() {
        page = std::make_unique<KTExportViewController>(service, &delegate);
        page->view()->show();
        return *page;
    }
    // Sends real key presses instead of calling setText(), so the fields emit the same edit
    // signals as for a user, and the rules for the button run. Needs a page from makePage().
    void type(const QString& password, const QString& folder) {
        page->backupDrivePassword()->clear();
        page->exportPath()->clear();
        QTest::keyClicks(page->backupDrivePassword(), password);
        QTest::keyClicks(page->exportPath(), folder);
    }
    // Gives one text per alert, in the order they came: the informative text, or the message text
    // where the former is empty. It reads the present `alerts.recorder`, so a test that swaps the
    // recorder starts again from an empty list.
    std::vector<std::string> alertTexts() const {
        std::vector<std::string> out;
        for (const auto& alert : alerts.recorder->alerts())
            out.push_back(alert.informativeText.empty() ? alert.messageText : alert.informativeText);
        return out;
    }
    // Worked out at each call, so it follows a test that points `chosen` somewhere else.
    fs::path exported() const { return chosen / PicasaDrives::folderName(); }

    PicasaDrives* drives = nullptr;
    // Has to stay above `drive` and `chosen`, whose initialisers use it; members are initialised
    // in the order of declaration.
    TempDir work;
    fs::path drive = work / "drive";
    fs::path chosen = work / "chosen";
    std::shared_ptr<KTDeviceSettings> device;
    std::shared_ptr<KTServiceSettings> service;
    ExportDelegate delegate;
    RecordingAlerts::Scope alerts;
    std::vector<QUrl> opened;
    bool browserOpens = true;
    std::optional<QString> chooserAnswer;
    int started = 0;
    int finished = 0;
    std::unique_ptr<KTExportViewController> page;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedAlertPresenter> m_alertPresenterSeam;
    // Giving an optional a new value with emplace() destroys the old one first, so the earlier
    // language is put back before the next is set. Tests that loop over cultures rely on this.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDeviceViewsOpener> m_deviceViewsOpenerSeam;
    std::optional<ScopedFolderChooser> m_folderChooserSeam;
};

std::string localized(const char* key) { return StringsTable::localizedString(key); }
// The text in the application's culture.
std::string inTheCulture(const char* key) { return KTLanguage::localizedString(key).value_or(""); }

}  // namespace

TEST_F(IntegrationExportPage, SummaryNamesTheBackupAndThePasswordIsHidden) {
    makePage();
    EXPECT_EQ(page->backupDrivePassword()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(page->serviceNameField()->text(), "Picasa");
    // The summary was read from the drive's encrypted catalogue.
    const QString summary = page->dataInformation()->toPlainText();
    // Matches one photo as well as several, since " photos" also contains " photo".
    EXPECT_TRUE(summary.contains(" photo")) << summary.toStdString();
    EXPECT_FALSE(summary.contains("(s)")) << summary.toStdString();
    EXPECT_GT(page->totalMediaItems(), 0);
    EXPECT_FALSE(summary.contains('|'));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_TRUE(apptest::saveScreenshot(page->view(), "export-page"));
}

// The button needs both fields filled and a fitting backup state. The last two rows differ only in
// the state, 1 against 3, and so show that the state alone can keep the button off. The password
// is not checked at this point: "secret" is enough to enable it.
TEST_F(IntegrationExportPage, ExportButtonFollowsTheFieldsAndTheBackupState) {
    struct Case {
        const char* password;
        const char* folder;
        int backupStatus;
        bool enabled;
    };
    const Case cases[] = {
        {"", "", 1, false},          {"secret", "", 1, false},     {"", "/tmp", 1, false},
        {"secret", "/tmp", 1, true}, {"secret", "/tmp", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + "|" + c.folder + "|" + std::to_string(c.backupStatus));
        service->setBackupStatus(c.backupStatus);
        // The state is set before the page is built, and each case gets a new page, so nothing
        // typed for one case can affect the next.
        makePage();
        type(c.password, c.folder);
        EXPECT_EQ(page->exportButton()->isEnabled(), c.enabled);
    }
    // The chooser fills the folder and enables the button whatever the backup state.
    service->setBackupStatus(3);
    makePage();
    QTest::keyClicks(page->backupDrivePassword(), "secret");
    chooserAnswer = QString::fromStdString(chosen.string());
    page->selectFolderButton()->click();
    EXPECT_EQ(page->exportPath()->text().toStdString(), chosen.string());
    EXPECT_TRUE(apptest::waitUntil([&] { return page->exportButton()->isEnabled(); }, 10s));
    // With no answer from the chooser, the next click empties the folder field instead of keeping
    // the earlier path.
    chooserAnswer.reset();
    page->selectFolderButton()->click();
    EXPECT_TRUE(page->exportPath()->text().isEmpty());
}

TEST_F(IntegrationExportPage, SettingsLinkTellsTheDelegate) {
    makePage();
    page->setupServiceBtn()->click();
    ASSERT_EQ(delegate.asked.size(), 1u);
    // Compares the pointers, so the delegate must receive the page's own service object and not an
    // equal copy.
    EXPECT_EQ(delegate.asked[0], service);
}

// Each refusal must show exactly one alert and stop before the start notification. The last two
// cases name the product folder in disguise: "elsewhere/../Stratoharbor" comes back to it through
// the dots, and "into-product" leads into it through a link, though neither path begins with the
// text of the product folder.
TEST_F(IntegrationExportPage, RefusalsExportNothing) {
    const fs::path product = drive / "Stratoharbor";
    fs::create_directories(work / "links");
    fs::create_directory_symlink(product / PicasaDrives::folderName(), work / "links" / "into-product");
    struct Case {
        std::string name;
        std::string password;
        fs::path folder;
        bool removeKeyStore;
        std::string alert;
    };
    const std::string refused = "Export Failed-Unable to write to destination";
    const Case cases[] = {
        {"wrong password", "not it", chosen, false, localized("Error_410")},
        {"no key store", dvtest::kDrivePassword, chosen, true, localized("Error_412")},
        {"inside by dot-dot", dvtest::kDrivePassword, drive / "elsewhere" / ".." / "Stratoharbor", false, refused},
        {"inside by a link", dvtest::kDrivePassword, work / "links" / "into-product", false, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case lets the whole list be compared with a single text. The
        // seam gets the same object, so the page's alerts land where alertTexts() looks.
        alerts.recorder = std::make_shared<RecordingAlerts>();
        m_alertPresenterSeam.emplace(alerts.recorder);
        // The key store is moved off the drive and put back at the end of the case, because the
        // following cases must get past the password check to reach the refusal of their
        // destination. The checks in between are not fatal, so a failed one does not skip the move
        // back.
        if (c.removeKeyStore) fs::rename(product / "Settings" / "KeyStore.xml", work / "KeyStore.xml");
        makePage();
        type(QString::fromStdString(c.password), QString::fromStdString(c.folder.string()));
        page->exportButton()->click();
        // Lets queued events run, so that a second alert or a late start would be seen by the
        // checks below.
        apptest::pumpFor(100ms);
        EXPECT_EQ(alertTexts(), std::vector<std::string>{c.alert});
        EXPECT_FALSE(page->exporting());
        EXPECT_EQ(started, 0);
        EXPECT_TRUE(e2e::filesBelow(chosen).empty());
        if (c.removeKeyStore) fs::rename(work / "KeyStore.xml", product / "Settings" / "KeyStore.xml");
    }
}

TEST_F(IntegrationExportPage, ExportRunsOnTheWorkerAndOpensTheExportedPage) {
    // Elsewhere on the same drive is a fine destination.
    chosen = drive / "exports";
    fs::create_directories(chosen);
    makePage();
    type(dvtest::kDrivePassword, QString::fromStdString(chosen.string()));
    ASSERT_TRUE(page->exportButton()->isEnabled());
    std::vector<std::string> lines;
    bool pictured = false;
    page->exportButton()->click();
    ASSERT_TRUE(page->exporting());
    ASSERT_NE(page->exportActivityController(), nullptr);
    EXPECT_EQ(started, 1);
    auto* panel = page->exportActivityController();
    EXPECT_TRUE(panel->outlet_exportServiceTitle()->text().contains("Picasa"));
    ASSERT_TRUE(apptest::waitUntil(
        [&] {
            // The controller is asked for first, so `panel` is not touched once the page has let
            // go of it. The end uses the same label for its file count, hence the test for
            // showsEnd(). Polling can miss counts, so `lines` holds only the changes that were
            // seen, and the later check needs just the last of them.
            if (page->exportActivityController() && !panel->showsEnd()) {
                const auto line = panel->outlet_exportFileCountTitle()->text().toStdString();
                if (!line.empty() && (lines.empty() || lines.back() != line)) lines.push_back(line);
                // Takes one picture at the first progress text; if saving fails, `pictured` stays
                // false and the next poll tries again.
                if (!pictured && !line.empty())
                    pictured = apptest::saveScreenshot(page->transparentContainer(), "export-progress-panel");
            }
            return finished == 1;
        },
        60s));
    EXPECT_TRUE(alertTexts().empty()) << alertTexts().front();
    EXPECT_FALSE(page->exporting());
    EXPECT_EQ(started, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString((exported() / "index.htm").string())));
    // A finished export clears both fields, and with them empty the button goes off again.
    EXPECT_TRUE(page->backupDrivePassword()->text().isEmpty());
    EXPECT_TRUE(page->exportPath()->text().isEmpty());
    EXPECT_FALSE(page->exportButton()->isEnabled());
    // The end stands over the page until the user closes it.
    ASSERT_NE(page->exportActivityController(), nullptr);
    EXPECT_TRUE(page->exportActivityController()->showsEnd());
    EXPECT_TRUE(page->transparentContainer()->isVisible());
    page->exportActivityController()->outlet_closeButton()->click();
    EXPECT_EQ(page->transparentContainer(), nullptr);
    // The overlay has to be gone as soon as the click returns, while the controller is only
    // checked after the event loop has run. Do not use `panel` after this point.
    apptest::pumpFor(20ms);
    EXPECT_EQ(page->exportActivityController(), nullptr);
    ASSERT_FALSE(lines.empty());
    // "{0} of {1} files ({2} of {3})" against the summary's total.
    EXPECT_NE(lines.back().find(" of " + std::to_string(page->totalMediaItems()) + " files"), std::string::npos)
        << lines.back();
    EXPECT_TRUE(fs::is_directory(chosen / "Settings" / "Resources"));

    // The exported page renders in the web engine.
    std::unique_ptr<QWebEngineProfile> profile(WebEngineSupport::makePrivateProfile(nullptr));
    // Declared after the profile so that it is destroyed before it; Qt requires a profile to
    // outlive its pages.
    ShWebPage web(profile.get(), nullptr);
    // Empty until loadFinished arrives, which keeps "not loaded yet" apart from "failed to load".
    std::optional<bool> ok;
    QObject::connect(&web, &QWebEnginePage::loadFinished, [&](bool result) { ok = result; });
    web.load(opened[0]);
    ASSERT_TRUE(apptest::waitUntil([&] { return ok.has_value(); }, 20s));
    EXPECT_TRUE(*ok);
    std::optional<QString> body;
    // The script's result comes back later through the callback, so the text needs a wait of its
    // own. `body` must stay in scope until then.
    web.runJavaScript("document.body ? document.body.innerText : ''", [&](const QVariant& v) { body = v.toString(); });
    ASSERT_TRUE(apptest::waitUntil([&] { return body.has_value(); }, 10s));
    EXPECT_FALSE(body->trimmed().isEmpty());
}

// However the desktop's openers fare (one that starts while the program it
// starts fails, as a browser refusing to run as root does, or none at all),
// the export's end says how many files went into which folder, offers to
// open the folder, and stands until it is closed.
TEST_F(IntegrationExportPage, TheEndSaysHowManyFilesWentWhereWhateverTheOpenersDo) {
    struct Case {
        const char* name;
        bool openerStarts;
    };
    const Case cases[] = {{"opener_starts", true}, {"no_opener", false}};
    // Three cultures with two opener outcomes each make six whole exports in this one test, so
    // everything a round counts is reset or compared with its value at the start of the round.
    for (const char* culture : {"en-US", "fr-FR", "ja-JP"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(culture) + " " + c.name);
            m_applicationLanguageSeam.emplace(std::string(culture));
            // The recorder is kept for all rounds here, so a new alert shows as growth over this
            // count.
            const std::size_t alertsBefore = alerts.recorder->alerts().size();
            opened.clear();
            finished = 0;
            // Without this, the index.htm of the previous round would satisfy the check that the
            // page was exported.
            fs::remove_all(chosen);
            fs::create_directories(chosen);
            browserOpens = c.openerStarts;
            makePage();
            // A fixed size makes the later check of the folder text's height independent of the
            // platform's default window size.
            page->view()->resize(680, 468);
            type(dvtest::kDrivePassword, QString::fromStdString(chosen.string()));
            ASSERT_TRUE(page->exportButton()->isEnabled());
            page->exportButton()->click();
            ASSERT_TRUE(apptest::waitUntil([&] { return finished == 1; }, 60s));
            apptest::pumpFor(50ms);
            // The exported page was handed to the desktop, and no alert came up.
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_TRUE(fs::is_regular_file(exported() / "index.htm"));
            EXPECT_EQ(alerts.recorder->alerts().size(), alertsBefore);

            KTExportActivityViewController* end = page->exportActivityController();
            ASSERT_NE(end, nullptr);
            ASSERT_TRUE(end->showsEnd());
            EXPECT_TRUE(page->transparentContainer()->isVisible());
            std::string title = inTheCulture("DataExportDone_Title");
            // The 3 is the length of "{0}". If the text is missing, inTheCulture() gives an empty
            // string, find() returns npos and replace() throws, so a lost translation fails the
            // test instead of passing as an empty title.
            title.replace(title.find("{0}"), 3, "Picasa");
            EXPECT_EQ(end->outlet_exportServiceTitle()->text().toStdString(), title);
            std::string files = inTheCulture("DataExportDone_Files");
            files.replace(files.find("{0}"), 3, std::to_string(page->totalMediaItems()));
            EXPECT_EQ(end->outlet_exportFileCountTitle()->text().toStdString(), files);
            EXPECT_EQ(end->outlet_endFolder()->toPlainText().toStdString(), exported().string());
            // The whole path shows, on as many lines as it takes.
            EXPECT_LE(end->outlet_endFolder()->document()->size().height(), end->outlet_endFolder()->height());
            EXPECT_EQ(end->outlet_endNote()->isVisible(), !c.openerStarts);
            if (!c.openerStarts) {
                EXPECT_EQ(end->outlet_endNote()->text().toStdString(), inTheCulture("DataExportDone_PageNotOpened"));
            }
            EXPECT_TRUE(apptest::saveScreenshot(page->view(), std::string("export_end_") + c.name + "_" + culture));

            // The folder's button asks the desktop for the folder; the end stays.
            end->outlet_openFolderButton()->click();
            apptest::pumpFor(20ms);
            // The first address was the exported page and the second is its folder. A refused
            // request counts too, so the number is two in both cases.
            ASSERT_EQ(opened.size(), 2u);
            EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(exported().string())));
            // The same controller object must still be there, not a new one showing the same text.
            ASSERT_EQ(page->exportActivityController(), end);
            EXPECT_TRUE(end->showsEnd());
            EXPECT_TRUE(page->transparentContainer()->isVisible());
            if (!c.openerStarts) {
                // The note about the page gives way to one about the folder, because the latest
                // request is the one that failed.
                EXPECT_EQ(end->outlet_endNote()->text().toStdString(), inTheCulture("DataExportDone_FolderNotOpened"));
                EXPECT_TRUE(
                    apptest::saveScreenshot(page->view(), std::string("export_end_folder_not_opened_") + culture));
            }
            // Closing it is what takes it away.
            end->outlet_closeButton()->click();
            EXPECT_EQ(page->transparentContainer(), nullptr);
            apptest::pumpFor(20ms);
            EXPECT_EQ(page->exportActivityController(), nullptr);
            page.reset();
        }
    }
}

TEST_F(IntegrationExportPage, CancelClosesThePanelAtOnceAndTheExportStillEnds) {
    makePage();
    // The worker holds before its second file until the user has cancelled,
    // so a busy machine cannot let the whole export finish first.
    auto cancelled = std::make_shared<std::promise<void>>();
    // A shared future can be copied, as the decryptor that holds it may be. The counter is held by
    // a shared pointer for the same reason, and so that the worker does not depend on this
    // function's locals. If the test returns early, destroying the promise also ends the wait.
    std::shared_future<void> gate = cancelled->get_future().share();
    auto begun = std::make_shared<std::atomic<int>>(0);
    page->setFileDecryptor([gate, begun](const fs::path& source, const fs::path& destination, const std::string& cek) {
        const auto name = destination.filename();
        // fetch_add() returns the old value: the first item gets 0 and goes on, the second gets 1
        // and waits. Pages and catalogues are ruled out before the counter is touched, so they
        // neither wait nor count. The 30 seconds bound the wait if nobody cancels.
        if (name != "index.htm" && name != "Data.xml" && begun->fetch_add(1) >= 1) gate.wait_for(30s);
        return KTSecurity::sharedInstance().decryptFileV2(source, destination, std::nullopt, cek, 128);
    });
    type(dvtest::kDrivePassword, QString::fromStdString(chosen.string()));
    page->exportButton()->click();
    ASSERT_TRUE(page->exporting());
    auto* panel = page->exportActivityController();
    // At the first progress line, the user cancels.
    ASSERT_TRUE(apptest::waitUntil([&] { return !panel->outlet_exportFileCountTitle()->text().isEmpty(); }, 30s));
    panel->outlet_cancelButton()->click();
    // Released only after the click, so the worker wakes with the cancel already requested.
    cancelled->set_value();
    EXPECT_EQ(page->exportActivityController(), nullptr);
    EXPECT_EQ(page->transparentContainer(), nullptr);
    ASSERT_TRUE(apptest::waitUntil([&] { return finished >= 1; }, 30s));
    // The wait above ends at the first finish; this extra time lets a second one arrive, which the
    // exact count would then catch.
    apptest::pumpFor(200ms);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(alertTexts(), std::vector<std::string>{localized("Error_420")});
    // A cancelled export still hands its page to the desktop, once.
    EXPECT_EQ(opened.size(), 1u);
    // The cancel request is cleared when the export ends, so it does not carry over to a later
    // one.
    EXPECT_FALSE(page->cancelExport());
    // The end says that the export did not finish, and how far it came.
    ASSERT_NE(page->exportActivityController(), nullptr);
    EXPECT_TRUE(page->exportActivityController()->showsEnd());
    std::string title = inTheCulture("DataExportDone_Unfinished_Title");
    title.replace(title.find("{0}"), 3, "Picasa");
    EXPECT_EQ(page->exportActivityController()->outlet_exportServiceTitle()->text().toStdString(), title);
    EXPECT_TRUE(page->transparentContainer()->isVisible());
    // Partly exported: fewer items than the drive holds.
    int items = 0;
    for (const auto& file : e2e::filesBelow(exported()))
        if (file.filename() != "index.htm" && file.filename() != "Data.xml") ++items;
    // The first item passes before the gate, and the one held there may still be completed after
    // the cancel, so about two are expected; the bound of three leaves room for one more.
    EXPECT_GE(items, 1);
    EXPECT_LE(items, 3);
    EXPECT_LT(items, page->totalMediaItems());
}

TEST_F(IntegrationExportPage, PageGoingAwayMidExportLeavesTheWorkerHarmless) {
    makePage();
    type(dvtest::kDrivePassword, QString::fromStdString(chosen.string()));
    page->exportButton()->click();
    ASSERT_TRUE(page->exporting());
    // Destroys the page while its worker may still be running. The fixture's observers and opener
    // stay in place, so a finish posted or a page opened on behalf of the destroyed page would be
    // counted below.
    page.reset();
    // The worker ends on its own; nothing reaches the gone page.
    apptest::pumpFor(1500ms);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(opened.empty());
}

TEST(ExportActivityPanel, TitleIsFixedWhenTheViewLoadsAndLinksAreEscaped) {
    ScopedApplicationLanguage english(std::string("en-US"));
    KTExportActivityViewController panel;
    panel.setServiceName("Picasa");
    // The first call to view() loads the view and fills in the title from the name set so far. A
    // name set afterwards does not change it, so callers must set the name first.
    panel.view();
    panel.setServiceName("Flickr");
    EXPECT_TRUE(panel.outlet_exportServiceTitle()->text().contains("Picasa"));
    EXPECT_FALSE(panel.outlet_exportServiceTitle()->text().contains("Flickr"));
    EXPECT_TRUE(KTExportActivityViewController::hyperlinkFromString("", QUrl("https://example.com")).isEmpty());
    // Both parts are escaped for HTML: the tags in the text show as text, and the "&" between the
    // query parameters becomes "&amp;".
    const QString link =
        KTExportActivityViewController::hyperlinkFromString("<b>shop</b>", QUrl("https://e.com/?a=1&b=2"));
    EXPECT_TRUE(link.contains("&lt;b&gt;shop&lt;/b&gt;"));
    EXPECT_TRUE(link.contains("https://e.com/?a=1&amp;b=2"));
}

// An exception that escapes the walk is published, and the export still
// ends: the overlay goes and "EXPORT_FINISHED" is posted once.
TEST_F(IntegrationExportPage, ExceptionEscapingTheWalkStillEndsTheExport) {
    for (const char* culture : {"en-US", "fr-FR", "ja-JP"}) {
        SCOPED_TRACE(culture);
        m_applicationLanguageSeam.emplace(std::string(culture));
        alerts.recorder = std::make_shared<RecordingAlerts>();
        m_alertPresenterSeam.emplace(alerts.recorder);
        finished = 0;
        makePage();
        // An int is not a std::exception, so handlers for that type do not catch it and it gets
        // out of the walk; a std::runtime_error would fail only its folder. The return type is
        // spelled out because a body that only throws would be deduced as void.
        page->setFileDecryptor([](const fs::path&, const fs::path&, const std::string&) -> bool { throw 42; });
        type(dvtest::kDrivePassword, QString::fromStdString(chosen.string()));
        page->exportButton()->click();
        ASSERT_TRUE(apptest::waitUntil([&] { return finished >= 1; }, 30s));
        apptest::pumpFor(100ms);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(alertTexts().size(), 1u);
        // The exact wording is compared in English only; the other cultures are held to the number
        // of alerts.
        if (std::string(culture) == "en-US") {
            EXPECT_EQ(alertTexts(), std::vector<std::string>{localized("Error_413")});
        }
        EXPECT_FALSE(page->exporting());
        // The progress is over; the end says the export did not finish, with no file.
        ASSERT_NE(page->exportActivityController(), nullptr);
        KTExportActivityViewController* end = page->exportActivityController();
        EXPECT_TRUE(end->showsEnd());
        EXPECT_FALSE(end->outlet_cancelButton()->isVisible());
        std::string title = inTheCulture("DataExportDone_Unfinished_Title");
        title.replace(title.find("{0}"), 3, "Picasa");
        EXPECT_EQ(end->outlet_exportServiceTitle()->text().toStdString(), title);
        std::string files = inTheCulture("DataExportDone_Files");
        // The decryptor throws at its first call, so no file is ever counted.
        files.replace(files.find("{0}"), 3, "0");
        EXPECT_EQ(end->outlet_exportFileCountTitle()->text().toStdString(), files);
        EXPECT_TRUE(apptest::saveScreenshot(page->view(), std::string("export_end_unfinished_") + culture));
        page.reset();
    }
}

TEST(ExportDestination, InsideTheProductFolderByComponents) {
    TempDir work;
    const fs::path drive = work / "media" / "u" / "DRIVE";
    fs::create_directories(drive / "Stratoharbor" / "Picasa");
    fs::create_directories(work / "links");
    fs::create_directory_symlink(drive, work / "links" / "drive");
    // Destinations are judged by whole path components after dots and links are resolved.
    // "Stratoharbor2" begins with the same letters as the product folder but is another component,
    // so it is outside. Folders such as "new" and "x" do not exist, as a destination may be yet to
    // be made. In the last row relative_path() drops the leading slash, since appending an
    // absolute path would replace "copy" instead of extending it.
    struct Case {
        fs::path destination;
        bool inside;
    };
    const Case cases[] = {
        {drive / "Stratoharbor", true},
        {drive / "Stratoharbor" / "Picasa" / "new", true},
        {drive / "other" / ".." / "Stratoharbor" / "x", true},
        {work / "links" / "drive" / "Stratoharbor" / "x", true},
        {drive / "Stratoharbor2", false},
        {drive / "exports", false},
        // The product folder's path inside another folder's path is not inside it.
        {work / "copy" / drive.relative_path() / "Stratoharbor" / "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportWalk::isInsideProductFolder(c.destination, drive.string()), c.inside) << c.destination;
}

// A finished backup of this service rebuilds the summary; one of another
// service leaves it.
TEST_F(IntegrationExportPage, OwnServiceBackupFinishingRefreshesTheSummary) {
    makePage();
    // The text built from the drive, against which each round is compared.
    const QString fromDrive = page->dataInformation()->toPlainText();
    MediaSummary stale;
    stale.mediaItems = "stale listing";
    for (const char* finishedService : {"Flickr", "Picasa"}) {
        SCOPED_TRACE(finishedService);
        // Put back in each round, so a summary equal to the drive's can only come from a rebuild
        // in that round.
        page->setDataToScreenWithMediaInfo(stale);
        ASSERT_TRUE(page->dataInformation()->toPlainText().contains("stale listing"));
        // Here `finished` is a service and hides the fixture's counter. It is a new object with
        // only its name set, so the page has to recognise its own service by name and not by
        // pointer.
        auto finished = std::make_shared<KTServiceSettings>();
        finished->setServiceName(std::string(finishedService));
        KTNotificationController::postServiceNotification(kDeviceBackupFinishNotification, nullptr,
                                                          std::make_shared<BackupEventArgs>(1, finished));
        const bool own = std::string(finishedService) == "Picasa";
        // Checks both directions: for "Picasa" the text must equal the drive's again, and for
        // "Flickr" it must still differ. There is no wait before it, so the page has to react
        // while the notification is being posted.
        EXPECT_EQ(page->dataInformation()->toPlainText() == fromDrive, own);
    }
}
