// Every window in every culture of the application: no label, check box or
// button text is wider than its widget, and the main window's menus speak
// the culture. Screenshots of each window in each culture are saved.
#include "AppTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/DeviceViewsRegistration.h"
#include "app/ExitSetupController.h"
#include "app/InstallSetupController.h"
#include "app/Kelvoda_Tidestorage_UIAppDelegate.h"
#include "app/KTAboutWindowController.h"
#include "app/KTDataHeader.h"
#include "app/KTDeviceViewController.h"
#include "app/KTExitAppConfirmationController.h"
#include "app/KTFirstLaunchWizaedDelegate.h"
#include "app/KTFirstLaunchWizard.h"
#include "app/KTHeaderBarViewController.h"
#include "app/KTRootWindowController.h"
#include "app/KTServiceListViewController.h"
#include "app/KTServiceSettingsPages.h"
#include "app/KTStatusbarManager.h"
#include "app/MainWindowPages.h"
#include "app/PasswordScreenController.h"
#include "app/PasswordScreenDelegate.h"
#include "app/SettingsPopup.h"
#include "app/StatusItem.h"
#include "app/UnSupportedDeviceController.h"
#include "app/WelcomeSetupController.h"
#include "appcore/KTBackupManager.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "platform/DateFormat.h"
#include "platform/StringsTable.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "RecordingAlerts.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using sfsupport::LiveConfig;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kCultures = {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "ja-JP", "zh-CHS"};

// The desktop language that makes the first-launch wizard pick the culture.
std::string desktopLanguage(const std::string& culture) {
    return culture == "zh-CHS" ? "zh-Hans" : culture.substr(0, 2);
}

class NoApplication : public KTFirstLaunchWizaedDelegate {
public:
    void presentApplicationMainWindow() override {}
};

std::string localized(const std::string& key) { return KTLanguage::localizedString(key).value_or(""); }

// The width a text needs in a widget's font, widest line first; rich text
// is measured as laid out.
int textWidth(const QWidget* widget, const QString& text) {
    if (Qt::mightBeRichText(text)) {
        QTextDocument document;
        document.setDefaultFont(widget->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        return static_cast<int>(document.idealWidth() + 0.999);
    }
    QFontMetrics metrics(widget->font());
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// What a flat button's title keeps free at each end.
constexpr int kFlatTitleRoom = 6;
// What keeps two texts side by side from reading as one.
constexpr int kTextGap = 3;

// Whether a flat button's title is drawn on a picture: its own face, or a
// picture beneath it that it covers.
bool titleOnAPicture(const QPushButton* button) {
    if (!button->property("shImageFace").toString().isEmpty()) return true;
    if (!button->parentWidget()) return false;
    for (QLabel* label : button->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!label->pixmap().isNull() && label->isVisible() && label->geometry().contains(button->geometry()))
            return true;
    return false;
}

// The texts of the window that do not fit their widgets, as "<kind> '<text>':
// needs <n>, has <m>".
std::vector<std::string> clippedTexts(QWidget* window) {
    std::vector<std::string> clipped;
    auto report = [&](const char* kind, const QString& text, int needs, int has) {
        clipped.push_back(std::string(kind) + " '" + text.toStdString() + "': needs " + std::to_string(needs) +
                          ", has " + std::to_string(has));
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window)) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = label->text();
            if (text.isEmpty()) continue;
            const QRect room =
                label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            if (label->wordWrap()) {
                const int needs = label->heightForWidth(label->width());
                if (needs > label->height()) report("wrapped label", text, needs, label->height());
            } else if (int needs = textWidth(label, text); needs > room.width()) {
                report("label", text, needs, room.width());
            }
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            if (!box->text().isEmpty() && box->sizeHint().width() > box->width())
                report("check box", box->text(), box->sizeHint().width(), box->width());
        } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            if (!radio->text().isEmpty() && radio->sizeHint().width() > radio->width())
                report("radio button", radio->text(), radio->sizeHint().width(), radio->width());
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (button->text().isEmpty()) continue;
            QString text = button->text();
            text.remove('&');
            // The text, and the margins of the style when the button draws a
            // frame; a flat title on a picture keeps a little room at its ends.
            int needs = textWidth(button, text);
            if (!button->isFlat())
                needs += 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) / 2 +
                         2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            else if (titleOnAPicture(button))
                needs += 2 * kFlatTitleRoom;
            if (needs > button->width()) report("button", text, needs, button->width());
        }
    }
    return clipped;
}

// The one-line texts of a view that run into each other: where each label
// draws its text (its width as far as the label shows it), a few pixels
// apart at least; as "'<text>' meets '<text>'".
std::vector<std::string> textsMeeting(QWidget* view) {
    struct Drawn {
        QRect rect;
        QString text;
    };
    std::vector<Drawn> drawn;
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(view) || label->text().isEmpty() || label->wordWrap()) continue;
        const QRect room(label->mapTo(view, label->contentsRect().topLeft()), label->contentsRect().size());
        const int width = std::min(textWidth(label, label->text()), room.width());
        QRect rect(room.topLeft(), QSize(width, room.height()));
        if (label->alignment() & Qt::AlignRight) rect.moveRight(room.right());
        if (label->alignment() & Qt::AlignHCenter) rect.moveLeft(room.left() + (room.width() - width) / 2);
        drawn.push_back({rect, label->text()});
    }
    std::vector<std::string> meeting;
    for (std::size_t i = 0; i < drawn.size(); ++i)
        for (std::size_t j = i + 1; j < drawn.size(); ++j)
            if (drawn[i].rect.adjusted(-kTextGap, 0, kTextGap, 0).intersects(drawn[j].rect))
                meeting.push_back("'" + drawn[i].text.toStdString() + "' meets '" + drawn[j].text.toStdString() + "'");
    return meeting;
}

// The desktop locale a user of the culture has: dates are written in it.
std::string desktopLocale(const std::string& culture) {
    return culture == "zh-CHS" ? "zh_CN" : culture.substr(0, 2) + "_" + culture.substr(3, 2);
}

class NoPrompts : public PasswordScreenDelegate {
public:
    void controller(PasswordScreenController*, bool) override {}
    void controllerShouldDismissAuthDialogBox(PasswordScreenController*, bool) override {}
    void closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController*) override {}
    void decideWindowToPresentOnCancelingAuthController(PasswordScreenController*) override {}
};

std::shared_ptr<KTDeviceSettings> drive(const std::string& version) {
    auto device = std::make_shared<KTDeviceSettings>();
    device->setBSDName(std::string("sdz1"));
    device->setVersion(version);
    device->setMountPoint(std::string("/media/ann/HARBOUR"));
    return device;
}

// One window of the application, made in the current culture; shown.
struct Window {
    std::string name;
    std::function<QWidget*()> open;
    std::function<void()> close;
};

class LocalisedLayoutTest : public ::testing::Test {
protected:
    LocalisedLayoutTest() {
        // Offscreen has no status area: the main window carries the
        // status item's menu, which is measured with it.
        m_systemTrayAvailabilitySeam.emplace([] { return false; });
    }
    ~LocalisedLayoutTest() override {
        closeAll();
        m_standardUserDefaultsSeam.reset();
        m_firstLaunchTerminatorSeam.reset();
        m_systemTrayAvailabilitySeam.reset();
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        KTLanguage::reset();
    }
    void closeAll() {
        m_about.reset();
        m_preferences.reset();
        m_exit.reset();
        m_unsupported.reset();
        delete m_prompt;
        m_prompt = nullptr;
        KTRootWindowController::resetSharedWindowController();
        m_app.reset();
        closeWizard();
        apptest::pumpFor(std::chrono::milliseconds(10));
    }
    // The wizard in the culture, on the page that step leads to.
    QWidget* openWizard(const std::string& culture, int page) {
        if (!m_defaults) {
            m_defaults = std::make_shared<UserDefaults>(m_folder.path() / "UserDefaults.xml");
            m_standardUserDefaultsSeam.emplace(m_defaults);
            m_firstLaunchTerminatorSeam.emplace([](int) {});
        }
        m_defaults->setStringArray({desktopLanguage(culture), "en"}, "AppleLanguages");
        m_wizard = std::make_shared<KTFirstLaunchWizard>();
        m_wizard->setDelegate(&m_noApplication);
        m_wizard->launchWelcomeSetupScreen();
        if (page == 0) return m_wizard->welcomeSetupController()->window();
        m_wizard->welcomeSetupController()->iAgreeBtnPressed();
        if (page == 1) return m_wizard->installSetupController()->window();
        m_wizard->installSetupController()->cancelBtnPressed();
        return m_wizard->exitSetupController()->window();
    }
    void closeWizard() {
        if (!m_wizard) return;
        apptest::releaseWizard(m_wizard);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<Window> windows(const std::string& culture) {
        return {
            {"wizard_welcome", [this, culture] { return openWizard(culture, 0); }, [this] { closeWizard(); }},
            {"wizard_install", [this, culture] { return openWizard(culture, 1); }, [this] { closeWizard(); }},
            {"wizard_exit", [this, culture] { return openWizard(culture, 2); }, [this] { closeWizard(); }},
            {"preferences",
             [this] {
                 m_preferences = std::make_unique<SettingsPopup>();
                 m_preferences->setBackupFrequencyChosen("Week");
                 m_preferences->setBackupDayChosen("Wednesday");
                 m_preferences->setBackupDayTimeChosen("9:00 PM");
                 m_preferences->setLastSchedule("Week", "Wednesday", "9:00 PM");
                 m_preferences->scheduleBackupViewWithFrequency("Week");
                 m_preferences->showWindow();
                 m_preferences->scheduleBackupViewWithFrequency(localized("BackupSettings_Frequency_Week_Text"));
                 return m_preferences->window();
             },
             [this] { m_preferences.reset(); }},
            {"about",
             [this] {
                 m_about = std::make_unique<AboutStratoharbor>();
                 m_about->setUpdater([] { return false; }, [] {}, [] { return true; });
                 m_about->showAboutWindow();
                 return m_about->window();
             },
             [this] { m_about.reset(); }},
            {"quit_confirmation",
             [this] {
                 m_exit = std::make_unique<KTExitAppConfirmationController>();
                 m_exit->window()->show();
                 return m_exit->window();
             },
             [this] { m_exit.reset(); }},
            {"newer_version_drive",
             [this] {
                 m_unsupported = std::make_unique<UnSupportedDeviceController>(drive("9.9"));
                 m_unsupported->window()->show();
                 return m_unsupported->window();
             },
             [this] { m_unsupported.reset(); }},
            {"password_prompt",
             [this] {
                 m_prompt = new PasswordScreenController(drive("1.0"), &m_noPrompts, nullptr);
                 m_prompt->window()->show();
                 return m_prompt->window();
             },
             [this] {
                 delete m_prompt;
                 m_prompt = nullptr;
             }},
            {"main_window",
             [this] {
                 m_app = std::make_unique<Kelvoda_Tidestorage_UIAppDelegate>(false);
                 auto* root = KTRootWindowController::sharedWindowController();
                 root->showWindow();
                 return static_cast<QWidget*>(root->window());
             },
             [this] {
                 KTRootWindowController::resetSharedWindowController();
                 m_app.reset();
             }},
        };
    }

    LiveConfig m_config;
    RecordingAlerts::Scope m_alerts;
    TempDir m_folder;
    std::shared_ptr<UserDefaults> m_defaults;
    NoApplication m_noApplication;
    std::shared_ptr<KTFirstLaunchWizard> m_wizard;
    NoPrompts m_noPrompts;
    std::unique_ptr<Kelvoda_Tidestorage_UIAppDelegate> m_app;
    std::unique_ptr<SettingsPopup> m_preferences;
    std::unique_ptr<AboutStratoharbor> m_about;
    std::unique_ptr<KTExitAppConfirmationController> m_exit;
    std::unique_ptr<UnSupportedDeviceController> m_unsupported;
    PasswordScreenController* m_prompt = nullptr;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedFirstLaunchTerminator> m_firstLaunchTerminatorSeam;
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
    std::optional<ScopedSystemTrayAvailability> m_systemTrayAvailabilitySeam;
};

TEST_F(LocalisedLayoutTest, EveryTextFitsItsWidgetInEveryCulture) {
    for (const auto& culture : kCultures) {
        m_applicationLanguageSeam.emplace(culture);
        const auto folder = KTLanguage::applicationLanguageFolder();
        ASSERT_TRUE(folder.has_value()) << culture;
        for (const auto& window : windows(culture)) {
            SCOPED_TRACE(culture + " " + window.name);
            QWidget* shown = window.open();
            ASSERT_NE(shown, nullptr);
            apptest::pumpFor(std::chrono::milliseconds(5));
            // The wizard picks its language from the desktop's: the same.
            EXPECT_EQ(KTLanguage::applicationLanguageFolder(), folder);
            for (const auto& clipped : clippedTexts(shown)) ADD_FAILURE() << clipped;
            apptest::saveScreenshot(shown, "culture_" + culture + "_" + window.name);
            window.close();
        }
    }
}

// The main window at its size, with its own pages and drive views, in the
// states a user meets, in every culture: no text is cut, the drive panel's
// and the data header's texts keep apart, none is left in English, and each
// state is pictured.
TEST_F(LocalisedLayoutTest, TheMainWindowsStatesKeepTheirTextsWholeInEveryCulture) {
    sfsupport::TestPlugins plugins({{"a", "Picasa"}, {"b", "Gmail"}});
    const MainWindowPageFactories savedPages = MainWindowPageFactories::shared();
    const DeviceViewFactories savedViews = DeviceViewFactories::shared();
    MainWindowPageFactories::shared() = MainWindowPageFactories();
    DeviceViewsRegistration::registerPages(MainWindowPageFactories::shared());
    KTServiceSettingsPages::registerPages(MainWindowPageFactories::shared());
    DeviceViewsRegistration::registerViews(DeviceViewFactories::shared());
    ScopedVolumeSpaceQuery roomy([](const std::filesystem::path&) -> std::optional<VolumeInfo> {
        return VolumeInfo{std::uint64_t(32) << 30, std::uint64_t(20) << 30};
    });
    using Setting = std::function<void(sfsupport::Drive&, const std::shared_ptr<KTServiceSettings>&)>;
    struct State {
        const char* name;
        bool drive;
        int serviceStatus;  // 0: no service
        int driveStatus;
        Setting before;               // before the window opens
        Setting then;                 // once it shows the drive
        bool newDriveBeside = false;  // a second drive, not set up yet, is plugged in too
    };
    // January: a desktop that writes "Jan." must not get the table's "Jan." inside it.
    const auto lastSuccess = [](sfsupport::Drive& d, const std::shared_ptr<KTServiceSettings>&) {
        d.device->setLastSuccessfullBackupDate(DateFormat::parseDate("2026-01-14 12:00", "yyyy-MM-dd HH:mm"));
    };
    // A failure recorded for the service with the code, after a success in January.
    const auto recorded = [](const char* code) -> Setting {
        return [code](sfsupport::Drive& d, const std::shared_ptr<KTServiceSettings>& s) {
            d.device->setLastSuccessfullBackupDate(DateFormat::parseDate("2026-01-14 12:00", "yyyy-MM-dd HH:mm"));
            d.device->setLastBackupError(std::string(code) + ";a");
            s->setBackupError(std::string(code));
        };
    };
    // The pointer on the first service's status: its bubble beside its row,
    // right of the status icon, inside the window.
    const Setting showBubble = [](sfsupport::Drive&, const std::shared_ptr<KTServiceSettings>&) {
        auto* root = KTRootWindowController::sharedWindowController();
        auto* cell = root->serviceList()->cellForRow(0);
        ASSERT_NE(cell, nullptr);
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(cell->outlet_statusIcon(), &enter);
        ASSERT_NE(root->bubbleView(), nullptr);
        QWidget* bubble = root->bubbleView()->outlet_bubbleView();
        const QRect shown(bubble->mapTo(root->window(), QPoint(0, 0)), bubble->size());
        const QRect row(cell->mapTo(root->window(), QPoint(0, 0)), cell->size());
        EXPECT_TRUE(root->window()->rect().contains(shown)) << shown.y() << "+" << shown.height();
        EXPECT_LT(shown.top(), row.bottom());
        EXPECT_GT(shown.bottom(), row.top());
        EXPECT_GE(shown.left(), cell->outlet_statusIcon()->mapTo(root->window(), QPoint(0, 0)).x());
    };
    const State states[] = {
        {"no_drive", false, 0, 0, {}, {}},
        {"drive_without_service", true, 0, 4, {}, {}},
        {"service_configured", true, 4, 4, {}, {}},
        {"backup_running", true, 4, 3, lastSuccess,
         [](sfsupport::Drive& d, const std::shared_ptr<KTServiceSettings>& s) {
             // As the engine tells the window once the run has begun.
             KTRootWindowController::sharedWindowController()->serviceList()->backupStartForService(s);
             KTNotificationController::postServiceNotification(
                 kBackupFileSizeUpdateNotification, nullptr,
                 NotificationInfo::Dictionary{
                     {"TOTAL_BACKUP_ITEM", 3.0}, {"TOTAL_BACKUP_SIZE", 9000.0}, {"DEVICE_SETTINGS", d.device}});
         }},
        // The first backup failed: the drive still has the date of a new drive.
        {"failed_backup",
         true,
         2,
         2,
         [](sfsupport::Drive& d, const std::shared_ptr<KTServiceSettings>& s) {
             d.device->setLastSuccessfullBackupDate(Utilities::getDeviceDefaultBackupDate());
             d.device->setLastBackupError(std::string("511;a"));
             s->setBackupError(std::string("511"));
         },
         {}},
        // The user stopped the backup: the header and the service's bubble
        // (as the pointer on the service's status shows it) say so.
        {"stopped_backup", true, 2, 2, recorded(KTBackupManager::kStoppedByUserCode), showBubble},
        // As root, a sign-in through the service's web page was refused: the
        // header and the bubble say so, and how to start the application.
        {"web_sign_in_as_root", true, 2, 2, recorded(KTBackupManager::kWebSignInAsRootCode), showBubble},
        {"zoom", true, 1, 1, lastSuccess,
         [](sfsupport::Drive&, const std::shared_ptr<KTServiceSettings>&) {
             auto* detail = dynamic_cast<KTDeviceViewController*>(
                 KTRootWindowController::sharedWindowController()->deviceDetail());
             ASSERT_NE(detail, nullptr);
             detail->onZoomIn();
             ASSERT_NE(detail->zoom(), nullptr);
         }},
        {"export", true, 1, 1, lastSuccess,
         [](sfsupport::Drive&, const std::shared_ptr<KTServiceSettings>& s) {
             KTRootWindowController::sharedWindowController()->presentViewController(
                 KTRootWindowController::kExportPage, s);
         }},
        // Backing up on a new drive: the chooser lists the drive set up
        // (with its status) and the new one.
        {"drive_chooser", true, 1, 1, lastSuccess,
         [](sfsupport::Drive&, const std::shared_ptr<KTServiceSettings>&) {
             auto* root = KTRootWindowController::sharedWindowController();
             root->addDeviceListController(false);
             ASSERT_NE(root->deviceList(), nullptr);
         },
         true},
        // The data viewer of a service with a backup: its header over the pages.
        {"data_viewer", true, 1, 1, lastSuccess,
         [](sfsupport::Drive&, const std::shared_ptr<KTServiceSettings>& s) {
             KTRootWindowController::sharedWindowController()->presentViewController(
                 KTRootWindowController::kDataViewerPage, s);
         }},
    };
    int lastSuccessLines = 0;
    for (const auto& culture : kCultures) {
        m_applicationLanguageSeam.emplace(culture);
        // A user of the culture has a desktop in its language: dates are
        // written in it, with the month names of the application's table.
        ScopedDefaultLocale desktop(desktopLocale(culture));
        LiveConfig::write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
            "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
            "<setting name=\"ServiceList\" type=\"list\"><value>a</value><value>b</value></setting>"
            "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>"
            "<setting name=\"app.culture\" type=\"string\"><value>" +
            culture + "</value></setting></appSettings></Configuration></KtrvSettings>");
        for (const auto& state : states) {
            SCOPED_TRACE(culture + " " + state.name);
            sfsupport::Drive drive;
            drive.device->setBSDName(std::string("sdb"));
            drive.device->setVersion(std::string("1.0"));
            drive.device->setCulture(culture);
            drive.device->setTotalSpace(std::int64_t(32) << 30);
            drive.device->setBackupStatus(state.driveStatus);
            auto service = sfsupport::serviceRecord("a", "Picasa", state.serviceStatus);
            if (state.before) state.before(drive, service);
            if (state.serviceStatus != 0) {
                sfsupport::setUpService(drive, service);
                // What a backup of a few photos leaves: 9 KB.
                const auto photo = drive.dir / "Stratoharbor" / "Picasa" / "Album" / "photo.jpg";
                std::filesystem::create_directories(photo.parent_path());
                std::ofstream(photo, std::ios::binary) << std::string(9000, 'x');
                std::ofstream(photo.parent_path().parent_path() / "stats.txt") << "IMAGES.SIZE=9000;IMAGES.COUNT=3;";
            } else if (state.drive) {
                ASSERT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(drive.device, std::nullopt));
            }
            std::optional<sfsupport::Drive> newDrive;
            if (state.newDriveBeside) {
                newDrive.emplace();
                newDrive->device->setBSDName(std::string("sdc"));
                newDrive->device->setConfigured(false);
                newDrive->device->setTotalSpace(std::int64_t(64) << 30);
            }
            if (state.drive && newDrive)
                HostController::sharedInstance()->setDevices({drive.device, newDrive->device});
            else if (state.drive)
                HostController::sharedInstance()->setDevices({drive.device});
            auto* root = KTRootWindowController::sharedWindowController();
            QMainWindow* window = root->window();
            window->show();
            window->resize(993, 707 + window->menuBar()->sizeHint().height());
            ASSERT_TRUE(apptest::waitUntil([&] { return root->contentView()->size() == QSize(993, 707); }, 2000ms));
            if (state.drive) {
                ASSERT_TRUE(root->showingBackupWindow());
            }
            if (state.then) state.then(drive, service);
            apptest::pumpFor(100ms);
            for (const auto& clipped : clippedTexts(window)) ADD_FAILURE() << clipped;
            // Nor is any text shortened to fit ("…" in place of its end).
            for (QLabel* label : window->findChildren<QLabel*>())
                if (label->isVisibleTo(window) && label->text().endsWith(QChar(0x2026)))
                    ADD_FAILURE() << "shortened label '" << label->text().toStdString() << "'";
            for (QWidget* view : {window->findChild<QWidget*>("KTDeviceViewController"),
                                  static_cast<QWidget*>(window->findChild<KTDataHeader*>())}) {
                if (!view || !view->isVisibleTo(window)) continue;
                for (const auto& meeting : textsMeeting(view)) ADD_FAILURE() << meeting;
            }
            if (culture != "en-US") {
                for (QLabel* label : window->findChildren<QLabel*>()) {
                    if (label->isVisibleTo(window)) {
                        EXPECT_NE(label->text().toStdString(),
                                  "Remember: you are only asked to sign in once for each service.");
                    }
                }
            }
            // Sizes in the culture's units: where its byte unit is not "B",
            // no size may show "B", "KB", ... ("9 KB" in French).
            // The drives' names are the temp folders' random ones ("shtest-a7B"):
            // they are no sizes.
            if (localized("B_TEXT") != "B") {
                static const QRegularExpression englishUnit(R"(\d ?[KMGT]?B\b)");
                std::vector<QString> driveNames = {QString::fromStdString(drive.dir.path().filename().string())};
                if (newDrive) driveNames.push_back(QString::fromStdString(newDrive->dir.path().filename().string()));
                for (QLabel* label : window->findChildren<QLabel*>()) {
                    if (!label->isVisibleTo(window)) continue;
                    QString shown = label->text();
                    for (const QString& name : driveNames) shown.remove(name);
                    EXPECT_FALSE(englishUnit.match(shown).hasMatch()) << label->text().toStdString();
                }
            }
            // The last success line names its month once, from the table.
            KTHeaderBarViewController* header = root->headerBar();
            if (QLabel* last = header ? header->viewWithTag(KTHeaderBarViewController::kLastSuccessTag) : nullptr) {
                QString line = QString::fromStdString(localized("TopPane_LastSuccessfulBackupDate"));
                line.replace("{0}", QString::fromStdString(localized("Jan_Text") + " 14, 2026"));
                EXPECT_EQ(last->text(), line);
                ++lastSuccessLines;
            }
            apptest::saveScreenshot(window, "culture_" + culture + "_main_window_" + state.name);
            KTRootWindowController::resetSharedWindowController();
            apptest::pumpFor(20ms);
            HostController::sharedInstance()->setDevices({});
            HostController::sharedInstance()->setCurrentDevice(nullptr);
            KTBackupManager::resetSharedManager();
        }
    }
    // The states with a last success showed its line in every culture.
    EXPECT_GE(lastSuccessLines, static_cast<int>(kCultures.size()));
    MainWindowPageFactories::shared() = savedPages;
    DeviceViewFactories::shared() = savedViews;
}

TEST_F(LocalisedLayoutTest, TheMainWindowAndItsMenusSpeakTheCulture) {
    // The window's own "connect a drive" text, without the empty-drive page over it.
    auto& emptyPage = MainWindowPageFactories::shared().emptyDevice;
    const auto savedEmptyPage = std::exchange(emptyPage, nullptr);
    for (const auto& culture : kCultures) {
        SCOPED_TRACE(culture);
        m_applicationLanguageSeam.emplace(culture);
        m_app = std::make_unique<Kelvoda_Tidestorage_UIAppDelegate>(false);
        auto* root = KTRootWindowController::sharedWindowController();
        root->showWindow();

        // The application menu.
        auto items = m_app->applicationMenu()->actions();
        ASSERT_EQ(items.size(), 7);
        EXPECT_EQ(items[0]->text().toStdString(), localized("AboutFrom_lblAboutFormTitle_Text"));
        EXPECT_EQ(items[2]->text().toStdString(), localized("Preference_Text") + "\u2026");
        EXPECT_EQ(items[4]->text().toStdString(), localized("AppMenu_Hide_Text"));
        EXPECT_EQ(items[6]->text().toStdString(), localized("AppMenu_Quit_Text"));
        // The status item's commands and their menu's title.
        ASSERT_NE(root->statusMenuInWindow(), nullptr);
        EXPECT_EQ(root->statusMenuInWindow()->title().toStdString(), localized("MainMenu_Backup_Text"));
        auto* status = root->statusbarManager();
        EXPECT_EQ(status->stratoharborMenu()->text().toStdString(), localized("TrayMenu_OpenExplorer_Text"));
        EXPECT_EQ(status->backupNowMenu()->text().toStdString(), localized("TrayMenu_BackupNow_Text"));
        // Every title is there, none is left empty.
        for (QAction* menu : root->window()->menuBar()->actions()) EXPECT_FALSE(menu->text().isEmpty());
        for (QAction* item : items) {
            if (!item->isSeparator()) {
                EXPECT_FALSE(item->text().isEmpty());
            }
        }
        // The window's own text.
        auto* content = root->window()->findChild<QLabel*>();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->text().toStdString(), localized("MainWindow_ConnectDrive_Text"));
        if (culture != "en-US") {
            EXPECT_NE(content->text().toStdString(), "Connect a Strato Harbor™ drive.");
            EXPECT_NE(items[6]->text().toStdString(), "Quit Strato Harbor™");
        }

        KTRootWindowController::resetSharedWindowController();
        m_app.reset();
    }
    emptyPage = savedEmptyPage;
}

}  // namespace
