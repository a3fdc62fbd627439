/*
 * Keeps one form per service in its own slot, builds it on first use and shows one at a time.
 * setupIService drives this: it finds the slot, makes or reuses the form, makes that form's host
 * the current setup form, applies the configured state and ends in showForm. Forms not shown are
 * detached from the page but stay owned by their slots. Code elsewhere reaches the page through
 * getMyView, and a press on the page is passed to the current setup form.
 */
#include "app/legacy/SettingsPage.h"

#include "app/legacy/CredentialBackupForms.h"
#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/ServiceBackupForm.h"
#include "app/legacy/TopBarView.h"
#include "common/KTServiceSettings.h"

#include <QMouseEvent>
#include <QPixmap>

namespace Legacy {

namespace {

// The page built last; it turns null by itself when that page is destroyed.
QPointer<SettingsPage> g_myView;

bool isOAuthService(const std::string& name) { return name == "Facebook" || name == "Flickr" || name == "Twitter"; }

// A picture never grows past its view and keeps its proportions.
void scaleProportionallyDown(QLabel* view) {
    if (!view) return;
    // Automatic scaling is off because it would stretch the picture to the view and enlarge small
    // ones.
    view->setScaledContents(false);
    view->setAlignment(Qt::AlignCenter);
    const QPixmap picture = view->pixmap();
    // One side too large is enough to scale. A 300 by 100 picture in a 150 by 80 view shrinks by
    // the smaller factor, 0.5, to 150 by 50.
    if (!picture.isNull() && (picture.width() > view->width() || picture.height() > view->height()))
        view->setPixmap(picture.scaled(view->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("SettingsPage");
    resize(kWidth, kHeight);
    m_pSettingsView = new QWidget(this);
    m_pSettingsView->setObjectName("settingView");
    m_pSettingsView->setGeometry(rect());
    g_myView = this;
}

// The slots are destroyed before the QWidget base deletes its children. They free the attached
// forms and also the detached ones, which have no parent to do it.
SettingsPage::~SettingsPage() = default;

SettingsPage* SettingsPage::getMyView() { return g_myView.data(); }

QWidget* SettingsPage::getMyWindow() { return KTHMainWindowController::sharedInstance()->window(); }

// Returns the slot itself, not the form, so callers can fill or reset it; a name without a slot
// gives null.
std::unique_ptr<ServiceBackupForm>* SettingsPage::slotFor(const std::string& serviceName) {
    if (serviceName == "Gmail") return &m_pGmail;
    if (serviceName == "Google Docs") return &m_pGdocs;
    if (serviceName == "YouTube") return &m_pYouTube;
    if (serviceName == "Picasa") return &m_pPicassa;
    if (serviceName == "Twitter") return &m_pTwitter;
    if (serviceName == "Flickr") return &m_pFlickr;
    if (serviceName == "Facebook") return &m_pFacebook;
    return nullptr;
}

ServiceBackupForm* SettingsPage::form(const std::string& serviceName) const {
    // The cast lets this const lookup share slotFor; the slot is only read here.
    auto* slot = const_cast<SettingsPage*>(this)->slotFor(serviceName);
    return slot ? slot->get() : nullptr;
}

KTRVSetupFormUI* SettingsPage::currentSetupForm() const { return m_pShown ? m_pShown->host() : nullptr; }

// The form is a child of the page and is also put in a slot. Deleting it through the slot removes
// it from the page's children, so it is not freed twice. The last branch can yield null for an
// unknown name.
ServiceBackupForm* SettingsPage::makeForm(const std::string& serviceName) {
    ServiceBackupForm* made = nullptr;
    if (serviceName == "Gmail")
        made = new GmailBackupForm(this);
    else if (serviceName == "Google Docs")
        made = new GdocsBackupForm(this);
    else if (serviceName == "YouTube")
        made = new YouTubeBackupForm(this);
    else if (serviceName == "Picasa")
        made = new PicassaBackupForm(this);
    else
        made = OAuthBackupForm::create(serviceName, this);
    if (made) Legacy::place(made, 0, 0, ServiceBackupForm::kWidth, ServiceBackupForm::kHeight);
    return made;
}

void SettingsPage::setupIService(const std::string& serviceName, QWidget* lastController, bool configured) {
    // Both values are recorded even when the name has no slot and nothing is shown.
    m_pServiceName = serviceName;
    m_tLastController = lastController;
    auto* slot = slotFor(serviceName);
    if (!slot) return;
    // An OAuth form about to show its sign-in part is rebuilt, so no state of an earlier sign-in
    // carries over. Other forms, and configured OAuth forms, are reused.
    if (isOAuthService(serviceName) && !configured && *slot) {
        // Must come before the reset, or m_pShown would point to a deleted form.
        if (m_pShown == slot->get()) m_pShown = nullptr;
        slot->reset();
    }
    if (!*slot) slot->reset(makeForm(serviceName));
    ServiceBackupForm* chosen = slot->get();
    if (!chosen) return;
    // A kept form shown again takes its host back as the current setup form, so
    // the flag and credentials below, and every click, reach the host on screen.
    if (KTRVSetupFormUI* own = chosen->host()) own->makeCurrent();
    // Read only after makeCurrent; earlier it could still be the host of the form shown before.
    KTRVSetupFormUI* current = KTRVSetupFormUI::returnSetupFormView();
    if (current) current->setDelegate(m_pDelegate);
    // OAuth forms set their panel first and then the host. Google Docs takes neither branch, so
    // its host gets no status or credentials check here.
    if (auto* oauth = qobject_cast<OAuthBackupForm*>(chosen)) {
        oauth->setupFormForService(configured);
        if (current) current->checkBackupStatus(configured);
    } else if (serviceName != "Google Docs" && current) {
        current->checkBackupStatus(configured);
        if (configured) {
            auto* bar = KTHMainWindowController::sharedInstance()->topBarViewController();
            const auto shown = bar ? bar->serviceSetting() : nullptr;
            // The value comes from the service the top bar shows, not from serviceName: "true",
            // "false", or empty when the bar has none.
            m_pDisableEnableVal = shown ? (shown->enabled() ? "true" : "false") : std::string();
            current->checkCredentials();
        }
    }
    chosen->backBtn()->setEnabled(false);
    scaleProportionallyDown(chosen->advanceButtonImage());
    scaleProportionallyDown(chosen->myDoneButton());
    showForm(chosen);
}

void SettingsPage::showForm(ServiceBackupForm* chosen) {
    // Detaching hides a form without destroying it, so its contents are still there when it is
    // shown again.
    for (auto* slot : {&m_pGmail, &m_pGdocs, &m_pYouTube, &m_pPicassa, &m_pTwitter, &m_pFlickr, &m_pFacebook})
        if (*slot && slot->get() != chosen && (*slot)->parentWidget() == this) (*slot)->setParent(nullptr);
    if (chosen->parentWidget() != this) {
        chosen->setParent(this);
        Legacy::place(chosen, 0, 0, ServiceBackupForm::kWidth, ServiceBackupForm::kHeight);
    }
    // Needed after setParent, which leaves a widget hidden even if it was visible before.
    chosen->show();
    chosen->raise();
    m_pShown = chosen;
}

void SettingsPage::setTheStausOfAdvanceButton(const std::string& serviceName) {
    // Does nothing for an unknown service or one whose form has not been made yet.
    if (ServiceBackupForm* found = form(serviceName)) found->updateTrackingAreas();
}

void SettingsPage::mousePressEvent(QMouseEvent* event) {
    // The press is in page coordinates and closeViews gets window ones: with the page at (200, 50)
    // in the window, a press at (10, 10) is passed as (210, 60).
    if (KTRVSetupFormUI* current = KTRVSetupFormUI::returnSetupFormView())
        current->closeViews(mapTo(window(), event->position().toPoint()));
    QWidget::mousePressEvent(event);
}

// Finishing is handled just like cancelling; the service is ignored.
void SettingsPage::serviceController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>&) {
    didCancelServiceController(page);
}

void SettingsPage::didCancelServiceController(KTMainWindowPage* page) {
    // The page's owner keeps it; here it only leaves the window.
    if (page && page->view()) page->view()->hide();
}

}  // namespace Legacy
