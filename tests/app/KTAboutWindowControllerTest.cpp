// The About window: static texts, the version line from the build or the
// configuration, the update state and its link, and the licence link.
#include "app/KTAboutWindowController.h"
#include "AppTestSupport.h"
#include "ShellWindowsTestSupport.h"
#include "utility/KTNotificationController.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using shelltest::ShellWindowTest;

const QColor kGrey(156, 154, 154);
const QColor kRed(205, 28, 33);

QColor textColour(QLabel* label) { return label->palette().color(QPalette::WindowText); }

class KTAboutWindowControllerTest : public ShellWindowTest {
protected:
    // An About window with a fixed updater and browser, and no build
    // information unless a test gives some.
    std::unique_ptr<AboutStratoharbor> makeAbout() {
        auto about = std::make_unique<AboutStratoharbor>();
        about->setUpdater([this] { return updateAvailable; }, [this] { ++installs; });
        about->setUrlOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        about->setBundleInfoProvider([] { return AboutStratoharbor::BundleInfo{}; });
        return about;
    }
    std::string versionLine(const std::string& version, const std::string& date) {
        return AboutView::versionLine(text("AboutFrom_lblSoftwareVersion_Text"), version, date);
    }

    bool updateAvailable = false;
    int installs = 0;
    std::vector<QUrl> opened;
};

TEST_F(KTAboutWindowControllerTest, StaticTextsAndLook) {
    auto about = makeAbout();
    QWidget* window = about->window();
    EXPECT_EQ(window->windowTitle().toStdString(), text("AboutFrom_lblAboutFormTitle_Text"));
    EXPECT_FALSE(window->windowTitle().isEmpty());
    EXPECT_EQ(about->closeButtonTEXT()->text().toStdString(), text("AboutFrom_lblClose_Text"));
    EXPECT_EQ(about->kelvodaStratoharborTEXT()->text().toStdString(), "Strato Harbor™ ");
    EXPECT_EQ(about->viewEndUserLicenceAgreementTEXT()->text().toStdString(), text("AboutForm_lnkEndUserLicence_Text"));
    EXPECT_EQ(about->tradeMarkText()->text().toStdString(), text("About_Copyright_Trademark_Text"));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(237, 237, 237));
    // Not resizable.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(about->viewEndUserLicenceButton(), about->aboutView()->endUserLicenceBtn());
    EXPECT_EQ(about->viewEndUserLicenceButton()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(KTAboutWindowControllerTest, LicenceButtonIsSizedToItsText) {
    auto about = makeAbout();
    QPushButton* button = about->viewEndUserLicenceButton();
    const QRect before = button->geometry();
    const std::string linkText = "A rather longer licence link text than usual";
    about->setLengthOfUpdateLinkButton(linkText);
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(12);
    EXPECT_EQ(button->width(), QFontMetrics(tahoma).horizontalAdvance(QString::fromStdString(linkText)) + 5);
    EXPECT_EQ(button->pos(), before.topLeft());
    EXPECT_EQ(button->height(), before.height());
}

TEST_F(KTAboutWindowControllerTest, ReleaseDateIsShownMonthFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"25/12/2011", "12/25/2011"},
        {"01/02/2030", "02/01/2030"},
        {"16/12/2024", "12/16/2024"},
        // Not three parts: shown as stored.
        {"2011", "2011"},
        {"25/12", "25/12"},
        {"", ""},
        {"1/2/3/4", "1/2/3/4"},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(AboutStratoharbor::releaseDateForDisplay(stored), shown) << stored;
}

TEST_F(KTAboutWindowControllerTest, VersionPatternIsFilledInOnePass) {
    EXPECT_EQ(AboutView::versionLine("Version {0} ({1}), again {0}", "1.2", "12/25/2011"),
              "Version 1.2 (12/25/2011), again 1.2");
    // A version that looks like a placeholder is not filled in again.
    EXPECT_EQ(AboutView::versionLine("{0}|{1}", "{1}", "d"), "{1}|d");
    EXPECT_EQ(AboutView::versionLine("no placeholders", "1", "2"), "no placeholders");
}

TEST_F(KTAboutWindowControllerTest, BuildInformationWinsOverTheConfiguration) {
    shelltest::setConfigValue("app.Version", "2.5.1");
    shelltest::setConfigValue("app.ReleaseDate", "25/12/2011");
    auto about = makeAbout();
    about->setBundleInfoProvider([] { return AboutStratoharbor::BundleInfo{"1.2.3", "2012-03-01"}; });
    about->showAboutWindow();
    EXPECT_EQ(about->aboutView()->softwareVersionTEXT()->text().toStdString(), versionLine("1.2.3", "2012-03-01"));
    EXPECT_NE(about->aboutView()->softwareVersionTEXT()->text().toStdString().find("1.2.3"), std::string::npos);
}

TEST_F(KTAboutWindowControllerTest, WithoutCompleteBuildInformationTheConfigurationIsShown) {
    shelltest::setConfigValue("app.Version", "2.5.1");
    shelltest::setConfigValue("app.ReleaseDate", "25/12/2011");
    const std::vector<AboutStratoharbor::BundleInfo> incomplete = {{"1.2.3", ""}, {"", "2012-03-01"}, {"", ""}};
    for (const auto& bundle : incomplete) {
        auto about = makeAbout();
        about->setBundleInfoProvider([bundle] { return bundle; });
        about->showAboutWindow();
        EXPECT_EQ(about->aboutView()->softwareVersionTEXT()->text().toStdString(), versionLine("2.5.1", "12/25/2011"))
            << bundle.bundleVersion << "/" << bundle.buildDate;
    }
}

TEST_F(KTAboutWindowControllerTest, AReleaseDateOfFewerPartsStillOpensTheWindow) {
    shelltest::setConfigValue("app.ReleaseDate", "2011");
    auto about = makeAbout();
    about->showAboutWindow();
    EXPECT_TRUE(about->window()->isVisible());
    EXPECT_EQ(about->aboutView()->softwareVersionTEXT()->text().toStdString(), versionLine("1.0", "2011"));
}

TEST_F(KTAboutWindowControllerTest, UpdateStateGreyWithoutAndRedWithAnUpdate) {
    auto about = makeAbout();
    AboutView* view = about->aboutView();
    about->showAboutWindow();
    EXPECT_EQ(view->noUpdateText()->text().toStdString(), text("AboutForm_lblNoUpdates_Text"));
    EXPECT_EQ(textColour(view->noUpdateText()), kGrey);
    EXPECT_FALSE(view->updateLink()->isEnabled());
    EXPECT_TRUE(apptest::saveScreenshot(about->window(), "about_window"));

    updateAvailable = true;
    about->showAboutWindow();
    EXPECT_EQ(view->noUpdateText()->text().toStdString(), text("BackupSettings_lblUpdateUpdateNow_Text"));
    EXPECT_EQ(textColour(view->noUpdateText()), kRed);
    EXPECT_TRUE(view->updateLink()->isEnabled());
    EXPECT_TRUE(apptest::saveScreenshot(about->window(), "about_window_update"));
}

TEST_F(KTAboutWindowControllerTest, AnUpdateFoundWhileOpenTurnsTheFieldRedAtOnce) {
    auto about = makeAbout();
    AboutView* view = about->aboutView();
    about->showAboutWindow();
    ASSERT_FALSE(view->updateLink()->isEnabled());
    KTNotificationController::postServiceNotification(kApplicationUpdateFound, nullptr);
    EXPECT_TRUE(view->updateLink()->isEnabled());
    EXPECT_EQ(textColour(view->noUpdateText()), kRed);
    EXPECT_EQ(view->noUpdateText()->text().toStdString(), text("BackupSettings_lblUpdateUpdateNow_Text"));
}

TEST_F(KTAboutWindowControllerTest, AnUpdateAnnouncedFromAnotherThreadReachesTheWindow) {
    auto about = makeAbout();
    AboutView* view = about->aboutView();
    about->showAboutWindow();
    std::thread updater([] { KTNotificationController::postServiceNotification(kApplicationUpdateFound, nullptr); });
    updater.join();
    EXPECT_TRUE(apptest::waitUntil([&] { return view->updateLink()->isEnabled(); }));
    EXPECT_EQ(textColour(view->noUpdateText()), kRed);
}

TEST_F(KTAboutWindowControllerTest, ReopeningKeepsFollowingUpdatesAndAGoneWindowNoLonger) {
    auto about = makeAbout();
    about->showAboutWindow();
    about->closeAboutPage();
    about->showAboutWindow();
    // One registration, one handler run: the link turns on and nothing breaks.
    KTNotificationController::postServiceNotification(kApplicationUpdateFound, nullptr);
    EXPECT_TRUE(about->aboutView()->updateLink()->isEnabled());
    // Once the window is gone, news of an update reaches nothing.
    QPointer<AboutView> view(about->aboutView());
    QPointer<QLabel> state(view->noUpdateText());
    state->setText("unchanged");
    about.reset();
    KTNotificationController::postServiceNotification(kApplicationUpdateFound, nullptr);
    apptest::pumpFor(std::chrono::milliseconds(20));
    if (state) {
        EXPECT_EQ(state->text(), "unchanged");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

TEST_F(KTAboutWindowControllerTest, UpdateLinkInstallsAndStaysOff) {
    updateAvailable = true;
    auto about = makeAbout();
    AboutView* view = about->aboutView();
    about->showAboutWindow();
    ASSERT_TRUE(view->updateLink()->isEnabled());
    view->updateLink()->click();
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(view->updateLink()->isEnabled());
    EXPECT_EQ(view->noUpdateText()->text().toStdString(), text("BackupSettings_StartUpdateShortly_Text"));
    EXPECT_EQ(textColour(view->noUpdateText()), kGrey);
    // A disabled link takes no second click.
    view->updateLink()->click();
    EXPECT_EQ(installs, 1);
}

TEST_F(KTAboutWindowControllerTest, CloseHidesAndTheSameWindowComesBack) {
    auto about = makeAbout();
    about->showAboutWindow();
    QWidget* window = about->window();
    ASSERT_TRUE(window->isVisible());
    about->closeButtonTEXT()->click();
    EXPECT_FALSE(window->isVisible());
    about->showAboutWindow();
    EXPECT_EQ(about->window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(KTAboutWindowControllerTest, LicenceOpensTheEnglishDocumentForEveryCulture) {
    for (const char* culture : {"en-US", "fr-FR", "es-ES", "ja-JP", "zh-CHS", "it-IT", "de-DE"}) {
        shelltest::setConfigValue("app.culture", culture);
        auto about = makeAbout();
        opened.clear();
        about->viewEndUserLicenceButton()->click();
        ASSERT_EQ(opened.size(), 1u) << culture;
        // The shipped links name the maker's site; its origin is the server.
        EXPECT_EQ(opened[0], QUrl("https://www.stratoharbor.example/Stratoharbor/en-US-sh-eula.pdf")) << culture;
    }
}

// A browser that starts and then fails shows nothing the application could
// see: whatever becomes of the opener, the window says where the licence is,
// below its link, in room the window makes for it.
TEST_F(KTAboutWindowControllerTest, TheLicenceLinkSaysWhereTheDocumentIsWhateverTheBrowserDoes) {
    const std::string address = "https://www.stratoharbor.example/Stratoharbor/en-US-sh-eula.pdf";
    struct Case {
        const char* name;
        std::optional<std::string> supportServer;  // the shipped links' site when unset
        bool browserStarts;
        const char* said;
        bool namesTheAddress;
    };
    const Case cases[] = {
        {"browser_starts", std::nullopt, true, "AboutForm_LicenceOpening_Text", true},
        {"no_browser", std::nullopt, false, "AboutForm_LicenceNotOpened_Text", true},
        {"no_address", std::string("file:///etc/passwd"), true, "AboutForm_LicenceNoAddress_Text", false},
    };
    for (const char* culture : {"en-US", "fr-FR", "ja-JP"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(culture) + " " + c.name);
            m_applicationLanguageSeam.emplace(std::string(culture));
            shelltest::resetConfiguration();
            if (c.supportServer) shelltest::setConfigValue(AboutStratoharbor::kSupportServerKey, *c.supportServer);
            auto about = makeAbout();
            const bool starts = c.browserStarts;
            about->setUrlOpener([this, starts](const QUrl& url) {
                opened.push_back(url);
                return starts;
            });
            about->showAboutWindow();
            const QRect before = about->tradeMarkText()->geometry();
            EXPECT_FALSE(about->licenceNote()->isVisible());
            about->viewEndUserLicenceButton()->click();
            apptest::pumpFor(std::chrono::milliseconds(5));

            QString said = QString::fromStdString(text(c.said));
            said.replace("{0}", QString::fromStdString(address));
            EXPECT_TRUE(about->licenceNote()->isVisible());
            EXPECT_EQ(about->licenceNote()->toPlainText(), said);
            EXPECT_EQ(about->licenceNote()->toPlainText().contains(QString::fromStdString(address)), c.namesTheAddress);
            // The whole note shows, between the link and the trademark line,
            // and the window still holds everything.
            const QRect note = about->licenceNote()->geometry();
            EXPECT_GE(note.height(), static_cast<int>(about->licenceNote()->document()->size().height()));
            EXPECT_GT(note.top(), about->aboutView()->mapTo(about->window(), QPoint(0, 54 + 18)).y() - 1);
            EXPECT_LT(note.bottom(), about->tradeMarkText()->geometry().top());
            EXPECT_GE(about->tradeMarkText()->geometry().top(), before.top());
            EXPECT_LE(about->closeButtonTEXT()->geometry().bottom(), about->window()->height());
            EXPECT_GT(about->closeButtonTEXT()->geometry().top(), about->tradeMarkText()->geometry().bottom());
            EXPECT_TRUE(
                apptest::saveScreenshot(about->window(), std::string("about_licence_") + c.name + "_" + culture));
            // It stays until the window is opened again.
            apptest::pumpFor(std::chrono::milliseconds(20));
            EXPECT_TRUE(about->licenceNote()->isVisible());
        }
    }
    m_applicationLanguageSeam.emplace(std::string("en-US"));
}

TEST_F(KTAboutWindowControllerTest, LicenceUsesTheConfiguredSupportServer) {
    shelltest::setConfigValue(AboutStratoharbor::kSupportServerKey, "https://support.example.net:8443");
    auto about = makeAbout();
    about->endUserLicenceAgreement();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://support.example.net:8443/Stratoharbor/en-US-sh-eula.pdf"));
}

TEST_F(KTAboutWindowControllerTest, OnlyAPlainWebServerAddressIsOpened) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://s.example", "https://s.example/Stratoharbor/en-US-sh-eula.pdf"},
        {"https://s.example/", "https://s.example/Stratoharbor/en-US-sh-eula.pdf"},
        {"http://s.example:8080", "http://s.example:8080/Stratoharbor/en-US-sh-eula.pdf"},
        {"", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"https://s.example/other/path", ""},
        {"https://s.example?x=1", ""},
        {"https://user:secret@s.example", ""},
        {"not a url", ""},
    };
    for (const auto& [server, url] : cases)
        EXPECT_EQ(AboutStratoharbor::licenceAgreementURL(server).toString().toStdString(), url) << server;

    shelltest::setConfigValue(AboutStratoharbor::kSupportServerKey, "file:///etc/passwd");
    auto about = makeAbout();
    about->endUserLicenceAgreement();
    EXPECT_TRUE(opened.empty());
}

}  // namespace
