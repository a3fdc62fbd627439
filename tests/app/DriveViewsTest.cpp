// The small drive views: the lock-mode sub-form, the overwrite prompt, the
// drive-full notice, the empty-drive page, the drive row and the service
// status bubble, as real widgets offscreen.
#include "AppTestSupport.h"
#include "MountedFolder.h"
#include "TempDir.h"

#include "app/AppText.h"
#include "app/DeviceViewsDesktop.h"
#include "app/KTCellListView.h"
#include "app/KTDeviceAdvanceOptionsController.h"
#include "app/KTDeviceListViewCell.h"
#include "app/KTDrivePrompts.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <optional>

namespace {

// Drives the small drive views as real widgets: it fills them, clicks their buttons and compares
// texts, sizes, colours and images with what a user should see. Two things from outside are
// replaced while a test runs: the measuring of text, so that line breaks do not depend on
// installed fonts, and the opening of links, which are recorded in the fixture. Recording
// delegates take the answers of the prompts. A replaced measurer has to exist before the view it
// affects is laid out, and whatever its callback refers to must outlive it.
class ConstantMeasurer {
public:
    explicit ConstantMeasurer(std::function<qreal(const QString&)> width)
        : m_textMeasurerSeam([width](const QString& text, const QFont&) { return QSizeF(width(text), 15); }) {}

private:
    // Put back when the measurer ends.
    ScopedTextMeasurer m_textMeasurerSeam;
};

// Keeps the answers in the order they arrive, so a test sees both their values and how many there
// were. The prompt is given a plain pointer, so the delegate is declared before it and outlives
// it.
class RecordingOverwrite : public KTDeviceOverwriteDelegate {
public:
    void controller(KTDeviceOverwriteView*, bool erase) override { answers.push_back(erase); }
    std::vector<bool> answers;
};

// Counts the calls instead of storing a flag, so a button that reported twice would be noticed.
class RecordingFull : public KTDeviceFullDelegate {
public:
    void setupAnotherDevice() override { ++setups; }
    void closeDeviceFullPopup() override { ++closes; }
    int setups = 0;
    int closes = 0;
};

// Every link a view opens through the seam ends up in the opened list, and the reply of true tells
// the view that opening worked, so no browser starts during the tests.
class DriveViews : public ::testing::Test {
protected:
    void SetUp() override {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_deviceViewsOpenerSeam.emplace([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    // The opener writes into this fixture, so it is put back before the fixture's members go.
    void TearDown() override { m_deviceViewsOpenerSeam.reset(); }
    // Grows over the whole test; a test that checks the count in several passes has to clear it in
    // between.
    std::vector<QUrl> opened;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDeviceViewsOpener> m_deviceViewsOpenerSeam;
};

// The expected texts come from the same string table as the views, so a reworded text needs no
// change here. A key without a text gives an empty string.
std::string localized(const char* key) { return KTLanguage::localizedString(key).value_or(""); }

}  // namespace

TEST_F(DriveViews, LockOptionsStartFromTheKeptEntries) {
    struct Case {
        std::optional<std::string> password, rePassword;
        bool ticked;
        const char* shown;
    };
    // The kept password decides whether the box starts ticked. A repetition on its own leaves the
    // form unticked, with both fields disabled and the password empty.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, ""},
        {std::string("secret"), std::string("secret"), true, "secret"},
        // Only the repetition was kept: the page keeps an empty field as nothing.
        {std::nullopt, std::string("secret"), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        KTDeviceAdvanceOptionsController form(c.password, c.rePassword);
        EXPECT_EQ(form.lockMode(), c.ticked);
        EXPECT_EQ(form.outlet_password()->isEnabled(), c.ticked);
        EXPECT_EQ(form.outlet_rePassword()->isEnabled(), c.ticked);
        EXPECT_EQ(form.password(), c.shown);
        // Both fields must hide what is typed, also while the lock is off.
        EXPECT_EQ(form.outlet_password()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form.outlet_rePassword()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(form.outlet_lockModeButton()->property("imageName").toString(),
                  c.ticked ? "C-CheckBoxwithCheckMark-N.png" : "C-CheckBox-N.png");
    }
}

TEST_F(DriveViews, UntickingTheLockForgetsWhatWasTyped) {
    KTDeviceAdvanceOptionsController form(std::nullopt, std::nullopt);
    form.view()->show();
    // The fields are disabled until the box is ticked, and a disabled field takes no keys, so this
    // click has to come before the typing.
    form.outlet_lockModeButton()->click();
    ASSERT_TRUE(form.lockMode());
    QTest::keyClicks(form.outlet_password(), "one");
    QTest::keyClicks(form.outlet_rePassword(), "one");
    EXPECT_EQ(form.password(), "one");
    EXPECT_TRUE(apptest::saveScreenshot(form.view(), "drive-lock-options"));
    form.outlet_lockModeButton()->click();
    EXPECT_FALSE(form.lockMode());
    EXPECT_EQ(form.password(), "");
    EXPECT_EQ(form.rePassword(), "");
    // Ticks again to show that the text was really dropped and not merely hidden while the box was
    // off.
    form.outlet_lockModeButton()->click();
    EXPECT_EQ(form.password(), "");
    QTest::keyClicks(form.outlet_password(), "two");
    // Resetting does the same as unticking: it clears the text and also takes away the tick and
    // disables the fields.
    form.resetPasswordFields();
    EXPECT_FALSE(form.lockMode());
    EXPECT_FALSE(form.outlet_password()->isEnabled());
    EXPECT_EQ(form.password(), "");
    // The note's lead-in is bold.
    EXPECT_TRUE(form.outlet_noteText()->toHtml().contains("font-weight:700") ||
                form.outlet_noteText()->toHtml().contains("font-weight:600"));
}

TEST_F(DriveViews, OverwritePromptAnswersOncePerButton) {
    RecordingOverwrite delegate;
    KTDeviceOverwriteViewController prompt(&delegate);
    EXPECT_EQ(prompt.outlet_noteText()->text().toStdString(), localized("LockModeConfirmation_lblMessage_Text"));
    EXPECT_EQ(ButtonTextColor::textColor(prompt.outlet_overwriteButton()), QColor(205, 28, 33));
    EXPECT_TRUE(apptest::saveScreenshot(prompt.view(), "drive-overwrite-prompt"));
    // Both buttons are pressed on the same prompt: overwrite reports true and cancel reports
    // false. The prompt does not block a second answer, so closing it after the first is left to
    // its delegate.
    prompt.outlet_overwriteButton()->click();
    prompt.outlet_cancelButton()->click();
    EXPECT_EQ(delegate.answers, (std::vector<bool>{true, false}));
}

TEST_F(DriveViews, DriveFullNoticeFollowsItsTexts) {
    struct Case {
        qreal captionWidth;
        bool twoLines;
    };
    // The two sides of the limit: a caption 150 wide stays on one line with a height of 20, and
    // 151 moves it to two lines with a height of 36.
    for (const Case c : {Case{150, false}, Case{151, true}}) {
        SCOPED_TRACE(c.captionWidth);
        const QString caption = QString::fromStdString(localized("DeviceFullNotificationForm_lblCaption_Text"));
        // Only the caption gets the width under test; every other text measures 100, which fixes
        // the buttons at 110 and the underlines at 76 in both cases. The measurer is made before
        // the notice because the sizes are read right after construction.
        ConstantMeasurer measurer([&](const QString& text) { return text == caption ? c.captionWidth : 100; });
        RecordingFull delegate;
        KTDeviceFullViewController notice(&delegate);
        EXPECT_EQ(notice.view()->property("twoLineCaption").toBool(), c.twoLines);
        EXPECT_EQ(notice.outlet_yourDeviceIsFullText()->height(), c.twoLines ? 36 : 20);
        // A title 100 wide: its button 110, its underline 76.
        EXPECT_EQ(notice.outlet_shopForNewDeviceBtn()->width(), 110);
        EXPECT_EQ(notice.outlet_LoverLine()->width(), 76);
        EXPECT_EQ(notice.outlet_setupAnotherDeviceBtn()->width(), 110);
        EXPECT_EQ(notice.outlet_upperLine()->width(), 76);
        // The delegate is new in each pass, so one click on each button must give exactly one call
        // of each kind.
        notice.outlet_closeBtn()->click();
        notice.outlet_setupAnotherDeviceBtn()->click();
        EXPECT_EQ(delegate.closes, 1);
        EXPECT_EQ(delegate.setups, 1);
    }
    // The measurer of the loop has gone, so this notice is laid out with real text widths, and the
    // screenshot shows it as a user would see it.
    RecordingFull delegate;
    KTDeviceFullViewController notice(&delegate);
    notice.outlet_shopForNewDeviceBtn()->click();
    // Must hold before the first entry is read. The shop button opens its page through the opener
    // and needs no call to the delegate.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].scheme().startsWith("http")) << opened[0].toString().toStdString();
    EXPECT_TRUE(apptest::saveScreenshot(notice.view(), "drive-full-notice"));
}

// Any USB stick serves: the page asks for one in every language and offers
// no shop for new drives.
TEST_F(DriveViews, EmptyDrivePageAsksForAnyRemovableDriveAndSellsNone) {
    for (const char* culture : {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "ja-JP", "zh-CHS"}) {
        SCOPED_TRACE(culture);
        // Lies over the fixture's English for one pass and is put back at its end. It has to be
        // set before the page is made, so that the page and the expected texts use the same
        // language.
        ScopedApplicationLanguage language{std::string(culture)};
        KTEmptyDeviceViewController page;
        // Its title asks for a drive; the header's text for a drive without a service is not its.
        EXPECT_EQ(page.outlet_topbarTitle()->text().toStdString(),
                  localized("AppMessage_NoDeviceConnectedMsg_GettingStarted"));
        EXPECT_NE(page.outlet_topbarTitle()->text().toStdString(), localized("TopPane_NoDeviceConnectedMsg"));
        EXPECT_EQ(page.ifYouDontHaveDeviceTEXT()->text().toStdString(), localized("AppMessage_NoDeviceConnectedMsg_5"));
        // Goes through all labels of the page rather than named ones, so a link, an unreplaced
        // marker or a shop offer is found wherever a translation might carry it.
        for (QLabel* label : page.view()->findChildren<QLabel*>()) {
            SCOPED_TRACE(label->text().toStdString());
            EXPECT_FALSE(label->text().contains("<a ")) << "a link";
            EXPECT_FALSE(label->text().contains("{")) << "a marker left in";
            EXPECT_FALSE(label->text().contains("Stratoharbor drive"));
            EXPECT_FALSE(label->text().contains("get one"));
        }
        page.kelvodaLogoBtn()->click();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(opened[0].scheme().startsWith("http"));
        // Empties the list so that the next language again expects exactly one opened page.
        opened.clear();
        EXPECT_TRUE(apptest::saveScreenshot(page.view(), std::string("drive-empty-page-") + culture));
    }
    // In the fixture's English again.
    KTEmptyDeviceViewController page;
    EXPECT_TRUE(apptest::saveScreenshot(page.view(), "drive-empty-page"));
}

// Drive rows in a list as wide as the main window's: the chosen row's bar
// and the unchosen row's bar span the list, and the texts stay in the row.
TEST_F(DriveViews, DriveRowsFillTheListsWidth) {
    // Supplies the list with two rows that belong to this struct and not to the list. The same two
    // are shown in a new list for each width, so they must survive the end of each pass.
    struct Rows : KTCellListDataSource {
        KTDeviceListViewCell rows[2];
        int numberOfRowsInListView(KTCellListView*) override { return 2; }
        QWidget* listViewCellForRow(KTCellListView*, int row) override { return rows[row].view(); }
        // The same height as the row's own view, so two rows need 62 and fit into the list's 80
        // without scrolling.
        int listViewHeightOfRow(KTCellListView*, int) override { return 31; }
    } source;
    for (auto& row : source.rows) {
        row.setTitle("STICK");
        row.setSpace("16.00 GB ");
        row.setBackupStatus("Backup drive");
    }
    // One chosen and one unchosen row, because the two use different bar images and both have to
    // span the list.
    source.rows[0].setSelectedDevice(true);
    for (const int listWidth : {400, 596, 700}) {
        SCOPED_TRACE(listWidth);
        // The window is declared before its list, so the list is destroyed first and has left the
        // window by the time the window deletes its children.
        QWidget window;
        KTCellListView list(&window);
        list.setGeometry(5, 5, listWidth, 80);
        list.setDataSource(&source);
        for (auto& row : source.rows) list.addCell(row.view(), "row");
        // Leaves 5 pixels around the list, matching the position it was given above.
        window.resize(listWidth + 10, 90);
        window.show();
        list.reloadData();
        apptest::pumpFor(std::chrono::milliseconds(5));
        for (int r = 0; r < 2; ++r) {
            QWidget* row = list.cellForRow(r);
            ASSERT_NE(row, nullptr);
            // Compared with the viewport and not the list, because a frame or scroll bar takes its
            // width from the rows.
            EXPECT_EQ(row->width(), list.viewport()->width());
            const QImage painted = row->grab().toImage();
            // The bar's colour at the row's far end is its colour in the middle.
            const QColor middle = painted.pixelColor(painted.width() / 4, painted.height() / 2);
            // Taken 8 pixels from the right edge, while the first sample lies a quarter of the way
            // in: for a row 400 wide these are x = 392 and x = 100. A bar that ended early would
            // show another colour here.
            const QColor end = painted.pixelColor(painted.width() - 8, painted.height() / 2);
            // Adds the differences of the three channels and allows 30, for example 10 in each, so
            // that slight shading in the image passes while the end of the bar does not.
            EXPECT_LE(std::abs(middle.red() - end.red()) + std::abs(middle.green() - end.green()) +
                          std::abs(middle.blue() - end.blue()),
                      30)
                << "row " << r << " middle " << middle.name().toStdString() << " end " << end.name().toStdString();
            for (QLabel* label :
                 {source.rows[r].outlet_title(), source.rows[r].outlet_space(), source.rows[r].outlet_backupStatus()}) {
                EXPECT_TRUE(row->rect().contains(label->geometry())) << label->text().toStdString();
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
            }
            // The status text belongs at the right end: in a row 400 wide its label must reach at
            // least x = 390, so it has to move along when the list grows.
            EXPECT_GE(source.rows[r].outlet_backupStatus()->geometry().right(), row->width() - 10);
        }
        if (listWidth == 596) {
            EXPECT_TRUE(apptest::saveScreenshot(&window, "drive-rows-wide"));
        }
        // Takes the rows out of the list before list and window end with this pass. A Qt widget
        // deletes its children, and these views belong to the source, which needs them again for
        // the next width.
        for (auto& row : source.rows) row.view()->setParent(nullptr);
    }
}

TEST_F(DriveViews, DriveRowShowsTheChosenDriveHighlighted) {
    KTDeviceListViewCell row;
    row.setTitle("STICK");
    row.setSpace("16.00 GB ");
    row.setBackupStatus("");
    // Checked before the row is chosen, since the black text and normal bar are the state the
    // highlight has to change.
    EXPECT_EQ(row.backgroundImage(), "B-DeviceName-N.png");
    EXPECT_EQ(row.outlet_title()->palette().color(QPalette::WindowText), QColor(Qt::black));
    row.setSelectedDevice(true);
    EXPECT_EQ(row.backgroundImage(), "B-ChosenDeviceName.png");
    for (QLabel* label : {row.outlet_title(), row.outlet_space(), row.outlet_backupStatus()})
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(row.view()->height(), 31);
    // Taken while the row still has its texts; the reuse below clears them.
    EXPECT_TRUE(apptest::saveScreenshot(row.view(), "drive-row"));
    // A row that is used again must not show the previous drive, so its title and space are
    // emptied.
    row.prepareForReuse();
    EXPECT_TRUE(row.outlet_title()->text().isEmpty());
    EXPECT_TRUE(row.outlet_space()->text().isEmpty());
}

TEST_F(DriveViews, BubbleTellsTheStatusAndTheReason) {
    TempDir work;
    // The folder's name serves as the drive's name, which is why the failure texts below expect
    // "VOLUME".
    const auto drive = work / "VOLUME";
    std::filesystem::create_directories(drive);
    MountedFolder mounted(drive);
    auto device = std::make_shared<KTDeviceSettings>();
    device->setMountPoint(drive.string());
    device->setCulture(std::string("en-US"));
    HostController::sharedInstance()->setCurrentDevice(device);

    // Captured by reference, so each case sets the width the measurer reports without making a new
    // one.
    qreal width = 100;
    ConstantMeasurer measurer([&](const QString&) { return width; });
    struct Case {
        int status;
        qreal width;
        std::string message;  // empty: the previous content stays
        bool warning;
        int messageHeight;
        int centreWidth;
    };
    // Builds the expected failure text from its template: {0} becomes the drive's name and {1},
    // where a translation has it, becomes nothing. No error is recorded on the device yet, so this
    // is the text shown when no code is known.
    std::string failure = localized("Error_501");
    failure.replace(failure.find("{0}"), 3, "VOLUME");
    if (auto at = failure.find("{1}"); at != std::string::npos) failure.replace(at, 3, "");
    // The order matters, because one bubble goes through all cases. Statuses 0 and 8 change
    // nothing, so they expect the message, the warning and the height of 40 left by the case
    // before them. A failure text 215 wide stays on one line with a height of 18; at 216 it wraps
    // and needs 40.
    const Case cases[] = {
        {1, 100, localized("Service_BackupSuccess_ToolTip"), false, 18, 225},
        {5, 100, localized("Service_BackupWaiting_ServiceLimitation_ToolTip"), false, 18, 101},
        {7, 100, localized("Service_BackupWaiting_NetworkIdle_ToolTip"), false, 18, 101},
        {2, 215, failure, true, 18, 225},
        {2, 216, failure, true, 40, 225},
        {0, 100, "", true, 40, 225},
        {8, 100, "", true, 40, 225},
    };
    KTBubbleViewController bubble;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " @" + std::to_string(c.width));
        width = c.width;
        // Read before the call, as the expected text for the statuses that leave the content
        // alone.
        const QString before = bubble.outlet_bubbleMsgText()->text();
        bubble.checkBackupStatus(c.status, QPoint(0, 100), "picasa-id", QSize(990, 807));
        // The place depends only on the point and size passed in, not on the status or the text
        // width: 100 + 337 - 100 gives y = 337 in every case.
        EXPECT_EQ(bubble.outlet_bubbleView()->property("macOrigin").toPoint(), QPoint(255, 100 + 337 - 100));
        EXPECT_EQ(bubble.outlet_bubbleMsgText()->text().toStdString(),
                  c.message.empty() ? before.toStdString() : c.message);
        EXPECT_EQ(bubble.outlet_exclamationImage()->isVisibleTo(bubble.outlet_bubbleView()), c.warning);
        EXPECT_EQ(bubble.outlet_bubbleMsgText()->height(), c.messageHeight);
        EXPECT_EQ(bubble.outlet_bubbleImageC()->width(), c.centreWidth);
        if (c.status == 5) {
            EXPECT_EQ(bubble.outlet_bubbleImageR()->x(), 140);
        }
    }
    // A failure shows the text of the code the run recorded: a drive that
    // is read-only, another writer, a damaged database; a code without a
    // text is a general failure, not "is the drive connected?".
    auto onDrive = [](std::string text) {
        // Works on its own copy of the text. The marker {0} has to be there, since replace throws
        // at a position that was not found; {1} is optional and therefore looked up first.
        text.replace(text.find("{0}"), 3, "VOLUME");
        if (auto at = text.find("{1}"); at != std::string::npos) text.replace(at, 3, "");
        return text;
    };
    // No service is configured on the drive: its name is empty.
    auto ofService = [](std::string text) { return text.replace(text.find("{0}"), 3, ""); };
    // Each entry is an error code and a service id joined by a semicolon. The id has to match the
    // bubble's service: 256 recorded for "other-id" leaves picasa-id with the text used when
    // nothing was recorded. Code 999 has no text of its own and gives Error_500.
    const std::pair<std::string, std::string> recorded[] = {
        {"256;picasa-id", onDrive(localized("Error_256"))}, {"259;picasa-id", onDrive(localized("Error_259"))},
        {"151;picasa-id", onDrive(localized("Error_151"))}, {"155;picasa-id", ofService(localized("Error_155"))},
        {"999;picasa-id", localized("Error_500")},          {"256;other-id", failure},
    };
    for (const auto& [errors, message] : recorded) {
        SCOPED_TRACE(errors);
        // The bubble is not made again, so each status check has to read the recorded error from
        // the current device afresh.
        device->setLastBackupError(errors);
        width = 216;
        bubble.checkBackupStatus(2, QPoint(0, 100), "picasa-id", QSize(990, 807));
        EXPECT_EQ(bubble.outlet_bubbleMsgText()->text().toStdString(), message);
    }
    // Clears the record without another status check, so the bubble keeps its last message for the
    // screenshot.
    device->setLastBackupError(std::nullopt);
    bubble.outlet_bubbleView()->show();
    EXPECT_TRUE(apptest::saveScreenshot(bubble.outlet_bubbleView(), "service-status-bubble"));
    // The fixture does not clear the device itself, and the singleton would carry it on into later
    // tests.
    HostController::sharedInstance()->setCurrentDevice(nullptr);
}
