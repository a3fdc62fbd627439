// The seven first-generation service forms as real widgets: what tells them
// apart (content view, done tag, labels and their texts, the account-details
// link), the link's browser and pop-up closing, and the Picasa form's
// pointer tracking.
#include "AppTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTSettingsPageSupport.h"
#include "app/legacy/calenderWindow.h"
#include "app/legacy/CredentialBackupForms.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/ServiceBackupForm.h"
#include "app/legacy/SettingsPage.h"
#include "appcore/KTUtilities.h"
#include "AppSeams.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

class LegacyServiceFormsTest : public ::testing::Test {
protected:
    LegacyServiceFormsTest() { m_applicationLanguageSeam.emplace(std::string("en-US")); }
    ~LegacyServiceFormsTest() override {
        m_browserOpenerSeam.reset();
        KTLanguage::reset();
    }
    sfsupport::LiveConfig m_config;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedBrowserOpener> m_browserOpenerSeam;
};

// The label outlets whose keys every form shares, and those the four
// credential forms share besides.
const std::vector<std::pair<std::string, std::string>> kSharedKeys = {
    {"myTEXT", "My"},
    {"itemsTEXT", "Items"},
    {"setupTEXT", "Setup"},
    {"advanceTEXT", "GmailSetting_lblAdvanced_Text"},
    {"backupOnlyItemsNewerTEXT", "GmailSetting_lblBackupOnlyItemNewerThan_Text"},
    {"limitFileTypesTEXT", "GmailSetting_lblLimitFileTypeToBackup_Text"},
    {"terminateBackingTEXT", "GmailSetting_lblTerminateBackingupService_Text"},
    {"doneTEXT", "GmailSetting_btnDone_Text"},
    {"cancelTEXT", "GmailSetting_lnkCancel_Text"}};
const std::vector<std::pair<std::string, std::string>> kCredentialKeys = {
    {"accountDetailsTEXT", "GmailSetting_lblAccountDetails_Text"},
    {"whyAmIAskedTEXT", "GmailSetting_lblWhyAmIAsked_Text"},
    {"disableTEXT", "GmailSetting_lnkBackupDisable_Text"}};

}  // namespace

TEST_F(LegacyServiceFormsTest, TheSevenFormsDifferAsTheirTableSays) {
    struct Row {
        const char* service;
        std::function<ServiceBackupForm*()> make;
        const char* contentView;
        int doneTag;
        const char* serviceOutlet;
        const char* serviceKey;
        const char* userKey;  // null: an OAuth form
        const char* passwordKey;
        const char* enableKey;
        const char* setupKey;
        const char* disableKey;
        std::size_t labels;
    };
    const Row rows[] = {
        {"Gmail", [] { return new GmailBackupForm; }, "gmailView", 2221, "gmailTEXT", "Gmail",
         "GmailSetting_lblUserName_Text", "GmailSetting_lblPassword_Text", "GmailSetting_lblBackupEnable_Text",
         "GmailSetting_lblSetupYourGmailBackup_Text", "GmailSetting_lnkBackupDisable_Text", 17},
        {"Google Docs", [] { return new GdocsBackupForm; }, "gdocsView", 2222, "gdocsTEXT", "Gdocs",
         "GoogleDocsSettings_lblUserName_Text", "GoogleDocsSettings_lblPassword_Text",
         "GoogleDocsSettings_lblBackupEnable_Text", "GoogleDocsSettings_lblSetupYourGoogleDocsBackup_Text",
         "GmailSetting_lnkBackupDisable_Text", 17},
        {"YouTube", [] { return new YouTubeBackupForm; }, "youTubeView", 2223, "youTubeTEXT", "YouTube",
         "YouTubeSetting_lblUserName_Text", "YouTubeSetting_lblPassword_Text", "YouTubeSetting_lblBackupEnable_Text",
         "YouTubeSetting_lblSetupYourYouTubeBackup_Text", "GmailSetting_lnkBackupDisable_Text", 17},
        {"Picasa", [] { return new PicassaBackupForm; }, "picassaView", 2224, "picasaTEXT", "Picasa",
         "PicasaSetting_lblUserName_Text", "PicasaSetting_lblPassword_Text", "PicasaSetting_lblBackupEnable_Text",
         "PicasaSetting_lblSetupYourPicasaBackup_Text", "GmailSetting_lnkBackupDisable_Text", 17},
        {"Twitter", [] { return OAuthBackupForm::create("Twitter"); }, "twitterView", 2225, "twitterBackupTEXT",
         "TwitterBackup", nullptr, nullptr, "GmailSetting_lnkBackupEnable_Text",
         "TwitterSetting_lblSetupUrTwitterBackup_Text", "GmailSetting_lnkBackupDisable_Text", 13},
        {"Flickr", [] { return OAuthBackupForm::create("Flickr"); }, "flickerView", 2226, "flickrBackupTEXT",
         "FlickrBackup", nullptr, nullptr, "GmailSetting_lnkBackupEnable_Text",
         "FlickrSetting_lblSetupUrFlickrBackup_Text", "GmailSetting_lnkBackupDisable_Text", 14},
        {"Facebook", [] { return OAuthBackupForm::create("Facebook"); }, "facebookView", 2227, "facebookBackupTEXT",
         "FacebookBackup", nullptr, nullptr, "enable", "FacebookSetting_lblSetupYrFacebookBackup_Text", "Disable", 14},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.service);
        std::unique_ptr<ServiceBackupForm> form(row.make());
        ASSERT_NE(form, nullptr);
        // The host made with the form is the current setup form right afterwards.
        ASSERT_NE(form->host(), nullptr);
        EXPECT_EQ(KTRVSetupFormUI::returnSetupFormView(), form->host());
        EXPECT_EQ(form->host()->doneTag(), row.doneTag);
        EXPECT_EQ(form->serviceName(), row.service);
        EXPECT_EQ(form->size(), QSize(655, 483));
        EXPECT_EQ(form->contentView()->objectName().toStdString(), row.contentView);
        EXPECT_EQ(form->contentView()->geometry(), form->rect());
        EXPECT_TRUE(form->contentView()->isAncestorOf(form->host()));
        EXPECT_EQ(Legacy::imageName(form->myDoneButton()), "without-done.png");
        EXPECT_EQ(form->labels().size(), row.labels);

        std::vector<std::pair<std::string, std::string>> expected = kSharedKeys;
        expected.emplace_back(row.serviceOutlet, row.serviceKey);
        expected.emplace_back("enableTEXT", row.enableKey);
        expected.emplace_back("setupYourServiceTEXT", row.setupKey);
        expected.emplace_back("disableTEXT", row.disableKey);
        const bool credentials = row.userKey != nullptr;
        if (credentials) {
            expected.insert(expected.end(), kCredentialKeys.begin(), kCredentialKeys.end());
            expected.emplace_back("serviceUsernameTEXT", row.userKey);
            expected.emplace_back("servicePasswordTEXT", row.passwordKey);
        }
        for (const auto& [outlet, key] : expected) {
            QLabel* label = form->label(outlet);
            ASSERT_NE(label, nullptr) << outlet;
            EXPECT_FALSE(label->text().isEmpty()) << outlet;
            EXPECT_EQ(label->text().toStdString(), *KTLanguage::localizedString(key)) << outlet;
            EXPECT_TRUE(form->contentView()->isAncestorOf(label)) << outlet;
        }
        // The link and the credential labels belong to the credential forms alone.
        auto* credentialForm = dynamic_cast<CredentialBackupForm*>(form.get());
        EXPECT_EQ(credentialForm != nullptr, credentials);
        if (credentialForm) {
            EXPECT_NE(credentialForm->accountDetails(), nullptr);
        }
        if (!credentials) {
            for (const char* outlet : {"accountDetailsTEXT", "whyAmIAskedTEXT", "serviceUsernameTEXT"})
                EXPECT_EQ(form->label(outlet), nullptr) << outlet;
            EXPECT_NE(static_cast<OAuthBackupForm*>(form.get())->signInPanel(), nullptr);
        }

        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The host covers the form at its origin, so its frames are the form's.
        EXPECT_EQ(form->host()->geometry(), form->contentView()->rect());
        EXPECT_EQ(Legacy::frameOf(form->host()->doneButton()),
                  credentials ? QRect(177, 150, 96, 32) : QRect(177, 201, 96, 32));
        // Form, host and sign-in panel draw every text and the done picture once.
        std::map<QString, int> texts;
        int donePictures = 0;
        for (QLabel* shown : form->findChildren<QLabel*>()) {
            if (!shown->isVisible()) continue;
            if (!shown->text().isEmpty()) ++texts[shown->text()];
            if (Legacy::imageName(shown) == "without-done.png") ++donePictures;
        }
        for (QAbstractButton* shown : form->findChildren<QAbstractButton*>())
            if (shown->isVisible() && !shown->text().isEmpty()) ++texts[shown->text()];
        for (const auto& [text, count] : texts) EXPECT_EQ(count, 1) << text.toStdString();
        EXPECT_EQ(donePictures, 1);
        for (const char* outlet : {"setupYourServiceTEXT", "myTEXT", "itemsTEXT", "setupTEXT", "doneTEXT"})
            EXPECT_TRUE(form->label(outlet)->isVisible()) << outlet;

        // White where nothing is drawn over the form.
        const QImage picture = form->grab().toImage();
        EXPECT_EQ(picture.pixelColor(645, 3), QColor(Qt::white));
        std::string name = row.service;
        std::replace(name.begin(), name.end(), ' ', '_');
        apptest::saveScreenshot(form.get(), "legacy_service_form_" + name);
    }
}

// The account-details link opens the maker's home page and closes the
// host's open calendar.
TEST_F(LegacyServiceFormsTest, AccountDetailsOpensTheHomePageAndClosesTheCalendar) {
    std::vector<std::string> opened;
    m_browserOpenerSeam.emplace([&](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    const auto links = KTUtilities::applicationLinks();
    ASSERT_TRUE(links && links->homePageURL());
    GmailBackupForm form;
    form.show();
    // The date box lies in the advanced pane: opened first, as the user does.
    QTest::mouseClick(form.host()->advanceButtonControl(), Qt::LeftButton);
    QTest::mouseClick(form.host()->dateCheckBox(), Qt::LeftButton);
    ASSERT_NE(form.host()->calendar(), nullptr);
    ASSERT_TRUE(form.host()->calendar()->isVisible());
    QTest::mouseClick(form.accountDetails(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{*links->homePageURL()});
    EXPECT_FALSE(form.host()->calendar()->isVisible());
}

// The tracking areas as a table: the done rectangle moves to (176, 34) while
// the advanced options are open, wherever the picture lies; the calendar and
// drop-down buttons are fixed; the cursor areas are the controls' frames.
TEST(LegacyPicasaTracking, AreasFollowTheAdvancedOptions) {
    const QRect done(20, 60, 100, 30), account(330, 362, 300, 18), cancel(320, 152, 92, 23), toggle(10, 10, 20, 20),
        terminate(400, 40, 80, 20);
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        const auto areas = PicassaBackupForm::trackingAreasFor(open, done, account, cancel, toggle, terminate);
        ASSERT_EQ(areas.size(), 7u);
        EXPECT_EQ(areas[0].rect, open ? QRect(176, 34, 100, 30) : done);
        EXPECT_EQ(areas[1].rect, QRect(478, 179, 24, 20));
        EXPECT_EQ(areas[2].rect, QRect(478, 138, 24, 20));
        const QRect cursorRects[] = {account, cancel, toggle, terminate};
        for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(areas[i].enterExit, i < 3) << i;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(areas[i + 3].rect, cursorRects[i]) << i;
    }
}

// The pointer on the Picasa form: the done picture changes only while it is
// not the disabled one, and the hand shows over the account-details link.
TEST_F(LegacyServiceFormsTest, PicasaFormFollowsThePointer) {
    PicassaBackupForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QWidget* content = form.picassaView();
    const auto move = [&](const QPoint& point) {
        QMouseEvent event(QEvent::MouseMove, point, content->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(content, &event);
    };
    const QPoint onDone = form.myDoneButton()->geometry().center();
    const QPoint elsewhere(640, 5);
    ASSERT_FALSE(form.myDoneButton()->geometry().contains(elsewhere));

    move(onDone);
    EXPECT_EQ(Legacy::imageName(form.myDoneButton()), "without-done.png");
    move(elsewhere);
    EXPECT_EQ(Legacy::imageName(form.myDoneButton()), "without-done.png");

    Legacy::setImage(form.myDoneButton(), "RoundButton.png");
    move(onDone);
    EXPECT_EQ(Legacy::imageName(form.myDoneButton()), "RoundButton_Hover.png");
    move(elsewhere);
    EXPECT_EQ(Legacy::imageName(form.myDoneButton()), "RoundButton.png");
    // Leaving the form altogether ends the hover too.
    move(onDone);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(content, &leave);
    EXPECT_EQ(Legacy::imageName(form.myDoneButton()), "RoundButton.png");

    move(form.accountDetails()->geometry().center());
    EXPECT_EQ(content->cursor().shape(), Qt::PointingHandCursor);
    move(form.host()->enabledToggle()->mapTo(content, form.host()->enabledToggle()->rect().center()));
    EXPECT_EQ(content->cursor().shape(), Qt::PointingHandCursor);
    move(elsewhere);
    EXPECT_EQ(content->cursor().shape(), Qt::ArrowCursor);
}

// The Picasa form on the settings page tracks the host's real controls:
// opening the advanced pane (through the host's own button) moves the done
// area to (176, 34); the cursor areas are the host's cancel, enable/disable
// and terminate frames; over the calendar button the host shows its hover face.
TEST_F(LegacyServiceFormsTest, PicasaTracksTheHostsControlsOnThePage) {
    QWidget window;
    window.resize(993, 685);
    auto* page = new Legacy::SettingsPage(&window);
    Legacy::place(page, 300, 5, 655, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    page->setupIService("Picasa", nullptr, false);
    auto* picasa = dynamic_cast<PicassaBackupForm*>(page->shownForm());
    ASSERT_NE(picasa, nullptr);
    KTRVSetupFormUI* form = picasa->host();
    // A control's frame in the form, from the form's bottom-left corner.
    const auto inForm = [&](const QWidget* view) {
        const QPoint at = view->mapTo(picasa, QPoint(0, 0));
        return QRect(at.x(), ServiceBackupForm::kHeight - at.y() - view->height(), view->width(), view->height());
    };
    const auto& areas = picasa->trackingAreas();
    ASSERT_EQ(areas.size(), 7u);
    EXPECT_EQ(areas[0].rect, QRect(176, 154, 100, 30));
    EXPECT_EQ(areas[0].rect, inForm(picasa->myDoneButton()));
    EXPECT_EQ(areas[3].rect, inForm(picasa->accountDetails()));
    EXPECT_EQ(areas[4].rect, QRect(320, 152, 92, 23));
    EXPECT_EQ(areas[5].rect, inForm(form->enabledToggle()));
    EXPECT_EQ(areas[6].rect, inForm(form->terminateButton()));

    QTest::mouseClick(form->advanceButtonControl(), Qt::LeftButton);
    ASSERT_TRUE(form->checkAdvanceButtonStatus());
    ASSERT_EQ(picasa->trackingAreas().size(), 7u);
    EXPECT_EQ(picasa->trackingAreas()[0].rect, QRect(176, 34, 100, 30));
    EXPECT_EQ(picasa->trackingAreas()[4].rect, inForm(form->cancelButton()));
    EXPECT_EQ(picasa->trackingAreas()[4].rect, QRect(320, 32, 92, 23));

    QWidget* content = picasa->picassaView();
    const auto move = [&](const QPoint& point) {
        QMouseEvent event(QEvent::MouseMove, point, content->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(content, &event);
    };
    const QPoint onCalendarButton = form->calButton()->mapTo(content, form->calButton()->rect().center());
    const QPoint elsewhere(640, 5);
    // A disabled calendar button keeps its disabled face.
    move(onCalendarButton);
    EXPECT_EQ(Legacy::imageName(form->calButton()), "B-Calendar-D.png");
    move(elsewhere);
    QTest::mouseClick(form->dateCheckBox(), Qt::LeftButton);
    ASSERT_EQ(Legacy::imageName(form->calButton()), "B-Calendar-N.png");
    move(onCalendarButton);
    EXPECT_EQ(Legacy::imageName(form->calButton()), "B-Calendar-M.png");
    move(elsewhere);
    EXPECT_EQ(Legacy::imageName(form->calButton()), "B-Calendar-N.png");

    move(form->cancelButton()->mapTo(content, form->cancelButton()->rect().center()));
    EXPECT_EQ(content->cursor().shape(), Qt::PointingHandCursor);
    move(elsewhere);
    EXPECT_EQ(content->cursor().shape(), Qt::ArrowCursor);
}
