// The service list of the shown drive: rows and their looks, the chosen,
// set-up and remembered rows through set-up, cancel, save and terminate,
// backups of the shown and of other drives, and pointer hover.
#include "AppTestSupport.h"
#include "FakeDeviceViews.h"
#include "ServiceFacadeTestSupport.h"

#include "app/ImageNames.h"
#include "app/KTServiceListViewController.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <optional>

using namespace sfsupport;

namespace {

// Builds the service list of one drive and follows how clicks, hover events and posted
// notifications change its rows, its three indices and what its delegate is told. A set-up click
// remembers the chosen row and hands the service to the delegate; a later notification cancels or
// saves the set-up, or ends a service's backup. Saving and terminating can reorder the list, so
// cells are looked up by row each time. The host, the view factories and the backup manager are
// shared, so the fixture prepares the drives and the factory before a list exists and resets them
// after it is gone.
HostController* host() { return HostController::sharedInstance(); }

// Tests call this again with the same id to get a newer record of a service the list already has,
// and then check which row and which object the list uses for it. By default the service has
// status 1, is enabled and carries no waiting tag.
std::shared_ptr<KTServiceSettings> service(const std::string& id, const std::string& name, bool configured,
                                           int status = 1, bool enabled = true, int tag = 0) {
    auto s = serviceRecord(id, name, status, enabled);
    s->setConfigured(configured);
    s->setTag(tag);
    return s;
}

// Keeps the list's calls in the order they came. An entry in shown can be null: that is how the
// list says that no service is left to show.
struct RecordingServiceListDelegate : KTServiceListViewDelegate {
    std::vector<std::shared_ptr<KTServiceSettings>> shown, configure;
    std::vector<KTBubbleView*> bubbles;
    void controller(KTServiceListViewController*, const std::shared_ptr<KTServiceSettings>& s) override {
        shown.push_back(s);
    }
    void controllerShouldConfigureService(KTServiceListViewController*,
                                          const std::shared_ptr<KTServiceSettings>& s) override {
        configure.push_back(s);
    }
    void serviceListViewCellWithBubbleViewController(KTBubbleView* bubble) override { bubbles.push_back(bubble); }
};

// Records the status and service id it is asked about and ignores position and size. The widget is
// a member and goes away with the bubble, so code that receives the pointer must not delete it.
struct FakeBubble : KTBubbleView {
    QWidget* outlet_bubbleView() override { return &view; }
    void checkBackupStatus(int status, const QPoint&, const std::string& id, const QSize&) override {
        asked.emplace_back(status, id);
    }
    QWidget view;
    std::vector<std::pair<int, std::string>> asked;
};

class KTServiceListViewControllerTest : public ::testing::Test {
protected:
    KTServiceListViewControllerTest()
        : m_config({"a", "b", "c"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}, {"c", "Gmail"}}) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_drive.device->setBSDName("sdb");
        m_other.device->setBSDName("sdc");
        host()->setDevices({m_drive.device, m_other.device});
        // The list shown in these tests belongs to the current drive. The second drive is known to
        // the host but not shown, so notifications about it can be told apart.
        host()->setCurrentDevice(m_drive.device);
        // Set before a list is made, so that hovering creates this recording bubble. The hover
        // test casts to FakeBubble and depends on it.
        DeviceViewFactories::shared().bubble = [] { return std::make_unique<FakeBubble>(); };
    }
    ~KTServiceListViewControllerTest() override {
        // The list is destroyed explicitly because the members go only after this body. The host's
        // drives and the view factories are thus still in place while the list shuts down.
        m_list.reset();
        DeviceViewFactories::shared() = DeviceViewFactories();
        // Drops the shared manager, so that a backup marked as running does not carry over into
        // the next test.
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        KTLanguage::reset();
    }
    KTServiceListViewController& makeList(KTServiceListViewController::ServiceList services) {
        // The list gets a plain pointer to the delegate. m_delegate is declared before m_list and
        // is therefore destroyed after it, so the pointer stays valid for the list's whole life.
        m_list = std::make_unique<KTServiceListViewController>(std::move(services), &m_delegate);
        m_list->show();
        return *m_list;
    }
    // Do not keep the returned pointer across a save or terminate: the row may then show another
    // service.
    KTServiceListViewCell* cell(int row) const { return m_list->cellForRow(row); }
    static void post(const std::string& name, const NotificationInfo& info = {}) {
        KTNotificationController::postServiceNotification(name, nullptr, info);
    }
    // The three indices: chosen, set-up, remembered.
    std::tuple<int, int, int> indices() const {
        // -1 means none. For example, (-1, 1, 0) says that no row is chosen, row 1 is being set up
        // and row 0 is remembered for a cancel.
        return {m_list->selectedIndex(), m_list->prevConfiguringIndex(), m_list->prevSelectedIndex()};
    }

    LiveConfig m_config;
    TestPlugins m_plugins;
    Drive m_drive;
    Drive m_other;
    RecordingServiceListDelegate m_delegate;
    std::unique_ptr<KTServiceListViewController> m_list;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace

TEST_F(KTServiceListViewControllerTest, RowsShowConfiguredServicesWithTheirStatusAndTheOthersWithSetUp) {
    struct Case {
        std::shared_ptr<KTServiceSettings> service;
        // The expected status() of the cell: 0 for a service not set up, 2 for one that is. The
        // value 1, a row being set up, does not occur in this table. backupStatus and statusIcon
        // are compared only for kind 2.
        int kind;
        int backupStatus;
        const char* statusIcon;
        std::string title;
    };
    // The number shown need not be the service's own status. Picasa keeps its 1, Flickr has status
    // 2 but shows 6 because it is disabled, and Gmail has status 5 but shows 7 because of its tag.
    const Case cases[] = {
        {service("a", "Picasa", true, 1), 2, 1, "I-ServiceCheckmark.png", "Picasa"},
        {service("b", "Flickr", true, 2, false), 2, 6, "ServicePane_BackupDisabledIcon.png", "Flickr"},
        // Waiting for an idle network wins over disabled.
        {service("c", "Gmail", true, 5, false, 7), 2, 7, "I-ServiceHourglass.png", "Gmail"},
        {service("d", "YouTube", false), 0, 0, nullptr, "Add YouTube"},
    };
    KTServiceListViewController::ServiceList services;
    for (const auto& c : cases) services.push_back(c.service);
    auto& list = makeList(services);
    ASSERT_EQ(list.outlet_listView()->numberOfRows(), 4);
    for (int row = 0; row < 4; ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row)->status(), c.kind);
        EXPECT_EQ(cell(row)->outlet_title()->text().toStdString(), c.title);
        EXPECT_EQ(cell(row)->accessibleName().toStdString(), c.title);
        EXPECT_EQ(cell(row)->serviceID(), c.service->serviceID().value_or(""));
        // The icon is looked up by the service's name and not by the row's title, which has "Add "
        // in front when the service is not set up.
        EXPECT_EQ(ImageNames::imageName(cell(row)->outlet_serviceIcon()),
                  KTUtilities::getIconForService(c.service->serviceName().value_or("")).value_or(""));
        if (c.kind == 2) {
            EXPECT_EQ(cell(row)->backupStatus(), c.backupStatus);
            EXPECT_EQ(ImageNames::imageName(cell(row)->outlet_statusIcon()), c.statusIcon);
            // isHidden looks at whether the widget itself was hidden, so the result does not
            // depend on its parents being visible.
            EXPECT_TRUE(cell(row)->outlet_backupIndicator()->isHidden());
        } else {
            EXPECT_FALSE(cell(row)->outlet_backupIndicator()->isHidden());
            EXPECT_TRUE(cell(row)->outlet_statusIcon()->isHidden());
            EXPECT_EQ(cell(row)->backgroundImage(), "G-ServiceTabGrey.png");
        }
    }
    // The first service is configured: it is chosen and shown.
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(cell(0)->backgroundImage(), "G-ServiceTabChosenRed.png");
    EXPECT_EQ(cell(1)->backgroundImage(), "B-ServiceTabPink-N.png");
    ASSERT_EQ(m_delegate.shown.size(), 1u);
    EXPECT_EQ(m_delegate.shown[0], cases[0].service);
    apptest::saveScreenshot(&list, "service_list_rows");
}

TEST_F(KTServiceListViewControllerTest, ADriveWhoseFirstServiceIsNotSetUpHasNoChosenRow) {
    auto& list = makeList({service("a", "Picasa", false), service("b", "Flickr", false)});
    // With no configured service in front, the list starts without a choice and does not call the
    // delegate at all.
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_TRUE(m_delegate.shown.empty());
    // Clicking an unconfigured row does nothing.
    QTest::mouseClick(list.outlet_listView()->cellForRow(1), Qt::LeftButton);
    EXPECT_EQ(list.selectedIndex(), -1);
    EXPECT_TRUE(m_delegate.shown.empty());
}

TEST_F(KTServiceListViewControllerTest, TheThreeIndicesThroughSetUpCancelSaveAndTerminate) {
    auto picasa = service("a", "Picasa", true), flickr = service("b", "Flickr", false),
         gmail = service("c", "Gmail", false);
    auto& list = makeList({picasa, flickr, gmail});
    EXPECT_EQ(indices(), std::make_tuple(0, -1, -1));

    // Set up Flickr, then cancel: the chosen row comes back.
    QTest::mouseClick(cell(1)->outlet_backupIndicator(), Qt::LeftButton);
    // The chosen index moves into the remembered one when the set-up starts. Without that, the
    // cancel below would not know which row to return to.
    EXPECT_EQ(indices(), std::make_tuple(-1, 1, 0));
    ASSERT_EQ(m_delegate.configure.size(), 1u);
    EXPECT_EQ(m_delegate.configure[0], flickr);
    EXPECT_EQ(cell(1)->status(), 1);
    EXPECT_EQ(cell(1)->backgroundImage(), "G-ServiceTabChosenGrey.png");
    post(kServiceCanceledConfiguringNotification);
    // Cancelling restores the choice and clears the set-up index, but the remembered index keeps
    // its 0. Code must not read it as a sign that a set-up is still open.
    EXPECT_EQ(indices(), std::make_tuple(0, -1, 0));
    EXPECT_EQ(m_delegate.shown.back(), picasa);

    // Set up Gmail and save: it is sorted in after Picasa and chosen.
    QTest::mouseClick(cell(2)->outlet_backupIndicator(), Qt::LeftButton);
    auto savedGmail = service("c", "Gmail", true, 4);
    post(kServiceConfiguredNotification, NotificationInfo(savedGmail));
    // Gmail was set up in row 2 and is now in row 1, with Flickr moved down to row 2. The chosen
    // index follows the service, not the row that was clicked, and the list holds the saved record
    // in place of the old one.
    EXPECT_EQ(indices(), std::make_tuple(1, -1, 0));
    EXPECT_EQ(list.services()[1], savedGmail);
    EXPECT_EQ(cell(1)->status(), 2);
    EXPECT_EQ(cell(2)->outlet_title()->text().toStdString(), "Add Flickr");

    // Terminating Picasa leaves Gmail: row 0, shown.
    post(kServiceBackupTerminateNotification, NotificationInfo(picasa));
    // Gmail was chosen in row 1 and moves up to row 0 when Picasa is no longer configured, so the
    // index has to be worked out again after the reordering.
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(m_delegate.shown.back(), savedGmail);
    // A terminated service is not removed. The list still has three entries, and the last one is
    // not set up.
    EXPECT_FALSE(list.services()[2]->configured());

    // Terminating the last configured service: nothing chosen, none shown.
    post(kServiceBackupTerminateNotification, NotificationInfo(savedGmail));
    // The remembered index is cleared here too, unlike after a cancel, since no configured row is
    // left to return to.
    EXPECT_EQ(indices(), std::make_tuple(-1, -1, -1));
    EXPECT_EQ(m_delegate.shown.back(), nullptr);
}

TEST_F(KTServiceListViewControllerTest, SetUpIsIgnoredWhileABackupRuns) {
    auto& list = makeList({service("a", "Picasa", true), service("b", "Flickr", false)});
    // The flag is raised after the list was built, so the running backup has to be noticed at the
    // click and not while the rows are made.
    KTBackupManager::sharedManager()->setBackInPrgress(true);
    QTest::mouseClick(cell(1)->outlet_backupIndicator(), Qt::LeftButton);
    EXPECT_TRUE(m_delegate.configure.empty());
    EXPECT_EQ(indices(), std::make_tuple(0, -1, -1));
    KTBackupManager::sharedManager()->setBackInPrgress(false);
    (void)list;
}

TEST_F(KTServiceListViewControllerTest, BackupsOfTheShownDriveMoveTheRowsAndOthersDoNot) {
    auto picasa = service("a", "Picasa", true, 1), gmail = service("c", "Gmail", true, 1);
    auto& list = makeList({picasa, gmail});
    // Making the list has already reported its first service, so the checks below compare with
    // this count and not with zero.
    const std::size_t shownBefore = m_delegate.shown.size();

    post(kDeviceBackupStartNotification, NotificationInfo::Dictionary{{"SERVICE", gmail}, {"DEVICE", m_other.device}});
    // The service is in this list, but the start is for the other drive, so the row keeps its
    // status 1 and the delegate hears nothing.
    EXPECT_EQ(cell(1)->backupStatus(), 1);
    EXPECT_EQ(m_delegate.shown.size(), shownBefore);

    post(kDeviceBackupStartNotification, NotificationInfo::Dictionary{{"SERVICE", gmail}, {"DEVICE", m_drive.device}});
    EXPECT_EQ(cell(1)->backupStatus(), 3);
    EXPECT_TRUE(cell(1)->statusIconAnimates());
    EXPECT_EQ(ImageNames::imageName(cell(1)->outlet_statusIcon()), "A-ServiceDownload-ON-PINK-N.gif");
    // The start on the shown drive is reported to the delegate exactly once.
    EXPECT_EQ(m_delegate.shown.size(), shownBefore + 1);

    // Waiting for an idle network (tag 7), then the drive's end.
    auto waiting = service("c", "Gmail", true, 5, true, 7);
    post(kBackupStartWaitingNotification,
         NotificationInfo::Dictionary{{"SERVICE", waiting}, {"DEVICE", m_other.device}});
    // The waiting notice names the other drive and still changes the row, unlike the start notice.
    // The tag 7 decides what is shown, not the record's status 5.
    EXPECT_EQ(cell(1)->backupStatus(), 7);
    // A finish notice carries an event object holding the service and the drive, where the start
    // and waiting notices carry a dictionary with the keys SERVICE and DEVICE.
    auto event = std::make_shared<BackupEventArgs>();
    auto finishedPicasa = service("a", "Picasa", true, 2);
    event->setServiceSettings(finishedPicasa);
    event->setDeviceSettings(m_drive.device);
    post(kDeviceBackupFinishNotification, NotificationInfo(event));
    EXPECT_EQ(cell(0)->backupStatus(), 2);
    // The drive's status is set before the post, because the list reacts during the post and the
    // row is checked right after it.
    m_drive.device->setBackupStatus(1);
    post(kDeviceStoppedBackingupAllServicesNotification, NotificationInfo::Dictionary{{"DEVICE", m_drive.device}});
    EXPECT_EQ(cell(1)->backupStatus(), 1);
    // The end of the drive's backups names no service, yet it has to release the waiting row. If
    // the tag stayed at 7 it would go on winning over the status, and the row would still show as
    // waiting.
    EXPECT_EQ(list.services()[1]->tag(), 0);
}

TEST_F(KTServiceListViewControllerTest, HoverShowsTheBubbleOrTheSetUpImageAndSwapsTheIcon) {
    auto& list =
        makeList({service("a", "Picasa", true, 2), service("d", "Google Docs", false), service("e", "Dropbox", false)});
    // sendEvent delivers at once and does not take ownership, so these two events can live on the
    // stack and be sent again and again.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);

    // Status column of a configured row: the bubble, handed to the delegate.
    QCoreApplication::sendEvent(cell(0)->outlet_statusIcon(), &enter);
    ASSERT_EQ(m_delegate.bubbles.size(), 1u);
    auto* bubble = static_cast<FakeBubble*>(m_delegate.bubbles[0]);
    ASSERT_EQ(bubble->asked.size(), 1u);
    // The bubble is asked about the status and id of the hovered row's service: Picasa's 2 and
    // "a".
    EXPECT_EQ(bubble->asked[0], std::make_pair(2, std::string("a")));

    // Status column of an unconfigured row: the hovered set-up image, no bubble.
    QCoreApplication::sendEvent(cell(1)->outlet_backupIndicator(), &enter);
    EXPECT_EQ(ImageNames::imageName(cell(1)->outlet_backupIndicator()), "B-AddService-M");
    // The count is still 1 from the configured row, so hovering the set-up button created no
    // further bubble.
    EXPECT_EQ(m_delegate.bubbles.size(), 1u);
    QCoreApplication::sendEvent(cell(1)->outlet_backupIndicator(), &leave);
    EXPECT_EQ(ImageNames::imageName(cell(1)->outlet_backupIndicator()), "B-AddService-N");

    // Icon column: "Add Google Docs" names Google.
    QCoreApplication::sendEvent(cell(1)->outlet_serviceIcon(), &enter);
    EXPECT_TRUE(cell(1)->mouseEntered());
    // The title is "Add Google Docs", so its second word, Google, selects the hover image.
    EXPECT_EQ(ImageNames::imageName(cell(1)->outlet_serviceIcon()), "GoogleDocs_Icon_MouseHover.png");
    QCoreApplication::sendEvent(cell(1)->outlet_serviceIcon(), &leave);
    EXPECT_EQ(ImageNames::imageName(cell(1)->outlet_serviceIcon()), "GoogleDocs_Icon_Normal.png");

    // One word ("Picasa") or an unknown second word keeps the icon.
    for (int row : {0, 2}) {
        // Row 0 has no second word, and row 2, "Add Dropbox", has one without a hover image. The
        // name is read before the event, so the check holds whatever icon the row started with.
        const std::string before = ImageNames::imageName(cell(row)->outlet_serviceIcon());
        QCoreApplication::sendEvent(cell(row)->outlet_serviceIcon(), &enter);
        EXPECT_EQ(ImageNames::imageName(cell(row)->outlet_serviceIcon()), before);
    }
    (void)list;
}
