// A sign-in test on the Picasa page while Picasa's own backup runs on the
// same drive, with the real engine and the real Picasa plug-in against its
// loopback stand-in: the test reaches the service, and the backup still
// ends in success with every photo on the drive, so that a second run
// fetches nothing again.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"

#include "app/KTPicasaSettingsViewController.h"
#include "common/BackupEventArgs.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "host/ServiceFacadeDelegate.h"
#include "HostSeams.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace std::chrono_literals;
using namespace settingstest;

namespace {

constexpr const char* kPicasaId = "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35";

// The facade's finishes, heard on the main thread.
class Finishes : public ServiceFacadeDelegate {
public:
    void facadeDidBackFinish(ServiceFacade*, const std::shared_ptr<BackupEventArgs>& event) override {
        events.push_back(event);
    }
    std::vector<std::shared_ptr<BackupEventArgs>> events;
};

class SignInDuringBackup {
public:
    explicit SignInDuringBackup(const PicasaStandIn::Options& account)
        : config({kPicasaId}), standIn(account), m_accountId(account.accountId) {
        standIn.start();
        app.pointAt(standIn, 1);
        appDir = std::make_unique<sfsupport::ApplicationDirOverride>(app.path());
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        // The engine loads the copy's plug-ins and reads its item-database prefix.
        m_pluginRepositorySeam.emplace(nullptr);
        BackupEngine::sharedBackupEngine()->initialize();
        ServiceFacade::sharedServiceFacade()->setDelegate(&finishes);
        BackupEngine::sharedBackupEngine()->setDelegate(ServiceFacade::sharedServiceFacade());
    }
    ~SignInDuringBackup() {
        release = true;
        BackupEngine::sharedBackupEngine()->stopBackup();
        apptest::waitUntil([] { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0; });
        BackupEngine::sharedBackupEngine()->setDelegate(nullptr);
        ServiceFacade::sharedServiceFacade()->setDelegate(nullptr);
        m_pluginRepositorySeam.reset();
        KTLanguage::reset();
    }

    std::unique_ptr<KTPicasaSettingsViewController> openPage(PageEvents& events) {
        return openServicePage<KTPicasaSettingsViewController>(window, kPicasaId, events);
    }

    // Types the credentials and presses Done; answers once the page has
    // told the main window or raised an alert.
    bool signIn(KTPicasaSettingsViewController& page, PageEvents& events, const std::string& password) {
        page.outlet_userName()->setText(QString::fromStdString(m_accountId));
        page.controlTextDidChange();
        page.outlet_password()->setText(QString::fromStdString(password));
        page.controlTextDidChange();
        const auto alertsBefore = alerts.recorder->alerts().size();
        const int finishedBefore = events.finishedCalls;
        QTest::mouseClick(page.outlet_doneButton(), Qt::LeftButton);
        return apptest::waitUntil(
            [&] { return events.finishedCalls > finishedBefore || alerts.recorder->alerts().size() > alertsBefore; },
            30000ms);
    }

    // Queues Picasa's backup on the drive; answers whether it was queued.
    bool backUp(const HostDrive& drive) {
        auto services = ServiceFacade::sharedServiceFacade()->getConfiguredServices(drive.device);
        for (const auto& service : services)
            if (service->serviceID() == std::optional<std::string>(kPicasaId))
                return ServiceFacade::sharedServiceFacade()->backUp(service, drive.mountPoint()) >= 0;
        return false;
    }

    bool waitForFinishes(std::size_t count) {
        return apptest::waitUntil(
            [&] {
                return finishes.events.size() >= count &&
                       BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0;
            },
            120000ms);
    }

    std::size_t signInRequests() const { return standIn.requestsUnder(PicasaStandIn::kSignInPath).size(); }

    sfsupport::LiveConfig config;
    PicasaStandIn standIn;
    e2e::AppCopy app;
    std::unique_ptr<sfsupport::ApplicationDirOverride> appDir;
    InternetProbe probe;
    RecordingAlerts::Scope alerts;
    Finishes finishes;
    QWidget window;
    std::atomic<bool> release{false};

private:
    std::string m_accountId;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
};

}  // namespace

TEST(IntegrationSettingsSignInDuringBackup, ASignInTestDuringTheServicesBackupLeavesThatBackupIntact) {
    struct Case {
        const char* name;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {{"accepted", "p&ss=w+rd%1", true}, {"refused", "wrong", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PicasaStandIn::Options account;
        account.albums = 2;
        account.photosPerAlbum = 3;
        SignInDuringBackup rig(account);
        ASSERT_TRUE(rig.app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
        HostDrive drive;

        // Picasa is configured on the drive through its page.
        PageEvents events;
        auto page = rig.openPage(events);
        ASSERT_TRUE(rig.signIn(*page, events, account.password));
        ASSERT_EQ(events.finishedCalls, 1);
        ASSERT_TRUE(page->serviceSettings()->configured());

        // The backup stops at its first photo until the sign-in test is over.
        std::atomic<int> mediaAsked{0};
        rig.standIn.setRequestHook([&](const PicasaStandIn::Request& request) {
            if (request.path.rfind(PicasaStandIn::kMediaPrefix, 0) != 0) return;
            ++mediaAsked;
            for (int i = 0; i < 3000 && !rig.release; ++i) std::this_thread::sleep_for(10ms);
        });
        ASSERT_TRUE(rig.backUp(drive));
        ASSERT_TRUE(apptest::waitUntil([&] { return mediaAsked.load() > 0; }, 30000ms)) << sfsupport::errorLog();

        // The same service's sign-in test, from a fresh page as the main window opens it.
        const std::size_t signInsBefore = rig.signInRequests();
        PageEvents during;
        auto second = rig.openPage(during);
        ASSERT_TRUE(rig.signIn(*second, during, c.password));
        EXPECT_GT(rig.signInRequests(), signInsBefore) << "the test did not reach the service";
        EXPECT_EQ(during.finishedCalls, c.accepted ? 1 : 0);
        EXPECT_EQ(rig.alerts.recorder->alerts().size(), c.accepted ? 0u : 1u);
        EXPECT_TRUE(rig.finishes.events.empty()) << "the backup ended while it was held";

        rig.release = true;
        ASSERT_TRUE(rig.waitForFinishes(1)) << sfsupport::errorLog();
        ASSERT_EQ(rig.finishes.events.size(), 1u);
        EXPECT_EQ(rig.finishes.events[0]->backupStatus(), 1) << rig.finishes.events[0]->detail() << "\n"
                                                             << sfsupport::errorLog();

        // Nothing was lost: a second run fetches no photo again.
        rig.standIn.clearRequests();
        ASSERT_TRUE(rig.backUp(drive));
        ASSERT_TRUE(rig.waitForFinishes(2)) << sfsupport::errorLog();
        EXPECT_EQ(rig.finishes.events[1]->backupStatus(), 1) << rig.finishes.events[1]->detail();
        EXPECT_TRUE(rig.standIn.requestsUnder(PicasaStandIn::kMediaPrefix).empty());
        second.reset();
        page.reset();
    }
}
