#include "KTRVSetupFormUI.h"

#include "AppText.h"
#include "ComboBoxView.h"
#include "calenderWindow.h"
#include "ApplicationSettings.h"
#include "ConfigurationManager.h"
#include "DateFormat.h"
#include "HostController.h"
#include "IPlugin.h"
#include "KTDeviceSettings.h"
#include "KTResult.h"
#include "KTServiceSettings.h"
#include "LegacyRules.h"
#include "LegacySupport.h"
#include "PluginRepository.h"
#include "ServiceFacade.h"

#include <QFormLayout>
#include <QMetaObject>

#include <any>
#include <iostream>
#include <thread>

namespace {

QPointer<KTRVSetupFormUI> g_current;

std::vector<std::string> serviceListIds() {
    auto config = ConfigurationManager().getApplicationConfiguration();
    if (!config) return {};
    auto found = config->settings().find("ServiceList");
    if (found == config->settings().end()) return {};
    const auto* list = std::get_if<ConfigSetting>(&found->second);
    return list ? list->values() : std::vector<std::string>{};
}

// The loaded plug-in of that name, walking "ServiceList" in order.
std::shared_ptr<IPlugin> pluginNamed(const std::string& serviceName) {
    std::shared_ptr<IPlugin> match;
    auto repository = PluginRepository::sharedInstance();
    for (const auto& id : serviceListIds()) {
        std::shared_ptr<IPlugin> plugin;
        if (repository && repository->getPlugin(plugin, id) && plugin && plugin->getName() == serviceName)
            match = plugin;
    }
    return match;
}

}  // namespace

std::shared_ptr<KTServiceSettings> KTRVSetupFormUI::getPluginWithName(const std::string& serviceName) {
    auto plugin = pluginNamed(serviceName);
    return plugin ? plugin->getPluginSettingsV2() : nullptr;
}

int KTRVSetupFormUI::doneTagForService(const std::string& serviceName) {
    static const std::pair<const char*, int> tags[] = {{"Gmail", 2221},   {"Google Docs", 2222}, {"YouTube", 2223},
                                                       {"Picasa", 2224},  {"Twitter", 2225},     {"Flickr", 2226},
                                                       {"Facebook", 2227}};
    for (const auto& [name, tag] : tags)
        if (serviceName == name) return tag;
    return 0;
}

KTRVSetupFormUI::KTRVSetupFormUI(const std::string& serviceName, QWidget* parent)
    : QWidget(parent),
      m_serviceName(serviceName),
      m_doneTag(doneTagForService(serviceName)),
      m_pUserName(new QLineEdit(this)),
      m_pPassword(new QLineEdit(this)),
      m_pDateField(new QLineEdit(this)),
      m_pEnabled(new QCheckBox(this)),
      m_pDoneButton(new QPushButton(this)),
      m_pCheckBoxText(new QLineEdit(this)),
      m_pDataTypeCheck(new QCheckBox(this)),
      m_pPopup(new QLabel(this)) {
    setObjectName("KTRVSetupFormUI");
    resize(655, 500);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pDateField->setReadOnly(true);
    m_pEnabled->setChecked(true);
    auto* layout = new QFormLayout(this);
    layout->addRow(Legacy::text("GmailSetting_lblUserName_Text"), m_pUserName);
    layout->addRow(Legacy::text("GmailSetting_lblPassword_Text"), m_pPassword);
    layout->addRow(Legacy::text("GmailSetting_lblBackupFrom_Text"), m_pDateField);
    layout->addRow(Legacy::text("GmailSetting_lblEnable_Text"), m_pEnabled);
    layout->addRow(Legacy::text("GmailSetting_lblBackupDataType_Text"), m_pDataTypeCheck);
    layout->addRow(QString(), m_pCheckBoxText);
    m_pCheckBoxText->setReadOnly(true);
    layout->addRow(QString(), m_pDoneButton);
    m_pDoneButton->setText(Legacy::text("GmailSetting_btnDone_Text"));
    Legacy::setImage(m_pPopup, "");
    m_pPopup->hide();
    connect(m_pDoneButton, &QPushButton::clicked, this, [this] { doneButtonClicked(); });
    g_current = this;
}

KTRVSetupFormUI::~KTRVSetupFormUI() = default;

KTRVSetupFormUI* KTRVSetupFormUI::returnSetupFormView() { return g_current.data(); }

void KTRVSetupFormUI::setTextForCalenderField(const QString& date) {
    m_pDateField->setText(date);
    closeCalendar();
}

void KTRVSetupFormUI::closeCalendar() {
    if (m_calendar) m_calendar->hide();
}

void KTRVSetupFormUI::checkBox1Enabled(bool on) {
    delete m_calendar.data();
    if (!on) {
        m_pDateField->clear();
        return;
    }
    m_calendar = new calenderWindow(QRect(311, 8, 190, 168), this, true, this);
    m_calendar->show();
    m_calendar->raise();
}

void KTRVSetupFormUI::checkBox2Enabled(bool on) {
    delete m_dropDown.data();
    m_pDataTypeCheck->setChecked(on);
    if (!on) {
        m_pCheckBoxText->clear();
        return;
    }
    const bool small = LegacyRules::usesSmallDropDown(m_serviceName);
    m_dropDown = new ComboBoxView(small, this, true, this);
    Legacy::place(m_dropDown, small ? QRect(311, 30, 190, 105) : QRect(311, 5, 190, 130));
    m_dropDown->servicesAvailable(m_serviceName);
    m_dropDown->show();
    m_dropDown->raise();
}

void KTRVSetupFormUI::setTextForComboBoxFeild(ComboBoxView* dropDown) {
    if (!dropDown) return;
    const auto summary = LegacyRules::typeSummary(dropDown->maxnoOfservices(), dropDown->numberOfSelection());
    if (summary) {
        m_pCheckBoxText->setText(QString::fromStdString(*summary));
        return;
    }
    if (dropDown->maxnoOfservices() != 2 && dropDown->maxnoOfservices() != 4) return;
    m_pCheckBoxText->clear();
    m_pDataTypeCheck->setChecked(false);
}

void KTRVSetupFormUI::cancelbuttonActionForDropDown() {
    m_pCheckBoxText->clear();
    m_pDataTypeCheck->setChecked(false);
}

void KTRVSetupFormUI::doneButtonClicked() {
    m_pDoneButton->setEnabled(false);
    if (m_doneTag >= 2221 && m_doneTag <= 2224)
        processCredentials(m_serviceName);
    else if (m_doneTag >= 2225 && m_doneTag <= 2227)
        configureOAuthService(m_serviceName);
    else
        m_pDoneButton->setEnabled(true);
    closeCalendar();
}

void KTRVSetupFormUI::createPopupViewWithText(const std::string& serviceName) {
    AppText::setPlainText(m_pPopup, Legacy::text("TestingConnection_Text") + " " + QString::fromStdString(serviceName));
    m_pPopup->setGeometry(150, 200, 355, 40);
    m_pPopup->show();
    m_pPopup->raise();
}

void KTRVSetupFormUI::closePopup() {
    m_pPopup->hide();
    m_pDoneButton->setEnabled(true);
}

void KTRVSetupFormUI::processCredentials(const std::string& serviceName) {
    const std::string user = m_pUserName->text().toStdString();
    const std::string password = m_pPassword->text().toStdString();
    const bool enabled = m_pEnabled->isChecked();
    Legacy::probeThen(this, [this, serviceName, user, password, enabled](bool reachable) {
        if (!reachable) {
            Legacy::alert(LegacyRules::localized("UnableToReachService"), "Stratoharbor\u2122Software");
            m_pDoneButton->setEnabled(true);
            return;
        }
        createPopupViewWithText(serviceName);
        QPointer<KTRVSetupFormUI> guard(this);
        // The sign-in may take long: the window stays responsive meanwhile.
        std::thread([guard, serviceName, user, password, enabled] {
            std::shared_ptr<IPlugin> plugin = pluginNamed(serviceName);
            bool signedIn = false;
            if (plugin) {
                auto settings = plugin->getPluginSettingsV2();
                if (settings) {
                    settings->setEnabled(enabled);
                    if (settings->authMechanism().value_or("") != "OAuth") {
                        settings->setAuthID(user);
                        settings->setAuthPassword(password);
                    }
                    const KTResult result = plugin->authenticate(settings);
                    const auto* extra = std::any_cast<std::string>(&result.extra());
                    signedIn = result.statusCode() == 1 && extra && extra->size() > 10;
                }
            }
            QObject* target = guard.data();
            if (!target) return;
            QMetaObject::invokeMethod(
                target,
                [guard, plugin, signedIn] {
                    if (!guard) return;
                    if (signedIn) {
                        guard->configureIService(plugin);
                        guard->closePopup();
                        return;
                    }
                    guard->closePopup();
                    Legacy::alert(LegacyRules::localized("GmailSetting_lblInvalidUserPassword"),
                                  "Stratoharbor\u2122Software");
                },
                Qt::QueuedConnection);
        }).detach();
    });
}

bool KTRVSetupFormUI::saveOnCurrentDrive(const std::shared_ptr<KTServiceSettings>& service, bool withCredentials) {
    auto* host = HostController::sharedInstance();
    const auto device = host->currentDevice();
    const std::string mountPoint = device ? device->mountPoint().value_or("") : std::string();
    // A drive the host does not list would not be written: nothing is saved.
    bool listed = false;
    for (const auto& known : host->devices()) listed = listed || (known && known->mountPoint() == mountPoint);
    if (!listed || mountPoint.empty()) return false;
    if (withCredentials && service->authMechanism().value_or("") != "OAuth") {
        service->setAuthID(m_pUserName->text().toStdString());
        service->setAuthPassword(m_pPassword->text().toStdString());
    }
    if (!m_pDateField->text().isEmpty()) {
        if (auto date = DateFormat::parseDate(m_pDateField->text().toStdString(), "MM/dd/yyyy"))
            service->setBackupFrom(*date);
    }
    service->setEnabled(m_pEnabled->isChecked());
    host->saveDeviceServiceSettings(mountPoint, service);
    return true;
}

void KTRVSetupFormUI::configureIService(const std::shared_ptr<IPlugin>& plugin) {
    if (!plugin) return;
    try {
        const auto device = HostController::sharedInstance()->currentDevice();
        std::shared_ptr<KTServiceSettings> service;
        if (device)
            for (const auto& configured : ServiceFacade::sharedServiceFacade()->getConfiguredServices(device))
                if (!service && configured->serviceName() == std::optional<std::string>(plugin->getName()))
                    service = configured;
        if (!service) service = plugin->getPluginSettingsV2();
        if (!service || !saveOnCurrentDrive(service, true)) return;
        m_pServiceSettings = service;
        if (m_delegate) m_delegate->setupFormConfigureIService(this, service);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
    }
}

void KTRVSetupFormUI::configureOAuthService(const std::string& /*serviceName*/) {
    if (!m_pServiceSettings || !saveOnCurrentDrive(m_pServiceSettings, false)) {
        m_pDoneButton->setEnabled(true);
        return;
    }
    m_pDoneButton->setEnabled(true);
    if (m_delegate) m_delegate->setupFormConfigureIService(this, m_pServiceSettings);
}
