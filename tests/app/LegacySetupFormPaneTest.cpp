// The first-generation setup form's own controls: the advanced pane moving
// Done and Cancel, clicks outside its pop-ups, the stored credentials and
// enabled state, and the terminate confirmation deleting (or keeping) the
// service's backup on a temp drive through the real legacy main window.
#include "AppTestSupport.h"
#include "LegacyWindowTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/StatusItem.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>
#include <optional>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }

struct Frames {
    QRect doneText, doneImage, done, cancel, cancelText;
};

Frames framesOf(const KTRVSetupFormUI& form) {
    return {Legacy::frameOf(form.doneText()), Legacy::frameOf(form.doneImageL()), Legacy::frameOf(form.doneButton()),
            Legacy::frameOf(form.cancelButton()), Legacy::frameOf(form.cancelText())};
}

Frames movedDown(const Frames& f, int delta) {
    return {f.doneText.translated(0, -delta), f.doneImage.translated(0, -delta), f.done.translated(0, -delta),
            f.cancel.translated(0, -delta), f.cancelText.translated(0, -delta)};
}

void expectFrames(const Frames& actual, const Frames& expected) {
    EXPECT_EQ(actual.doneText, expected.doneText);
    EXPECT_EQ(actual.doneImage, expected.doneImage);
    EXPECT_EQ(actual.done, expected.done);
    EXPECT_EQ(actual.cancel, expected.cancel);
    EXPECT_EQ(actual.cancelText, expected.cancelText);
}

const Frames kClosedOAuth{
    {179, 209, 97, 14}, {176, 201, 100, 30}, {177, 201, 96, 32}, {320, 201, 92, 23}, {321, 209, 60, 17}};
const Frames kClosedOther{
    {179, 162, 97, 14}, {176, 154, 100, 30}, {177, 150, 96, 32}, {320, 152, 92, 23}, {321, 161, 60, 17}};
const Frames kOpenConfigured{
    {179, 22, 97, 14}, {176, 14, 100, 30}, {177, 12, 96, 32}, {320, 19, 92, 23}, {321, 20, 60, 17}};

QPoint inWindow(QWidget* widget, QPoint local) { return widget->mapTo(widget->window(), local); }

class LegacySetupFormPaneTest : public ::testing::Test {
protected:
    LegacySetupFormPaneTest() { m_applicationLanguageSeam.emplace(std::string("en-US")); }
    ~LegacySetupFormPaneTest() override { KTLanguage::reset(); }
    RecordingAlerts::Scope m_alerts;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST_F(LegacySetupFormPaneTest, AdvancedPaneMovesDoneAndCancelByServiceAndConfiguredState) {
    struct Case {
        const char* service;
        bool configured;
        Frames closed;
    };
    const Case cases[] = {{"Picasa", false, kClosedOther},  {"Picasa", true, kClosedOther},
                          {"Gmail", true, kClosedOther},    {"Twitter", false, kClosedOAuth},
                          {"Facebook", true, kClosedOAuth}, {"Flickr", false, kClosedOAuth}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + (c.configured ? " configured" : " new"));
        QWidget window;
        window.resize(993, 685);
        auto* form = new KTRVSetupFormUI(c.service, &window);
        Legacy::place(form, 300, 5, 655, 500);
        window.show();
        form->checkBackupStatus(c.configured);
        expectFrames(framesOf(*form), c.closed);
        EXPECT_FALSE(form->advanceView()->isVisible());
        EXPECT_FALSE(form->checkAdvanceButtonStatus());
        EXPECT_EQ(Legacy::imageName(form->advanceImage()), "I-OpenAdvanced.png");
        // Done waits for a user name and a password.
        EXPECT_FALSE(form->doneButton()->isEnabled());
        EXPECT_EQ(Legacy::imageName(form->doneImageL()), "without-done.png");

        QTest::mouseClick(form->advanceButtonControl(), Qt::LeftButton);
        EXPECT_TRUE(form->checkAdvanceButtonStatus());
        EXPECT_TRUE(form->advanceView()->isVisible());
        EXPECT_EQ(Legacy::imageName(form->advanceImage()), "I-CloseAdvanced.png");
        expectFrames(framesOf(*form), movedDown(c.closed, c.configured ? 140 : 120));
        // Opening an open pane moves nothing further.
        form->advanceButton(true);
        expectFrames(framesOf(*form), movedDown(c.closed, c.configured ? 140 : 120));
        EXPECT_EQ(form->terminateButton()->isVisible(), c.configured);
        EXPECT_EQ(form->terminateText()->isVisible(), c.configured);
        EXPECT_FALSE(form->calButton()->isEnabled());
        EXPECT_FALSE(form->checkButton()->isEnabled());
        EXPECT_EQ(Legacy::imageName(form->calButton()), "B-Calendar-D.png");
        if (c.configured && std::string(c.service) == "Picasa")
            apptest::saveScreenshot(&window, "legacy_setup_form_advanced_configured");

        // The settings page learning that the service is configured while the pane is open.
        form->checkBackupStatus(true);
        expectFrames(framesOf(*form), kOpenConfigured);
        EXPECT_TRUE(form->terminateButton()->isVisible());
        form->checkBackupStatus(false);
        EXPECT_FALSE(form->terminateButton()->isVisible());

        QTest::mouseClick(form->dateCheckBox(), Qt::LeftButton);
        EXPECT_TRUE(form->dateCheckBox()->isChecked());
        EXPECT_TRUE(form->calendar() && form->calendar()->isVisible());
        QTest::mouseClick(form->advanceButtonControl(), Qt::LeftButton);
        EXPECT_FALSE(form->checkAdvanceButtonStatus());
        EXPECT_FALSE(form->advanceView()->isVisible());
        EXPECT_FALSE(form->dateCheckBox()->isChecked());
        EXPECT_FALSE(form->dataTypeCheckBox()->isChecked());
        EXPECT_FALSE(form->terminateButton()->isVisibleTo(form));
        expectFrames(framesOf(*form), c.closed);
    }
}

TEST_F(LegacySetupFormPaneTest, ClickOutsideAnOpenPopupClosesIt) {
    QWidget window;
    window.resize(993, 685);
    auto* form = new KTRVSetupFormUI("Google Docs", &window);
    Legacy::place(form, 300, 5, 655, 500);
    window.show();
    form->advanceButton(true);

    // A click inside the calendar, or on its field's row just above it, keeps it.
    form->checkBox1Enabled(true);
    calenderWindow* calendar = form->calendar();
    ASSERT_TRUE(calendar && calendar->isVisible());
    form->closeViews(inWindow(calendar, QPoint(5, 5)));
    form->closeViews(inWindow(calendar, QPoint(5, -10)));
    EXPECT_TRUE(calendar->isVisible());
    // Outside, with no date picked: the date filter goes off altogether.
    form->closeViews(inWindow(form, QPoint(5, 5)));
    EXPECT_FALSE(calendar->isVisible());
    EXPECT_FALSE(form->dateCheckBox()->isChecked());
    EXPECT_FALSE(form->calButton()->isEnabled());

    // With a date in the field only the calendar closes.
    form->checkBox1Enabled(true);
    form->setTextForCalenderField("3/15/2011");
    QTest::mouseClick(form->calButton(), Qt::LeftButton);
    ASSERT_TRUE(form->calendar()->isVisible());
    form->closeViews(inWindow(form, QPoint(5, 5)));
    EXPECT_FALSE(form->calendar()->isVisible());
    EXPECT_TRUE(form->dateCheckBox()->isChecked());
    EXPECT_TRUE(form->calButton()->isEnabled());
    EXPECT_EQ(form->dateField()->text(), "3/15/2011");

    // The drop-down the same way: a click inside keeps it, outside with no summary unticks its box.
    QTest::mouseClick(form->dataTypeCheckBox(), Qt::LeftButton);
    ComboBoxView* dropDown = form->dropDown();
    ASSERT_TRUE(dropDown && dropDown->isVisible());
    apptest::saveScreenshot(&window, "legacy_setup_form_drop_down_open");
    form->closeViews(inWindow(dropDown, QPoint(5, 5)));
    EXPECT_TRUE(dropDown->isVisible());
    form->closeViews(inWindow(form, QPoint(640, 10)));
    EXPECT_FALSE(dropDown->isVisible());
    EXPECT_FALSE(form->dataTypeCheckBox()->isChecked());
    EXPECT_FALSE(form->checkButton()->isEnabled());
    EXPECT_EQ(form->dateField()->text(), "3/15/2011");
}

// The buttons beside the two fields fold one pop-up when the other opens,
// write what was picked, and reopen the drop-down with the recorded selection.
TEST_F(LegacySetupFormPaneTest, FieldButtonsFoldAndReopenThePopups) {
    QWidget window;
    window.resize(993, 685);
    auto* form = new KTRVSetupFormUI("Google Docs", &window);
    Legacy::place(form, 300, 5, 655, 500);
    window.show();
    form->advanceButton(true);
    form->checkBox1Enabled(true);
    ASSERT_NE(form->calendar(), nullptr);
    QTest::mouseClick(form->calendar()->cellOfDay(1), Qt::LeftButton);
    const QString picked = form->dateField()->text();
    ASSERT_FALSE(picked.isEmpty());
    EXPECT_FALSE(form->calendar()->isVisible());
    EXPECT_FALSE(form->calButton()->isChecked());

    QTest::mouseClick(form->calButton(), Qt::LeftButton);
    EXPECT_TRUE(form->calendar()->isVisible());
    EXPECT_TRUE(form->calendar()->isAnyDateSelected());
    // Ticking the type filter closes the calendar and keeps the date.
    QTest::mouseClick(form->dataTypeCheckBox(), Qt::LeftButton);
    EXPECT_FALSE(form->calendar()->isVisible());
    ASSERT_TRUE(form->dropDown() && form->dropDown()->isVisible());
    QTest::mouseClick(form->dropDown()->checkBox(1231), Qt::LeftButton);
    QTest::mouseClick(form->checkButton(), Qt::LeftButton);
    EXPECT_FALSE(form->dropDown()->isVisible());
    EXPECT_EQ(form->checkBoxText()->text(), "1 out of 4 types");

    QTest::mouseClick(form->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(form->dropDown()->isVisible());
    EXPECT_TRUE(form->dropDown()->isTicked(1231));
    EXPECT_FALSE(form->dropDown()->isTicked(1232));
    // Opening the calendar folds the drop-down with its summary.
    QTest::mouseClick(form->calButton(), Qt::LeftButton);
    EXPECT_FALSE(form->dropDown()->isVisible());
    EXPECT_FALSE(form->checkButton()->isChecked());
    EXPECT_EQ(form->checkBoxText()->text(), "1 out of 4 types");
    EXPECT_TRUE(form->calendar()->isVisible());
    QTest::mouseClick(form->calButton(), Qt::LeftButton);
    EXPECT_FALSE(form->calendar()->isVisible());
    EXPECT_EQ(form->dateField()->text(), picked);
    EXPECT_TRUE(form->dateCheckBox()->isChecked());
}

TEST_F(LegacySetupFormPaneTest, TypingEnablesDoneOnlyWithBothFields) {
    KTRVSetupFormUI form("Gmail");
    form.show();
    QTest::keyClicks(form.userNameField(), "someone");
    EXPECT_FALSE(form.doneButton()->isEnabled());
    EXPECT_EQ(Legacy::imageName(form.doneImageL()), "without-done.png");
    QTest::keyClicks(form.passwordField(), "secret");
    EXPECT_TRUE(form.doneButton()->isEnabled());
    EXPECT_EQ(Legacy::imageName(form.doneImageL()), "RoundButton.png");
    form.passwordField()->clear();
    EXPECT_FALSE(form.doneButton()->isEnabled());
}

namespace {

KTHMainWindowController* legacy() { return KTHMainWindowController::sharedInstance(); }

// The legacy main window over a temp drive with a configured Picasa and Flickr
// (test plug-in modules), the services' files written by the drive manager.
class LegacySetupFormDriveTest : public ::testing::Test {
protected:
    LegacySetupFormDriveTest() : m_config({"a", "b"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}) {
        setUpService(m_drive, serviceRecord("a", "Picasa", 4));
        setUpService(m_drive, serviceRecord("b", "Flickr", 4, false));
        host()->setDevices({m_drive.device});
        host()->setCurrentDevice(m_drive.device);
    }
    std::shared_ptr<KTServiceSettings> stored(const std::string& name) {
        for (const auto& s : ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device))
            if (s->serviceName() == std::optional<std::string>(name)) return s;
        return nullptr;
    }
    // The window with the drive landed, the Picasa row selected and its setup form open.
    KTRVSetupFormUI* openForm(const std::string& service) {
        legacy()->loadWindow();
        legacy()->window()->show();
        legacy()->hostDidLoadDevices(host(), host()->devices());
        auto* list = legacy()->serviceContentViewController();
        if (!list || list->listItems().empty()) return nullptr;
        for (std::size_t row = 0; row < list->listItems().size(); ++row)
            if (list->listItems()[row]->serviceName() == std::optional<std::string>(service)) {
                list->clickRow(static_cast<int>(row));
                legacy()->loadUI(list->listItems()[row], true);
                legacy()->topBarViewController()->setServiceSetting(list->listItems()[row]);
            }
        legacy()->loadIServiceSetupForm(service, nullptr);
        return legacy()->settingPage();
    }

    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    Drive m_drive;
    // Last: the window goes before the drive and the plug-ins.
    legacytest::LegacyWindowScope m_window;
};

}  // namespace

// No keeps everything already saved; Yes deletes the service's backup on the
// drive, and the window's status item and back-up entry follow.
TEST_F(LegacySetupFormDriveTest, TerminateConfirmationNoKeepsTheBackupYesDeletesIt) {
    KTRVSetupFormUI* form = openForm("Picasa");
    ASSERT_NE(form, nullptr);
    const std::string before = readTextFile(m_drive.serviceFile("a"));
    ASSERT_FALSE(before.empty());
    const auto folder = KTLanguage::localizedServiceFolderName("Picasa", std::string("en-US"), false);
    ASSERT_TRUE(folder);
    const auto backedUp = m_drive.dir / "Stratoharbor" / *folder / "index.htm";
    writeTextFile(backedUp, "<html><body>Albums</body></html>");
    form->checkBackupStatus(true);
    QTest::mouseClick(form->advanceButtonControl(), Qt::LeftButton);
    ASSERT_TRUE(form->terminateButton()->isVisible());

    QTest::mouseClick(form->terminateButton(), Qt::LeftButton);
    ASSERT_NE(form->backupDeleteView(), nullptr);
    EXPECT_TRUE(form->backupDeleteView()->isVisible());
    EXPECT_EQ(form->backupDeleteView()->window(), legacy()->window());
    EXPECT_EQ(form->noBackButton()->text().toStdString(),
              *KTLanguage::localizedString("LockModeConfirmation_btnNo_Text"));
    EXPECT_EQ(form->yesDeleteButton()->text().toStdString(),
              *KTLanguage::localizedString("GmailSetting_TerminateConfirmation_btnYes_Text"));
    EXPECT_FALSE(form->areYouSureText()->text().isEmpty());
    apptest::saveScreenshot(legacy()->window(), "legacy_setup_form_terminate_confirmation");
    QTest::mouseClick(form->noBackButton(), Qt::LeftButton);
    EXPECT_TRUE(apptest::waitUntil([&] { return form->backupDeleteView() == nullptr; }));
    EXPECT_EQ(readTextFile(m_drive.serviceFile("a")), before);
    EXPECT_TRUE(std::filesystem::exists(backedUp));
    ASSERT_TRUE(stored("Picasa"));
    EXPECT_EQ(stored("Picasa")->authID(), std::optional<std::string>("user-of-a"));

    legacy()->statusItem()->setImageName("checkmark.png");
    QTest::mouseClick(form->terminateButton(), Qt::LeftButton);
    ASSERT_NE(form->yesDeleteButton(), nullptr);
    QTest::mouseClick(form->yesDeleteButton(), Qt::LeftButton);
    EXPECT_TRUE(apptest::waitUntil([&] { return form->backupDeleteView() == nullptr; }));
    EXPECT_FALSE(stored("Picasa"));
    EXPECT_FALSE(std::filesystem::exists(m_drive.serviceFile("a")));
    EXPECT_FALSE(std::filesystem::exists(backedUp));
    // The other service of the drive is untouched.
    EXPECT_TRUE(stored("Flickr"));
    EXPECT_EQ(legacy()->statusItem()->imageName(), "clock.png");
    EXPECT_FALSE(legacy()->backupMenuItem()->property("hasAction").toBool());
}

// A configured service shown again: the stored credentials fill the fields, the
// stored disabled state shows as the round cross and is what Done stores, until
// one click on the toggle turns it on.
TEST_F(LegacySetupFormDriveTest, StoredCredentialsAndEnabledStateAreShownAndSaved) {
    KTRVSetupFormUI form("Picasa");
    form.checkBackupStatus(true);
    form.checkCredentials();
    EXPECT_EQ(form.userNameField()->text(), "user-of-a");
    EXPECT_EQ(form.passwordField()->text(), "secret-of-a");
    EXPECT_TRUE(form.doneButton()->isEnabled());
    EXPECT_EQ(Legacy::imageName(form.enabledToggle()), "C-RoundCheckMark.png");

    // Flickr is stored disabled; its grant is saved through the OAuth path.
    KTRVSetupFormUI flickr("Flickr");
    flickr.checkBackupStatus(true);
    flickr.checkCredentials();
    EXPECT_EQ(Legacy::imageName(flickr.enabledToggle()), "C-RoundX.png");
    EXPECT_EQ(flickr.enableDisableText()->text().toStdString(),
              *KTLanguage::localizedString("FlcikrSetting_lblBackupDisable__Text"));
    ASSERT_TRUE(flickr.serviceSettings());
    flickr.doneButtonClicked();
    ASSERT_TRUE(stored("Flickr"));
    EXPECT_FALSE(stored("Flickr")->enabled());
    QTest::mouseClick(flickr.enabledToggle(), Qt::LeftButton);
    EXPECT_EQ(Legacy::imageName(flickr.enabledToggle()), "C-RoundCheckMark.png");
    flickr.doneButtonClicked();
    EXPECT_TRUE(stored("Flickr")->enabled());
    // What was stored besides the state is kept.
    EXPECT_EQ(stored("Flickr")->authID(), std::optional<std::string>("user-of-b"));
}
