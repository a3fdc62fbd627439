// The data viewer's text layouts over a measurer of fixed widths per
// character: the header's path shortening and set-up link, the trail's
// budget of 364/365, and the bottom bar's size and month texts.
#include "app/AppText.h"
#include "app/KTBreadcrumb.h"
#include "app/KTDataHeader.h"
#include "app/KTDataViewerController.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "platform/DateFormat.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <optional>

namespace {

// Every character `perChar` wide, 15 high.
class FixedMeasurer {
public:
    // The width grows linearly with the text's length and the font is ignored, so expected
    // positions can be worked out by hand whatever fonts are installed: six characters at 10 give
    // 60. A test creates the measurer before its widgets and keeps it until they are gone, since
    // they measure through it while laying out.
    explicit FixedMeasurer(qreal perChar)
        : m_textMeasurerSeam(
              [perChar](const QString& text, const QFont&) { return QSizeF(perChar * text.size(), 15); }) {}

private:
    // Put back when the measurer ends.
    ScopedTextMeasurer m_textMeasurerSeam;
};

// Stands in for the owner of the trail: it keeps each requested path in the order asked and loads
// nothing, so a test can tell one request from none or from several.
class RecordingTrail : public KTBreadcrumbDelegate {
public:
    void breadcrumbDidNavigate(KTBreadcrumb*, const QString& path) override { paths << path; }
    QStringList paths;
};

class DataViewerLayout : public ::testing::Test {
protected:
    void SetUp() override {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        device = std::make_shared<KTDeviceSettings>();
        device->setMountPoint(std::string("/media/user/DRIVE"));
        device->setCulture(std::string("en-US"));
        // The controller is one shared object that outlives the test, so TearDown takes the device
        // out again. The mount point set above is the prefix of the page paths used below; its
        // last part, DRIVE, is what the header shows first.
        HostController::sharedInstance()->setCurrentDevice(device);
    }
    void TearDown() override { HostController::sharedInstance()->setCurrentDevice(nullptr); }
    std::shared_ptr<KTDeviceSettings> device;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST_F(DataViewerLayout, HeaderShortensThePathToItsRoom) {
    // 10 per character: the room is 680 - (34 + 60 + 20) - (200 + 10) = 356.
    FixedMeasurer measurer(10);
    // An empty tip means the path is shown whole; a shortened one carries the full folder path,
    // without index.htm, as its tip. The cut flag is for text that is too wide even after its
    // middle was replaced by dots.
    struct Case {
        const char* page;
        int headerWidth;
        const char* shown;
        int fieldWidth;
        const char* tip;
        bool cut;
    };
    // The first path has 25 characters, so 250, and fits the 356; its field is 10 wider, 260. With
    // "Holiday 2011" the whole path needs 380, while the form with dots needs 350 and gets 360. A
    // header 500 wide leaves 176, enough for the 160 of "DRIVE/.../Picasa". At 320 the room is -4,
    // below zero, and the field shrinks to its bare margin of 5.
    const Case cases[] = {
        {"/media/user/DRIVE/Stratoharbor/Picasa/index.htm", 680, "DRIVE/Stratoharbor/Picasa", 260, "", false},
        // The service's own page on a narrow bar: drive, "/.../", service.
        {"/media/user/DRIVE/Stratoharbor/Picasa/index.htm", 500, "DRIVE/.../Picasa", 170,
         "/media/user/DRIVE/Stratoharbor/Picasa", false},
        {"/media/user/DRIVE/Stratoharbor/Picasa/Holiday 2011/index.htm", 680, "DRIVE/Stratoharbor/.../Holiday 2011",
         360, "/media/user/DRIVE/Stratoharbor/Picasa/Holiday 2011", false},
        // Too long even as drive/.../album: cut at its tail, as wide as the reduced album name.
        {"/media/user/DRIVE/Stratoharbor/Picasa/A very long album name here/index.htm", 680,
         "DRIVE/.../A very long album name here", 305,
         "/media/user/DRIVE/Stratoharbor/Picasa/A very long album name here", true},
        // Not even one character of the last component fits: width 0, field 5.
        {"/media/user/DRIVE/Stratoharbor/Picasa/A very long album name here/index.htm", 320,
         "DRIVE/.../A very long album name here", 5,
         "/media/user/DRIVE/Stratoharbor/Picasa/A very long album name here", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " @" + std::to_string(c.headerWidth));
        KTDataHeader header;
        // The width is set before the path because the room for the path is worked out from it.
        header.resize(c.headerWidth, 64);
        header.updateServiceSetupLink("Picasa");
        header.updateHeaderWithPath(c.page);
        // Even when cut, the text keeps all its characters; the cut shows only in the field's
        // width and its truncatesTail property.
        EXPECT_EQ(header.folderPathText().toStdString(), c.shown);
        EXPECT_EQ(header.folderPath()->width(), c.fieldWidth);
        EXPECT_EQ(header.folderPath()->toolTip().toStdString(), c.tip);
        EXPECT_EQ(header.folderPath()->property("truncatesTail").toBool(), c.cut);
        EXPECT_EQ(header.inBrowserText()->x(), header.folderPath()->x() + header.folderPath()->width());
        // The underline stays 5 short of an uncut field and 3 short of a cut one: 260 gives 255,
        // 305 gives 302.
        EXPECT_EQ(header.underLineText()->width(), c.fieldWidth - (c.cut ? 3 : 5));
        // Shortening touches the display only; the page's full path, index.htm included, stays
        // available.
        EXPECT_EQ(header.physicalPath().toStdString(), c.page);
    }
}

TEST_F(DataViewerLayout, SetupLinkMovesLeftPast118) {
    FixedMeasurer measurer(1);
    struct Case {
        int width;
        int x;
    };
    // Up to 118 the label stays at 540. Beyond that its position is 648 minus the text's width, so
    // 119 gives 529 and 200 gives 448. The step from 118 to 119 is therefore 11, not 1.
    for (const Case c : {Case{60, 540}, Case{118, 540}, Case{119, 529}, Case{200, 448}}) {
        SCOPED_TRACE(c.width);
        KTDataHeader header;
        // At 1 per character, a string of this many letters measures exactly the width of the
        // case.
        header.setLengthOfSetupLink(QString(c.width, 'x'));
        EXPECT_EQ(header.setupLabel()->x(), c.x);
        EXPECT_EQ(header.setupLabel()->width(), c.width + 20);
        EXPECT_EQ(header.settingImage()->x(), c.x - 15);
        EXPECT_EQ(header.setupServiceBtn()->x(), c.x - 20);
        EXPECT_EQ(header.setupServiceBtn()->width(), c.width + 36);
    }
}

TEST_F(DataViewerLayout, HoverLightsOnlyAnEnabledSetupIcon) {
    KTDataHeader header;
    // One header serves both passes, so the second also checks that disabling replaces the picture
    // left by the first pass's hover.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        enabled ? header.enableSetupServiceButton() : header.disableSetupServiceButton();
        QEvent enter(QEvent::Enter);
        // The event is delivered directly and handled before the call returns, so no shown window
        // or real pointer is needed.
        QCoreApplication::sendEvent(header.setupServiceBtn(), &enter);
        EXPECT_EQ(header.settingImage()->property("imageName").toString(), enabled ? "B-Setup-M.png" : "B-Setup-D.png");
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(header.setupServiceBtn(), &leave);
        EXPECT_EQ(header.settingImage()->property("imageName").toString(), enabled ? "B-Setup-N.png" : "B-Setup-D.png");
    }
}

TEST_F(DataViewerLayout, TrailIsShownWholeUpTo364AndShortenedFrom365) {
    // 1 per character: 35 + (6 + 5) + (n + 5) is the trail's total.
    FixedMeasurer measurer(1);
    struct Case {
        int length;
        bool whole;
    };
    // The total is 51 + n: 313 letters give 364, which still fits, and 314 give 365. The shortened
    // name has 309 letters and three dots, 312 in all, which brings the total to 363.
    for (const Case c : {Case{313, true}, Case{314, false}}) {
        SCOPED_TRACE(c.length);
        KTBreadcrumb trail;
        trail.updateBreadcrumbWithServiceName("Picasa");
        const QString name(c.length, 'a');
        trail.updateBreadcrumb("/media/user/DRIVE/Stratoharbor/Picasa/" + name + "/index.htm");
        const QStringList shown = trail.shownElements();
        // The size is asserted, not just expected, because the lines below index into the list.
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[0], "Picasa");
        if (c.whole)
            EXPECT_EQ(shown[1], name);
        else
            EXPECT_EQ(shown[1], QString(309, 'a') + "...");
    }
}

TEST_F(DataViewerLayout, FiveLevelTrailHidesItsMiddleAndNavigatesByTheFullTrail) {
    FixedMeasurer measurer(10);
    KTBreadcrumb trail;
    RecordingTrail delegate;
    trail.setDelegate(&delegate);
    trail.updateBreadcrumbWithServiceName("Picasa");
    // 35 + 65 + 55 + 65 + 55 + 65 + 55 = 395: too wide by the 364 budget.
    trail.updateBreadcrumb("/media/user/DRIVE/Stratoharbor/Picasa/First/Second/Third/Fourth/Fifth/index.htm");
    // The service name and the last two levels stay, and one "..." replaces First, Second and
    // Third: 35 + 65 + 35 + 65 + 55 = 255.
    EXPECT_EQ(trail.shownElements(), (QStringList{"Picasa", "...", "Fourth", "Fifth"}));
    // "..." stands at the position of "Third", the second-last's parent.
    auto* dots = qobject_cast<QPushButton*>(trail.viewWithTag(KTBreadcrumb::kElementTag + 3));
    // Tags count from the service name as 0 through the full trail, hidden levels included, so
    // Third is 3 although the dots are second on show.
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(dots->text(), "...");
    dots->click();
    EXPECT_EQ(dots->text(), "Third");
    // The list holds this one path, so updating the trail earlier asked for no navigation; only
    // the click did.
    EXPECT_EQ(delegate.paths, QStringList{"/media/user/DRIVE/Stratoharbor/Picasa/First/Second/Third/index.htm"});
    // Back from the page on show: its parent folder.
    trail.updateBreadcrumb("/media/user/DRIVE/Stratoharbor/Picasa/First/Second/Third/index.htm");
    // Three levels need 35 + 65 + 55 + 65 + 55 = 275, within the budget, so nothing is hidden.
    EXPECT_EQ(trail.shownElements(), (QStringList{"Picasa", "First", "Second", "Third"}));
    trail.backButton()->click();
    EXPECT_EQ(delegate.paths.last(), "/media/user/DRIVE/Stratoharbor/Picasa/First/Second/index.htm");
}

TEST_F(DataViewerLayout, TrailOfSpecialPagesAndForeignPaths) {
    FixedMeasurer measurer(1);
    // Declared outside the block so that it outlives the trail pointing to it.
    RecordingTrail delegate;
    {
        KTBreadcrumb trail;
        trail.setDelegate(&delegate);
        trail.updateBreadcrumbWithServiceName("Google Docs");
        const QString root = "/media/user/DRIVE/Stratoharbor/Google Docs/index.htm";
        const QString page =
            "/media/user/DRIVE/Stratoharbor/Google Docs/clone.htm?data=D&bc=A/B&totItems=3&lastUpdate=1/2/2012";
        // On such a page the levels come from the query: bc lists the parents, separated by
        // slashes, and data names the page itself, so "A/B" and "D" follow the service name.
        trail.updateBreadcrumb(page);
        EXPECT_EQ(trail.shownElements(), (QStringList{"Google Docs", "A", "B", "D"}));
        // "B" was never visited: no page to load, nothing asked.
        qobject_cast<QPushButton*>(trail.viewWithTag(KTBreadcrumb::kElementTag + 2))->click();
        EXPECT_TRUE(delegate.paths.isEmpty());
        // Visited, it loads the page that named it.
        const QString bPage =
            "/media/user/DRIVE/Stratoharbor/Google Docs/clone.htm?data=B&bc=A&totItems=3&lastUpdate=1/2/2012";
        // Showing B's own page makes the trail remember its address. The memory survives the next
        // update, so the click on B can then ask for exactly this address, query included.
        trail.updateBreadcrumb(bPage);
        trail.updateBreadcrumb(page);
        qobject_cast<QPushButton*>(trail.viewWithTag(KTBreadcrumb::kElementTag + 2))->click();
        EXPECT_EQ(delegate.paths, QStringList{bPage});
        (void)root;
    }
    {
        KTBreadcrumb trail;
        trail.updateBreadcrumbWithServiceName("Gmail");
        trail.updateBreadcrumb(
            "/media/user/DRIVE/Stratoharbor/Gmail/Messages/clone.htm?data=Inbox&bc=&totItems=2&lastUpdate=1/2/2012");
        // A folder between the service and clone.htm counts as a level too, and an empty bc adds
        // none.
        EXPECT_EQ(trail.shownElements(), (QStringList{"Gmail", "Messages", "Inbox"}));
    }
    {
        KTBreadcrumb trail;
        trail.updateBreadcrumbWithServiceName("Picasa");
        trail.updateBreadcrumb("/somewhere/else/index.htm");
        // A path outside the service's folder adds no level; with only the service name left there
        // is nothing to go back to.
        EXPECT_EQ(trail.shownElements(), QStringList{"Picasa"});
        EXPECT_FALSE(trail.backButton()->isEnabled());
        EXPECT_EQ(trail.backButton()->property("imageName").toString(), "B-BACK-D.png");
    }
}

// A unit is left only when its value exceeds 1000: 1000 bytes stay "1000 B", while 1001 become
// 1.001 and show as "1.0 KB". Bytes have no decimal, larger units have one. Above 1000 GB there is
// no further unit and the answer is empty.
TEST(DataViewerTexts, SizeTextsStepByThousands) {
    ScopedApplicationLanguage english(std::string("en-US"));
    struct Case {
        double bytes;
        const char* text;  // nullptr: none
    };
    const Case cases[] = {
        {0, "0 B"},          {1000, "1000 B"}, {1001, "1.0 KB"},    {1000000, "1000.0 KB"},
        {1500000, "1.5 MB"}, {3e9, "3.0 GB"},  {1e12, "1000.0 GB"}, {1.0001e12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto text = KTDataViewerController::downloadSizeInString(c.bytes);
        if (!c.text)
            EXPECT_FALSE(text.has_value());
        else
            EXPECT_EQ(text.value_or("none").toStdString(), c.text);
    }
}

// The replacement works on the three letters, not on whole words, so "March" keeps its "ch" behind
// the table's text. A text without an English abbreviation, such as one already in German, comes
// back unchanged.
TEST(DataViewerTexts, OneEnglishMonthAbbreviationIsReplaced) {
    // A table whose month texts differ from the English abbreviations.
    ScopedApplicationLanguage german(std::string("de-DE"));
    const QString mar = QString::fromStdString(KTLanguage::localizedString("Mar_Text").value_or(""));
    const QString may = QString::fromStdString(KTLanguage::localizedString("May_Text").value_or(""));
    // The expected texts are read from the table instead of being spelled out; a missing entry
    // becomes an empty string, and the test stops here rather than compare against it.
    ASSERT_FALSE(mar.isEmpty());
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"Mar 5, 2012", mar + " 5, 2012"},
        {"March 17, 2012", mar + "ch 17, 2012"},
        // Only the first abbreviation found is replaced.
        {"Mar to May", mar + " to May"},
        {"May 1", may + " 1"},
        {"mär 5, 2012", "mär 5, 2012"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KTDataViewerController::getLocalizedMonthName(c.in), c.out) << c.in.toStdString();
}
