// The windows' images: every name the windows use resolves to a shipped
// image of the expected size, with a twin twice as large where we draw one,
// each service has a mark of its own, and the image-only controls of the
// service list, the header bar, the calendar and the advanced options show
// a face (screenshots of them go to <build>/tests/screenshots).
#include "AppTestSupport.h"
#include "LocalNoon.h"
#include "MainWindowTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/AppImages.h"
#include "app/ImageNames.h"
#include "app/KTAdvanceOptionsController.h"
#include "app/KTCalendarController.h"
#include "app/KTHeaderBarViewController.h"
#include "app/KTRVCalendarController.h"
#include "app/KTServiceListViewController.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "TestClock.h"

#include <QCheckBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <set>
#include <string>

using namespace sfsupport;

using apptest::localNoon;

namespace {

// One row drives one pass of the first test below. Sizes are in points, so a row of 25 by 23 with
// a twin also asks for a second file of 50 by 46 pixels.
struct Expected {
    const char* name;   // as the windows name it
    int width, height;  // points
    bool twin;          // with an @2x twin
    bool animated;
};

// Every image name the windows, pages, panels, drive views and status item use.
const Expected kImages[] = {
    // service list
    {"B-AddService-N", 25, 23, true, false},
    {"B-AddService-M", 25, 23, true, false},
    {"B-AddService-P.png", 25, 23, true, false},
    {"G-ServiceTabGrey.png", 265, 31, true, false},
    {"G-ServiceTabChosenGrey.png", 265, 31, true, false},
    {"B-ServiceTabPink-N.png", 265, 31, true, false},
    {"G-ServiceTabChosenRed.png", 265, 31, true, false},
    {"I-ServiceCheckmark.png", 25, 21, true, false},
    {"I-ServiceExlamation.png", 25, 21, true, false},
    {"I-ServiceClock.png", 25, 21, true, false},
    {"I-ServiceHourglass.png", 25, 21, true, false},
    {"ServicePane_BackupDisabledIcon.png", 25, 21, true, false},
    {"A-ServiceDownload-ON-PINK-N.gif", 25, 21, true, true},
    {"A-ServiceDownload-ON-RED.gif", 25, 21, true, true},
    // header bar
    {"I-TopLogo", 195, 23, true, false},
    {"I-PageLogo.png", 195, 23, true, false},
    {"I-TopCheckmark", 24, 24, true, false},
    {"I-TopExlamation", 24, 24, true, false},
    {"I-TopClock", 24, 24, true, false},
    {"I-TopHourGlass", 24, 24, true, false},
    {"1133-TopDownload-animation.gif", 24, 24, true, true},
    {"1311.gif", 190, 180, true, false},
    {"1311-A.gif", 190, 180, true, false},
    {"TopPane_Success_backup_disabled.gif", 190, 180, true, false},
    {"TopPane_Failuer_backup_disabled.gif", 190, 180, true, false},
    {"B-backupNowGreen-N.png", 121, 31, true, false},
    {"B-backupNowGreen-M.png", 121, 31, true, false},
    {"B-StopBackupGreen-N.png", 121, 31, true, false},
    {"B-StopBackupGreen-M.png", 121, 31, true, false},
    {"B-backupNowRed-N.png", 121, 31, true, false},
    {"B-backupNowRed-M.png", 121, 31, true, false},
    {"B-backupNowGreen-P.png", 121, 31, true, false},
    {"B-StopBackupGreen-P.png", 121, 31, true, false},
    {"B-backupNowRed-P.png", 121, 31, true, false},
    {"TopPane_BackupNowDisabled_Success.png", 121, 31, true, false},
    {"I-SmallDevice.png", 12, 26, true, false},
    // root window
    {"1132_New.gif", 217, 223, true, true},
    // settings pages, advanced options, calendar
    {"C-CheckBox-N.png", 13, 13, true, false},
    {"C-CheckBoxwithCheckMark-N.png", 13, 13, true, false},
    {"C-RoundCheckMark", 24, 24, true, false},
    {"C-RoundX", 24, 24, true, false},
    {"B-Calendar-N.png", 24, 20, true, false},
    {"B-Calendar-M.png", 24, 20, true, false},
    {"B-Calendar-D.png", 24, 20, true, false},
    {"B-Calendar-P.png", 24, 20, true, false},
    {"B-DropDown-N.png", 24, 20, true, false},
    {"B-DropDown-M.png", 24, 20, true, false},
    {"B-DropDown-D.png", 24, 20, true, false},
    {"B-DropDown-P.png", 24, 20, true, false},
    {"I-CalendarChosenData.png", 27, 19, true, false},
    {"I-CalendarDate-M.png", 27, 19, true, false},
    {"I-OpenAdvanced.png", 13, 13, true, false},
    {"I-CloseAdvanced.png", 13, 13, true, false},
    {"RoundButtonBig", 240, 38, true, false},
    {"RoundButtonBig_Pressed.png", 240, 38, true, false},
    {"without-done.png", 95, 28, true, false},
    // drive page, drive views, data viewer, export, breadcrumbs
    {"B-ChosenDeviceName.png", 400, 31, true, false},
    {"B-DeviceName-N.png", 400, 31, true, false},
    {"B-Bubble-L.png", 41, 48, true, false},
    {"B-Bubble-C.png", 225, 50, true, false},
    {"B-Bubble-R.png", 11, 50, true, false},
    {"B-chosen-tab.png", 80, 22, true, false},
    {"b-tab.png", 80, 22, true, false},
    {"B-Setup-N.png", 16, 16, true, false},
    {"B-Setup-M.png", 16, 16, true, false},
    {"B-Setup-D.png", 16, 16, true, false},
    {"B-Setup-P.png", 16, 16, true, false},
    {"NoData.png", 64, 64, true, false},
    {"I-BreadCrumb.png", 3, 5, true, false},
    {"B-Back-N.png", 24, 22, true, false},
    {"B-BACK-D.png", 24, 22, true, false},
    {"B-Back-P.png", 24, 22, true, false},
    {"I-Device-N.png", 50, 50, true, false},
    {"I-Device-M.png", 50, 50, true, false},
    {"I-DeviceLock.png", 16, 16, true, false},
    {"B-magnifing-N.png", 16, 16, true, false},
    {"B-magnifing-M.png", 16, 16, true, false},
    {"B-magnifing-P.png", 16, 16, true, false},
    {"B-Folder-N.png", 20, 16, true, false},
    {"B-Folder-M.png", 20, 16, true, false},
    {"Folder.png", 16, 16, true, false},
    // prompts, wizard, splash, alerts, status item
    {"RoundButton.png", 60, 60, true, false},
    {"RoundButton_Hover.png", 60, 60, true, false},
    {"RoundButton_Pressed.png", 60, 60, true, false},
    {"UnsupportedVersion_Normal.png", 64, 64, true, false},
    {"UnsupportedVersion_Hover.png", 64, 64, true, false},
    {"MAC_60-WITH-SHADE-1.png", 60, 60, false, false},
    {"G-SPLASH_en-US.png", 397, 311, true, false},
    {"G-SPLASH_fr-FR.png", 397, 311, true, false},
    {"G-SPLASH_es-ES.png", 397, 311, true, false},
    {"G-SPLASH_ja-JP.png", 397, 311, true, false},
    {"G-SPLASH_zh-CHS.png", 397, 311, true, false},
    {"G-SPLASH_it-IT.png", 397, 311, true, false},
    {"G-SPLASH_de-DE.png", 397, 311, true, false},
    {"16.png", 16, 16, true, false},
    {"checkmark.png", 16, 16, true, false},
    {"exclamation.png", 16, 16, true, false},
    {"clock.png", 16, 16, true, false},
    {"Hourglass.png", 16, 16, true, false},
    {"download-animation-1.png", 16, 16, true, false},
    {"download-animation-2.png", 16, 16, true, false},
    {"download-animation-3.png", 16, 16, true, false},
    {"download-animation-4.png", 16, 16, true, false},
};

// The names handed to KTUtilities::getIconForService. The marks are compared only among these, so
// a service left out of the list is not checked for a mark that repeats another's.
const char* const kServices[] = {"Picasa", "Google Docs", "Gmail", "Flickr", "Facebook", "Twitter", "YouTube"};

// Pixels of a grab that differ from the blank grab of the same control.
int changedPixels(const QImage& shown, const QImage& blank) {
    // Both images go to one format first, so the pixel values compare like with like whatever
    // format each grab came in.
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32);
    const QImage b = blank.convertToFormat(QImage::Format_ARGB32);
    // Images of different size cannot be compared point by point, so the whole area of the first
    // counts as changed: 25 by 23 gives 575. A check for a large difference then passes and a
    // check for 0 fails.
    if (a.size() != b.size()) return a.width() * a.height();
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++changed;
    return changed;
}

// Counts distinct ARGB values, so two pixels that differ only in alpha count as two colours. A
// null image has no pixels to visit and gives 0, which fails the callers' minimum of 3.
int colours(const QImage& image) {
    std::set<QRgb> seen;
    const QImage a = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) seen.insert(a.pixel(x, y));
    return static_cast<int>(seen.size());
}

// The control with its image against the same control showing none: the
// image must change a good part of it, in more than one colour.
template <typename Control>
void expectFace(Control* control, const std::string& what) {
    // A failed ASSERT returns from this helper only. The calling test goes on with its next
    // control, so one missing face does not hide the others.
    ASSERT_NE(control, nullptr) << what;
    // The name is kept because the image is taken off the control below and has to be put back. A
    // control without a name has nothing to compare, so that ends the check.
    const std::string name = ImageNames::imageName(control);
    ASSERT_FALSE(name.empty()) << what;
    // Asks whether the control would show once its window does: a hidden parent between the two
    // fails it, while a window that is itself not shown does not.
    EXPECT_TRUE(control->isVisibleTo(control->window())) << what;
    const QImage shown = control->grab().toImage();
    // The order matters: the grab with the image comes before the name is cleared, and the blank
    // grab before it is set again. Size, style and text stay the same, so what differs between the
    // grabs comes from the image.
    ImageNames::setImage(control, "");
    const QImage blank = control->grab().toImage();
    // Puts the control back as it was found. The calendar test grabs the same cell again after
    // this call and counts on its image being there.
    ImageNames::setImage(control, name);
    // The area is in points. A control of 25 by 25 has 625, so at least 125 pixels must change. On
    // a screen with a device pixel ratio of 2 the grab holds four times the pixels, and the same
    // limit is easier to reach.
    const int area = control->width() * control->height();
    EXPECT_GE(changedPixels(shown, blank), area / 5) << what << " (" << name << ") shows little or nothing";
    EXPECT_GE(colours(shown), 3) << what << " (" << name << ") is one flat colour";
}

// The host is one shared object that outlives each test, which is why the fixture fills it in its
// constructor and empties it in its destructor.
HostController* host() { return HostController::sharedInstance(); }

// The shown drive with services of the test plug-ins, in English, on a fixed day.
class WindowImagesTest : public ::testing::Test {
protected:
    // The ids "a" and "b" tie things together: the configuration and the plug-ins are made with
    // them, and the tests create their Picasa and Flickr records under the same ids.
    WindowImagesTest() : m_config({"a", "b"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}) {
        KTLanguage::reset();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        // The calendar test expects the marked cell to read "15", which comes from this date.
        // Change the two together.
        const SHDate now = localNoon(2012, 3, 15);
        m_clockSeam.emplace(std::make_shared<PinnedWallClock>(now));
        m_drive.device->setBSDName("sdb");
        host()->setDevices({m_drive.device});
        host()->setCurrentDevice(m_drive.device);
    }
    // The body runs before the members are destroyed, so the shared host lets go of the device
    // while m_drive still exists. Without this the next test would start with this fixture's drive
    // in the host.
    ~WindowImagesTest() override {
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        m_clockSeam.reset();
        KTLanguage::reset();
    }

    // Members are built in this order and destroyed in reverse. The configuration and plug-ins are
    // therefore in place before the drive is made and outlast it, and the two seams below stay
    // empty until the constructor's body fills them.
    LiveConfig m_config;
    TestPlugins m_plugins;
    Drive m_drive;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedClock> m_clockSeam;
};

}  // namespace

// The ASSERT lines end the whole test at the first image that is missing or unreadable, so later
// rows go unchecked in that run. A wrong size or frame count is only noted and the loop goes on.
TEST(WindowImagesNamesTest, EveryNameTheWindowsUseResolvesAndLoadsAtItsSize) {
    for (const auto& c : kImages) {
        SCOPED_TRACE(c.name);
        const QString file = AppImages::path(c.name);
        ASSERT_FALSE(file.isEmpty()) << "not shipped";
        const QPixmap image = AppImages::pixmap(c.name);
        ASSERT_FALSE(image.isNull()) << "unreadable";
        // The size is taken after dividing by the pixmap's device pixel ratio, so the row holds
        // for either file: 50 by 46 pixels at ratio 2 is still 25 by 23.
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(c.width, c.height));
        // Works both ways: a row marked animated needs at least two frames, and a still one must
        // not have them. A .gif name alone says nothing, as 1311.gif is expected to be still.
        EXPECT_EQ(AppImages::frames(c.name).size() > 1, c.animated);
        // Asks for the file to use at scale 2. Getting the plain file's path back is what counts
        // as having no twin.
        const QString twin = AppImages::path(c.name, 2.0);
        if (!c.twin) continue;
        ASSERT_NE(twin, file) << "no @2x twin";
        // Reads the file directly, so the size is in real pixels with no ratio applied: a 265 by
        // 31 row needs 530 by 62. Decoding it afterwards catches a file whose header is fine but
        // whose data is not.
        QImageReader reader(twin);
        EXPECT_EQ(reader.size(), QSize(2 * c.width, 2 * c.height));
        EXPECT_FALSE(reader.read().isNull());
    }
    // A folder part or an empty name names nothing.
    for (const char* name : {"", "../Images/16.png", "Images/16.png", "No-Such-Image"})
        EXPECT_TRUE(AppImages::path(name).isEmpty()) << name;
}

TEST(WindowImagesNamesTest, EveryServiceHasAMarkOfItsOwnInBothForms) {
    // Holds the raw pixels of each form seen so far, across services, so a mark must differ from
    // the other services' marks and also from its own other form.
    std::set<std::string> seen;
    for (const char* service : kServices) {
        SCOPED_TRACE(service);
        const auto name = KTUtilities::getIconForService(service);
        ASSERT_TRUE(name.has_value());
        // Keeps the part of the name before "_Icon_" and adds the mouse-over ending. If a name
        // lacks that part, find gives npos, substr keeps the whole name, and the ending is added
        // to that.
        const std::string hover = name->substr(0, name->find("_Icon_")) + "_Icon_MouseHover.png";
        for (const std::string& form : {*name, hover}) {
            const QPixmap mark = AppImages::pixmap(form);
            const QImage image = mark.toImage();
            ASSERT_FALSE(image.isNull()) << form;
            EXPECT_EQ(mark.deviceIndependentSize().toSize(), QSize(25, 25)) << form;
            EXPECT_GE(colours(image), 3) << form;
            EXPECT_FALSE(AppImages::path(form, 2.0).endsWith(QString::fromStdString(form))) << form << ": no @2x twin";
            // The comparison is byte for byte, so it catches exact copies only; two marks that
            // differ in a single pixel both pass. insert reports false in second when the same
            // bytes are already in the set.
            std::string bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
            EXPECT_TRUE(seen.insert(bytes).second) << form << " looks like another mark";
        }
    }
}

TEST_F(WindowImagesTest, ServiceListRowsShowTheirMarksStatusAndTheSetUpButton) {
    auto picasa = serviceRecord("a", "Picasa", 1, true);
    picasa->setConfigured(true);
    auto flickr = serviceRecord("b", "Flickr", 2, true);
    flickr->setConfigured(true);
    KTServiceListViewController::ServiceList services{picasa, flickr};
    const char* ids[] = {"c", "d", "e", "f", "g"};
    const char* names[] = {"Facebook", "Twitter", "Gmail", "Google Docs", "YouTube"};
    // These five are not set up, and their ids have no plug-in in the fixture. With the two above
    // they make the seven rows expected below.
    for (int i = 0; i < 5; ++i) {
        auto s = serviceRecord(ids[i], names[i], 1, true);
        s->setConfigured(false);
        services.push_back(s);
    }
    KTServiceListViewController list(services, nullptr);
    list.show();
    // An ASSERT, because the loop below asks for the cells of rows 0 to 6 and uses each without a
    // null check.
    ASSERT_EQ(list.outlet_listView()->numberOfRows(), 7);
    apptest::saveScreenshot(&list, "images_service_list");
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        KTServiceListViewCell* cell = list.cellForRow(row);
        expectFace(cell->outlet_serviceIcon(), "service mark");
        // Relies on the rows keeping the order of the vector: 0 and 1 are the configured services
        // with a status icon, 2 to 6 the ones that offer the set-up button instead.
        if (row < 2)
            expectFace(cell->outlet_statusIcon(), "status icon");
        else
            expectFace(cell->outlet_backupIndicator(), "set-up button");
    }
}

TEST_F(WindowImagesTest, HeaderBarShowsItsLogosStatusIconAndLargeStatusImage) {
    auto picasa = serviceRecord("a", "Picasa", 1, true);
    setUpService(m_drive, picasa);
    // The service and the status are in place before the bar is made, so the bar is built from a
    // finished state and the test needs no later update to reach it.
    m_drive.device->setBackupStatus(1);
    KTHeaderBarViewController bar;
    bar.show();
    ASSERT_TRUE(bar.outlet_backupView()->isVisible());
    apptest::saveScreenshot(&bar, "images_header_bar");
    expectFace(bar.outlet_KelvodaLogoButton(), "logo");
    expectFace(bar.outlet_KelvodaLogoButton1(), "second logo");
    expectFace(bar.outlet_backupStatusIndicator(), "status icon");
    expectFace(bar.outlet_backupImage(), "status image");
    EXPECT_TRUE(bar.outlet_KelvodaLogoButton()->text().isEmpty());
}

// The large round picture starts a backup and stands for "done", "not yet
// done" and "failed" alike (its colour follows the last result), so it
// shows the backup mark, a white arrow down into a tray, and never a
// status of its own such as the success check beside "Not backed up yet".
TEST_F(WindowImagesTest, TheLargeBackupPictureShowsTheBackupMarkInEveryState) {
    auto picasa = serviceRecord("a", "Picasa", 1, true);
    setUpService(m_drive, picasa);
    // Points are given on the 190 wide picture and scaled to the real one: at 380 pixels the scale
    // is 2, so (95, 60) reads pixel (190, 120). The limit of 215 lets a slightly blended white
    // pass.
    auto whiteAt = [](const QImage& image, int x, int y) {
        const qreal scale = image.width() / 190.0;
        const QColor c = image.pixelColor(qRound(x * scale), qRound(y * scale));
        return c.red() > 215 && c.green() > 215 && c.blue() > 215;
    };
    // Pairs of backup status and whether the service is enabled. Status 4 is tried only with the
    // service enabled.
    const std::pair<int, bool> states[] = {{1, true}, {2, true}, {4, true}, {1, false}, {2, false}};
    for (const auto& [status, enabled] : states) {
        SCOPED_TRACE(std::to_string(status) + (enabled ? " enabled" : " disabled"));
        picasa->setEnabled(enabled);
        // Run again on each pass because the record's enabled flag has just changed; a new bar is
        // then made for each state, so nothing carries over from the one before.
        setUpService(m_drive, picasa);
        m_drive.device->setBackupStatus(status);
        KTHeaderBarViewController bar;
        bar.show();
        const std::string shown = ImageNames::imageName(bar.outlet_backupImage());
        ASSERT_FALSE(shown.empty());
        // Looks at the image itself and not at a grab of the control, so the sample points do not
        // depend on how the control lays it out.
        const QImage picture = AppImages::pixmap(shown).toImage();
        ASSERT_FALSE(picture.isNull()) << shown;
        // The arrow's shaft above the centre, its head, and the tray's floor.
        EXPECT_TRUE(whiteAt(picture, 95, 60)) << shown;
        EXPECT_TRUE(whiteAt(picture, 95, 100)) << shown;
        EXPECT_TRUE(whiteAt(picture, 95, 128)) << shown;
        // No check: its short stroke's middle and its long stroke's far end.
        EXPECT_FALSE(whiteAt(picture, 73, 104)) << shown;
        EXPECT_FALSE(whiteAt(picture, 125, 72)) << shown;
    }
}

TEST_F(WindowImagesTest, CalendarMarksTodayWithAFaceUnderItsWhiteNumber) {
    KTCalendarController calendar;
    calendar.settingSelectedDate("");
    calendar.view()->show();
    apptest::saveScreenshot(calendar.view(), "images_calendar");
    // The cells are numbered from 1 to 42, six weeks of seven days. The loop does not stop at a
    // match, so the last cell with the chosen image would win if there were several.
    QPushButton* today = nullptr;
    for (int n = 1; n <= 42; ++n)
        if (ImageNames::imageName(calendar.cell(n)) == KTRVCalendarController::kChosenImage) today = calendar.cell(n);
    ASSERT_NE(today, nullptr);
    EXPECT_EQ(today->text().toStdString(), "15");
    expectFace(today, "marked day");
    // The white number needs the dark face under it: most of the cell is dark.
    const QImage shown = today->grab().toImage();
    // qGray gives a brightness from 0 to 255, and below 150 counts as dark here. In a cell of 27
    // by 19, which has 513 pixels, at least 256 must be dark.
    int dark = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, y)) < 150) ++dark;
    EXPECT_GE(dark, shown.width() * shown.height() / 2);
}

TEST_F(WindowImagesTest, AdvancedOptionsShowTheirButtonsOnAndOff) {
    struct Case {
        bool on;
        const char* calendarImage;
        const char* screenshot;
    } cases[] = {{true, "B-Calendar-N.png", "images_advanced_options"},
                 {false, "B-Calendar-D.png", "images_advanced_options_off"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenshot);
        auto service = std::make_shared<KTServiceSettings>();
        service->setServiceName(std::string("Picasa"));
        service->setEnabled(c.on);
        service->setConfigured(true);
        // Only the enabled service gets a start date and data types. The other keeps what a new
        // KTServiceSettings holds, and its buttons must still show a face.
        if (c.on) {
            service->setBackupFrom(localNoon(2012, 1, 10));
            service->setDataTypes(std::vector<std::string>{"Images"});
        }
        KTAdvanceOptionsController panel;
        panel.setService(service);
        panel.setMediaTypes(std::vector<std::string>{"Images", "Videos", "Others"});
        // The view becomes a child of this window, which is declared after the panel and so is
        // destroyed before it at the end of each pass.
        QWidget window;
        panel.view()->setParent(&window);
        window.resize(700, 260);
        window.show();
        apptest::saveScreenshot(&window, c.screenshot);
        EXPECT_EQ(ImageNames::imageName(panel.outlet_calendarButton()), c.calendarImage);
        expectFace(panel.outlet_calendarButton(), "calendar button");
        expectFace(panel.outlet_limitDropdownButton(), "data-type button");
        expectFace(panel.outlet_enableServiceImgButton(), "service on/off mark");
    }
}

TEST(WindowImagesViewTest, AnAnimatedImagePlaysItsFramesAndAStillOneStops) {
    QLabel view;
    view.resize(24, 24);
    view.show();
    ImageNames::setImage(&view, "1133-TopDownload-animation.gif");
    // Taken before any event is processed, so it is the frame setImage put up. The wait below runs
    // the event loop, returns as soon as another frame shows, and gives up after 10 seconds.
    const QImage first = view.pixmap().toImage();
    ASSERT_FALSE(first.isNull());
    // The frames follow each other every 120 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.pixmap().toImage() != first; }, 10000));
    ImageNames::setImage(&view, "I-TopCheckmark");
    // No event loop runs between the two lines, so the animation must be gone from the label at
    // once; one merely marked for later deletion would still be found. It is looked up by object
    // name, so renaming it in ImageNames would leave this check testing nothing.
    EXPECT_EQ(view.findChildren<QObject*>("shImageAnimation").size(), 0);
    EXPECT_EQ(view.pixmap().toImage(), AppImages::pixmap("I-TopCheckmark").toImage());
}

TEST(WindowImagesViewTest, AFaceButtonDarkensWhilePressedAndItsTitleStaysOnTop) {
    QWidget window;
    window.resize(300, 80);
    // The two buttons cover different cases: this one is 96 by 32 with a 60 by 60 image that must
    // be fitted to it, while the other has the size of its image and no title.
    auto* titled = new QPushButton("Open", &window);
    titled->setGeometry(10, 10, 96, 32);
    ImageNames::setImage(titled, "RoundButton.png");
    auto* plain = new QPushButton(&window);
    plain->setGeometry(120, 10, 25, 23);
    ImageNames::setImage(plain, "B-AddService-N");
    window.show();
    for (QPushButton* button : {titled, plain}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->icon().isNull());  // the face, not an icon
        const QImage normal = button->grab().toImage();
        button->setDown(true);
        const QImage pressed = button->grab().toImage();
        button->setDown(false);
        // setDown changes the look without a click. The limits are 614 pixels for the titled
        // button (3072 / 5, rounded down) and 115 for the plain one (575 / 5).
        EXPECT_GT(changedPixels(normal, pressed), button->width() * button->height() / 5);
        EXPECT_GE(colours(normal), 3);
    }
    // The round image spans the wide button: its middle is the face's colour, not the window's.
    const QImage face = titled->grab().toImage();
    // Pixel 8 lies near the left edge and clear of the centred title. A round image kept in
    // proportion would be 32 wide in this button, from 32 to 64, and would leave the window's
    // colour here.
    const QColor middle = face.pixelColor(8, face.height() / 2);
    // In a grey window red and blue are about equal, so a clear lead of blue shows that the face
    // was painted at this point.
    EXPECT_GT(middle.blue(), middle.red() + 40);
}

// Each button image the windows name in its normal or mouse-over form has a
// pressed form of its own, which the button shows while held down; a
// disabled form and an image without one have none.
TEST(WindowImagesViewTest, AHeldDownButtonShowsItsImagesPressedForm) {
    struct Case {
        const char* shown;
        const char* pressed;  // "" none
    };
    const Case cases[] = {
        {"B-AddService-N", "B-AddService-P.png"},
        {"B-AddService-M", "B-AddService-P.png"},
        {"B-backupNowGreen-N.png", "B-backupNowGreen-P.png"},
        {"B-backupNowGreen-M.png", "B-backupNowGreen-P.png"},
        {"B-StopBackupGreen-N.png", "B-StopBackupGreen-P.png"},
        {"B-StopBackupGreen-M.png", "B-StopBackupGreen-P.png"},
        {"B-backupNowRed-N.png", "B-backupNowRed-P.png"},
        {"B-backupNowRed-M.png", "B-backupNowRed-P.png"},
        {"B-Calendar-N.png", "B-Calendar-P.png"},
        {"B-Calendar-M.png", "B-Calendar-P.png"},
        {"B-DropDown-N.png", "B-DropDown-P.png"},
        {"B-DropDown-M.png", "B-DropDown-P.png"},
        {"B-Setup-N.png", "B-Setup-P.png"},
        {"B-Setup-M.png", "B-Setup-P.png"},
        {"B-Back-N.png", "B-Back-P.png"},
        {"B-magnifing-N.png", "B-magnifing-P.png"},
        {"B-magnifing-M.png", "B-magnifing-P.png"},
        {"RoundButton.png", "RoundButton_Pressed.png"},
        {"RoundButton_Hover.png", "RoundButton_Pressed.png"},
        {"RoundButtonBig", "RoundButtonBig_Pressed.png"},
        {"B-Calendar-D.png", ""},
        {"B-BACK-D.png", ""},
        {"without-done.png", ""},
        {"TopPane_BackupNowDisabled_Success.png", ""},
    };
    QWidget window;
    window.resize(300, 80);
    window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // For rows with no pressed form this is the whole check; the painting below needs an image
        // to compare with.
        EXPECT_EQ(ImageNames::pressedImage(c.shown), c.pressed);
        if (!*c.pressed) continue;
        // Both buttons take the normal image's size, so the grabs match point for point. Unequal
        // sizes would make changedPixels return the full area.
        const QSize size = AppImages::pixmap(c.shown).deviceIndependentSize().toSize();
        // Declared inside the loop, so both leave the window at the end of each pass and the next
        // row starts with an empty one.
        QPushButton held(&window), expected(&window);
        for (QPushButton* button : {&held, &expected}) {
            // No bevel, sunken or raised: only the image tells the states apart.
            button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
            button->resize(size);
            // The window is already on screen, and a child added to a visible parent stays hidden
            // until it is shown itself.
            button->show();
        }
        ImageNames::setImage(&held, c.shown);
        // The reference: a button that is not held down but has the pressed image as its ordinary
        // one. The held button must paint exactly the same.
        ImageNames::setImage(&expected, c.pressed);
        const QImage normal = held.grab().toImage();
        held.setDown(true);
        const QImage down = held.grab().toImage();
        EXPECT_EQ(changedPixels(down, expected.grab().toImage()), 0) << "not the pressed image";
        // Without this, a pressed file that is a copy of the normal one would pass the check
        // above.
        EXPECT_GT(changedPixels(down, normal), 0);
        held.setDown(false);
        EXPECT_EQ(changedPixels(held.grab().toImage(), normal), 0) << "the normal form does not come back";
        // Holding the button changes only what is painted. The name must remain the normal one,
        // since callers read it to learn which image the control has.
        EXPECT_EQ(ImageNames::imageName(&held), c.shown);
    }
}
