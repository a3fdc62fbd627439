#include "app/legacy/ServiceBackupForm.h"

#include "app/AppText.h"
#include "app/legacy/FacebookBackupForm.h"
#include "app/legacy/FlickrBackupForm.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/TwitterBackupForm.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <iterator>
#include <map>

namespace {

// Where the form's own labels sit in the content view, counted from its
// bottom-left corner: the heading and the "My <service> Items Setup" column
// as the OAuth panels draw them, the account-details row under the password.
const std::map<std::string, QRect>& labelFrames() {
    static const std::map<std::string, QRect> frames = {{"setupYourServiceTEXT", {120, 459, 420, 22}},
                                                        {"myTEXT", {20, 440, 90, 18}},
                                                        {"itemsTEXT", {20, 404, 90, 18}},
                                                        {"setupTEXT", {20, 386, 90, 18}},
                                                        {"accountDetailsTEXT", {120, 362, 135, 18}},
                                                        {"whyAmIAskedTEXT", {260, 362, 300, 18}}};
    return frames;
}
// The service's own label ("gmailTEXT", ...) in the column between "My" and "Items".
const QRect kServiceLabelFrame(20, 422, 95, 18);

// Texts the host's own controls already show (the field labels, the advanced
// button, the two check boxes, the enabled state and its link): the outlets
// keep their texts but are not drawn a second time.
bool shownByHostControl(const std::string& outlet) {
    static const char* const outlets[] = {
        "serviceUsernameTEXT", "servicePasswordTEXT", "advanceTEXT", "backupOnlyItemsNewerTEXT",
        "limitFileTypesTEXT",  "enableTEXT",          "disableTEXT"};
    return std::find(std::begin(outlets), std::end(outlets), outlet) != std::end(outlets);
}

// The host's labels that are the form's labels too.
QLabel* hostLabel(KTRVSetupFormUI* host, const std::string& outlet) {
    if (outlet == "terminateBackingTEXT") return host->terminateText();
    if (outlet == "doneTEXT") return host->doneText();
    if (outlet == "cancelTEXT") return host->cancelText();
    return nullptr;
}

}  // namespace

ServiceBackupForm::ServiceBackupForm(const std::string& serviceName, const std::string& contentViewName,
                                     const LabelKeys& labels, QWidget* parent)
    : QWidget(parent), m_serviceName(serviceName) {
    setObjectName(QString::fromStdString(serviceName));
    resize(kWidth, kHeight);
    m_pContentView = new QWidget(this);
    m_pContentView->setObjectName(QString::fromStdString(contentViewName));
    m_pContentView->setGeometry(rect());
    // The host covers the form at its size, so the host's frames are the
    // form's; the form's own views lie above it. Made with the form, it is
    // the current setup form afterwards.
    m_host = new KTRVSetupFormUI(serviceName, m_pContentView, size());
    m_host->setGeometry(m_pContentView->rect());
    m_pBackBtn = new QPushButton("<", m_pContentView);
    m_pBackBtn->setObjectName("backBtn");
    place(m_pBackBtn, QRect(20, 459, 64, 22));
    // One done picture and one advanced-options arrow on screen: the host's.
    m_pMyDoneButton = m_host->doneImageL();
    m_pAdvanceButtonImage = m_host->advanceImage();
    for (const auto& [outlet, key] : labels) {
        QLabel* label = hostLabel(m_host, outlet);
        if (!label) {
            label = new QLabel(m_pContentView);
            label->setObjectName(QString::fromStdString(outlet));
            label->setFont(AppText::tahoma(outlet == "setupYourServiceTEXT" ? 15 : 12));
            const auto frame = labelFrames().find(outlet);
            place(label, frame == labelFrames().end() ? kServiceLabelFrame : frame->second);
            label->setHidden(shownByHostControl(outlet));
        }
        m_labels.emplace_back(outlet, label);
    }
    initializeAllStaticStrings(labels);
    Legacy::setImage(m_pMyDoneButton, "without-done.png");
}

ServiceBackupForm::~ServiceBackupForm() = default;

QLabel* ServiceBackupForm::label(const std::string& outlet) const {
    for (const auto& [name, label] : m_labels)
        if (name == outlet) return label;
    return nullptr;
}

void ServiceBackupForm::shareLabel(const std::string& outlet, QLabel* drawn) {
    for (auto& [name, label] : m_labels) {
        if (name != outlet || !drawn || label == drawn) continue;
        if (label->parentWidget() == m_pContentView) delete label;
        label = drawn;
    }
}

void ServiceBackupForm::initializeAllStaticStrings(const LabelKeys& keys) {
    // Set once: a later change of language does not reach a form that exists.
    for (std::size_t i = 0; i < keys.size(); ++i)
        AppText::setPlainText(m_labels[i].second, Legacy::text(keys[i].second));
}

void ServiceBackupForm::place(QWidget* view, const QRect& frame) {
    const int parentHeight = view->parentWidget() ? view->parentWidget()->height() : kHeight;
    view->setGeometry(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

void ServiceBackupForm::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
}

// ---- the OAuth forms

namespace {

ServiceBackupForm::LabelKeys oauthLabels(const std::string& service, const std::string& enableKey,
                                         const std::string& disableKey, const std::string& setupKey) {
    std::string lower = service;
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    return {{"setupYourServiceTEXT", setupKey},
            {"myTEXT", "My"},
            {"itemsTEXT", "Items"},
            {"setupTEXT", "Setup"},
            {"advanceTEXT", "GmailSetting_lblAdvanced_Text"},
            {"backupOnlyItemsNewerTEXT", "GmailSetting_lblBackupOnlyItemNewerThan_Text"},
            {"limitFileTypesTEXT", "GmailSetting_lblLimitFileTypeToBackup_Text"},
            {lower + "BackupTEXT", service + "Backup"},
            {"terminateBackingTEXT", "GmailSetting_lblTerminateBackingupService_Text"},
            {"enableTEXT", enableKey},
            {"disableTEXT", disableKey},
            {"doneTEXT", "GmailSetting_btnDone_Text"},
            {"cancelTEXT", "GmailSetting_lnkCancel_Text"}};
}

}  // namespace

OAuthBackupForm* OAuthBackupForm::create(const std::string& serviceName, QWidget* parent) {
    if (serviceName == "Facebook") {
        auto labels = oauthLabels("Facebook", "enable", "Disable", "FacebookSetting_lblSetupYrFacebookBackup_Text");
        labels.emplace_back("whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text");
        auto* form = new OAuthBackupForm(serviceName, "facebookView", labels, parent);
        auto* panel = new FacebookBackupForm(form->host());
        form->m_pPanel = panel;
        form->m_setupPanel = [panel](bool configured) { panel->setupFormForService(configured); };
        form->adoptPanelLabels();
        return form;
    }
    if (serviceName == "Flickr") {
        auto labels = oauthLabels("Flickr", "GmailSetting_lnkBackupEnable_Text", "GmailSetting_lnkBackupDisable_Text",
                                  "FlickrSetting_lblSetupUrFlickrBackup_Text");
        labels.emplace_back("whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text");
        auto* form = new OAuthBackupForm(serviceName, "flickerView", labels, parent);
        auto* panel = new FlickrBackupForm(form->host());
        form->m_pPanel = panel;
        form->m_setupPanel = [panel](bool configured) { panel->setupFormForService(configured); };
        form->adoptPanelLabels();
        return form;
    }
    if (serviceName == "Twitter") {
        auto labels = oauthLabels("Twitter", "GmailSetting_lnkBackupEnable_Text", "GmailSetting_lnkBackupDisable_Text",
                                  "TwitterSetting_lblSetupUrTwitterBackup_Text");
        auto* form = new OAuthBackupForm(serviceName, "twitterView", labels, parent);
        auto* panel = new TwitterBackupForm(form->host());
        form->m_pPanel = panel;
        form->m_setupPanel = [panel](bool configured) { panel->setupFormForService(configured); };
        form->adoptPanelLabels();
        return form;
    }
    return nullptr;
}

OAuthBackupForm::OAuthBackupForm(const std::string& serviceName, const std::string& contentViewName,
                                 const LabelKeys& labels, QWidget* parent)
    : ServiceBackupForm(serviceName, contentViewName, labels, parent) {}

void OAuthBackupForm::adoptPanelLabels() {
    // The panel covers the host and draws the heading, the service column and
    // the why-text itself: those outlets are its labels, drawn once.
    for (const auto& [outlet, own] : labels())
        if (auto* drawn = m_pPanel->findChild<QLabel*>(QString::fromStdString(outlet), Qt::FindDirectChildrenOnly))
            shareLabel(outlet, drawn);
}

void OAuthBackupForm::setupFormForService(bool configured) {
    // The form's own sign-in views; the panel hides its own and the host's.
    LegacyOAuthForm::setTaggedHidden(contentView(), LegacyOAuthForm::kFirstSignInTag, LegacyOAuthForm::kLastSignInTag,
                                     configured);
    if (m_setupPanel) m_setupPanel(configured);
}
