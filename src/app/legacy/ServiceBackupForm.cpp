#include "ServiceBackupForm.h"

#include "AppText.h"
#include "FacebookBackupForm.h"
#include "FlickrBackupForm.h"
#include "KTRVSetupFormUI.h"
#include "LegacySupport.h"
#include "TwitterBackupForm.h"

#include <QPainter>
#include <QPaintEvent>

#include <map>

namespace {

// Where each label sits in the content view, counted from its bottom-left corner.
const std::map<std::string, QRect>& labelFrames() {
    static const std::map<std::string, QRect> frames = {
        {"setupYourServiceTEXT", {84, 449, 450, 22}},     {"myTEXT", {20, 415, 28, 20}},
        {"itemsTEXT", {206, 415, 80, 20}},                {"setupTEXT", {20, 390, 200, 18}},
        {"accountDetailsTEXT", {20, 362, 300, 18}},       {"whyAmIAskedTEXT", {330, 362, 300, 18}},
        {"whyClickHereTEXT", {20, 362, 200, 18}},         {"serviceUsernameTEXT", {20, 320, 200, 18}},
        {"servicePasswordTEXT", {20, 295, 200, 18}},      {"enableTEXT", {20, 255, 200, 18}},
        {"disableTEXT", {20, 235, 200, 18}},              {"advanceTEXT", {40, 203, 180, 18}},
        {"backupOnlyItemsNewerTEXT", {40, 180, 180, 18}}, {"limitFileTypesTEXT", {40, 158, 180, 18}},
        {"terminateBackingTEXT", {40, 136, 180, 18}},     {"doneTEXT", {23, 68, 94, 14}},
        {"cancelTEXT", {130, 66, 60, 17}}};
    return frames;
}

// "My", the service's own label ("gmailTEXT", "facebookBackupTEXT", ...) and "Items".
const QRect kHeaderFrame(20, 415, 0, 20);

// The views of the OAuth forms' sign-in part carry these tags.
constexpr int kFirstSignInTag = 1111;
constexpr int kLastSignInTag = 1116;

}  // namespace

ServiceBackupForm::ServiceBackupForm(const std::string& serviceName, const std::string& contentViewName,
                                     const LabelKeys& labels, QWidget* parent)
    : QWidget(parent), m_serviceName(serviceName) {
    setObjectName(QString::fromStdString(serviceName));
    resize(kWidth, kHeight);
    m_pContentView = new QWidget(this);
    m_pContentView->setObjectName(QString::fromStdString(contentViewName));
    m_pBackBtn = new QPushButton("<", m_pContentView);
    m_pBackBtn->setObjectName("backBtn");
    m_pMyDoneButton = new QLabel(m_pContentView);
    m_pMyDoneButton->setObjectName("myDoneButton");
    m_pAdvanceButtonImage = new QLabel(m_pContentView);
    m_pAdvanceButtonImage->setObjectName("advanceButtonImage");
    for (const auto& [outlet, key] : labels) {
        auto* label = new QLabel(m_pContentView);
        label->setObjectName(QString::fromStdString(outlet));
        label->setFont(AppText::tahoma(outlet == "setupYourServiceTEXT" ? 15 : 12));
        m_labels.emplace_back(outlet, label);
    }
    // The host is made with the form, so it is the current setup form afterwards.
    m_host = new KTRVSetupFormUI(serviceName, m_pContentView);
    initializeAllStaticStrings(labels);
    m_pContentView->setGeometry(rect());
    place(m_pBackBtn, QRect(10, 447, 64, 26));
    place(m_pMyDoneButton, QRect(20, 60, 100, 30));
    place(m_pAdvanceButtonImage, QRect(20, 205, 16, 16));
    QLabel* serviceLabel = nullptr;
    for (const auto& [outlet, label] : m_labels) {
        const auto frame = labelFrames().find(outlet);
        if (frame == labelFrames().end())
            serviceLabel = label;
        else
            place(label, frame->second);
    }
    // "My <service> Items" reads as one line whatever the texts' lengths.
    int x = kHeaderFrame.x();
    for (QLabel* word : {label("myTEXT"), serviceLabel, label("itemsTEXT")}) {
        if (!word) continue;
        const int width = word->sizeHint().width();
        place(word, QRect(x, kHeaderFrame.y(), width, kHeaderFrame.height()));
        x += width + 4;
    }
    place(m_host, QRect(230, 20, 420, 330));
    Legacy::setImage(m_pMyDoneButton, "without-done.png");
    Legacy::setImage(m_pAdvanceButtonImage, "I-OpenAdvanced.png");
    // The pictures sit under the host's controls' labels.
    m_pMyDoneButton->lower();
}

ServiceBackupForm::~ServiceBackupForm() = default;

QLabel* ServiceBackupForm::label(const std::string& outlet) const {
    for (const auto& [name, label] : m_labels)
        if (name == outlet) return label;
    return nullptr;
}

void ServiceBackupForm::initializeAllStaticStrings(const LabelKeys& keys) {
    // Set once: a later change of language does not reach a form that exists.
    for (std::size_t i = 0; i < keys.size(); ++i) AppText::setPlainText(m_labels[i].second, Legacy::text(keys[i].second));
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
        auto* panel = new FacebookBackupForm(form->host(), form->contentView());
        form->m_pPanel = panel;
        form->m_setupPanel = [panel](bool configured) { panel->setupFormForService(configured); };
        form->placeSignIn(panel);
        return form;
    }
    if (serviceName == "Flickr") {
        auto labels = oauthLabels("Flickr", "GmailSetting_lnkBackupEnable_Text", "GmailSetting_lnkBackupDisable_Text",
                                  "FlickrSetting_lblSetupUrFlickrBackup_Text");
        labels.emplace_back("whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text");
        auto* form = new OAuthBackupForm(serviceName, "flickerView", labels, parent);
        auto* panel = new FlickrBackupForm(form->host(), form->contentView());
        form->m_pPanel = panel;
        form->m_setupPanel = [panel](bool configured) { panel->setupFormForService(configured); };
        form->placeSignIn(panel);
        return form;
    }
    if (serviceName == "Twitter") {
        auto labels = oauthLabels("Twitter", "GmailSetting_lnkBackupEnable_Text", "GmailSetting_lnkBackupDisable_Text",
                                  "TwitterSetting_lblSetupUrTwitterBackup_Text");
        auto* form = new OAuthBackupForm(serviceName, "twitterView", labels, parent);
        auto* panel = new TwitterBackupForm(form->host(), form->contentView());
        form->m_pPanel = panel;
        form->m_setupPanel = [panel](bool configured) { panel->setupFormForService(configured); };
        form->placeSignIn(panel);
        return form;
    }
    return nullptr;
}

OAuthBackupForm::OAuthBackupForm(const std::string& serviceName, const std::string& contentViewName,
                                 const LabelKeys& labels, QWidget* parent)
    : ServiceBackupForm(serviceName, contentViewName, labels, parent) {
    if (QLabel* why = label("whyClickHereTEXT")) why->setProperty("tag", kFirstSignInTag);
}

void OAuthBackupForm::placeSignIn(QWidget* panel) {
    place(panel, QRect(230, 320, 420, 90));
    place(host(), QRect(230, 20, 420, 295));
}

void OAuthBackupForm::setupFormForService(bool configured) {
    // The form's own sign-in views; the panel hides its own and the host's.
    for (QObject* child : contentView()->children()) {
        auto* view = qobject_cast<QWidget*>(child);
        const int tag = view ? view->property("tag").toInt() : 0;
        if (tag >= kFirstSignInTag && tag <= kLastSignInTag) view->setHidden(configured);
    }
    if (m_setupPanel) m_setupPanel(configured);
}
