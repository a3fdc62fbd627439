#pragma once
// Scoped guards for the seams of the application's windows (ScopedSeam.h).
#include "app/AppText.h"
#include "app/DeviceViewsDesktop.h"
#include "app/KTAuthenticationManager.h"
#include "app/KTDeviceListViewController.h"
#include "app/KTFirstLaunchWizard.h"
#include "app/KTGrowlNotificationManager.h"
#include "app/KTHeaderBarViewController.h"
#include "app/KTOAuthSettings.h"
#include "app/KTSettingsPageSupport.h"
#include "app/legacy/DataViewerController.h"
#include "app/legacy/ExportScreen.h"
#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/OAuthServiceForm.h"
#include "app/legacy/TopBarView.h"
#include "app/legacy/USBView.h"
#include "app/SleepWatcher.h"
#include "app/StatusItem.h"
#include "app/WelcomeSetupController.h"
#include "host/HostController.h"

#include "ScopedSeam.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

// Texts are measured by this function instead of the fonts' metrics.
using ScopedTextMeasurer = ScopedSeam<&AppText::setMeasurer, AppText::Measurer>;
// The settings pages open addresses with this opener instead of the
// desktop's browser.
using ScopedBrowserOpener = ScopedSeam<&SettingsPage::setBrowserOpener, SettingsPage::BrowserOpener>;
// A service signed in with OAuth starts the factory's flow instead of the
// application's.
using ScopedOAuthFactory = ScopedSeam<&KTAuthenticationManager::setOAuthFactory, KTAuthenticationManager::OAuthFactory>;
// The first-generation OAuth forms take their service records from the
// source instead of the loaded plug-ins.
using ScopedOAuthFormSettingsSource =
    ScopedSeam<&OAuthServiceForm::setSettingsSource, OAuthServiceForm::SettingsSource>;

// The logo links of the header bar, and the data viewer's links, go to the
// opener instead of the desktop's browser.
using ScopedHeaderBarUrlOpener =
    ScopedSeam<&KTHeaderBarViewController::setUrlOpener, KTHeaderBarViewController::UrlOpener>;
using ScopedDataViewerUrlOpener = ScopedSeam<&DataViewerController::setUrlOpener, std::function<void(const QUrl&)>>;
// The drive pages open addresses with the opener, and ask for folders with
// the chooser, instead of the desktop's.
using ScopedDeviceViewsOpener = ScopedSeam<&DeviceViewsDesktop::setOpener, DeviceViewsDesktop::Opener>;
using ScopedFolderChooser = ScopedSeam<&DeviceViewsDesktop::setFolderChooser, DeviceViewsDesktop::FolderChooser>;
// The first-generation windows ask the probe whether the internet is up,
// and open the top bar's links with the opener, instead of the application's.
using ScopedLegacyProbe = ScopedSeam<&Legacy::setProbe, Legacy::Probe>;
using ScopedTopBarLinkOpener = ScopedSeam<&TopBarView::setLinkOpener, std::function<void(const QString&)>>;
// The next notification manager connects to this bus instead of the
// session's.
using ScopedGrowlBusAddress = ScopedSeam<&KTGrowlNotificationManager::setBusAddress, QString>;
// Whether the desktop has a system tray comes from the query instead of Qt.
using ScopedSystemTrayAvailability = ScopedSeam<&StatusItem::setSystemTrayAvailability, std::function<bool()>>;
// The first-launch wizard ends the program through the terminator, and
// prints through the runner, instead of the application's.
using ScopedFirstLaunchTerminator = ScopedSeam<&KTFirstLaunchWizard::setTerminator, KTFirstLaunchWizard::Terminator>;
using ScopedPrintRunner = ScopedSeam<&WelcomeSetupController::setPrintRunner, WelcomeSetupController::PrintRunner>;
// Sleep and wake come from the maker's watchers instead of the desktop's.
using ScopedSleepWatcherMaker = ScopedSeam<&SleepWatcher::setMaker, std::function<std::unique_ptr<SleepWatcher>()>>;
// The storage view reads its drive's figures from the query instead of
// statvfs.
using ScopedUsbViewVolumeQuery = ScopedSeam<&USBView::setVolumeQuery, USBView::VolumeQuery>;

// The export page walks with this function; at the end with the
// application's.
class ScopedExportWalk : public ScopedSeam<&ExportScreen::setExportWalk, ExportScreen::ExportWalk> {
public:
    explicit ScopedExportWalk(ExportScreen::ExportWalk walk)
        : ScopedSeam(std::move(walk), ExportScreen::applicationExportWalk()) {}
};

// The first-generation main window makes its data viewer and settings
// pages with these factories, and starts the host with the starter; at the
// end the application's are back.
class ScopedDataViewerFactory
    : public ScopedSeam<&KTHMainWindowController::setDataViewerFactory, KTHMainWindowController::DataViewerFactory> {
public:
    explicit ScopedDataViewerFactory(KTHMainWindowController::DataViewerFactory factory)
        : ScopedSeam(std::move(factory), KTHMainWindowController::applicationDataViewerFactory()) {}
};
class ScopedSettingsPageFactory : public ScopedSeam<&KTHMainWindowController::setSettingsPageFactory,
                                                    KTHMainWindowController::SettingsPageFactory> {
public:
    explicit ScopedSettingsPageFactory(KTHMainWindowController::SettingsPageFactory factory)
        : ScopedSeam(std::move(factory), KTHMainWindowController::applicationSettingsPageFactory()) {}
};
class ScopedHostStarter : public ScopedSeam<&KTHMainWindowController::setHostStarter, std::function<void()>> {
public:
    explicit ScopedHostStarter(std::function<void()> starter)
        : ScopedSeam(std::move(starter), [] { HostController::sharedInstance()->startApplication(); }) {}
};

// A re-configuration waits at least `least` and at most `most` for a
// stopped backup; at the end the application's waits are back.
class ScopedDeviceListStopWait {
public:
    ScopedDeviceListStopWait(std::chrono::milliseconds least, std::chrono::milliseconds most) {
        KTDeviceListViewController::setStopWait(least, most);
    }
    ~ScopedDeviceListStopWait() {
        KTDeviceListViewController::setStopWait(std::chrono::milliseconds(3000), std::chrono::milliseconds(60000));
    }
    ScopedDeviceListStopWait(const ScopedDeviceListStopWait&) = delete;
    ScopedDeviceListStopWait& operator=(const ScopedDeviceListStopWait&) = delete;
};

// The OAuth grants take these values (addresses, CA file) for a scope; at
// the end no override is left.
class ScopedOAuthOverrides {
public:
    explicit ScopedOAuthOverrides(std::initializer_list<std::pair<const char*, std::string>> overrides) {
        for (const auto& [key, value] : overrides) KTOAuthSettings::setOverride(key, value);
    }
    ~ScopedOAuthOverrides() { KTOAuthSettings::clearOverrides(); }
    ScopedOAuthOverrides(const ScopedOAuthOverrides&) = delete;
    ScopedOAuthOverrides& operator=(const ScopedOAuthOverrides&) = delete;
};
