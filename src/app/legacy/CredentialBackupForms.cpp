/*
 * Builds four sign-in forms from one shared constructor, each differing only in its names and text
 * keys, and adds pointer tracking to the Picasa form. That form keeps a list of rectangles
 * measured from the bottom-left corner, rebuilt when the host's toggle moves or resizes. Its event
 * filter turns mouse moves over the content view into entered, exited and cursor calls, with
 * m_inside remembering the area the pointer was last in. The host is checked for null wherever it
 * is used.
 */
#include "app/legacy/CredentialBackupForms.h"

#include "app/KTSettingsPageSupport.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"

#include <QEvent>
#include <QMouseEvent>

namespace {

const char* const kDoneOff = "without-done.png";

// Rectangles are kept as the layouts give them, from the bottom-left corner.
QRect topLeft(const QRect& bottomLeft) {
    // Flips a rectangle between bottom-left and top-left origin. One at y 179 with height 20 gets
    // its top edge at kHeight - 199; flipping that again gives kHeight - (kHeight - 199) - 20,
    // which is 179.
    return QRect(bottomLeft.x(), ServiceBackupForm::kHeight - bottomLeft.y() - bottomLeft.height(), bottomLeft.width(),
                 bottomLeft.height());
}

// The view's frame in the form, from the form's bottom-left corner.
QRect frameInForm(const QWidget* view, const QWidget* form) {
    // A missing view gives an empty rectangle, which contains no point, so its area never reacts.
    if (!view) return QRect();
    const QRect r(view->mapTo(form, QPoint(0, 0)), view->size());
    return topLeft(r);  // the conversion is its own inverse
}

}  // namespace

// Passes the base form pairs of label name and text key. Only the user name, password and enable
// texts are built from keyPrefix: "PicasaSetting" gives "PicasaSetting_lblUserName_Text". The
// others use shared keys, apart from the set-up title and the service's own label, which arrive
// whole.
CredentialBackupForm::CredentialBackupForm(const std::string& serviceName, const std::string& contentViewName,
                                           const std::string& serviceOutlet, const std::string& serviceKey,
                                           const std::string& keyPrefix, const std::string& setupKey, QWidget* parent)
    : ServiceBackupForm(serviceName, contentViewName,
                        {{"setupYourServiceTEXT", setupKey},
                         {"myTEXT", "My"},
                         {serviceOutlet, serviceKey},
                         {"itemsTEXT", "Items"},
                         {"accountDetailsTEXT", "GmailSetting_lblAccountDetails_Text"},
                         {"setupTEXT", "Setup"},
                         {"whyAmIAskedTEXT", "GmailSetting_lblWhyAmIAsked_Text"},
                         {"serviceUsernameTEXT", keyPrefix + "_lblUserName_Text"},
                         {"servicePasswordTEXT", keyPrefix + "_lblPassword_Text"},
                         {"advanceTEXT", "GmailSetting_lblAdvanced_Text"},
                         {"backupOnlyItemsNewerTEXT", "GmailSetting_lblBackupOnlyItemNewerThan_Text"},
                         {"limitFileTypesTEXT", "GmailSetting_lblLimitFileTypeToBackup_Text"},
                         {"terminateBackingTEXT", "GmailSetting_lblTerminateBackingupService_Text"},
                         {"enableTEXT", keyPrefix + "_lblBackupEnable_Text"},
                         {"disableTEXT", "GmailSetting_lnkBackupDisable_Text"},
                         {"doneTEXT", "GmailSetting_btnDone_Text"},
                         {"cancelTEXT", "GmailSetting_lnkCancel_Text"}},
                        parent) {
    // A flat button over the question text makes it a link.
    m_pAccountDetails = new QPushButton(contentView());
    m_pAccountDetails->setObjectName("accountDetails");
    m_pAccountDetails->setFlat(true);
    m_pAccountDetails->setStyleSheet("background: transparent; border: none;");
    // The geometry is copied once, here, so the button won't follow the label if that moves later.
    // The raise() below keeps the button above the label, where it receives the click.
    if (QLabel* why = label("whyAmIAskedTEXT")) m_pAccountDetails->setGeometry(why->geometry());
    m_pAccountDetails->raise();
    connect(m_pAccountDetails, &QPushButton::clicked, this, [this] { whyAmIAskedForAccountDetailsButton(); });
}

void CredentialBackupForm::whyAmIAskedForAccountDetailsButton() {
    const auto links = KTUtilities::applicationLinks();
    // The browser opens only when the links and a home page address are both present; the host's
    // calendar is closed either way.
    if (links && links->homePageURL()) SettingsPage::openInBrowser(*links->homePageURL());
    if (host()) host()->closeCalendar();
}

GmailBackupForm::GmailBackupForm(QWidget* parent)
    : CredentialBackupForm("Gmail", "gmailView", "gmailTEXT", "Gmail", "GmailSetting",
                           "GmailSetting_lblSetupYourGmailBackup_Text", parent) {}

GdocsBackupForm::GdocsBackupForm(QWidget* parent)
    : CredentialBackupForm("Google Docs", "gdocsView", "gdocsTEXT", "Gdocs", "GoogleDocsSettings",
                           "GoogleDocsSettings_lblSetupYourGoogleDocsBackup_Text", parent) {}

YouTubeBackupForm::YouTubeBackupForm(QWidget* parent)
    : CredentialBackupForm("YouTube", "youTubeView", "youTubeTEXT", "YouTube", "YouTubeSetting",
                           "YouTubeSetting_lblSetupYourYouTubeBackup_Text", parent) {}

// ---- Picasa's tracking

std::vector<PicassaBackupForm::TrackingArea> PicassaBackupForm::trackingAreasFor(
    bool advancedOpen, const QRect& doneFrame, const QRect& accountDetails, const QRect& cancel,
    const QRect& enableDisable, const QRect& terminate) {
    // With the advanced options open only the position is replaced; the width and height still
    // come from the picture's own frame.
    const QRect done = advancedOpen ? QRect(176, 34, doneFrame.width(), doneFrame.height()) : doneFrame;
    // The order is relied on elsewhere: mouseEntered takes index 1 as the calendar button and
    // index 2 as the drop-down button. Areas marked true report entering and leaving, and those
    // marked false only change the cursor.
    return {{done, true},
            {QRect(478, 179, 24, 20), true},
            {QRect(478, 138, 24, 20), true},
            {accountDetails, false},
            {cancel, false},
            {enableDisable, false},
            {terminate, false}};
}

PicassaBackupForm::PicassaBackupForm(QWidget* parent)
    : CredentialBackupForm("Picasa", "picassaView", "picasaTEXT", "Picasa", "PicasaSetting",
                           "PicasaSetting_lblSetupYourPicasaBackup_Text", parent) {
    // Without mouse tracking Qt delivers move events only while a button is held, and hovering
    // would go unnoticed.
    contentView()->setMouseTracking(true);
    contentView()->installEventFilter(this);
    // The host lays its controls out when shown: the areas follow them.
    if (host()) host()->enabledToggle()->installEventFilter(this);
    updateTrackingAreas();
}

void PicassaBackupForm::updateTrackingAreas() {
    // The host covers the form at its origin: its controls' frames are the form's.
    KTRVSetupFormUI* form = host();
    const auto frameOf = [this](const QWidget* view) { return frameInForm(view, this); };
    m_areas = trackingAreasFor(form && form->checkAdvanceButtonStatus(), frameOf(myDoneButton()),
                               frameOf(accountDetails()), form ? frameOf(form->cancelButton()) : QRect(),
                               form ? frameOf(form->enabledToggle()) : QRect(),
                               form ? frameOf(form->terminateButton()) : QRect());
    // m_inside is an index into the list just replaced, so it is dropped. If the pointer still
    // rests in an area, the next move reports it as entered again.
    m_inside.reset();
}

std::optional<std::size_t> PicassaBackupForm::enterExitAreaAt(const QPoint& point) const {
    // The first match wins, so where enter/exit areas overlap the lower index is reported.
    for (std::size_t i = 0; i < m_areas.size(); ++i)
        if (m_areas[i].enterExit && topLeft(m_areas[i].rect).contains(point)) return i;
    return std::nullopt;
}

void PicassaBackupForm::mouseEntered(const QPoint& point) {
    // Over the host's calendar or drop-down button the host shows that
    // button's hover face; elsewhere the done picture is the one entered.
    const char* const buttons[] = {"CalButton", "DropDownButton"};
    // Starts at 1 because index 0 is the done picture, handled after the loop; buttons[i - 1]
    // pairs area 1 with "CalButton" and area 2 with "DropDownButton".
    for (std::size_t i = 1; i < 3 && i < m_areas.size(); ++i) {
        if (!topLeft(m_areas[i].rect).contains(point)) continue;
        if (host()) host()->setMouseHoverImageforView(buttons[i - 1]);
        return;
    }
    // The "off" picture is left alone here and in mouseExited; otherwise one pass of the pointer
    // would replace it with the normal round button.
    if (Legacy::imageName(myDoneButton()) == kDoneOff) return;
    Legacy::setImage(myDoneButton(), "RoundButton_Hover.png");
}

// The area that was left isn't passed in, so both possible effects are undone: the host's hover
// face and the done picture.
void PicassaBackupForm::mouseExited() {
    if (host()) host()->resetMouseHoverImage();
    if (Legacy::imageName(myDoneButton()) == kDoneOff) return;
    Legacy::setImage(myDoneButton(), "RoundButton.png");
}

void PicassaBackupForm::cursorUpdate(const QPoint& point) {
    bool hand = false;
    // Any one matching cursor area is enough for the hand. Pointers over the calendar, drop-down
    // or done areas alone get the arrow.
    for (const auto& area : m_areas)
        if (!area.enterExit && !area.rect.isEmpty() && topLeft(area.rect).contains(point)) hand = true;
    contentView()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool PicassaBackupForm::eventFilter(QObject* watched, QEvent* event) {
    // The toggle is the one host control watched; its move or resize causes all the frames to be
    // measured again.
    if (host() && watched == host()->enabledToggle() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        updateTrackingAreas();
    if (watched == contentView()) {
        if (event->type() == QEvent::MouseMove) {
            const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();  // content = form coordinates
            const auto area = enterExitAreaAt(point);
            // Acts only on a change of area. Going straight from the calendar (1) to the drop-down
            // (2) calls mouseExited first and mouseEntered second; reversed, the exit would wipe
            // the hover face just set.
            if (area != m_inside) {
                if (m_inside) mouseExited();
                m_inside = area;
                if (area) mouseEntered(point);
            }
            // Runs on every move, not just on a change of m_inside, because the cursor areas are
            // not counted there.
            cursorUpdate(point);
        } else if (event->type() == QEvent::Leave && m_inside) {
            m_inside.reset();
            mouseExited();
        }
    }
    // The events are only observed: they always go on to the base class, which decides whether
    // they are consumed.
    return CredentialBackupForm::eventFilter(watched, event);
}
