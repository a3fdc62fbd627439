// The setup form's calendar and data-type drop-down as real widgets, with an
// injected "today".
#include "AppTestSupport.h"
#include "LocalNoon.h"
#include "RecordingAlerts.h"
#include "TestClock.h"

#include "app/legacy/calenderWindow.h"
#include "app/legacy/ComboBoxView.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"

#include <QTest>

#include <gtest/gtest.h>
#include <optional>

namespace {

class LegacyFormPiecesTest : public ::testing::Test {
protected:
    LegacyFormPiecesTest() { m_applicationLanguageSeam.emplace(std::string("en-US")); }
    ~LegacyFormPiecesTest() override { KTLanguage::reset(); }
    static bool marked(QPushButton* cell) { return cell && Legacy::imageName(cell) == "I-CalendarChosenData.png"; }

    PinnedWallTime m_today{apptest::localNoon(2024, 5, 15)};
    RecordingAlerts::Scope m_alerts;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST_F(LegacyFormPiecesTest, CalendarChoosesPastDaysAndRefusesFutureOnes) {
    KTRVSetupFormUI form("Picasa");
    form.show();
    form.advanceButton(true);
    form.checkBox1Enabled(true);
    calenderWindow* calendar = form.calendar();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->shownMonth(), 5);
    EXPECT_EQ(calendar->monthLable()->text().toStdString(), *KTLanguage::localizedString("May_Text"));
    EXPECT_TRUE(marked(calendar->cellOfDay(15)));  // today
    apptest::saveScreenshot(calendar, "legacy_calendar");

    QTest::mouseClick(calendar->cellOfDay(10), Qt::LeftButton);
    EXPECT_EQ(form.dateField()->text(), "5/10/2024");
    EXPECT_EQ(calenderWindow::getmyDate(), std::optional<std::string>("5/10/2024"));
    EXPECT_TRUE(marked(calendar->cellOfDay(10)));
    EXPECT_FALSE(marked(calendar->cellOfDay(15)));

    // Tomorrow is refused: the earlier choice stays marked, the field unchanged.
    QTest::mouseClick(calendar->cellOfDay(16), Qt::LeftButton);
    ASSERT_EQ(m_alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(m_alerts.recorder->alerts()[0].messageText, "Backup from date should be less than today's date.");
    EXPECT_EQ(form.dateField()->text(), "5/10/2024");
    EXPECT_TRUE(marked(calendar->cellOfDay(10)));
    EXPECT_FALSE(marked(calendar->cellOfDay(16)));

    // Today itself can be chosen.
    QTest::mouseClick(calendar->cellOfDay(15), Qt::LeftButton);
    EXPECT_EQ(form.dateField()->text(), "5/15/2024");
}

TEST_F(LegacyFormPiecesTest, CalendarMovesAcrossYearsAndPlacesDaysInTheirCells) {
    m_today.clock->set(apptest::localNoon(2024, 1, 20));
    KTRVSetupFormUI form("Gmail");
    form.show();
    form.advanceButton(true);
    form.checkBox1Enabled(true);
    calenderWindow* calendar = form.calendar();
    calendar->previousmonth();
    EXPECT_EQ(calendar->shownMonth(), 12);
    EXPECT_EQ(calendar->shownYear(), 2023);
    EXPECT_EQ(calendar->yearLable()->text(), "2023");
    calendar->nextmonth();
    calendar->nextmonth();
    // February 2024 begins on a Thursday (cell 5) and has 29 days.
    EXPECT_EQ(calendar->shownMonth(), 2);
    EXPECT_EQ(calendar->cellWithTag(1235)->text(), "1");
    EXPECT_EQ(calendar->cellWithTag(12333)->text(), "29");
    EXPECT_EQ(calendar->cellWithTag(12334)->text().trimmed(), "");
    // A blank cell cannot be chosen; a February day is after today.
    QTest::mouseClick(calendar->cellWithTag(1231), Qt::LeftButton);
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    EXPECT_TRUE(form.dateField()->text().isEmpty());
    QTest::mouseClick(calendar->cellWithTag(1235), Qt::LeftButton);
    EXPECT_EQ(m_alerts.recorder->alerts().size(), 1u);
    EXPECT_TRUE(form.dateField()->text().isEmpty());

    // Reopening with a date a year earlier moves twelve months per year before marking.
    calendar->highlightTheSelectedDate("2/7/2023");
    EXPECT_EQ(calendar->shownYear(), 2023);
    EXPECT_EQ(calendar->shownMonth(), 2);
    EXPECT_TRUE(marked(calendar->cellOfDay(7)));
    EXPECT_TRUE(calendar->isAnyDateSelected());
    calendar->highlightTheSelectedDate("not a date");
    EXPECT_EQ(calendar->shownMonth(), 2);
}

TEST_F(LegacyFormPiecesTest, DropDownRecordsTheTickedTypesAndTheFormShowsTheSummary) {
    KTRVSetupFormUI form("Google Docs");
    form.show();
    form.advanceButton(true);
    form.checkBox2Enabled(true);
    ComboBoxView* dropDown = form.dropDown();
    ASSERT_NE(dropDown, nullptr);
    EXPECT_EQ(dropDown->maxnoOfservices(), 4);
    EXPECT_EQ(dropDown->typeName(1238)->text(), "Others");
    QTest::mouseClick(dropDown->checkBox(1231), Qt::LeftButton);
    QTest::mouseClick(dropDown->checkBox(1233), Qt::LeftButton);
    apptest::saveScreenshot(dropDown, "legacy_data_type_drop_down");
    dropDown->okButtonClicked();
    EXPECT_EQ(ComboBoxView::getTheSelectedListOfFileTypes(), (std::vector<int>{1231, 1233}));
    EXPECT_EQ(dropDown->numberOfSelection(), 2);
    EXPECT_EQ(form.checkBoxText()->text(), "2 out of 4 types");

    // Reopened without a fresh selection: exactly those two show ticked.
    ComboBoxView again(false, &form, false);
    again.show();
    again.servicesAvailable("Google Docs");
    EXPECT_TRUE(again.isTicked(1231));
    EXPECT_FALSE(again.isTicked(1232));
    EXPECT_TRUE(again.isTicked(1233));
    // OK with nothing ticked keeps the recorded selection and turns the filter off.
    ComboBoxView none(false, &form, false);
    none.show();
    none.servicesAvailable("Google Docs");
    QTest::mouseClick(none.checkBox(1231), Qt::LeftButton);
    QTest::mouseClick(none.checkBox(1233), Qt::LeftButton);
    none.okButtonClicked();
    EXPECT_EQ(none.numberOfSelection(), 0);
    EXPECT_EQ(ComboBoxView::getTheSelectedListOfFileTypes(), (std::vector<int>{1231, 1233}));
    EXPECT_TRUE(form.checkBoxText()->text().isEmpty());
    EXPECT_FALSE(form.dataTypeCheckBox()->isChecked());
}

TEST_F(LegacyFormPiecesTest, DropDownSizesAndNamesByService) {
    KTRVSetupFormUI gmail("Gmail");
    gmail.show();
    gmail.advanceButton(true);
    gmail.checkBox2Enabled(true);
    ComboBoxView* small = gmail.dropDown();
    EXPECT_EQ(small->maxnoOfservices(), 2);
    EXPECT_EQ(small->checkBox(1233), nullptr);
    // Both ticked is "all": the filter goes off.
    QTest::mouseClick(small->checkBox(1231), Qt::LeftButton);
    QTest::mouseClick(small->checkBox(1232), Qt::LeftButton);
    small->okButtonClicked();
    EXPECT_TRUE(gmail.checkBoxText()->text().isEmpty());
    // Reopened, the two-type panel restores only the first recorded type.
    ComboBoxView reopened(true, &gmail, false);
    reopened.show();
    EXPECT_TRUE(reopened.isTicked(1231));
    EXPECT_FALSE(reopened.isTicked(1232));
    // One of two is a summary.
    ComboBoxView one(true, &gmail, true);
    one.show();
    one.servicesAvailable("Gmail");
    QTest::mouseClick(one.checkBox(1232), Qt::LeftButton);
    one.okButtonClicked();
    EXPECT_EQ(gmail.checkBoxText()->text(), "1 out of 2 types");

    ComboBoxView facebook(false, nullptr, true);
    facebook.servicesAvailable("Facebook");
    EXPECT_EQ(facebook.typeName(1235)->text(), "Freinds");
    ComboBoxView twitter(false, nullptr, true);
    EXPECT_TRUE(twitter.servicesAvailable("Twitter").empty());
    EXPECT_EQ(twitter.maxnoOfservices(), 0);
    EXPECT_FALSE(twitter.checkBox(1231)->isVisibleTo(&twitter));
}
