/*
 * Builds the parts a service sign-in form has in common and manages the overlay that carries its
 * grant window. The constructor lays out heading, column, access button and a hidden status line.
 * Views tagged 1111 to 1116 can then be hidden as a group, and showStatus moves the status line to
 * its visible place. For a grant window, openOverlay comes first, then addGreyWindow, which
 * parents its window to that overlay, then presentOverlay; closeOverlay ends it.
 */
#include "app/legacy/OAuthServiceForm.h"

#include "app/AppText.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"

namespace {

// Shared by the whole process; while it is empty, pluginSettings asks KTRVSetupFormUI for the
// plug-in instead.
OAuthServiceForm::SettingsSource g_source;

}  // namespace

namespace LegacyOAuthForm {

// The y values count up from the bottom, so 440, 422, 404 and 386 stack "My", the service, "Items"
// and "Setup" downwards, 18 apart.
void addTexts(QWidget* form, const char* setupKey, const char* serviceField, const char* serviceKey) {
    KTRVSetupFormUI::addFormText(form, "setupYourServiceTEXT", setupKey, QRect(120, 459, 420, 22))
        ->setFont(AppText::tahoma(15));
    KTRVSetupFormUI::addFormText(form, "myTEXT", "My", QRect(20, 440, 90, 18));
    KTRVSetupFormUI::addFormText(form, serviceField, serviceKey, QRect(20, 422, 95, 18));
    KTRVSetupFormUI::addFormText(form, "itemsTEXT", "Items", QRect(20, 404, 90, 18));
    KTRVSetupFormUI::addFormText(form, "setupTEXT", "Setup", QRect(20, 386, 90, 18));
}

void showAtStatusLine(QLabel* status) {
    const QRect frame = Legacy::frameOf(status);
    Legacy::place(status, frame.x(), kStatusLineY, frame.width(), frame.height());
    status->show();
}

// Both ends count. A child without the property reads as 0, outside 1111 to 1116, so untagged
// views such as the status line keep their state.
void setTaggedHidden(QWidget* form, int first, int last, bool hidden) {
    for (QObject* child : form->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        const int value = widget->property("tag").toInt();
        if (value >= first && value <= last) widget->setHidden(hidden);
    }
}

}  // namespace LegacyOAuthForm

void OAuthServiceForm::setSettingsSource(SettingsSource source) { g_source = std::move(source); }

// The serviceName pointer itself is kept in m_serviceName, so the characters must outlive the
// form, as a string literal does.
OAuthServiceForm::OAuthServiceForm(KTRVSetupFormUI* host, QWidget* parent, const char* serviceName,
                                   const char* setupKey, const char* accessKey, const char* accessObjectName,
                                   const char* statusObjectName, bool withWhyText, std::function<void()> onAccess)
    : QWidget(parent ? parent : host), m_serviceName(serviceName), m_host(host) {
    const std::string service = serviceName;
    const std::string lower = QString::fromStdString(service).toLower().toStdString();
    setObjectName(QString::fromStdString(service + "BackupForm"));
    KTRVSetupFormUI::fitFormIntoHost(this, host);
    // "Facebook" gives the field name "facebookBackupTEXT" and the text key "FacebookBackup".
    LegacyOAuthForm::addTexts(this, setupKey, (lower + "BackupTEXT").c_str(), (service + "Backup").c_str());
    m_pAccessButton = new QPushButton(Legacy::text(accessKey), this);
    m_pAccessButton->setObjectName(accessObjectName);
    Legacy::place(m_pAccessButton, LegacyOAuthForm::kAccessButtonFrame);
    m_pAccessButton->setProperty("tag", kFirstSignInTag);
    connect(m_pAccessButton, &QPushButton::clicked, this, std::move(onAccess));
    if (withWhyText) {
        QLabel* why = KTRVSetupFormUI::addFormText(this, "whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text",
                                                   LegacyOAuthForm::kWhyClickHereFrame);
        // Tag 1112 makes the link hide and show together with the access button, which has 1111.
        why->setProperty("tag", kFirstSignInTag + 1);
        if (m_host) m_host->makeWhyLink(why);
    }
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(statusObjectName);
    Legacy::place(m_pStatus, LegacyOAuthForm::kStatusFrame);
    // Its first frame starts at the same corner as the access button's, so it stays hidden until
    // showStatus moves it to y 340.
    m_pStatus->hide();
}

// The overlay is a child of the main window, not of this form, so it would outlive the form
// without this. If the window has already destroyed it, the QPointer is null and the delete does
// nothing.
OAuthServiceForm::~OAuthServiceForm() { delete m_pOverlay.data(); }

std::shared_ptr<KTServiceSettings> OAuthServiceForm::pluginSettings() const {
    return g_source ? g_source(m_serviceName) : KTRVSetupFormUI::getPluginWithName(m_serviceName);
}

void OAuthServiceForm::setHostDoneEnabled(bool enabled) {
    if (m_host) m_host->setDoneAvailable(enabled);
}

void OAuthServiceForm::showStatus(const QString& text) {
    m_pStatus->setText(text);
    LegacyOAuthForm::showAtStatusLine(m_pStatus);
}

QWidget* OAuthServiceForm::openOverlay(const char* objectName) {
    QWidget* mainWindow = window();
    delete m_pOverlay.data();
    m_pOverlay = new QWidget(mainWindow);
    m_pOverlay->setObjectName(objectName);
    m_pOverlay->setAttribute(Qt::WA_StyledBackground);
    // The selector names the overlay alone, so its child widgets do not inherit the translucent
    // background.
    m_pOverlay->setStyleSheet(QStringLiteral("#%1 { background-color: rgba(0, 0, 0, 96); }").arg(objectName));
    m_pOverlay->setGeometry(mainWindow->rect());
    return m_pOverlay;
}

void OAuthServiceForm::presentOverlay() {
    if (!m_pOverlay) return;
    m_pOverlay->show();
    m_pOverlay->raise();
}

QWidget* OAuthServiceForm::addGreyWindow(const char* objectName, int height) {
    QWidget* mainWindow = window();
    auto* grey = new QWidget(m_pOverlay);
    grey->setObjectName(objectName);
    grey->setAttribute(Qt::WA_StyledBackground);
    grey->setStyleSheet(QStringLiteral("#%1 { background-color: rgb(129, 129, 129); }").arg(objectName));
    // In an 800 by 600 main window a height of 200 gives x = 400 - 170 = 230 and y = 300 - 100 =
    // 200.
    grey->setGeometry(mainWindow->width() / 2 - 170, mainWindow->height() / 2 - height / 2, 340, height);
    return grey;
}

void OAuthServiceForm::closeOverlay() {
    if (m_pOverlay) {
        m_pOverlay->hide();
        m_pOverlay->deleteLater();
    }
    // Cleared at once, so overlay() reports null and a following openOverlay cannot delete the old
    // overlay before its deferred deletion.
    m_pOverlay = nullptr;
}
