// The advanced options panel and its pop-ups on a settings record: what the
// panel stores always matches what it shows, through sequences of actions;
// the checklist's layout and answers; the calendar's pick; the on/off link.
#include "AppTestSupport.h"
#include "CoveredTexts.h"
#include "LocalNoon.h"
#include "MainWindowTestSupport.h"
#include "RecordingAlerts.h"

#include "app/ImageNames.h"
#include "app/KTAdvanceOptionsController.h"
#include "app/KTCalendarController.h"
#include "app/KTSettingsPageSupport.h"
#include "app/KTTypeListController.h"
#include "appcore/KTUtilities.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "TestClock.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using apptest::localNoon;

namespace {

using Types = std::vector<std::string>;
// The supported types in the order the panel is given them. The vectors are compared element by
// element, so stored types that match but stand in another order would fail.
const Types kAll = {"Images", "Videos", "Others"};

// Fixture that opens panels on a fresh settings record and compares what a panel displays with
// what that record holds. Panels are locals of the test bodies, so they go before the window that
// hosts their views.
class PanelTest : public ::testing::Test {
protected:
    // Language and day are fixed before a panel exists: texts are compared with the English table,
    // and the calendar test relies on March 2012 being the current month.
    PanelTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        const SHDate now = localNoon(2012, 3, 15);
        m_clockSeam.emplace(std::make_shared<PinnedWallClock>(now));
    }
    ~PanelTest() override {
        // The clock is put back first. The language seam is a member, so it is still installed
        // when KTLanguage::reset() runs and goes after this body.
        m_clockSeam.reset();
        KTLanguage::reset();
    }

    // Each call replaces service with a new record, so the check helpers then look at the newest
    // one, while an earlier panel keeps working on its own. The caller owns the returned panel and
    // must keep it alive while clicking.
    std::unique_ptr<KTAdvanceOptionsController> open(std::optional<Types> stored, std::optional<Types> supported = kAll,
                                                     bool configured = true) {
        service = std::make_shared<KTServiceSettings>();
        service->setServiceName(std::string("Picasa"));
        service->setEnabled(true);
        service->setConfigured(configured);
        service->setDataTypes(std::move(stored));
        auto panel = std::make_unique<KTAdvanceOptionsController>();
        panel->setService(service);
        panel->setMediaTypes(std::move(supported));
        panel->view()->setParent(&window);
        window.resize(700, 300);
        window.show();
        return panel;
    }

    // What the panel shows about the media types must be what it stored.
    void expectTypesAgree(KTAdvanceOptionsController& panel, const std::string& step) {
        // Unset types are read as an empty list, which fails in both branches below. The totals
        // come from kAll, so this helper suits panels opened with kAll as the supported types.
        const Types stored = service->dataTypes().value_or(Types{});
        // The summary label is the sign of a limit: text in it means some types are left out, an
        // empty label means there is no limit.
        const bool limitShown = !panel.outlet_selectedTypes()->text().isEmpty();
        if (limitShown) {
            EXPECT_TRUE(panel.outlet_limitFileTypesButton()->isChecked()) << step;
            EXPECT_LT(stored.size(), kAll.size()) << step;
            EXPECT_FALSE(stored.empty()) << step;
            // The expected sentence is built from the same table text as the panel's. With Images
            // and Others stored, {0} becomes 2 and {1} becomes 3.
            std::string summary = SettingsPage::textStd("GoogleDocsSettings_FileTypeLimit_Text");
            summary = SettingsPage::replaceAll(summary, "{0}", std::to_string(stored.size()));
            summary = SettingsPage::replaceAll(summary, "{1}", std::to_string(kAll.size()));
            EXPECT_EQ(panel.outlet_selectedTypes()->text().toStdString(), summary) << step;
        } else {
            EXPECT_FALSE(panel.outlet_limitFileTypesButton()->isChecked()) << step;
            EXPECT_EQ(stored, kAll) << step << ": no limit shown, so every type is stored";
        }
    }

    // Compares dates after parsing the label, not as text, because a picked day shows as 3/9/2012
    // and a rendered one as 03/09/2012.
    void expectDateAgrees(KTAdvanceOptionsController& panel, const std::string& step) {
        const std::string shown = panel.outlet_selectedDate()->text().toStdString();
        if (shown.empty()) {
            EXPECT_FALSE(service->backupFrom().has_value()) << step;
        } else {
            EXPECT_EQ(service->backupFrom(), KTUtilities::convertToDateString(shown)) << step;
        }
    }

    // Sends a real press and release, so the button's own toggling and signals run, and a disabled
    // button ignores it.
    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The record behind the panel opened last; open() and some tests replace it.
    std::shared_ptr<KTServiceSettings> service;
    QWidget window;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedClock> m_clockSeam;
};

}  // namespace

// Checks the checklist by itself, with no panel around it: positions first, then the answers its
// delegate receives for a series of clicks.
TEST(KTTypeListControllerTest, ThreeTypesAreLaidOutFromTheBottomAndAnswerAsTicked) {
    ScopedApplicationLanguage english(std::string("en-US"));
    KTTypeListController list({"Images", "Videos", "Unknown kind"}, Types{"Videos"});
    ASSERT_EQ(list.types().size(), 3u);
    EXPECT_EQ(list.view()->height(), 87);
    // The y values fall by 17 from one type to the next in list order, ending at 36, with the
    // separator at 31 and the buttons at 6.
    const int rows[] = {70, 53, 36};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SettingsPage::frame(list.checkbox(i)), QRect(7, rows[i], 13, 13)) << i;
        EXPECT_EQ(SettingsPage::frame(list.nameLabel(i)).y(), rows[i]) << i;
    }
    EXPECT_EQ(SettingsPage::frame(list.outlet_seperater()).y(), 31);
    EXPECT_EQ(SettingsPage::frame(list.outlet_oKButton()).topLeft(), QPoint(20, 6));
    // Cancel starts 40 past the right edge of OK, so its place follows OK's width and is not a
    // fixed number.
    EXPECT_EQ(SettingsPage::frame(list.outlet_cancelButton()).x(), 20 + list.outlet_oKButton()->width() + 40);
    // An unknown name is shown and handed back unchanged.
    EXPECT_EQ(list.nameLabel(2)->text().toStdString(), "Unknown kind");
    EXPECT_FALSE(list.checkbox(0)->isChecked());
    EXPECT_TRUE(list.checkbox(1)->isChecked());
    EXPECT_EQ(ImageNames::imageName(list.checkbox(1)), "C-CheckBoxwithCheckMark-N.png");
    apptest::saveScreenshot(list.view(), "settings_media_type_checklist");

    // Keeps the answers in order, so the test can tell how many came as well as what each one
    // held.
    struct Answer : KTTypeListDelegate {
        void typeListControllerSelectedMediaType(KTTypeListController*, const Types& t) override {
            answers.push_back(t);
        }
        std::vector<Types> answers;
    } answer;
    list.setDelegate(&answer);
    // Starting from Videos, this click adds the unknown kind before the first OK. The next two
    // clicks untick both, so the second OK answers with an empty list, and Cancel then goes back
    // to Videos.
    QTest::mouseClick(list.checkbox(2), Qt::LeftButton);
    QTest::mouseClick(list.outlet_oKButton(), Qt::LeftButton);
    QTest::mouseClick(list.checkbox(1), Qt::LeftButton);
    QTest::mouseClick(list.checkbox(2), Qt::LeftButton);
    QTest::mouseClick(list.outlet_oKButton(), Qt::LeftButton);
    QTest::mouseClick(list.outlet_cancelButton(), Qt::LeftButton);
    // Two OKs and one Cancel make three answers: Cancel answers too, and ticking a box does not.
    ASSERT_EQ(answer.answers.size(), 3u);
    EXPECT_EQ(answer.answers[0], (Types{"Videos", "Unknown kind"}));
    EXPECT_EQ(answer.answers[1], Types{});
    EXPECT_EQ(answer.answers[2], Types{"Videos"});  // the opening selection
    // Nothing selected: everything starts ticked.
    KTTypeListController all({"Images", "Videos"}, Types{});
    for (const auto& entry : all.types()) EXPECT_TRUE(entry.isMediaSelected);
}

// Runs each sequence of clicks on a fresh record, compares label and record whenever the checklist
// is closed, then checks the final types and a second panel made from them.
TEST_F(PanelTest, StoredTypesMatchWhatThePanelShowsThroughActionSequences) {
    using Step = std::function<void(KTAdvanceOptionsController&)>;
    // This and tickLimit are the same click on a toggle; the two names just tell the reader which
    // way the box goes at that point.
    auto clearLimit = [](KTAdvanceOptionsController& p) { click(p.outlet_limitFileTypesButton()); };
    auto tickLimit = [](KTAdvanceOptionsController& p) { click(p.outlet_limitFileTypesButton()); };
    // Also a toggle: in "cancel keeps" only Videos starts ticked, so untick(0) ticks Images. The
    // checklist is fetched when the step runs, because it does not exist until an earlier step
    // opens it.
    auto untick = [](std::size_t i) {
        return [i](KTAdvanceOptionsController& p) { click(p.checklist()->checkbox(i)); };
    };
    auto ok = [](KTAdvanceOptionsController& p) { click(p.checklist()->outlet_oKButton()); };
    auto cancel = [](KTAdvanceOptionsController& p) { click(p.checklist()->outlet_cancelButton()); };
    auto reopenList = [](KTAdvanceOptionsController& p) { click(p.outlet_limitDropdownButton()); };
    struct Sequence {
        const char* name;
        std::optional<Types> stored;
        std::vector<Step> steps;
        Types expected;
    };
    // Confirming an empty checklist is expected to store every type, not none. In the last row,
    // Others plus the boxes 0 and 1 gives all three, stored in the supported order and not in the
    // order of clicking.
    const Sequence sequences[] = {
        {"limit cleared", Types{"Images"}, {clearLimit}, kAll},
        {"nothing ticked", kAll, {tickLimit, untick(0), untick(1), untick(2), ok}, kAll},
        {"two of three", kAll, {tickLimit, untick(1), ok}, Types{"Images", "Others"}},
        {"cancel keeps", Types{"Videos"}, {reopenList, untick(1), untick(0), cancel}, Types{"Videos"}},
        {"limit then cleared", kAll, {tickLimit, untick(0), ok, clearLimit}, kAll},
        {"one of three then all", Types{"Others"}, {reopenList, untick(0), untick(1), ok}, kAll},
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        auto panel = open(sequence.stored);
        expectTypesAgree(*panel, "opened");
        int n = 0;
        for (const auto& step : sequence.steps) {
            step(*panel);
            // Lets queued events run before checklist() is asked whether the list is still open.
            apptest::pumpFor(std::chrono::milliseconds(1));
            // While the checklist is open its ticks are not yet confirmed, so label and record are
            // not compared. The number counts comparisons, not steps: in "nothing ticked" the
            // fifth step, OK, is reported as step 1.
            if (!panel->checklist()) expectTypesAgree(*panel, "after step " + std::to_string(++n));
        }
        EXPECT_EQ(service->dataTypes().value_or(Types{}), sequence.expected);
        // A panel rendered again from the record shows the same.
        auto again = open(service->dataTypes());
        // open() has put a new record with the same types in service, so this compares the second
        // panel with its own record.
        expectTypesAgree(*again, "rendered again");
    }
}

TEST_F(PanelTest, ChecklistOpensAtItsPlaceAndFullyTickedAfterTheLimitBox) {
    // Supported types, and the y expected for the checklist. It drops from 64 to 46 to 30 for two,
    // three and four types, and stays at 30 for five.
    const std::pair<Types, int> cases[] = {
        {{"Images", "Videos"}, 64}, {kAll, 46}, {{"A", "B", "C", "D"}, 30}, {{"A", "B", "C", "D", "E"}, 30}};
    for (const auto& [types, y] : cases) {
        // Storing just the first type means the limit is already on, so the dropdown button can
        // open the list directly.
        auto panel = open(Types{types.front()}, types);
        click(panel->outlet_limitDropdownButton());
        ASSERT_NE(panel->checklist(), nullptr);
        EXPECT_EQ(SettingsPage::frame(panel->checklist()->view()).topLeft(), QPoint(311, y)) << types.size();
        click(panel->outlet_limitFileTypesButton());  // cleared
        click(panel->outlet_limitFileTypesButton());  // ticked: every type first
        ASSERT_NE(panel->checklist(), nullptr);
        for (const auto& entry : panel->checklist()->types()) EXPECT_TRUE(entry.isMediaSelected);
    }
    // One supported type, or none: the option is off.
    for (const auto& supported : {std::optional<Types>(Types{"Images"}), std::optional<Types>()}) {
        // With nothing to choose between, both the box and its dropdown must be disabled, even
        // though a type is stored.
        auto panel = open(Types{"Images"}, supported);
        EXPECT_FALSE(panel->outlet_limitFileTypesButton()->isEnabled());
        EXPECT_FALSE(panel->outlet_limitDropdownButton()->isEnabled());
    }
}

TEST_F(PanelTest, APickedDayIsStoredAndClearingTheBoxClearsIt) {
    RecordingAlerts::Scope alerts;
    auto panel = open(kAll);
    // The calendar button stays off until the date box is ticked; ticking the box also opens the
    // calendar.
    EXPECT_FALSE(panel->outlet_calendarButton()->isEnabled());
    click(panel->outlet_backupDateButton());
    ASSERT_NE(panel->calendar(), nullptr);
    EXPECT_EQ(SettingsPage::frame(panel->calendar()->view()), QRect(311, 8, 190, 168));
    apptest::saveScreenshot(&window, "settings_advanced_panel_calendar");
    QPushButton* nine = nullptr;
    // The grid has 42 cells, six weeks of seven days. The first 9 found belongs to the current
    // month, since days of the month before that could precede it are all in the twenties or
    // higher.
    for (int n = 1; n <= 42 && !nine; ++n)
        if (panel->calendar()->cell(n)->text() == "9") nine = panel->calendar()->cell(n);
    ASSERT_NE(nine, nullptr);
    click(nine);
    apptest::pumpFor(std::chrono::milliseconds(5));
    EXPECT_EQ(panel->calendar(), nullptr);
    EXPECT_EQ(panel->outlet_selectedDate()->text().toStdString(), "3/9/2012");
    ASSERT_TRUE(service->backupFrom().has_value());
    EXPECT_EQ(KTUtilities::convertToStringDate(*service->backupFrom()), std::optional<std::string>("03/09/2012"));
    expectDateAgrees(*panel, "picked");

    // Rendered again: the stored date with leading zeros, the box on.
    auto again = open(kAll);
    // The record from open() has no date, and that panel was made before this line sets one. A
    // further panel is therefore built by hand on the same record to see a stored date rendered.
    service->setBackupFrom(KTUtilities::convertToDateString("3/9/2012"));
    auto shown = std::make_unique<KTAdvanceOptionsController>();
    shown->setService(service);
    shown->setMediaTypes(kAll);
    // Called for its effect, not its result: the outlets are read straight afterwards.
    shown->view();
    EXPECT_EQ(shown->outlet_selectedDate()->text().toStdString(), "03/09/2012");
    EXPECT_TRUE(shown->outlet_backupDateButton()->isChecked());
    EXPECT_TRUE(shown->outlet_calendarButton()->isEnabled());
    click(shown->outlet_backupDateButton());  // cleared
    EXPECT_FALSE(service->backupFrom().has_value());
    expectDateAgrees(*shown, "cleared");
    EXPECT_TRUE(alerts.recorder->alerts().empty());
}

// Each culture's texts: the open calendar and checklist cover none of the
// panel's texts or controls, and every option shows its whole text.
TEST_F(PanelTest, OpenPopUpsCoverNoOptionAndEveryTextShowsWhole) {
    for (const char* culture : {"en-US", "fr-FR", "de-DE", "it-IT", "es-ES", "ja-JP", "zh-CHS"}) {
        SCOPED_TRACE(culture);
        // Replacing the seam removes the previous language before setting the next, and it comes
        // before the panel is made so that the panel takes its texts from this culture.
        m_applicationLanguageSeam.emplace(std::string(culture));
        service = std::make_shared<KTServiceSettings>();
        service->setServiceName(std::string("Google Docs"));
        service->setEnabled(true);
        service->setConfigured(true);
        // A date, a one-type limit and a configured service together fill the date label, the
        // summary and the terminate link. The assertions below make sure of that, so no
        // measurement is skipped because a text is empty.
        service->setBackupFrom(localNoon(2011, 5, 2));
        service->setDataTypes(Types{"Images"});
        auto panel = std::make_unique<KTAdvanceOptionsController>();
        panel->setService(service);
        panel->setMediaTypes(kAll);
        panel->view()->setParent(&window);
        // From the second culture on the window is already visible, and Qt leaves a child moved
        // into a visible parent hidden until it is shown.
        panel->view()->show();
        window.resize(700, 300);
        window.show();
        ASSERT_TRUE(panel->outlet_terminateButton()->isVisible());
        ASSERT_FALSE(panel->outlet_selectedDate()->text().isEmpty());
        ASSERT_FALSE(panel->outlet_selectedTypes()->text().isEmpty());
        for (QLabel* label : panel->view()->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            const std::string what = label->text().toStdString();
            // A wrapped label can overflow downwards, so its height at the present width is
            // measured; a single line can overflow sideways, so its text width is.
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << what;
            else
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << what;
            EXPECT_TRUE(panel->view()->rect().contains(label->geometry())) << what;
        }
        const QPushButton* link = panel->outlet_terminateButton();
        EXPECT_LE(link->fontMetrics().horizontalAdvance(link->text()), link->width());
        EXPECT_TRUE(panel->view()->rect().contains(link->geometry()));

        click(panel->outlet_calendarButton());
        ASSERT_NE(panel->calendar(), nullptr);
        EXPECT_EQ(SettingsPage::frame(panel->calendar()->view()).topLeft(), QPoint(311, 8));
        EXPECT_EQ(apptest::textsCoveredBy(panel->calendar()->view(), &window), std::vector<std::string>{});
        if (std::string(culture) == "it-IT") apptest::saveScreenshot(&window, "settings_advanced_panel_calendar_it");
        // A second click on the same button closes the calendar, which has to be gone before the
        // checklist's own coverage is examined.
        click(panel->outlet_calendarButton());
        apptest::pumpFor(std::chrono::milliseconds(1));
        ASSERT_EQ(panel->calendar(), nullptr);
        click(panel->outlet_limitDropdownButton());
        ASSERT_NE(panel->checklist(), nullptr);
        EXPECT_EQ(apptest::textsCoveredBy(panel->checklist()->view(), &window), std::vector<std::string>{});
        // The window is shared by all cultures, so this panel is removed and pending events are
        // run before the next one moves in.
        panel.reset();
        apptest::pumpFor(std::chrono::milliseconds(1));
    }
}

TEST_F(PanelTest, SwitchingTheServiceOffAndOnStoresAndShowsTheState) {
    // Makes text widths predictable: the expectations below count 7 per character, whatever fonts
    // the machine has.
    mwtest::PinnedMeasurer measurer;
    auto panel = open(kAll);
    apptest::saveScreenshot(&window, "settings_advanced_panel");
    const std::string on = panel->outlet_enableServiceText()->text().toStdString();
    EXPECT_EQ(ImageNames::imageName(panel->outlet_enableServiceImgButton()), "C-RoundCheckMark");
    click(panel->outlet_enableServiceButton());
    EXPECT_FALSE(service->enabled());
    EXPECT_EQ(ImageNames::imageName(panel->outlet_enableServiceImgButton()), "C-RoundX");
    EXPECT_NE(panel->outlet_enableServiceText()->text().toStdString(), on);
    const QRect sentence = SettingsPage::frame(panel->outlet_enableServiceText());
    const QRect link = SettingsPage::frame(panel->outlet_enableServiceButton());
    // A sentence of 20 characters would be 145 wide, and a link of 20 characters 150, starting 5
    // past the end of the sentence. The layout must be redone after the switch, because the new
    // texts differ in length.
    EXPECT_EQ(sentence.width(), 7 * panel->outlet_enableServiceText()->text().size() + 5);
    EXPECT_EQ(link.x(), sentence.x() + sentence.width() + 5);
    EXPECT_EQ(link.width(), 7 * panel->outlet_enableServiceButton()->text().size() + 10);
    click(panel->outlet_enableServiceButton());
    EXPECT_TRUE(service->enabled());
    EXPECT_EQ(panel->outlet_enableServiceText()->text().toStdString(), on);

    // A service not set up has nothing to terminate.
    auto fresh = open(kAll, kAll, false);
    // isHidden() is asked and not isVisible(), because this view was put into a window already
    // showing and not shown itself, so isVisible() would be false for any button in it.
    EXPECT_TRUE(fresh->outlet_terminateButton()->isHidden());
    EXPECT_FALSE(panel->outlet_terminateButton()->isHidden());
}
