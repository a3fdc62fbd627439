// Real mouse clicks on the first-generation service and device lists: the
// selection follows the lists' click rules (neither empty nor multiple
// selection), and an open calendar of the setup form closes before a click
// on a row selects it, after a click outside the rows changed the selection.
#include "AppTestSupport.h"

#include "app/legacy/calenderWindow.h"
#include "app/legacy/DeviceListViewController.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacyListClicks.h"
#include "app/legacy/ServiceContentViewController.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

std::shared_ptr<KTServiceSettings> service(const std::string& name) {
    auto s = std::make_shared<KTServiceSettings>();
    s->setServiceName(name);
    s->setConfigured(true);
    return s;
}

// Records each selection with whether the setup form's calendar was showing then.
struct RecordingList : ServiceListDelegates {
    void serviceListDidSelectService(ServiceContentViewController*,
                                     const std::shared_ptr<KTServiceSettings>& s) override {
        const auto* form = KTRVSetupFormUI::returnSetupFormView();
        selections.push_back({*s->serviceName(), form && form->calendar() && form->calendar()->isVisible()});
    }
    struct Selection {
        std::string name;
        bool calendarOpen;
        bool operator==(const Selection&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const Selection& s) {
            return os << s.name << (s.calendarOpen ? " (calendar open)" : "");
        }
    };
    std::vector<Selection> selections;
};

class LegacyListClicksTest : public ::testing::Test {
protected:
    LegacyListClicksTest() { m_applicationLanguageSeam.emplace(std::string("en-US")); }
    ~LegacyListClicksTest() override {
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        KTLanguage::reset();
    }
    // A click at the row's middle, on whatever child of the cell lies there.
    static void clickRow(KTCellListView* list, int row, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* cell = list->cellForRow(row);
        ASSERT_NE(cell, nullptr);
        const QPoint at = cell->mapTo(list->viewport(), QPoint(cell->width() / 2, cell->height() / 2));
        QWidget* target = list->viewport()->childAt(at);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, modifiers, target->mapFrom(list->viewport(), at));
    }
    // A click at y of the list's content, where no row is.
    static void clickOutside(KTCellListView* list, int y) {
        QWidget* content = list->widget();
        const QPoint at = content->mapTo(list->viewport(), QPoint(20, y));
        QWidget* target = list->viewport()->childAt(at);
        if (!target) target = list->viewport();
        ASSERT_TRUE(target == content || target == list->viewport()) << target->objectName().toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(list->viewport(), at));
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST_F(LegacyListClicksTest, ServiceListClicksFollowTheRulesAndCloseTheCalendarBeforeOrAfter) {
    QWidget window;
    window.resize(800, 420);
    auto* list = new ServiceContentViewController(&window);
    list->setGeometry(0, 0, 265, 395);
    RecordingList delegate;
    list->setDelegate(&delegate);
    list->setServiceList({service("Picasa"), service("Gmail"), service("Flickr")});
    auto* form = new KTRVSetupFormUI("Picasa", &window);
    form->setGeometry(280, 0, 500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    KTCellListView* view = list->listView();
    using S = RecordingList::Selection;

    // A click on a row while the calendar is open: the calendar is gone before the row is selected.
    form->advanceButton(true);  // the calendar opens inside the advanced pane
    form->checkBox1Enabled(true);
    ASSERT_TRUE(form->calendar()->isVisible());
    clickRow(view, 1);
    EXPECT_EQ(view->selectedRow(), 1);
    EXPECT_EQ(delegate.selections, (std::vector<S>{{"Gmail", false}}));
    EXPECT_FALSE(form->calendar()->isVisible());

    // Shift or Control on the selected row cannot empty the selection, nor add a row to it.
    const struct {
        int row;
        Qt::KeyboardModifiers modifiers;
        int selected;
    } cases[] = {{1, Qt::ShiftModifier, 1},
                 {1, Qt::ControlModifier, 1},
                 {2, Qt::ControlModifier, 2},
                 {0, Qt::ShiftModifier, 0},
                 {0, {}, 0}};
    for (const auto& c : cases) {
        clickRow(view, c.row, c.modifiers);
        EXPECT_EQ(view->selectedRow(), c.selected) << c.row << " " << c.modifiers.toInt();
    }
    EXPECT_EQ(delegate.selections.size(), 6u);  // every click on a row is a selection

    // A click below the rows with the calendar open: the last row is selected first, the calendar closes after.
    delegate.selections.clear();
    form->checkBox1Enabled(true);
    ASSERT_TRUE(form->calendar()->isVisible());
    clickOutside(view, 3 * 36 + 100);
    EXPECT_EQ(view->selectedRow(), 2);
    EXPECT_EQ(delegate.selections, (std::vector<S>{{"Flickr", true}}));
    EXPECT_FALSE(form->calendar()->isVisible());

    // A click inside the calendar is not one that closes it.
    form->checkBox1Enabled(true);
    const QPoint inCalendar = form->calendar()->mapToGlobal(QPoint(5, 5));
    Legacy::closeSetupFormPopups(inCalendar);
    EXPECT_TRUE(form->calendar()->isVisible());
    apptest::saveScreenshot(&window, "legacy_service_list_clicks");
}

TEST_F(LegacyListClicksTest, DeviceListOutsideClicksPickTheRowAboveAndOneRowStaysAsItIs) {
    std::vector<std::shared_ptr<KTDeviceSettings>> drives;
    for (const char* name : {"/media/user/ONE", "/media/user/TWO", "/media/user/THREE"}) {
        auto drive = std::make_shared<KTDeviceSettings>();
        drive->setMountPoint(std::string(name));
        drive->setTotalSpace(8LL << 30);
        drives.push_back(drive);
    }
    DeviceListViewController page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.setDeviceList(drives);
    KTCellListView* view = page.listView();
    ASSERT_EQ(view->numberOfRows(), 3);
    ASSERT_EQ(view->cellForRow(1)->y(), 31 + 2);  // rows of 31 points, 2 between them

    // Between the rows (the 2-point gap) and below them, the row whose top is not below the click.
    const std::pair<int, int> outside[] = {{32, 0}, {31 + 2 + 31 + 1, 1}, {3 * 33 + 50, 2}};
    for (const auto& [y, row] : outside) {
        clickOutside(view, y);
        EXPECT_EQ(view->selectedRow(), row) << y;
        EXPECT_EQ(HostController::sharedInstance()->currentDevice(), drives[static_cast<std::size_t>(row)]) << y;
    }
    clickRow(view, 1);
    EXPECT_EQ(HostController::sharedInstance()->currentDevice(), drives[1]);

    // One row: a click outside it leaves the selection and the current drive alone.
    page.setDeviceList({drives[2]});
    view->selectRow(0);
    HostController::sharedInstance()->setCurrentDevice(drives[0]);
    clickOutside(view, 200);
    EXPECT_EQ(view->selectedRow(), 0);
    EXPECT_EQ(HostController::sharedInstance()->currentDevice(), drives[0]);
}
