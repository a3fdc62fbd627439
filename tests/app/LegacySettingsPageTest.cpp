// The first-generation settings page: which form it shows for a service,
// which it keeps or makes afresh, what a configured service's stored
// settings put into the form's setup form host (through the legacy main
// window, the test plug-in modules and a temp folder as the drive), and
// clicks that close the host's open calendar or drop-down.
#include "AppTestSupport.h"
#include "LegacyWindowTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/legacy/calenderWindow.h"
#include "app/legacy/ComboBoxView.h"
#include "app/legacy/CredentialBackupForms.h"
#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/ServiceBackupForm.h"
#include "app/legacy/SettingsPage.h"
#include "app/legacy/TwitterBackupForm.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }
KTHMainWindowController* legacy() { return KTHMainWindowController::sharedInstance(); }

std::vector<ServiceBackupForm*> formsOn(const Legacy::SettingsPage& page) {
    const auto found = page.findChildren<ServiceBackupForm*>(QString(), Qt::FindDirectChildrenOnly);
    return std::vector<ServiceBackupForm*>(found.begin(), found.end());
}

class LegacySettingsPageTest : public ::testing::Test {
protected:
    LegacySettingsPageTest()
        : m_config({"a", "c", "f"}), m_plugins({{"a", "Picasa"}, {"c", "Google Docs"}, {"f", "Facebook"}}) {
        // Picasa is stored disabled, with its credentials; Google Docs with others.
        setUpService(m_drive, serviceRecord("a", "Picasa", 4, false));
        setUpService(m_drive, serviceRecord("c", "Google Docs", 4));
        host()->setDevices({m_drive.device});
    }

    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    Drive m_drive;
    // Last: the window goes before the drive and the plug-ins.
    legacytest::LegacyWindowScope m_window;
};

}  // namespace

// Credential forms are made once and kept; an OAuth form shown unconfigured
// is made afresh each time (its sign-in starts over), one shown configured
// is kept; a name outside the seven changes nothing. After every step
// exactly one form is on the page, at (0, 0, 655, 483), its back button off.
TEST_F(LegacySettingsPageTest, KeepsOrRenewsEachServicesFormAndShowsExactlyOne) {
    enum class Expect { New, Same, Replaced, Unchanged };
    struct Step {
        const char* service;
        bool configured;
        Expect expect;
    };
    const Step steps[] = {
        {"Gmail", false, Expect::New},         {"Gmail", false, Expect::Same},   {"Facebook", false, Expect::New},
        {"Facebook", false, Expect::Replaced}, {"Facebook", true, Expect::Same}, {"Facebook", true, Expect::Same},
        {"Facebook", false, Expect::Replaced}, {"Picasa", true, Expect::New},    {"Google Docs", true, Expect::New},
        {"YouTube", false, Expect::New},       {"Flickr", false, Expect::New},   {"Flickr", false, Expect::Replaced},
        {"Twitter", false, Expect::New},       {"Twitter", true, Expect::Same},  {"Gmail", true, Expect::Same},
        {"Other", false, Expect::Unchanged}};
    QWidget window;
    window.resize(993, 685);
    auto* page = new Legacy::SettingsPage(&window);
    Legacy::place(page, 300, 5, 655, 500);
    window.show();
    EXPECT_EQ(Legacy::SettingsPage::getMyView(), page);
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.service) + (step.configured ? " configured" : " not configured"));
        QPointer<ServiceBackupForm> before = page->form(step.service);
        QPointer<ServiceBackupForm> shownBefore = page->shownForm();
        page->setupIService(step.service, nullptr, step.configured);
        ServiceBackupForm* now = page->form(step.service);
        switch (step.expect) {
            case Expect::New:
                EXPECT_EQ(before, nullptr);
                EXPECT_NE(now, nullptr);
                break;
            case Expect::Same:
                EXPECT_EQ(now, before.data());
                break;
            case Expect::Replaced:
                EXPECT_EQ(before, nullptr) << "the earlier form is released";
                EXPECT_NE(now, nullptr);
                break;
            case Expect::Unchanged:
                EXPECT_EQ(now, nullptr);
                EXPECT_EQ(page->shownForm(), shownBefore.data());
                break;
        }
        const auto forms = formsOn(*page);
        ASSERT_EQ(forms.size(), 1u);
        ServiceBackupForm* shown = forms.front();
        EXPECT_EQ(shown, page->shownForm());
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(Legacy::frameOf(shown), QRect(0, 0, 655, 483));
        EXPECT_FALSE(shown->backBtn()->isEnabled());
        EXPECT_EQ(page->currentSetupForm(), shown->host());
        // A kept form shown again is the current setup form again: what the
        // page and the other legacy views send goes to the host on screen.
        EXPECT_EQ(KTRVSetupFormUI::returnSetupFormView(), shown->host());
        if (step.expect != Expect::Unchanged) {
            EXPECT_EQ(shown->serviceName(), step.service);
            EXPECT_EQ(page->serviceName(), step.service);
        }
    }
    // The OAuth form shown configured hides its sign-in part; shown not
    // configured, the fresh form offers it. Its host never asks for a user
    // name: the grant is the sign-in.
    const auto accessButton = [](ServiceBackupForm* form) -> QPushButton* {
        auto* oauth = qobject_cast<OAuthBackupForm*>(form);
        auto* panel = oauth ? qobject_cast<TwitterBackupForm*>(oauth->signInPanel()) : nullptr;
        return panel ? panel->accessButton() : nullptr;
    };
    page->setupIService("Twitter", nullptr, true);
    ASSERT_NE(accessButton(page->shownForm()), nullptr);
    EXPECT_FALSE(accessButton(page->shownForm())->isVisible());
    EXPECT_FALSE(page->shownForm()->host()->userNameField()->isVisible());
    EXPECT_TRUE(page->shownForm()->host()->doneButton()->isEnabled());
    page->setupIService("Twitter", nullptr, false);
    ASSERT_NE(accessButton(page->shownForm()), nullptr);
    EXPECT_TRUE(accessButton(page->shownForm())->isVisible());
    EXPECT_FALSE(page->shownForm()->host()->userNameField()->isVisible());
    EXPECT_FALSE(page->shownForm()->host()->doneButton()->isEnabled());

    // The advanced options of a form moved its controls: that form's tracking follows.
    auto* picasa = dynamic_cast<PicassaBackupForm*>(page->form("Picasa"));
    ASSERT_NE(picasa, nullptr);
    const QRect before = picasa->trackingAreas().at(0).rect;
    Legacy::place(picasa->myDoneButton(), 176, 14, 100, 30);
    page->setTheStausOfAdvanceButton("Gmail");
    EXPECT_EQ(picasa->trackingAreas().at(0).rect, before);
    page->setTheStausOfAdvanceButton("Picasa");
    EXPECT_EQ(picasa->trackingAreas().at(0).rect, QRect(176, 14, 100, 30));
}

// Through the legacy main window, as the service list opens the form: the
// configured Picasa service's stored user name and password fill the empty
// fields and its stored "disabled" shows; Google Docs, also configured,
// gets nothing; Cancel takes the page away and the kept form comes back.
TEST_F(LegacySettingsPageTest, AConfiguredServicesStoredSettingsReachTheFormThroughTheWindow) {
    legacy()->loadWindow();
    legacy()->window()->show();
    legacy()->hostDidLoadDevices(host(), host()->devices());
    auto* list = legacy()->serviceContentViewController();
    ASSERT_NE(list, nullptr);
    int picasaRow = -1;
    for (std::size_t i = 0; i < list->listItems().size(); ++i)
        if (list->listItems()[i]->serviceName() == std::optional<std::string>("Picasa"))
            picasaRow = static_cast<int>(i);
    ASSERT_GE(picasaRow, 0);
    list->clickRow(picasaRow);
    ASSERT_TRUE(legacy()->topBarViewController()->serviceSetting());

    legacy()->loadIServiceSetupForm("Picasa", list);
    Legacy::SettingsPage* page = legacy()->settingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Legacy::frameOf(page), QRect(300, 5, 655, 500));
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->lastController(), list);
    auto* picasa = dynamic_cast<PicassaBackupForm*>(page->shownForm());
    ASSERT_NE(picasa, nullptr);
    KTRVSetupFormUI* form = picasa->host();
    EXPECT_EQ(legacy()->settingPage(), form);
    EXPECT_EQ(form->userNameField()->text(), "user-of-a");
    EXPECT_EQ(form->passwordField()->text(), "secret-of-a");
    EXPECT_EQ(page->disableEnableVal(), "false");
    EXPECT_FALSE(form->enabledToggle()->isChecked());
    EXPECT_FALSE(form->backupEnabled());
    EXPECT_TRUE(form->doneButton()->isEnabled());
    EXPECT_EQ(Legacy::imageName(picasa->myDoneButton()), "RoundButton.png");
    apptest::saveScreenshot(legacy()->window(), "legacy_settings_page_picasa");

    // Google Docs is configured too, but its form is left as it is.
    legacy()->loadIServiceSetupForm("Google Docs", list);
    ServiceBackupForm* gdocs = page->shownForm();
    ASSERT_NE(gdocs, nullptr);
    EXPECT_EQ(gdocs->serviceName(), "Google Docs");
    EXPECT_TRUE(gdocs->host()->userNameField()->text().isEmpty());
    EXPECT_TRUE(gdocs->host()->passwordField()->text().isEmpty());
    EXPECT_EQ(legacy()->settingPage(), gdocs->host());

    // Cancel: the page goes; shown again, the same Picasa form keeps what the
    // user typed and refills only the emptied field.
    legacy()->loadIServiceSetupForm("Picasa", list);
    form->userNameField()->setText("typed-user");
    form->passwordField()->clear();
    legacy()->setupFormCancelledSetupForm(form, true);
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(form->isVisible());
    legacy()->loadIServiceSetupForm("Picasa", list);
    EXPECT_EQ(page->shownForm(), picasa);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->userNameField()->text(), "typed-user");
    EXPECT_EQ(form->passwordField()->text(), "secret-of-a");

    // A service the drive does not hold: an OAuth form made afresh each time.
    legacy()->loadIServiceSetupForm("Facebook", list);
    QPointer<ServiceBackupForm> facebook = page->shownForm();
    ASSERT_NE(facebook, nullptr);
    legacy()->loadIServiceSetupForm("Facebook", list);
    EXPECT_EQ(facebook, nullptr);
    ASSERT_NE(page->shownForm(), nullptr);
    EXPECT_EQ(page->shownForm()->serviceName(), "Facebook");
    EXPECT_EQ(formsOn(*page).size(), 1u);
}

// A click on the page (here on a label, from which Qt hands it on) closes
// the host's open calendar and drop-down unless it lies on them; a drop-down
// closed with nothing chosen turns the data-type filter off.
TEST_F(LegacySettingsPageTest, AClickOutsideClosesTheOpenCalendarOrDropDown) {
    QWidget window;
    window.resize(993, 685);
    auto* page = new Legacy::SettingsPage(&window);
    Legacy::place(page, 300, 5, 655, 500);
    window.show();
    page->setupIService("Gmail", nullptr, false);
    ServiceBackupForm* gmail = page->shownForm();
    ASSERT_NE(gmail, nullptr);
    KTRVSetupFormUI* form = gmail->host();
    QLabel* label = gmail->label("setupTEXT");
    ASSERT_NE(label, nullptr);

    // The filters lie in the advanced pane: the user opens it, then ticks the date box.
    QTest::mouseClick(form->advanceButtonControl(), Qt::LeftButton);
    ASSERT_TRUE(form->dateCheckBox()->isVisible());
    QTest::mouseClick(form->dateCheckBox(), Qt::LeftButton);
    calenderWindow* calendar = form->calendar();
    ASSERT_NE(calendar, nullptr);
    ASSERT_TRUE(calendar->isVisible());
    // On the calendar's own background: it stays.
    QTest::mouseClick(page, Qt::LeftButton, {}, calendar->mapTo(page, QPoint(2, 2)));
    EXPECT_TRUE(calendar->isVisible());
    apptest::saveScreenshot(&window, "legacy_settings_page_calendar_open");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(calendar->isVisible());

    QTest::mouseClick(form->dataTypeCheckBox(), Qt::LeftButton);
    ComboBoxView* dropDown = form->dropDown();
    ASSERT_NE(dropDown, nullptr);
    ASSERT_TRUE(dropDown->isVisible());
    EXPECT_TRUE(form->dataTypeCheckBox()->isChecked());
    QTest::mouseClick(page, Qt::LeftButton, {}, dropDown->mapTo(page, QPoint(1, 1)));
    EXPECT_TRUE(dropDown->isVisible());
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_FALSE(dropDown->isVisible());
    EXPECT_FALSE(form->dataTypeCheckBox()->isChecked());
}
