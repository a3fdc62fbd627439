// The main window's small pieces: service names and icons, the culture,
// media listings of service folders, the schedule and start-up pages, the
// pop-up container and the button title colour.
#include "AppTestSupport.h"
#include "MainWindowTestSupport.h"
#include "ShellWindowsTestSupport.h"
#include "TempDir.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTBackupScheduleViewController.h"
#include "app/KTStartupPageController.h"
#include "app/KTTransparentContainer.h"
#include "app/SetupServiceView.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTServiceSettings.h"
#include "utility/Utilities.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fills each "{0}" in the text. The search goes on behind the inserted words, so a value that
// itself holds "{0}" cannot loop for ever. With "a {0} b {0}" and "X" the first hit is at 2, the
// search resumes at 3 and finds the next at 6.
std::string replaced(std::string text, const std::string& by) {
    for (auto at = text.find("{0}"); at != std::string::npos; at = text.find("{0}", at + by.size()))
        text.replace(at, 3, by);
    return text;
}

// Only the name and an ID made from it are set, "Picasa" giving "Picasa-id". With nothing more in
// the settings, the schedule page below shows its text for a service without data.
std::shared_ptr<KTServiceSettings> service(const std::string& name) {
    auto settings = std::make_shared<KTServiceSettings>();
    settings->setServiceName(name);
    settings->setServiceID(name + "-id");
    return settings;
}

class MainWindowPiecesTest : public shelltest::ShellWindowTest {
protected:
    // The kept culture and the backup flag both outlive a test, so they are put back here even
    // when an assertion ended the test early.
    void TearDown() override {
        KTUtilities::resetApplicationCulture();
        KTBackupManager::sharedManager()->setBackInPrgress(false);
        shelltest::ShellWindowTest::TearDown();
    }
};

// A null nameKey marks a name that is not a known service. Its icon is null too and must not be
// read, since a std::string cannot be made from a null pointer.
struct ServiceCase {
    std::string name;
    int kind;
    const char* nameKey;
    const char* icon;
};

}  // namespace

TEST_F(MainWindowPiecesTest, ServiceNamesGiveTheirPageKindDisplayNameAndIcon) {
    // Names match exactly, including case: "Picasa" is kind 5, while "picasa" gives -1 just as an
    // unknown or empty name does.
    const ServiceCase cases[] = {
        {"Picasa", 5, "PicasaSetting_lblServiceName_Text", "Picasa_Icon_Normal.png"},
        {"Google Docs", 6, "GoogleDocsSettings_lblServiceName_Text", "GoogleDocs_Icon_Normal.png"},
        {"Gmail", 7, "GmailSetting_lblServiceName_Text", "GMAIL_Icon_Normal.png"},
        {"Flickr", 8, "FlickrSetting_lblServiceName_Text", "Flickr_Icon_Normal.png"},
        {"Facebook", 9, "FacebookSetting_lblServiceName_Text", "Facebook_Icon_Normal.png"},
        {"Twitter", 10, "TwitterSetting_lblServiceName_Text", "Twitter_Icon_Normal.png"},
        {"YouTube", 11, "YouTubeSetting_lblServiceName_Text", "YouTube_Icon_Normal.png"},
        {"picasa", -1, nullptr, nullptr},
        {"Dropbox", -1, nullptr, nullptr},
        {"", -1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KTUtilities::getServiceTypeFromName(c.name), c.kind);
        if (c.nameKey) {
            // Without this check, a text missing on both sides would compare as equal and the test
            // would prove nothing.
            ASSERT_FALSE(text(c.nameKey).empty()) << c.nameKey;
            EXPECT_EQ(KTUtilities::localizedServiceBackupName(c.name), text(c.nameKey));
            EXPECT_EQ(KTUtilities::getIconForService(c.name), std::string(c.icon));
        } else {
            EXPECT_EQ(KTUtilities::localizedServiceBackupName(c.name), std::nullopt);
            EXPECT_EQ(KTUtilities::getIconForService(c.name), std::nullopt);
        }
    }
    // The pattern must hold the placeholder, or replaced() would return it unchanged and the
    // comparison would not show that the name was put in.
    const std::string pattern = text("DataViewerPane_linkServiceSettings_Text");
    ASSERT_NE(pattern.find("{0}"), std::string::npos);
    EXPECT_EQ(KTUtilities::localizedServiceSettingsName("Flickr"), replaced(pattern, "Flickr"));
    EXPECT_EQ(KTUtilities::localizedServiceSettingsName("Flickr").find("{0}"), std::string::npos);
}

TEST_F(MainWindowPiecesTest, TheCultureIsReadOnceAndDefaultsToEnglish) {
    // An empty setting counts as none and gives "en-US". The reset is needed before each new value
    // because the first reading is kept.
    shelltest::setConfigValue("app.culture", "");
    KTUtilities::resetApplicationCulture();
    EXPECT_EQ(KTUtilities::getApplicationCulture(), "en-US");

    shelltest::setConfigValue("app.culture", "fr-FR");
    KTUtilities::resetApplicationCulture();
    EXPECT_EQ(KTUtilities::getApplicationCulture(), "fr-FR");
    // A later change is seen only after a restart.
    shelltest::setConfigValue("app.culture", "de-DE");
    EXPECT_EQ(KTUtilities::getApplicationCulture(), "fr-FR");
    // The splash image follows the setting as it is now, not the kept culture, so the two differ
    // here until the next reset.
    EXPECT_EQ(KTUtilities::getSplashScreenImage(), "G-SPLASH_de-DE.png");
}

TEST_F(MainWindowPiecesTest, MediaListingsFollowTheFoldersStatistics) {
    struct Case {
        const char* label;
        const char* stats;  // nullptr: no statistics file
        std::string items;
        int total;
    };
    // Counts say one thing for one and another for more, never "(s)".
    const Case cases[] = {
        {"no statistics", nullptr, "0 folders", 0},
        {"contacts only", "CONTACTS.COUNT=3;CONTACTS.SIZE=2048;TOTAL.SIZE=2048;", "3 contacts (2.0KB) ", 3},
        // Images outside the user's own count in the total but get no piece.
        {"images without user images", "IMAGES.COUNT=4;IMAGES.SIZE=2048;", "0 folders", 4},
        {"messages and user images",
         "MESSAGES.COUNT=2;MESSAGES.SIZE=1024;IMAGES.COUNT=5;USERSIMAGE.COUNT=1;USERSIMAGE.SIZE=2048;",
         "2 messages (1.0KB) 1 photo (2.0KB) ", 7},
        {"one of each",
         "DOCS.COUNT=1;DOCS.SIZE=900;USERSVIDEO.COUNT=1;USERSVIDEO.SIZE=1500;POSTS.COUNT=1;POSTS.SIZE=10;",
         "1 document (900.0B) 1 video (1.5KB) 1 post (10.0B) ", 2},
    };
    // Sizes turn to KB by 1024: 1500 bytes show as 1.5KB, while 900 stay 900.0B. The total is not
    // the sum of the pieces shown: messages and user images give 2 + 5 = 7, with the one user
    // image not added again, and the last row shows three pieces but totals 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets its own folder, so the row without statistics cannot pick up a file
        // written for another.
        TempDir drive;
        auto folder = drive / "Stratoharbor" / "Picasa";
        std::filesystem::create_directories(folder);
        if (c.stats) writeTextFile(folder / "stats.txt", c.stats);
        auto listing = KTUtilities::getMediasForService("Picasa", drive.path().string(), false, std::nullopt);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->mediaItems, c.items);
        EXPECT_EQ(listing->totalMediaItems, c.total);
        EXPECT_EQ(listing->updatedDate, "");
    }
}

TEST_F(MainWindowPiecesTest, SchedulePageShowsTheServiceAndOpensItsSettings) {
    // Keeps the pointers it is handed, so the test can check that the page passes on the very
    // settings object it was made with, not an equal copy.
    struct Recorder : KTBackupScheduleViewDelegate {
        std::vector<std::shared_ptr<KTServiceSettings>> asked;
        void controller(KTBackupScheduleViewController*, const std::shared_ptr<KTServiceSettings>& s) override {
            asked.push_back(s);
        }
    } recorder;
    mwtest::PinnedMeasurer measurer;
    auto picasa = service("Picasa");
    KTBackupScheduleViewController page(picasa, &recorder);
    page.show();
    EXPECT_EQ(page.outlet_serviceName()->text().toStdString(), text("PicasaSetting_lblServiceName_Text"));
    EXPECT_EQ(page.outlet_setupButton()->text().toStdString(),
              "  " + KTUtilities::localizedServiceSettingsName("Picasa"));
    EXPECT_EQ(page.outlet_scheduleText()->text().toStdString(),
              replaced(text("AppMessage_NoDataAvilableMsg"), "Picasa"));
    // A QLabel left to guess the format may read a text as markup. Plain text shows the service's
    // name as it is written.
    EXPECT_EQ(page.outlet_scheduleText()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page.outlet_setupButton()->isEnabled());
    EXPECT_EQ(ImageNames::imageName(page.outlet_setupButton()), "B-Setup-N.png");
    EXPECT_EQ(ButtonTextColor::textColor(page.outlet_setupButton()),
              QColor::fromRgbF(205 / 255.0, 28 / 255.0, 33 / 255.0));

    // Hover swaps the image and back.
    QEvent enter(QEvent::Enter);
    // sendEvent returns after the button has handled the event, so the image can be checked at
    // once without running the event loop.
    QCoreApplication::sendEvent(page.outlet_setupButton(), &enter);
    EXPECT_EQ(ImageNames::imageName(page.outlet_setupButton()), "B-Setup-M.png");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(page.outlet_setupButton(), &leave);
    EXPECT_EQ(ImageNames::imageName(page.outlet_setupButton()), "B-Setup-N.png");

    QTest::mouseClick(page.outlet_setupButton(), Qt::LeftButton);
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0], picasa);
    apptest::saveScreenshot(&page, "main_schedule_page");
}

TEST_F(MainWindowPiecesTest, SchedulePageMadeDuringABackupHasTheSetUpButtonOff) {
    // The flag is set before the page is made, because the button's state is checked straight
    // after construction, with no notification in between.
    KTBackupManager::sharedManager()->setBackInPrgress(true);
    KTBackupScheduleViewController page(service("Gmail"), nullptr);
    EXPECT_FALSE(page.outlet_setupButton()->isEnabled());
    EXPECT_EQ(ImageNames::imageName(page.outlet_setupButton()), "B-Setup-D.png");
    EXPECT_EQ(ButtonTextColor::textColor(page.outlet_setupButton()), QColor(Qt::black));
}

TEST_F(MainWindowPiecesTest, SetUpButtonWidthFollowsItsTitle) {
    struct Case {
        qreal titleWidth;
        int width;
        int x;
    };
    // Titles up to 120 wide keep the button at 138 and x at 510. Above that the width is the
    // title's whole part plus 20 and the right edge stays at 650: 130.7 gives 130 + 20 = 150, and
    // x is 650 - 150 = 500.
    const Case cases[] = {{60, 138, 510}, {120, 138, 510}, {120.5, 140, 510}, {130.7, 150, 500}, {200, 220, 430}};
    mwtest::PinnedMeasurer measurer;
    KTBackupScheduleViewController page(service("Picasa"), nullptr);
    // Taken before the first change, as the title may alter only the width and x.
    const int y = page.outlet_setupButton()->y();
    const int height = page.outlet_setupButton()->height();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.titleWidth);
        // The width is pinned before the call that measures it, and for the same text including
        // its two leading spaces, so the result does not hang on the fonts installed.
        measurer.pin("  title", c.titleWidth);
        page.setSetupLinkWidth("  title");
        EXPECT_EQ(page.outlet_setupButton()->width(), c.width);
        EXPECT_EQ(page.outlet_setupButton()->x(), c.x);
        EXPECT_EQ(page.outlet_setupButton()->y(), y);
        EXPECT_EQ(page.outlet_setupButton()->height(), height);
    }
}

TEST_F(MainWindowPiecesTest, StartPageAndPromptViewsShowTheirTexts) {
    KTStartupPageController page;
    EXPECT_EQ(page.toGetStartedTEXT()->text().toStdString(), text("AppMessage_NoData_ToGetStartedMsg"));
    EXPECT_EQ(page.toStartBackingCloudTEXT()->text().toStdString(), text("AppMessagePane_NoServiceConfiguredMsg_1"));
    // Guards the comparison above, which two empty texts would also pass.
    EXPECT_FALSE(page.toGetStartedTEXT()->text().isEmpty());
    // Declared before its two child views, so they are destroyed first. The other way round, the
    // parent would delete objects that live on the stack.
    QWidget host;
    host.resize(400, 300);
    SetupServiceView bubble(QRect(244, 100, 143, 70), &host);
    EXPECT_EQ(bubble.setupTEXT()->text().toStdString(), text("NotificationMsg"));
    // The given rectangle places the bubble in its parent. The inner view fills the bubble, so its
    // own position starts at 0, 0 and only the size carries over.
    EXPECT_EQ(bubble.setupView()->geometry(), QRect(0, 0, 143, 70));
    ServiceBorderView border(QRect(213, 80, 70, 32), &host);
    EXPECT_EQ(border.borderView()->geometry(), QRect(0, 0, 70, 32));
}

// The recorder is declared before the window and so outlives the container, which is handed a
// plain pointer to it.
TEST_F(MainWindowPiecesTest, ContainerCoversTheWindowCentresItsViewAndReportsPresses) {
    struct Recorder : TransparentContainerDelegate {
        int closes = 0;
        void closeTransperentContainer() override { ++closes; }
    } recorder;
    QWidget window;
    window.resize(1000, 700);
    window.show();
    auto* popup = new QWidget;
    popup->resize(400, 200);
    auto* container = new KTTransparentContainer(popup, &window);
    container->show();
    EXPECT_EQ(container->geometry(), QRect(0, 0, 1000, 700));
    // Centred in the window: (1000 - 400) / 2 = 300 across and (700 - 200) / 2 = 250 down. The
    // presses at 10, 10 therefore land beside the pop-up, on the container itself.
    EXPECT_EQ(popup->geometry(), QRect(300, 250, 400, 200));
    // Without a delegate a press does nothing; with one it is reported.
    QTest::mouseClick(container, Qt::LeftButton, {}, QPoint(10, 10));
    container->setMyDelegate(&recorder);
    QTest::mouseClick(container, Qt::LeftButton, {}, QPoint(10, 10));
    // Two presses but one report, since the first came before the delegate was set.
    EXPECT_EQ(recorder.closes, 1);
    apptest::saveScreenshot(&window, "main_transparent_container");
}

TEST_F(MainWindowPiecesTest, TitleColourChangesOnlyTheColour) {
    QPushButton empty;
    // A button without a title must take the colour too, and must not gain any text from it.
    ButtonTextColor::setTextColor(&empty, Qt::red);
    EXPECT_EQ(empty.text(), QString());
    EXPECT_EQ(ButtonTextColor::textColor(&empty), QColor(Qt::red));
    QPushButton titled("Back up");
    QFont font = AppText::tahoma(13);
    titled.setFont(font);
    ButtonTextColor::setTextColor(&titled, Qt::blue);
    EXPECT_EQ(titled.text(), "Back up");
    // The font is compared as well, since a change of colour must leave the face and size set
    // before it alone.
    EXPECT_EQ(titled.font(), font);
    EXPECT_EQ(ButtonTextColor::textColor(&titled), QColor(Qt::blue));
}
