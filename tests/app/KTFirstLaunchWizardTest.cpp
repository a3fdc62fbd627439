// The first-launch wizard under the offscreen platform: the pages in order,
// what each writes to the live ApplicationConfig.xml, the language switch,
// the Desktop launcher rules, the login item and the hand-over to the
// application delegate.
#include "app/ExitSetupController.h"
#include "app/InstallSetupController.h"
#include "app/KTFirstLaunchWizard.h"
#include "app/KTFirstLaunchWizardTrackingArea.h"
#include "app/WelcomeSetupController.h"
#include "AppSeams.h"
#include "AppTestSupport.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/ConfigurationManager.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/LoginItems.h"
#include "platform/StringsTable.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"
#include "support/TempDir.h"
#include "utility/Utilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the hand-overs instead of opening a main window, so a doubled hand-over shows up as 2.
struct RecordingAppDelegate : KTFirstLaunchWizaedDelegate {
    int presented = 0;
    void presentApplicationMainWindow() override { ++presented; }
};

// Stands in for the wizard when a page is tested alone.
struct RecordingInstallDelegate : InstallSetupControllerDelegate {
    // One counter per way of leaving the page. Nothing is dropped in the callbacks, so a test can
    // press Next many times on the same page.
    int next = 0, back = 0, cancel = 0;
    void installSetupController(InstallSetupController*, QObject*) override { ++next; }
    void installSetupControllerBack(InstallSetupController*, QObject*) override { ++back; }
    void installSetupControllerCancel(InstallSetupController*, QObject*) override { ++cancel; }
};

// Reads one setting through a newly made manager. The result separates two states: an empty string
// means the setting exists without a value, while no value means that the configuration or the key
// is absent, or that the entry is not a plain setting.
std::optional<std::string> configValue(const std::string& key) {
    auto configuration = ConfigurationManager().getApplicationConfiguration();
    if (!configuration) return std::nullopt;
    auto it = configuration->settings().find(key);
    if (it == configuration->settings().end()) return std::nullopt;
    if (const auto* setting = std::get_if<ConfigSetting>(&it->second)) return setting->value().value_or("");
    return std::nullopt;
}

// Runs the deferred deletions that the Qt event loop would run at its
// top level, until the page is gone.
template <class Page>
bool pageIsFreed(const QPointer<Page>& page) {
    // Qt holds back deletions requested at an outer loop level while a nested loop runs. Sending
    // them by hand on each poll lets the page really go; the QPointer then turns null. The result
    // is false when the wait runs out.
    return apptest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    });
}

// The text of the key in the table of a language folder ("German").
QString textIn(const std::string& language, const std::string& key) {
    // A missing text yields a marker naming the key, so a label cannot match by both sides being
    // blank.
    return QString::fromStdString(
        StringsTable::lookupIn(key, "Localizable", language).value_or("<missing " + key + ">"));
}

// Runs the wizard against the live configuration file, with the outside effects (ending the
// process, printing, the console) redirected into members.
class FirstLaunchWizardTest : public ::testing::Test {
protected:
    // Also called by hand in the middle of a test, so it has to bring everything back to a first
    // launch: no configuration, no login item, no cached language. The preferred language is set
    // after the defaults object exists, because it is written into it.
    void SetUp() override {
        std::error_code ec;
        fs::remove(ConfigurationManager::applicationConfigurationPath(), ec);
        fs::remove_all(AppPaths::autostartDir(), ec);
        KTLanguage::reset();
        m_defaults = std::make_shared<UserDefaults>(m_dir / "UserDefaults.xml");
        m_standardUserDefaultsSeam.emplace(m_defaults);
        setPreferredLanguage("en");
        // The Desktop lies in this test's folder.
        m_desktop = m_dir / "Desktop";
        fs::create_directories(m_desktop);
        writeTextFile(userDirsFile(), "XDG_DESKTOP_DIR=\"" + m_desktop.string() + "\"\n");
        // The three callbacks below capture this fixture, which is why TearDown removes them
        // before the fixture goes.
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
        // Records the exit status instead of ending the process, so the code after a quit keeps
        // running and can be checked.
        m_firstLaunchTerminatorSeam.emplace([this](int status) { m_exitStatuses.push_back(status); });
        // The document is kept as a pointer, to compare with the page's own, while the settings
        // are copied.
        m_printRunnerSeam.emplace([this](QTextDocument* document, const WelcomeSetupController::PrintInfo& info) {
            m_printedDocument = document;
            m_printInfo = info;
            ++m_prints;
        });
    }

    // The order matters: the wizard and its pending page deletions go while the seams still catch
    // what they do, then the seams go, and the shared files are removed last. Those files lie
    // outside the test's temp folder, so leftovers would reach the next test.
    void TearDown() override {
        apptest::releaseWizard(m_wizard);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_consoleSinkSeam.reset();
        m_firstLaunchTerminatorSeam.reset();
        m_printRunnerSeam.reset();
        m_standardUserDefaultsSeam.reset();
        std::error_code ec;
        fs::remove(userDirsFile(), ec);
        fs::remove(ConfigurationManager::applicationConfigurationPath(), ec);
        fs::remove_all(AppPaths::autostartDir(), ec);
        KTLanguage::reset();
    }

    // The desktop settings file lies beside the application's own configuration folder, one level
    // up.
    static fs::path userDirsFile() { return AppPaths::configDir().parent_path() / "user-dirs.dirs"; }

    void setPreferredLanguage(const std::string& language) {
        // English always follows as the second choice, so the first entry is the one under test.
        m_defaults->setStringArray({language, "en"}, "AppleLanguages");
    }

    // The delegate is set before the first page opens. Starting again replaces the wizard held
    // from before.
    void launch() {
        m_wizard = std::make_shared<KTFirstLaunchWizard>();
        m_wizard->setDelegate(&m_app);
        m_wizard->launchWelcomeSetupScreen();
    }

    // Each of these gives null while its page is not the current one, and they need launch() to
    // have run first.
    WelcomeSetupController* welcome() { return m_wizard->welcomeSetupController(); }
    InstallSetupController* install() { return m_wizard->installSetupController(); }
    ExitSetupController* exitPage() { return m_wizard->exitSetupController(); }

    // Qt sends activated only for a choice made by the user, not for setCurrentIndex. The index is
    // set first so that the page's handler finds the new entry, then the signal is sent by hand.
    void chooseLanguage(WelcomeSetupController* page, int index) {
        page->languageButton()->setCurrentIndex(index);
        emit page->languageButton()->activated(index);
    }

    // Looks for part of a line, so a prefix is enough and the changing rest of a message does not
    // matter.
    bool consoleHas(const std::string& text) const {
        for (const auto& line : m_console)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Declared first and so destroyed last, after the members that may still refer to files in it.
    TempDir m_dir;
    fs::path m_desktop;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<KTFirstLaunchWizard> m_wizard;
    RecordingAppDelegate m_app;
    std::vector<std::string> m_console;
    std::vector<int> m_exitStatuses;
    QTextDocument* m_printedDocument = nullptr;
    WelcomeSetupController::PrintInfo m_printInfo;
    int m_prints = 0;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedFirstLaunchTerminator> m_firstLaunchTerminatorSeam;
    std::optional<ScopedPrintRunner> m_printRunnerSeam;
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
};

// ---------------------------------------------------------------- welcome page

TEST_F(FirstLaunchWizardTest, WelcomePagePreselectsByTheFirstPreferredLanguageAndWritesItsCulture) {
    // One row for each preferred language: the entry expected in the list, the culture to be
    // written, the strings table for the labels and a phrase from the licence.
    struct Case {
        const char* preferred;
        int index;
        const char* culture;
        const char* language;  // strings table the page is labelled from
        const char* licenceText;
    };
    // The codes are matched whole. \"de\" gives entry 3, but \"es-MX\" is not taken for \"es\" and
    // falls back to English at 0, and so does \"es-ES\". Both Chinese codes lead to the same
    // entry, 5.
    const Case cases[] = {
        {"es", 4, "es-ES", "Spanish", "Contrato de licencia"},
        {"fr", 1, "fr-FR", "French", "Contrat de licence"},
        {"it", 2, "it-IT", "Italian", "Contratto di licenza"},
        {"de", 3, "de-DE", "German", "Endbenutzer-Lizenzvertrag"},
        {"zh-Hant", 5, "zh-CHS", "Chinese", "\u6700\u7ec8\u7528\u6237\u8bb8\u53ef\u534f\u8bae"},
        {"zh-Hans", 5, "zh-CHS", "Chinese", "\u6700\u7ec8\u7528\u6237\u8bb8\u53ef\u534f\u8bae"},
        {"ja", 6, "ja-JP", "Japanese", "\u4f7f\u7528\u8a31\u8afe\u5951\u7d04"},
        {"en", 0, "en-US", "English", "End-User Licence Agreement"},
        {"es-MX", 0, "en-US", "English", "End-User Licence Agreement"},
        {"fr-CA", 0, "en-US", "English", "End-User Licence Agreement"},
        {"es-ES", 0, "en-US", "English", "End-User Licence Agreement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred);
        std::error_code ec;
        fs::remove(ConfigurationManager::applicationConfigurationPath(), ec);
        // Makes sure that the culture is still empty before launch, so the value found later was
        // written by the wizard.
        ASSERT_EQ(configValue("app.culture"), "");
        setPreferredLanguage(c.preferred);
        launch();
        WelcomeSetupController* page = welcome();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->window()->isVisible());
        EXPECT_EQ(page->window()->objectName(), "WelcomeSetupScreen");
        EXPECT_EQ(page->languageButton()->count(), 7);
        EXPECT_EQ(page->languageButton()->currentIndex(), c.index);
        EXPECT_EQ(page->languageRep(), c.culture);
        // Written before the user does anything.
        EXPECT_EQ(configValue("app.culture"), c.culture);
        EXPECT_EQ(page->iAgreeBtn()->text(), textIn(c.language, "FirstLaunch.Welcome.IAgreeButton.Label"));
        EXPECT_EQ(page->welcomeToKelvodaText()->text(), textIn(c.language, "FirstLaunch.Welcome.Header.Text"));
        EXPECT_TRUE(page->eulaDataField()->toPlainText().contains(QString::fromUtf8(c.licenceText)));
        // Each row gets a full restart. The framework calls TearDown once more after the loop, and
        // the SetUp below has given it a fresh state to clear.
        TearDown();
        SetUp();
    }
}

// Checks both the scroll position and the look of the bar, since a bar at value 0 can still be
// drawn so that it reads as the opposite.
TEST_F(FirstLaunchWizardTest, TheLicenceIsShownFromItsTopInEveryLanguage) {
    launch();
    WelcomeSetupController* page = welcome();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->window()->isVisible());
    QScrollBar* bar = page->eulaDataField()->verticalScrollBar();
    // English comes first and last, so the way back to a licence shown earlier is covered too.
    for (int language : {0, 1, 6, 0}) {
        SCOPED_TRACE(language);
        // On the first round English is already current, and the licence is tested as the launch
        // left it.
        if (language != page->languageButton()->currentIndex()) chooseLanguage(page, language);
        // Long documents are laid out a piece at a time, after the page shows.
        ASSERT_TRUE(apptest::waitUntil([&] { return bar->maximum() > 0; }));
        // A maximum above 0 means just that the layout has begun. The extra time lets later pieces
        // arrive, which could still move the view.
        apptest::pumpFor(std::chrono::milliseconds(300));
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(page->eulaDataField()->textCursor().position(), 0);
        // And it reads so: the handle at the top stands out from the groove
        // left below it (a handle paler than its groove reads as the groove,
        // and the darker rest below as a handle at the bottom).
        const QImage face = bar->grab().toImage();
        const int x = face.width() / 2;
        // Takes the end buttons to be as tall as the bar is wide. With a bar 16 wide and 300 high,
        // the handle is sampled at y 22 and the groove at y 280.
        const int arrow = bar->width();
        const QColor handle = face.pixelColor(x, arrow + 6);
        const QColor groove = face.pixelColor(x, face.height() - arrow - 4);
        // Lightness runs from 0 to 255, and the handle has to be more than 20 darker: a handle at
        // 150 needs a groove of at least 171.
        EXPECT_LT(handle.lightness() + 20, groove.lightness())
            << handle.name().toStdString() << " on " << groove.name().toStdString();
        apptest::saveScreenshot(page->window(), "wizard_welcome_licence_" + std::to_string(language));
    }
}

TEST_F(FirstLaunchWizardTest, WithoutThePreferenceTheLocaleLanguageIsPreSelected) {
    // Without this entry the wizard has to turn to the environment for the language.
    m_defaults->removeObjectForKey("AppleLanguages");
    const char* before = std::getenv("LANGUAGE");
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed.
    std::string saved = before ? before : "";
    // A list separated by colons, of which the first entry counts. Its region and encoding parts
    // must not prevent the match with German.
    setenv("LANGUAGE", "de_DE.UTF-8:en", 1);
    launch();
    // Put back before the first assertion, so a failure cannot leave German behind for later
    // tests. A variable that was unset is removed again, not set to an empty text.
    if (before)
        setenv("LANGUAGE", saved.c_str(), 1);
    else
        unsetenv("LANGUAGE");
    ASSERT_NE(welcome(), nullptr);
    EXPECT_EQ(welcome()->languageRep(), "de-DE");
}

// The page finds a licence by the title of the list entry, so a title has to read the same
// whichever table the page is labelled from. A translated title would match none of the languages.
TEST_F(FirstLaunchWizardTest, LanguageListTitlesAreEachLanguagesOwnNameInEveryTable) {
    for (const char* language : {"English", "French", "Spanish", "Japanese", "Chinese", "Italian", "German"}) {
        for (const auto& row : WelcomeSetupController::languages()) {
            EXPECT_EQ(StringsTable::lookupIn(row.titleKey, "Localizable", language), std::string(row.title))
                << language << " " << row.titleKey;
        }
    }
}

TEST_F(FirstLaunchWizardTest, ChoosingALanguageShowsItsLicenceRelabelsThePageAndWritesTheCulture) {
    launch();
    WelcomeSetupController* page = welcome();
    ASSERT_NE(page, nullptr);
    apptest::saveScreenshot(page->window(), "wizard_welcome_en");
    EXPECT_EQ(page->cancelBtn()->text(), textIn("English", "FirstLaunch.Welcome.CancelButton.Label"));
    EXPECT_EQ(page->printText()->text(), textIn("English", "FirstLaunch.Welcome.PrintLicense.Link.Text"));
    EXPECT_EQ(page->stratoharborText()->text(), textIn("English", "FirstLaunch.ScreenTitle.Text"));
    EXPECT_EQ(page->pleaseSelectLanguageText()->text(), textIn("English", "FirstLaunch.Welcome.SelectLanguage.Text"));
    EXPECT_EQ(page->pleaseReviewLicenceText()->text(), textIn("English", "FirstLaunch.Welcome.EULA.Label.Text"));
    // Checked again after the language change below, because setting a new label must not lose the
    // red colour.
    EXPECT_EQ(page->cancelBtn()->palette().color(QPalette::ButtonText), QColor(205, 28, 33));
    EXPECT_TRUE(page->eulaDataField()->isReadOnly());

    chooseLanguage(page, 3);
    EXPECT_EQ(configValue("app.culture"), "de-DE");
    EXPECT_EQ(page->languageRep(), "de-DE");
    EXPECT_EQ(page->welcomeToKelvodaText()->text(), textIn("German", "FirstLaunch.Welcome.Header.Text"));
    EXPECT_EQ(page->iAgreeBtn()->text(), textIn("German", "FirstLaunch.Welcome.IAgreeButton.Label"));
    EXPECT_EQ(page->cancelBtn()->palette().color(QPalette::ButtonText), QColor(205, 28, 33));
    EXPECT_TRUE(page->eulaDataField()->toPlainText().contains("Endbenutzer-Lizenzvertrag"));
    // The new licence replaces the old text and is not added to it.
    EXPECT_FALSE(page->eulaDataField()->toPlainText().contains("End-User Licence Agreement"));
    EXPECT_EQ(page->eulaScrollView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(page->eulaDataField()->verticalScrollBar()->value(), 0);
    QFont typing = page->eulaDataField()->currentCharFormat().font();
    EXPECT_EQ(typing.family(), "Helvetica");
    EXPECT_EQ(typing.pointSizeF(), 14.0);
    apptest::saveScreenshot(page->window(), "wizard_welcome_de");

    // The pop-up's action does nothing unless its sender is on.
    page->languageButton()->setCurrentIndex(1);
    page->languagePopupPressed(0);
    EXPECT_EQ(configValue("app.culture"), "de-DE");
    EXPECT_TRUE(page->eulaDataField()->toPlainText().contains("Endbenutzer-Lizenzvertrag"));

    // A title that is none of the seven changes nothing.
    page->udpateEULADataFor("Klingon");
    EXPECT_EQ(configValue("app.culture"), "de-DE");
    EXPECT_EQ(page->languageRep(), "de-DE");
    EXPECT_EQ(page->welcomeToKelvodaText()->text(), textIn("German", "FirstLaunch.Welcome.Header.Text"));
    EXPECT_TRUE(page->eulaDataField()->toPlainText().contains("Endbenutzer-Lizenzvertrag"));
    // With no match the index stays at 1, set above. The next call gives the Japanese title and
    // moves it to 6, which shows that the lookup works by title.
    page->findEqivalentCodeForLanguage("Klingon");
    EXPECT_EQ(page->languageButton()->currentIndex(), 1);
    page->findEqivalentCodeForLanguage("\u65e5\u672c\u8a9e");
    EXPECT_EQ(page->languageButton()->currentIndex(), 6);
}

// Printing goes to the recorder of the fixture, so no printer is needed. The document must be the
// one on screen, which means that a language change also changes what is printed.
TEST_F(FirstLaunchWizardTest, PrintingSetsTheSharedPrintSettingsAndPrintsTheLicence) {
    launch();
    welcome()->printLicenceLblPressed();
    ASSERT_EQ(m_prints, 1);
    EXPECT_EQ(m_printedDocument, welcome()->eulaDataField()->document());
    EXPECT_TRUE(m_printInfo.automaticVerticalPagination);
    EXPECT_EQ(m_printInfo.leftMargin, 0.0);
    EXPECT_EQ(m_printInfo.rightMargin, 0.0);
    EXPECT_EQ(m_printInfo.topMargin, -600.0);
    EXPECT_EQ(m_printInfo.bottomMargin, -100.0);
    EXPECT_TRUE(m_printInfo.horizontallyCentered);
    // The change is made on the settings shared by the whole process, not on a copy for this print
    // run.
    EXPECT_TRUE(WelcomeSetupController::sharedPrintInfo().horizontallyCentered);
}

// Hovering is tested twice: by calling the page's methods, and by sending Qt events to the watched
// view, which proves that the two are connected.
TEST_F(FirstLaunchWizardTest, AgreeButtonHoverSwapsItsImageOverTheTaggedArea) {
    launch();
    WelcomeSetupController* page = welcome();
    KTFirstLaunchWizardTrackingArea* area = page->trackingMouseOverArea();
    ASSERT_NE(area, nullptr);
    // The page finds the view to watch by its tag, so a view without this tag would get no hover
    // image.
    EXPECT_EQ(KTFirstLaunchWizardPage::tag(area->view()), 5553);
    EXPECT_EQ(area->options(), 0x141u);
    page->updateTrackingAreas();
    // A second call has to keep the same object; another one would report each pointer move twice.
    EXPECT_EQ(page->trackingMouseOverArea(), area);  // made once
    EXPECT_EQ(page->iAgreeBtnImage()->property("imageName").toString(), "RoundButton.png");
    EXPECT_FALSE(page->iAgreeBtnImage()->pixmap().isNull());
    page->mouseEntered(area->rect().center());
    EXPECT_EQ(page->iAgreeBtnImage()->property("imageName").toString(), "RoundButton_Hover.png");
    page->mouseExited(QPoint(0, 0));
    EXPECT_EQ(page->iAgreeBtnImage()->property("imageName").toString(), "RoundButton.png");

    // The pointer's own enter and leave events reach the page through the area.
    QWidget* view = area->view();
    // Built by hand because there is no real pointer. The event wants local, scene and global
    // positions, and the last is worked out from the first.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(view->mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_EQ(page->iAgreeBtnImage()->property("imageName").toString(), "RoundButton_Hover.png");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_EQ(page->iAgreeBtnImage()->property("imageName").toString(), "RoundButton.png");
}

// ------------------------------------------------------------------ sequencing

TEST_F(FirstLaunchWizardTest, AgreeLeadsToTheInstallPageAndBackShowsTheRememberedLanguage) {
    launch();
    // Tracks the page without owning it, so the test can see when the wizard has let it go.
    QPointer<WelcomeSetupController> first = welcome();
    chooseLanguage(first, 3);
    first->iAgreeBtn()->click();
    // The wizard remembers the title of the list entry, not the culture code.
    EXPECT_EQ(m_wizard->selectedLanguage(), "Deutsch");
    EXPECT_EQ(configValue("app.culture"), "de-DE");
    ASSERT_NE(install(), nullptr);
    EXPECT_EQ(welcome(), nullptr);
    EXPECT_TRUE(install()->window()->isVisible());
    EXPECT_EQ(install()->window()->objectName(), "InstallSetupScreen");
    // The page is freed later and not during the click, because the click comes from its own
    // button.
    ASSERT_TRUE(pageIsFreed(first));  // dropped and freed
    // The install page is labelled in the chosen language.
    EXPECT_EQ(install()->nextText()->text(), textIn("German", "FirstLaunch.NextButton.Label"));

    install()->backbtn()->click();
    ASSERT_NE(welcome(), nullptr);
    EXPECT_EQ(install(), nullptr);
    // This is a new page, and the preferred language is still English. German can therefore come
    // only from the wizard's memory.
    WelcomeSetupController* again = welcome();
    EXPECT_EQ(again->languageButton()->currentText(), "Deutsch");
    EXPECT_EQ(again->languageRep(), "de-DE");
    EXPECT_TRUE(again->eulaDataField()->toPlainText().contains("Endbenutzer-Lizenzvertrag"));
    EXPECT_EQ(configValue("app.culture"), "de-DE");
    // Nothing of set-up is complete yet.
    EXPECT_EQ(configValue("app.launchAtStartup"), "false");
    EXPECT_EQ(m_app.presented, 0);
}

// A page's window() is a panel inside the wizard; asking that panel for its own window gives the
// shared frame. The checks run after each change of page.
TEST_F(FirstLaunchWizardTest, EveryPageIsShownInTheWizardsOneWindowWhichKeepsItsPlaceAndSize) {
    launch();
    QWidget* frame = welcome()->window()->window();
    ASSERT_NE(frame, welcome()->window());
    EXPECT_TRUE(frame->isVisible());
    // Moved away from its first position, so that a page which placed the frame again would be
    // noticed.
    frame->move(120, 80);
    const QRect placed = frame->geometry();
    // An ASSERT inside a lambda ends just the lambda. A missing page is reported, and the test
    // then goes on with its next step.
    auto check = [&](KTFirstLaunchWizardPage* page, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->window()->window(), frame);
        EXPECT_FALSE(page->window()->isWindow());
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->geometry(), placed);
        EXPECT_TRUE(frame->rect().contains(page->window()->geometry()));
        EXPECT_EQ(frame->windowTitle(), page->window()->windowTitle());
        int shownPages = 0;
        // Looks at direct children only, since a visible page contains many visible widgets of its
        // own. A count of 2 would mean that the old page was not hidden.
        for (QWidget* child : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            shownPages += child->isVisible() ? 1 : 0;
        EXPECT_EQ(shownPages, 1);
        apptest::saveScreenshot(frame, std::string("wizard_frame_") + name);
    };
    check(welcome(), "welcome");
    welcome()->iAgreeBtn()->click();
    check(install(), "install");
    install()->cancelBtn()->click();
    check(exitPage(), "exit");
    // The frame's close button is the page's: the question must be answered.
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    exitPage()->backBtn()->click();
    check(install(), "install_again");
}

// The exit page serves both other pages. The remembered controller name tells the wizard which of
// them Back has to open.
TEST_F(FirstLaunchWizardTest, CancelOnTheWelcomePageAsksAndBackReturnsToIt) {
    launch();
    welcome()->cancelBtn()->click();
    ASSERT_NE(exitPage(), nullptr);
    EXPECT_EQ(welcome(), nullptr);
    EXPECT_EQ(m_wizard->lastControllerName(), "WelcomeSetupController");
    EXPECT_EQ(exitPage()->window()->objectName(), "ExitSetupScreen");
    EXPECT_EQ(exitPage()->areYouSureQiutText()->text(), textIn("English", "FirstLaunch.CancelInstallation.Text"));
    EXPECT_EQ(exitPage()->quitBtn()->text(), textIn("English", "FirstLaunch.CancelInstallation.YesButton.Label"));
    EXPECT_EQ(exitPage()->backBtn()->text(), textIn("English", "FirstLaunch.CancelInstallation.BackButton.Label"));
    EXPECT_EQ(exitPage()->backBtn()->palette().color(QPalette::ButtonText), QColor(205, 28, 33));
    // Taken while the exit page is open; the Back click below removes it.
    apptest::saveScreenshot(exitPage()->window(), "wizard_exit");

    exitPage()->backBtn()->click();
    ASSERT_NE(welcome(), nullptr);
    EXPECT_EQ(exitPage(), nullptr);
    EXPECT_TRUE(welcome()->window()->isVisible());
}

// Closing is accepted on the welcome page and acts as Cancel. The exit page refuses it, because it
// needs one of its two answers.
TEST_F(FirstLaunchWizardTest, ClosingTheWelcomeWindowIsCancel) {
    launch();
    QWidget* window = welcome()->window();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(consoleHas("Window Closed"));
    ASSERT_NE(exitPage(), nullptr);
    EXPECT_EQ(welcome(), nullptr);
    EXPECT_EQ(m_wizard->lastControllerName(), "WelcomeSetupController");
    // The question must be answered: its window does not close.
    EXPECT_FALSE(exitPage()->window()->close());
    EXPECT_TRUE(exitPage()->window()->isVisible());
}

// What is entered on the install page lives in that page alone until Next. Cancel drops it, and
// Back builds a new page with the defaults.
TEST_F(FirstLaunchWizardTest, CancelOnTheInstallPageAsksAndBackShowsANewInstallPageWithDefaults) {
    launch();
    welcome()->iAgreeBtn()->click();
    QPointer<InstallSetupController> first = install();
    ASSERT_FALSE(first.isNull());
    first->scheduleTypeButton()->setCurrentIndex(2);
    // Setting the index does not trigger the page's own reaction, so that is called directly.
    first->onSelectFrequency();
    first->createShortcuts()->click();
    first->cancelBtn()->click();
    ASSERT_NE(exitPage(), nullptr);
    EXPECT_EQ(m_wizard->lastControllerName(), "InstallSetupController");
    // Nothing reached the configuration.
    EXPECT_EQ(configValue("backup.backupFrequency"), "");
    EXPECT_EQ(configValue("backup.lastBackupDate"), "01/01/0001");

    exitPage()->backBtn()->click();
    ASSERT_NE(install(), nullptr);
    ASSERT_TRUE(pageIsFreed(first));
    EXPECT_EQ(install()->scheduleTypeButton()->currentIndex(), 0);
    // Seven entries mean the weekday list. The dropped page had been set to monthly, which would
    // show 28.
    EXPECT_EQ(install()->dayButton()->count(), 7);
    EXPECT_FALSE(install()->createShortcuts()->isChecked());
    EXPECT_FALSE(install()->createAlias());
}

// The culture is written as soon as a language is chosen, here fr-FR. Quitting has to overwrite it
// with en-US, while the start-up setting stays false.
TEST_F(FirstLaunchWizardTest, QuitWritesEnglishAndEndsTheProcessWithoutCompletingSetUp) {
    launch();
    chooseLanguage(welcome(), 1);
    EXPECT_EQ(configValue("app.culture"), "fr-FR");
    welcome()->iAgreeBtn()->click();
    install()->cancelBtn()->click();
    exitPage()->quitBtn()->click();
    // Exactly one call with status 0: the redirected end returns, so a second call would show here
    // as well.
    EXPECT_EQ(m_exitStatuses, std::vector<int>{0});
    EXPECT_EQ(configValue("app.culture"), "en-US");
    EXPECT_EQ(configValue("app.launchAtStartup"), "false");
    EXPECT_EQ(m_app.presented, 0);
}

// Follows the shortest way through the wizard and checks what it leaves behind: settings, login
// item, no launcher, and one hand-over.
TEST_F(FirstLaunchWizardTest, NextWithTheDefaultsCompletesSetUpAndHandsOverOnce) {
    launch();
    welcome()->iAgreeBtn()->click();
    QPointer<InstallSetupController> page = install();
    apptest::saveScreenshot(page->window(), "wizard_install");
    // Fetched before the click, since install() gives null afterwards. It can still be asked below
    // because the page is freed later, in pageIsFreed.
    QWidget* window = page->window();
    page->nextBtn()->click();
    // A second click queued before the page went away is not acted on.
    page->nextBtnPressed();

    EXPECT_EQ(m_app.presented, 1);
    EXPECT_EQ(install(), nullptr);
    EXPECT_EQ(welcome(), nullptr);
    EXPECT_EQ(exitPage(), nullptr);
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(pageIsFreed(page));

    EXPECT_EQ(configValue("app.launchAtStartup"), "true");
    EXPECT_EQ(configValue("backup.backupFrequency"), "Week");
    EXPECT_EQ(configValue("backup.weeklyBackupDay"), "Friday");
    EXPECT_EQ(configValue("backup.dayTime"), "2:00 AM");
    EXPECT_EQ(configValue("appUpdate.checkUpdate"), "false");
    // Next writes today's date as the last backup date, in place of the initial 01/01/0001.
    EXPECT_EQ(configValue("backup.lastBackupDate"), DateFormat::formatDate(DateFormat::now(), "dd/MM/yyyy"));
    EXPECT_EQ(configValue("app.culture"), "en-US");
    // Settings the wizard does not touch stay.
    EXPECT_EQ(configValue("app.Version"), "1.0");
    EXPECT_TRUE(Utilities::isAppSetToRunAtLogon());
    auto entry = LoginItems::itemFile(LoginItems::applicationExecutable());
    ASSERT_TRUE(entry.has_value());
    // The login item starts the application hidden, unlike the Desktop launcher, whose command is
    // built without that option.
    EXPECT_NE(readTextFile(*entry).find("--hidden"), std::string::npos);
    EXPECT_FALSE(fs::exists(InstallSetupController::desktopLinkPath()));
    EXPECT_TRUE(consoleHas(" Week | Friday | 2:00 AM"));

    // The wizard lives only as long as one of its pages.
    std::weak_ptr<KTFirstLaunchWizard> weak = m_wizard;
    // Gives up the test's own share. If a page or a callback still held the wizard, the weak
    // pointer would not expire.
    m_wizard.reset();
    EXPECT_TRUE(weak.expired());
}

// ------------------------------------------------------------ install page alone

class InstallSetupPageTest : public FirstLaunchWizardTest {
protected:
    // Tests the install page without a wizard. The base set-up runs first, because the page reads
    // the defaults and paths prepared there. The language is fixed by a seam, as no welcome page
    // has chosen one.
    void SetUp() override {
        FirstLaunchWizardTest::SetUp();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_page = std::make_unique<InstallSetupController>();
        m_page->setDelegate(m_delegate);
        m_page->showWindow();
    }
    void TearDown() override {
        // The page goes before the base class removes the seams and files it works with.
        m_page.reset();
        FirstLaunchWizardTest::TearDown();
    }
    // Does what a user's choice does: the index first, then the signal that setCurrentIndex does
    // not send.
    void select(QComboBox* list, int index) {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    std::shared_ptr<RecordingInstallDelegate> m_delegate = std::make_shared<RecordingInstallDelegate>();
    std::unique_ptr<InstallSetupController> m_page;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

// Covers the state before any input: the choices, the labels and the positions of the parts that
// are placed by calculation.
TEST_F(InstallSetupPageTest, SetUpDefaultsAndTexts) {
    EXPECT_TRUE(m_page->backupScheduling());
    // Updates are only downloaded and checked, never installed: off unless asked for.
    EXPECT_FALSE(m_page->autoUpdate());
    EXPECT_FALSE(m_page->createAlias());
    EXPECT_TRUE(m_page->scheduleBackupBtn()->isChecked());
    EXPECT_FALSE(m_page->automaticSoftware()->isChecked());
    EXPECT_EQ(m_page->automaticSoftware()->text().toStdString(), "Download and check software updates automatically");
    EXPECT_FALSE(m_page->createShortcuts()->isChecked());
    EXPECT_EQ(m_page->scheduleTypeButton()->count(), 3);
    EXPECT_EQ(m_page->scheduleTypeButton()->currentText(), textIn("English", "FirstLaunch_Frequency_Week_Text"));
    EXPECT_EQ(m_page->dayButton()->currentText(), textIn("English", "FirstLaunch_Day_Fri_Text"));
    EXPECT_EQ(m_page->timeButton()->count(), 24);
    // The index equals the hour, so entry 2 is 2:00 AM, the default time.
    EXPECT_EQ(m_page->timeButton()->currentIndex(), 2);
    EXPECT_EQ(m_page->timeButton()->itemText(0), textIn("English", "0:00AM_Text"));
    EXPECT_EQ(m_page->timeButton()->itemText(12), textIn("English", "12:00PM_Text"));
    EXPECT_EQ(m_page->timeButton()->itemText(23), textIn("English", "11:00PM_Text"));
    EXPECT_EQ(m_page->yourPreferenceText()->text(), textIn("English", "FirstLaunch.YourPreferences.Label"));
    EXPECT_EQ(m_page->backupMyCloudOnceEveryText()->text(), textIn("English", "FirstLaunch_lblBackupFrequency_Text"));
    EXPECT_EQ(m_page->onText()->text(), textIn("English", "BackupSettings_lblOn_Text"));
    EXPECT_EQ(m_page->cancelText()->text(), textIn("English", "FirstLaunch.CancelButton.Label"));
    // The at label fits its text and the time list follows 5 points after it.
    const QRect at = m_page->atText()->geometry();
    // The label is its text's width plus 5. For a text 20 wide it becomes 25, and the list starts
    // 30 to the right of the label's x.
    EXPECT_EQ(at.width(), static_cast<int>(InstallSetupController::stringSize(m_page->atText()->text()).width() + 5));
    EXPECT_EQ(m_page->timeButton()->x(), at.x() + at.width() + 5);
    // Panels keep their sizes at the Mac origins (y from the bottom edge).
    const int height = m_page->window()->height();
    EXPECT_EQ(m_page->timePeriodView()->x(), 298);
    // Turns Qt's y, counted from the top, into the distance of the panel's lower edge from the
    // bottom. With a height of 500, a panel at y 195 that is 100 high gives 500 - 195 - 100 = 205.
    EXPECT_EQ(height - m_page->timePeriodView()->y() - m_page->timePeriodView()->height(), 205);
    EXPECT_EQ(m_page->daysView()->x(), 430);
    EXPECT_EQ(height - m_page->daysView()->y() - m_page->daysView()->height(), 169);
    EXPECT_EQ(m_page->timeView()->x(), 565);
    EXPECT_EQ(height - m_page->timeView()->y() - m_page->timeView()->height(), 40);
}

// These tables turn list positions into the English words that are saved, whatever language the
// page is shown in. Positions outside a table give its default and not an error.
TEST_F(InstallSetupPageTest, ValueTablesAndTheirDefaults) {
    EXPECT_EQ(InstallSetupController::getSelectedFreq(0), "Week");
    EXPECT_EQ(InstallSetupController::getSelectedFreq(1), "Day");
    EXPECT_EQ(InstallSetupController::getSelectedFreq(2), "Month");
    EXPECT_EQ(InstallSetupController::getSelectedFreq(3), "Week");
    EXPECT_EQ(InstallSetupController::getSelectedFreq(-1), "Week");
    const QString week = textIn("English", "FirstLaunch_Frequency_Week_Text");
    const QString month = textIn("English", "FirstLaunch_Frequency_Month_Text");
    const QString day = textIn("English", "FirstLaunch_Frequency_Day_Text");
    // The week starts with Friday, so position 0 and the default are the same day.
    const char* weekdays[] = {"Friday", "Saturday", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(InstallSetupController::getSelectedDay(i, week), weekdays[i]);
    EXPECT_EQ(InstallSetupController::getSelectedDay(7, week), "Friday");
    // Monthly positions run from 0 to 27, so 28 is the first one outside and gives the default,
    // 1st.
    EXPECT_EQ(InstallSetupController::getSelectedDay(28, month), "1st");
    // Neither a daily schedule nor an unknown period has a day to look up, so there is no value at
    // all, as opposed to a default.
    EXPECT_EQ(InstallSetupController::getSelectedDay(0, day), std::nullopt);
    EXPECT_EQ(InstallSetupController::getSelectedDay(0, "something else"), std::nullopt);
    EXPECT_EQ(InstallSetupController::getTimeForIdex(0), "0:00 AM");
    EXPECT_EQ(InstallSetupController::getTimeForIdex(11), "11:00 AM");
    EXPECT_EQ(InstallSetupController::getTimeForIdex(12), "12:00 PM");
    // From 13 on the hour is reduced by 12, so 13 becomes 1:00 PM. Hour 12 keeps its number and
    // just changes to PM, and hour 0 is written as 0:00 and not 12:00.
    EXPECT_EQ(InstallSetupController::getTimeForIdex(13), "1:00 PM");
    EXPECT_EQ(InstallSetupController::getTimeForIdex(23), "11:00 PM");
    EXPECT_EQ(InstallSetupController::getTimeForIdex(24), "2:00 AM");
    EXPECT_EQ(InstallSetupController::getTimeForIdex(-1), "2:00 AM");
}

// The list shows texts of the page's language, but the configuration receives English ordinals.
// The position plus one is the date.
TEST_F(InstallSetupPageTest, MonthlyDaysWriteTheirEnglishOrdinals) {
    select(m_page->scheduleTypeButton(), 2);
    // The list ends at 28, the last date that occurs in each month of the year.
    EXPECT_EQ(m_page->dayButton()->count(), 28);
    EXPECT_TRUE(m_page->dayButton()->isEnabled());
    EXPECT_FALSE(m_page->onText()->isHidden());
    EXPECT_EQ(m_page->dayButton()->itemText(0), textIn("English", "FirstLaunch_Day_1_Text"));
    EXPECT_EQ(m_page->dayButton()->itemText(27), textIn("English", "FirstLaunch_Day_28_Text"));
    apptest::saveScreenshot(m_page->window(), "wizard_install_monthly");
    // Picks the places where the ending changes. Position 10 is the 11th, not 11st, while position
    // 20 is the 21st; 12 and 13 differ from 22 and 23 in the same way.
    const std::pair<int, const char*> cases[] = {{0, "1st"},   {1, "2nd"},   {2, "3rd"},   {10, "11th"}, {11, "12th"},
                                                 {12, "13th"}, {20, "21st"}, {21, "22nd"}, {22, "23rd"}, {27, "28th"}};
    for (const auto& [index, expected] : cases) {
        SCOPED_TRACE(index);
        m_page->dayButton()->setCurrentIndex(index);
        // The same page is used for all ten cases. That works because the counting delegate does
        // not drop it after Next.
        m_page->nextBtnPressed();
        EXPECT_EQ(configValue("backup.backupFrequency"), "Month");
        EXPECT_EQ(configValue("backup.weeklyBackupDay"), expected);
    }
    EXPECT_EQ(m_delegate->next, 10);
}

TEST_F(InstallSetupPageTest, DailyWritesFridayAndTimesAndBoxesAreHonoured) {
    select(m_page->scheduleTypeButton(), 1);
    EXPECT_FALSE(m_page->dayButton()->isEnabled());
    EXPECT_TRUE(m_page->onText()->isHidden());
    EXPECT_EQ(m_page->dayButton()->count(), 7);  // the entries stay
    // Position 4 is Tuesday. Friday is saved all the same, which shows that the day list is
    // ignored for a daily schedule.
    m_page->dayButton()->setCurrentIndex(4);
    const std::pair<int, const char*> times[] = {{0, "0:00 AM"}, {12, "12:00 PM"}, {23, "11:00 PM"}};
    for (const auto& [index, expected] : times) {
        m_page->timeButton()->setCurrentIndex(index);
        m_page->nextBtnPressed();
        EXPECT_EQ(configValue("backup.backupFrequency"), "Day");
        EXPECT_EQ(configValue("backup.weeklyBackupDay"), "Friday");
        EXPECT_EQ(configValue("backup.dayTime"), expected);
    }
    // Back to weekly: the weekday list again, first entry selected.
    select(m_page->scheduleTypeButton(), 0);
    EXPECT_TRUE(m_page->dayButton()->isEnabled());
    EXPECT_FALSE(m_page->onText()->isHidden());
    EXPECT_EQ(m_page->dayButton()->currentIndex(), 0);
    // Position 3 counted from Friday is Monday, so the day list takes effect again after the
    // return to weekly.
    m_page->dayButton()->setCurrentIndex(3);
    m_page->nextBtnPressed();
    EXPECT_EQ(configValue("backup.weeklyBackupDay"), "Monday");

    // Schedule box unticked, update box ticked.
    m_page->scheduleBackupBtn()->click();
    m_page->automaticSoftware()->click();
    EXPECT_FALSE(m_page->backupScheduling());
    EXPECT_TRUE(m_page->autoUpdate());
    EXPECT_TRUE(consoleHas("unChecked"));
    // With the schedule box off the three schedule settings are written as empty, replacing those
    // saved a moment ago. The date and the login item do not depend on that box.
    m_page->nextBtnPressed();
    EXPECT_EQ(configValue("backup.backupFrequency"), "");
    EXPECT_EQ(configValue("backup.weeklyBackupDay"), "");
    EXPECT_EQ(configValue("backup.dayTime"), "");
    EXPECT_EQ(configValue("appUpdate.checkUpdate"), "true");
    EXPECT_EQ(configValue("backup.lastBackupDate"), DateFormat::formatDate(DateFormat::now(), "dd/MM/yyyy"));
    EXPECT_TRUE(Utilities::isAppSetToRunAtLogon());
    // Three times of day, one weekly run and one run without a schedule make five.
    EXPECT_EQ(m_delegate->next, 5);
}

TEST_F(InstallSetupPageTest, BackAndCancelReportWithoutWriting) {
    m_page->backbtn()->click();
    m_page->cancelBtn()->click();
    EXPECT_EQ(m_delegate->back, 1);
    EXPECT_EQ(m_delegate->cancel, 1);
    EXPECT_EQ(m_delegate->next, 0);
    // Still the initial date, so neither button went through the saving that Next does.
    EXPECT_EQ(configValue("backup.lastBackupDate"), "01/01/0001");
    EXPECT_FALSE(Utilities::isAppSetToRunAtLogon());
    // Closing the window cancels too.
    m_page->window()->close();
    // The count goes from 1 to 2, so closing takes the same way as the Cancel button.
    EXPECT_EQ(m_delegate->cancel, 2);
}

// The page has two sets of controls: the lists, which are saved, and these panels, which change
// only the displayed texts. The end of the test proves it by pressing Next with the panels set to
// other values.
TEST_F(InstallSetupPageTest, DropDownPanelsChangeOnlyTheirTexts) {
    m_page->timePeriodPopupBtnPressed();
    EXPECT_FALSE(m_page->timePeriodView()->isHidden());
    m_page->timePerioodSelection(textIn("English", "FirstLaunch_Frequency_Day_Text"));
    EXPECT_TRUE(m_page->timePeriodView()->isHidden());
    EXPECT_EQ(m_page->timePeriodText()->text(), textIn("English", "FirstLaunch_Frequency_Day_Text"));
    // The parts with these three tags disappear for a daily schedule and return for a weekly one.
    for (int tag = 3315; tag <= 3317; ++tag) EXPECT_TRUE(m_page->viewWithTag(tag)->isHidden()) << tag;
    // Kept for comparison: this part moves to the left when the parts before it are hidden, and
    // back to the right for weekly.
    const int dailyX = m_page->viewWithTag(3322)->x();
    EXPECT_EQ(m_page->timeText()->text(), "2:00 AM");

    m_page->timePerioodSelection(textIn("English", "FirstLaunch_Frequency_Week_Text"));
    for (int tag = 3315; tag <= 3317; ++tag) EXPECT_FALSE(m_page->viewWithTag(tag)->isHidden()) << tag;
    EXPECT_GT(m_page->viewWithTag(3322)->x(), dailyX);
    // The panel text starts at Sunday, unlike the list, which starts at Friday.
    EXPECT_EQ(m_page->daysText()->text(), textIn("English", "FirstLaunch_Day_Sun_Text"));
    m_page->daysPopupBtnPressed();
    // One button serves two panels. It opens the weekdays here and the dates once the period is
    // monthly.
    EXPECT_FALSE(m_page->daysView()->isHidden());
    EXPECT_TRUE(m_page->datesView()->isHidden());
    m_page->daySelection(textIn("English", "FirstLaunch_Day_Tue_Text"));
    EXPECT_EQ(m_page->daysText()->text(), textIn("English", "FirstLaunch_Day_Tue_Text"));
    EXPECT_TRUE(m_page->daysView()->isHidden());

    m_page->timePerioodSelection(textIn("English", "FirstLaunch_Frequency_Month_Text"));
    EXPECT_EQ(m_page->daysText()->text(), textIn("English", "FirstLaunch_Day_1_Text"));
    m_page->daysPopupBtnPressed();
    EXPECT_FALSE(m_page->datesView()->isHidden());
    // The dates open at the same x as the weekdays, 430, since they take their place.
    EXPECT_EQ(m_page->datesView()->x(), 430);
    m_page->dateSelection(textIn("English", "FirstLaunch_Day_22_Text"));
    EXPECT_EQ(m_page->daysText()->text(), textIn("English", "FirstLaunch_Day_22_Text"));
    m_page->timePopupBtnPressed();
    EXPECT_FALSE(m_page->timeView()->isHidden());
    m_page->timeSelection(textIn("English", "9:00PM_Text"));
    EXPECT_EQ(m_page->timeText()->text(), textIn("English", "9:00PM_Text"));

    // A click elsewhere closes every panel.
    m_page->timePeriodPopupBtnPressed();
    // Stands for a click outside the panels, with one of them open.
    m_page->mouseDown();
    for (QFrame* panel : {m_page->timePeriodView(), m_page->daysView(), m_page->datesView(), m_page->timeView()})
        EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(consoleHas("Mouse clicked"));

    // Next reads the lists, not the panels.
    m_page->nextBtnPressed();
    // The texts last showed a monthly schedule on the 22nd at 9:00 PM, yet the untouched lists
    // give the defaults.
    EXPECT_EQ(configValue("backup.backupFrequency"), "Week");
    EXPECT_EQ(configValue("backup.weeklyBackupDay"), "Friday");
    EXPECT_EQ(configValue("backup.dayTime"), "2:00 AM");
}

TEST_F(InstallSetupPageTest, BackAndNextImagesFollowThePointer) {
    ASSERT_NE(m_page->trackingMouseOverArea(), nullptr);
    EXPECT_EQ(KTFirstLaunchWizardPage::tag(m_page->trackingMouseOverArea()->view()), 5554);
    // The position is converted to window coordinates, which the page uses to decide which of its
    // two images the pointer is over.
    const QPoint insideNext(m_page->nextBtnImage()->mapTo(m_page->window(), QPoint(10, 10)));
    m_page->mouseEntered(insideNext);
    EXPECT_EQ(m_page->nextBtnImage()->property("imageName").toString(), "RoundButton_Hover.png");
    EXPECT_EQ(m_page->backBtnImage()->property("imageName").toString(), "RoundButton.png");
    // Leaving resets both images, whatever position is passed.
    m_page->mouseExited(QPoint(1, 1));
    EXPECT_EQ(m_page->nextBtnImage()->property("imageName").toString(), "RoundButton.png");
    EXPECT_EQ(m_page->backBtnImage()->property("imageName").toString(), "RoundButton.png");
}

// -------------------------------------------------------------- Desktop launcher

TEST_F(InstallSetupPageTest, DesktopFolderComesFromTheUserDirsOrHomeDesktop) {
    EXPECT_EQ(InstallSetupController::desktopFolder(), m_desktop);
    EXPECT_EQ(InstallSetupController::desktopLinkPath(), m_desktop / "Stratoharbor.desktop");
    std::error_code ec;
    fs::remove(userDirsFile(), ec);
    // Without the file the result falls back to Desktop in the home folder.
    EXPECT_EQ(InstallSetupController::desktopFolder(), fs::path(std::getenv("HOME")) / "Desktop");
    // The user-dirs form relative to the home folder.
    writeTextFile(userDirsFile(),
                  "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(InstallSetupController::desktopFolder(), fs::path(std::getenv("HOME")) / "Bureau");

    // Without the xdg-user-dir tool the file is read directly.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH now names a folder that does not exist, so the helper tool cannot be started and the
    // direct reading of the file is tested. The checks up to the restoring of PATH do not end the
    // test, so it is always put back.
    setenv("PATH", (m_dir / "no-tools").c_str(), 1);
    EXPECT_EQ(InstallSetupController::desktopFolder(), fs::path(std::getenv("HOME")) / "Bureau");
    writeTextFile(userDirsFile(), "XDG_DESKTOP_DIR=\"" + m_desktop.string() + "\"\n");
    EXPECT_EQ(InstallSetupController::desktopFolder(), m_desktop);
    fs::remove(userDirsFile(), ec);
    EXPECT_EQ(InstallSetupController::desktopFolder(), fs::path(std::getenv("HOME")) / "Desktop");
    setenv("PATH", path.c_str(), 1);
}

// Covers a first launcher, the replacement of an older one, and three kinds of user content at the
// same path that must survive.
TEST_F(InstallSetupPageTest, TickedShortcutPutsALauncherOnTheDesktopAndReplacesOnlyOurs) {
    const fs::path link = m_desktop / "Stratoharbor.desktop";
    m_page->createShortcuts()->click();
    EXPECT_TRUE(m_page->createAlias());
    m_page->nextBtnPressed();
    ASSERT_TRUE(fs::is_regular_file(link));
    // Kept as the reference: after the replacement below the content has to be identical.
    const std::string text = readTextFile(link);
    EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(text.find("Exec=" + LoginItems::execCommand(LoginItems::applicationExecutable(), false)),
              std::string::npos);
    // Ownership is read from the file itself. The older launcher written below carries the
    // X-Stratoharbor-DesktopLink mark and is replaced; the user file in the cases lacks it and is
    // kept.
    EXPECT_TRUE(InstallSetupController::isOurDesktopLink(link));
    struct stat info {};
    ASSERT_EQ(::stat(link.c_str(), &info), 0);
    // The launcher must be executable for its owner.
    EXPECT_TRUE(info.st_mode & S_IXUSR);

    // An older launcher of ours is replaced.
    writeTextFile(link, "[Desktop Entry]\nExec=/old/stratoharbor\nX-Stratoharbor-DesktopLink=true\n");
    m_page->nextBtnPressed();
    EXPECT_EQ(readTextFile(link), text);

    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<bool()> unchanged;
    };
    // The target of the user's link lies outside the Desktop. Its content is checked as well,
    // because writing through the link would change it while the link itself looked untouched.
    const fs::path target = m_dir / "elsewhere.txt";
    writeTextFile(target, "theirs");
    const Case cases[] = {
        {"user file", [&] { writeTextFile(link, "[Desktop Entry]\nExec=/usr/bin/something\n"); },
         [&] { return readTextFile(link) == "[Desktop Entry]\nExec=/usr/bin/something\n"; }},
        {"user folder", [&] { fs::create_directories(link / "inside"); },
         [&] { return fs::is_directory(link / "inside"); }},
        {"user link", [&] { fs::create_symlink(target, link); },
         [&] { return fs::is_symlink(link) && fs::read_symlink(link) == target && readTextFile(target) == "theirs"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what the last case left. For a symbolic link this removes the link and not its
        // target.
        fs::remove_all(link, ec);
        c.make();
        // Emptied so that the message found below belongs to this case.
        m_console.clear();
        const int before = m_delegate->next;
        m_page->nextBtnPressed();
        EXPECT_TRUE(c.unchanged());
        EXPECT_TRUE(consoleHas("Failed to create Alias: "));
        // Set-up goes on.
        EXPECT_EQ(m_delegate->next, before + 1);
        EXPECT_TRUE(Utilities::isAppSetToRunAtLogon());
    }
}

// A missing Desktop must not be created on the way. The problem goes to the console, and set-up
// continues as it does for a path taken by the user.
TEST_F(InstallSetupPageTest, MissingDesktopFolderIsReportedAndNothingIsCreated) {
    std::error_code ec;
    fs::remove_all(m_desktop, ec);
    m_page->createShortcuts()->click();
    m_page->nextBtnPressed();
    EXPECT_FALSE(fs::exists(m_desktop));
    EXPECT_TRUE(consoleHas("Failed to create Alias: "));
    EXPECT_EQ(m_delegate->next, 1);
}

// ------------------------------------------------------------------- exit page

TEST_F(FirstLaunchWizardTest, ExitPageQuitHoverAndSetUp) {
    launch();
    welcome()->cancelBtn()->click();
    ExitSetupController* page = exitPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->trackingMouseOverArea(), nullptr);
    EXPECT_EQ(KTFirstLaunchWizardPage::tag(page->trackingMouseOverArea()->view()), 5556);
    // The page has a single image that reacts, so an empty position does for both calls.
    page->mouseEntered(QPoint());
    EXPECT_EQ(page->quitBtnImage()->property("imageName").toString(), "RoundButton_Hover.png");
    page->mouseExited(QPoint());
    EXPECT_EQ(page->quitBtnImage()->property("imageName").toString(), "RoundButton.png");
    EXPECT_EQ(page->stratharborSetup()->text(), textIn("English", "FirstLaunch.ScreenTitle.Text"));
    EXPECT_EQ(page->quitText()->text(), textIn("English", "FirstLaunch.CancelInstallation.Quit.Hint.Text"));
    EXPECT_EQ(page->noBackText()->text(), textIn("English", "FirstLaunch.CancelInstallation.Back.Hint.Text"));
}

// ------------------------------------------------------------ licence documents

TEST_F(FirstLaunchWizardTest, MissingLicenceDocumentIsSaidOnThePageAndSetUpGoesOn) {
    // An application folder whose resources lack the licences.
    const fs::path app = m_dir / "app";
    fs::create_directories(app / "Resources");
    // Links each resource but the licences into the new folder, so the page finds its images and
    // strings and lacks nothing else.
    for (const auto& entry : fs::directory_iterator(AppPaths::resourcesDir())) {
        if (entry.path().filename() == "EULA_Documents") continue;
        fs::create_symlink(entry.path(), app / "Resources" / entry.path().filename());
    }
    // The strings read from it go with it.
    struct ClearCache {
        // Declared before the changed application folder and so destroyed after it. The cache is
        // emptied once the real folder is back, and later tests read their strings from there.
        ~ClearCache() { StringsTable::clearCache(); }
    } clearCache;
    ScopedApplicationDir withoutLicences(app);
    // Strings already read from the real folder are dropped, so the test also reads its texts
    // through the changed one.
    StringsTable::clearCache();
    launch();
    WelcomeSetupController* page = welcome();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->eulaDataField()->toPlainText(), textIn("English", "FirstLaunch.Welcome.EULA.Missing.Text"));
    EXPECT_EQ(configValue("app.culture"), "en-US");
    // The user is told on the page, and the console gets a line as well.
    EXPECT_TRUE(consoleHas("Licence document missing"));
    chooseLanguage(page, 4);
    EXPECT_EQ(page->eulaDataField()->toPlainText(), textIn("Spanish", "FirstLaunch.Welcome.EULA.Missing.Text"));
    EXPECT_EQ(configValue("app.culture"), "es-ES");
    // Agreeing still leads on, so a missing document does not block set-up.
    page->iAgreeBtn()->click();
    EXPECT_NE(install(), nullptr);
}

TEST_F(FirstLaunchWizardTest, EveryLicenceIsShippedAndConvertedForItsLanguage) {
    for (const auto& row : WelcomeSetupController::languages()) {
        SCOPED_TRACE(row.document);
        // Joined as text and not with the path operator, so the separator has to come from one of
        // the two parts. The path operator would drop the left side if the right one began with a
        // slash.
        const fs::path rtf = AppPaths::resourcesDir().string() + row.document;
        fs::path html = rtf;
        html.replace_extension(".html");
        EXPECT_TRUE(fs::is_regular_file(rtf));
        const std::string text = readTextFile(html);
        // Contains a trademark sign, so it also shows that the conversion kept characters outside
        // ASCII.
        EXPECT_NE(text.find("Strato Harbor\u2122"), std::string::npos);
        EXPECT_EQ(text.find("Helvetica"), std::string::npos);  // the font table is not text
    }
}

// The converter the build runs over the RTF licences.
class EulaConverterTest : public ::testing::Test {
protected:
    static QString script() {
        // __FILE__ may be relative (ccache's base folder), so the tree is named by the build.
        return QString::fromStdString((fs::path(SH_SOURCE_DIR) / "scripts" / "rtf2html.py").string());
    }
    // Runs the script and returns its exit code. A result of -1 means that it did not start, took
    // longer than 10 seconds or crashed, which keeps these apart from the script's own refusal
    // with 1. The error text is stored just for runs that finished.
    int convert(const fs::path& in, const fs::path& out) {
        QProcess process;
        process.start("python3", {script(), QString::fromStdString(in.string()), QString::fromStdString(out.string())});
        if (!process.waitForFinished(10000)) return -1;
        m_errors = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    TempDir m_dir;
    std::string m_errors;
};

TEST_F(EulaConverterTest, ConvertsTextFormattingAndEscapesAndLeavesOutDestinations) {
    const fs::path in = m_dir / "in.rtf";
    // Holds one example of each feature: two header tables, a hidden group, alignment, bold,
    // italics, escaped characters and a link.
    writeTextFile(in,
                  "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red1\\green2\\blue3;}"
                  "{\\*\\generator Hidden writer;}\n"
                  "\\pard\\qc\\b Title \\'e9\\b0\\par\n"
                  "\\pard\\ql a <b> & c \\{x\\} \\\\ \\u8364?\\uc2\\u26085 xx end\\par\n"
                  "{\\i it}\\line next\\tab tab\\par\n"
                  "see {\\field{\\*\\fldinst HYPERLINK \"https://x.example\"}{\\fldrslt the web page}} now\\par}\n");
    // The folder \"out\" does not exist beforehand, so the script has to create it.
    ASSERT_EQ(convert(in, m_dir / "out" / "in.html"), 0) << m_errors;
    const std::string html = readTextFile(m_dir / "out" / "in.html");
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(html.find("<p style=\"text-align:center\"><b>Title \u00e9</b></p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p style=\"text-align:left\">a &lt;b&gt; &amp; c {x} \\ \u20ac\u65e5 end</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<i>it</i><br/>next&emsp;tab"), std::string::npos) << html;
    // A link's shown text stays; its target does not.
    EXPECT_NE(html.find("see the web page now"), std::string::npos) << html;
    // None of these may show up as text: a font name, a writer's note, part of a colour entry and
    // the link instruction.
    for (const char* hidden : {"Helvetica", "Hidden writer", "red1", "HYPERLINK"})
        EXPECT_EQ(html.find(hidden), std::string::npos);
}

// Three inputs that are refused: no RTF at all, groups left open, and a closing brace too many.
TEST_F(EulaConverterTest, RejectsWhatIsNotRtfAndWritesNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "just text"},
        {"unbalanced", "{\\rtf1 open {group"},
        {"extra brace", "{\\rtf1 a}}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        writeTextFile(m_dir / "bad.rtf", text);
        // The code has to be 1, the script's own answer; a run that failed to start would give -1.
        EXPECT_EQ(convert(m_dir / "bad.rtf", m_dir / "bad.html"), 1);
        EXPECT_NE(m_errors.find("rtf2html"), std::string::npos);
        // A refused input must not leave a partial page that could be taken for a converted
        // licence.
        EXPECT_FALSE(fs::exists(m_dir / "bad.html"));
    }
}

}  // namespace
