/*
 * Builds and runs the setup form of one backup service: sign-in fields, an enabled switch, an
 * advanced pane with a date and a type filter, and Done and Cancel. Done either checks the typed
 * sign-in on a worker thread and comes back to the form's thread to save, or, for an OAuth
 * service, saves the settings already held. Both paths write through saveOnCurrentDrive and then
 * tell the delegate. Each filter keeps a tick box, a field, a button and a pop-up in step, and
 * closing a pop-up while its field is empty switches that filter off.
 */
#include "app/legacy/KTRVSetupFormUI.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/KTSettingsPageSupport.h"
#include "app/legacy/calenderWindow.h"
#include "app/legacy/ComboBoxView.h"
#include "app/legacy/LegacyRules.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/SettingsPage.h"
#include "appcore/KTUtilities.h"
#include "common/ApplicationSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTResult.h"
#include "common/KTServiceSettings.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "platform/DateFormat.h"
#include "plugincore/IPlugin.h"

#include <QEvent>
#include <QIcon>
#include <QMetaObject>
#include <QMouseEvent>

#include <algorithm>

#include <any>
#include <iostream>
#include <thread>

namespace {

// The form last constructed or passed to makeCurrent. The QPointer turns null when that form is
// destroyed, so returnSetupFormView then gives null rather than a dangling pointer.
QPointer<KTRVSetupFormUI> g_current;

// An absent configuration, a missing "ServiceList" entry and an entry of another type give an
// empty list, so pluginNamed then finds nothing.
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
    // The walk does not stop at a match: if two ids yield plug-ins of the same name, the later one
    // in the list is returned.
    std::shared_ptr<IPlugin> match;
    auto repository = PluginRepository::sharedInstance();
    for (const auto& id : serviceListIds()) {
        std::shared_ptr<IPlugin> plugin;
        // An id counts only when getPlugin reports success and has also filled in a plug-in;
        // others are passed over.
        if (repository && repository->getPlugin(plugin, id) && plugin && plugin->getName() == serviceName)
            match = plugin;
    }
    return match;
}

}  // namespace

// Returns null when no listed plug-in has the name, so callers must check the result.
std::shared_ptr<KTServiceSettings> KTRVSetupFormUI::getPluginWithName(const std::string& serviceName) {
    auto plugin = pluginNamed(serviceName);
    return plugin ? plugin->getPluginSettingsV2() : nullptr;
}

// The number steers doneButtonClicked: 2221 to 2224 check a typed sign-in, 2225 to 2227 save
// without one. An unknown name gives 0, which falls in neither range, so Done then saves nothing.
int KTRVSetupFormUI::doneTagForService(const std::string& serviceName) {
    static const std::pair<const char*, int> tags[] = {{"Gmail", 2221},   {"Google Docs", 2222}, {"YouTube", 2223},
                                                       {"Picasa", 2224},  {"Twitter", 2225},     {"Flickr", 2226},
                                                       {"Facebook", 2227}};
    for (const auto& [name, tag] : tags)
        if (serviceName == name) return tag;
    return 0;
}

// Decides whether the sign-in rows are hidden and which closed column of kDoneFrames applies. The
// same three names hold the tags 2225 to 2227, so the two lists must change together.
bool KTRVSetupFormUI::isOAuthService(const std::string& serviceName) {
    return serviceName == "Facebook" || serviceName == "Twitter" || serviceName == "Flickr";
}

namespace {

struct StatusKeys {
    const char* service;
    const char* enabled;
    const char* disabled;
};
// Text keys per service, enabled before disabled; showEnabledState picks between them through
// serviceEnablestring and serviceDisablestring. A service without a row gets an empty status line.
const StatusKeys kStatusKeys[] = {
    {"Gmail", "GmailSetting_lblBackupEnable_Text", "GmailSetting_lblBackupDisable_Text"},
    {"Google Docs", "GoogleDocsSettings_lblBackupEnable_Text", "GoogleDocsSettings_lblBackupDisable_Text"},
    {"YouTube", "YouTubeSetting_lblBackupEnable_Text", "YouTubeSetting_lblBackupDisable_Text"},
    {"Picasa", "PicasaSetting_lblBackupEnable_Text", "PicasaSetting_lblBackupDisable_Text"},
    {"Facebook", "FacebookSetting_lblFacebookBackupEnable_Text", "FacebookSetting_lblBackupDisable__Text"},
    {"Flickr", "FlickrSetting_lblFlickrBackupEnable_Text", "FlcikrSetting_lblBackupDisable__Text"},
    {"Twitter", "TwitterSetting_lblBackupEnable__Text", "TwitterSetting_lblBackupDisable__Text"},
};

const StatusKeys* statusKeys(const std::string& serviceName) {
    for (const auto& keys : kStatusKeys)
        if (serviceName == keys.service) return &keys;
    return nullptr;
}

// Buttons keep their picture's name like the labels do (Legacy::imageName reads it back).
void setButtonImage(QAbstractButton* button, const std::string& name) {
    // The stored name is also state: the hover methods compare it with the "-D.png" names to tell
    // whether a button is switched off.
    button->setProperty("imageName", QString::fromStdString(name));
    const QString file = AppImages::path(name);
    // A picture that cannot be found clears the icon, so the button does not go on showing the
    // previous state's picture.
    button->setIcon(file.isEmpty() ? QIcon() : QIcon(file));
}

// The parent needs its final size before this is called, because the frame is placed from its
// bottom edge. Labels given an empty frame here are positioned later by placeDoneControls.
QLabel* staticText(const QString& text, QWidget* parent, const QRect& frame) {
    auto* label = new QLabel(parent);
    AppText::setPlainText(label, text);
    label->setFont(AppText::tahoma(12));
    Legacy::place(label, frame);
    return label;
}

// Pictures and texts laid over a button must not take its clicks.
void passClicks(QWidget* widget) { widget->setAttribute(Qt::WA_TransparentForMouseEvents); }

// The five Done and Cancel controls, in the order of the frame table's rows.
enum DoneColumn { kClosedOAuth = 0, kClosedOther = 1, kOpenConfigured = 2 };
// Each entry is x, y, width, height with y counted upwards, so a smaller y sits lower: the Done
// button is at 201 in a closed OAuth form, 150 in another closed form and 12 in an open,
// configured one. The row order must match the control array in placeDoneControls.
const QRect kDoneFrames[5][3] = {
    {{179, 209, 97, 14}, {179, 162, 97, 14}, {179, 22, 97, 14}},     // doneText
    {{176, 201, 100, 30}, {176, 154, 100, 30}, {176, 14, 100, 30}},  // doneImageL
    {{177, 201, 96, 32}, {177, 150, 96, 32}, {177, 12, 96, 32}},     // doneButton
    {{320, 201, 92, 23}, {320, 152, 92, 23}, {320, 19, 92, 23}},     // cancelButton
    {{321, 209, 60, 17}, {321, 161, 60, 17}, {321, 20, 60, 17}},     // cancelText
};

// These two names are only recorded in the tick boxes' imageName property; the boxes are not given
// an icon from them.
const char* const kCheckBoxOff = "C-CheckBox-N.png";
const char* const kCheckBoxOn = "C-CheckBoxwithCheckMark-N.png";
const char* const kDoneOn = "RoundButton.png";
const char* const kDoneOff = "without-done.png";

// The pane's controls, from the pane's bottom-left corner.
const QRect kPaneFrame(0, 0, 655, 215);
// The pop-ups hang just below their fields. The calendar's top edge is at 8 + 168 = 176, under the
// date field at 179; both drop-down sizes end at 135 (30 + 105 and 5 + 130), under the type field
// at 138.
const QRect kCalendarFrame(311, 8, 190, 168);
const QRect kSmallDropDownFrame(311, 30, 190, 105);
const QRect kDropDownFrame(311, 5, 190, 130);

}  // namespace

QString KTRVSetupFormUI::serviceEnablestring(const std::string& serviceName) {
    const auto* keys = statusKeys(serviceName);
    return keys ? Legacy::text(keys->enabled) : QString();
}

QString KTRVSetupFormUI::serviceDisablestring(const std::string& serviceName) {
    const auto* keys = statusKeys(serviceName);
    return keys ? Legacy::text(keys->disabled) : QString();
}

// Creates the controls first and sets their state at the end, because the state methods touch
// controls from the whole form without null checks. The form starts closed, with Done off and the
// switch on; stored credentials come in later through checkCredentials.
KTRVSetupFormUI::KTRVSetupFormUI(const std::string& serviceName, QWidget* parent, const QSize& size)
    : QWidget(parent), m_serviceName(serviceName), m_doneTag(doneTagForService(serviceName)) {
    setObjectName("KTRVSetupFormUI");
    // Frames are placed from the bottom edge, so the size comes first.
    resize(size);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* userLabel = staticText(Legacy::text("GmailSetting_lblUserName_Text"), this, QRect(120, 432, 135, 20));
    m_pUserName = new QLineEdit(this);
    Legacy::place(m_pUserName, 260, 430, 230, 24);
    auto* passwordLabel = staticText(Legacy::text("GmailSetting_lblPassword_Text"), this, QRect(120, 397, 135, 20));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    Legacy::place(m_pPassword, 260, 395, 230, 24);
    // An OAuth service signs in through its form's grant, never with these.
    for (QWidget* row : {static_cast<QWidget*>(userLabel), static_cast<QWidget*>(m_pUserName),
                         static_cast<QWidget*>(passwordLabel), static_cast<QWidget*>(m_pPassword)})
        row->setHidden(isOAuthService(m_serviceName));
    // textChanged also fires for setText from code, so filling the fields in checkCredentials runs
    // controlTextDidChange as well.
    connect(m_pUserName, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(m_pPassword, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });

    m_pCheckedImage = new QPushButton(this);
    m_pCheckedImage->setObjectName("checkedImage");
    m_pCheckedImage->setFlat(true);
    Legacy::place(m_pCheckedImage, 120, 300, 22, 22);
    connect(m_pCheckedImage, &QPushButton::clicked, this, [this] { gmailBackUpEnabled(); });
    m_pEnableDisableText = staticText(QString(), this, QRect(148, 302, 200, 18));
    m_pText = staticText(QString(), this, QRect(350, 302, 150, 18));

    m_pAdvanceImage = new QLabel(this);
    Legacy::place(m_pAdvanceImage, 120, 257, 16, 16);
    m_pAdvanceButton = new QPushButton(Legacy::text("GmailSetting_lblAdvanced_Text"), this);
    m_pAdvanceButton->setObjectName("advanceButton");
    m_pAdvanceButton->setFlat(true);
    // A checkable button has already toggled when clicked is emitted, so the lambda receives the
    // state the user wants, not the one being left.
    m_pAdvanceButton->setCheckable(true);
    m_pAdvanceButton->setStyleSheet("text-align: left;");
    Legacy::place(m_pAdvanceButton, 140, 255, 200, 20);
    connect(m_pAdvanceButton, &QPushButton::clicked, this, [this](bool open) { advanceButton(open); });

    // The advanced pane: the two filters and the terminate control; the pop-ups open in it.
    m_pAdvanceView = new QWidget(this);
    m_pAdvanceView->setObjectName("advanceView");
    Legacy::place(m_pAdvanceView, kPaneFrame);
    m_pMyCheckBox1 = new QCheckBox(Legacy::text("GmailSetting_lblBackupOnlyItemNewerThan_Text"), m_pAdvanceView);
    Legacy::place(m_pMyCheckBox1, 120, 181, 185, 18);
    // Connected to clicked, which setChecked does not emit. The methods below can therefore untick
    // the box without re-entering checkBox1Enabled; toggled would loop back into it.
    connect(m_pMyCheckBox1, &QCheckBox::clicked, this, [this](bool on) { checkBox1Enabled(on); });
    m_pImagePart1 = new QLabel(m_pAdvanceView);
    Legacy::place(m_pImagePart1, 311, 179, 6, 22);
    m_pImagePart2 = new QLabel(m_pAdvanceView);
    Legacy::place(m_pImagePart2, 317, 179, 157, 22);
    m_pImagePart3 = new QLabel(m_pAdvanceView);
    Legacy::place(m_pImagePart3, 474, 179, 4, 22);
    m_pCalenderText = new QLineEdit(m_pAdvanceView);
    // The user cannot type here: the date comes from the calendar, and saveOnCurrentDrive reads
    // this text back as month/day/year.
    m_pCalenderText->setReadOnly(true);
    Legacy::place(m_pCalenderText, 318, 181, 154, 18);
    m_pCalButton = new QPushButton(m_pAdvanceView);
    m_pCalButton->setObjectName("calButton");
    m_pCalButton->setCheckable(true);
    Legacy::place(m_pCalButton, 478, 179, 24, 20);
    connect(m_pCalButton, &QPushButton::clicked, this, [this](bool on) { openCalender(on); });

    m_pMyCheckBox2 = new QCheckBox(Legacy::text("GmailSetting_lblLimitFileTypeToBackup_Text"), m_pAdvanceView);
    Legacy::place(m_pMyCheckBox2, 120, 140, 185, 18);
    connect(m_pMyCheckBox2, &QCheckBox::clicked, this, [this](bool on) { checkBox2Enabled(on); });
    m_pImage2Part1 = new QLabel(m_pAdvanceView);
    Legacy::place(m_pImage2Part1, 311, 138, 6, 22);
    m_pImage2Part2 = new QLabel(m_pAdvanceView);
    Legacy::place(m_pImage2Part2, 317, 138, 157, 22);
    m_pImage2Part3 = new QLabel(m_pAdvanceView);
    Legacy::place(m_pImage2Part3, 474, 138, 4, 22);
    m_pCheckBoxText = new QLineEdit(m_pAdvanceView);
    m_pCheckBoxText->setReadOnly(true);
    Legacy::place(m_pCheckBoxText, 318, 140, 154, 18);
    m_pCheckButton = new QPushButton(m_pAdvanceView);
    m_pCheckButton->setObjectName("checkButton");
    m_pCheckButton->setCheckable(true);
    Legacy::place(m_pCheckButton, 478, 138, 24, 20);
    connect(m_pCheckButton, &QPushButton::clicked, this, [this](bool on) { openCheckBox(on); });

    m_pTerminateImg = new QLabel(m_pAdvanceView);
    Legacy::place(m_pTerminateImg, 120, 97, 18, 18);
    Legacy::setImage(m_pTerminateImg, "C-RoundX.png");
    m_pTerminateText = staticText(Legacy::text("GmailSetting_lblTerminateBackingupService_Text"), m_pAdvanceView,
                                  QRect(142, 97, 260, 18));
    // Made after the picture and the text, so it lies above them and takes their clicks. Its
    // frame, x 118 to 404, spans both the picture from 120 and the text up to 402.
    m_pTerminateButton = new QPushButton(m_pAdvanceView);
    m_pTerminateButton->setObjectName("terminateButton");
    m_pTerminateButton->setFlat(true);
    Legacy::place(m_pTerminateButton, 118, 95, 286, 22);
    connect(m_pTerminateButton, &QPushButton::clicked, this, [this] { terminateBackup(); });
    m_pAdvanceView->hide();

    // Done and Cancel, above the pane when it is open.
    m_pDoneImageL = new QLabel(this);
    m_pDoneButton = new QPushButton(this);
    m_pDoneButton->setObjectName("doneButton");
    m_pDoneButton->setFlat(true);
    m_pDoneButton->setProperty("tag", m_doneTag);
    m_pDoneText = staticText(Legacy::text("GmailSetting_btnDone_Text"), this, QRect());
    m_pDoneText->setAlignment(Qt::AlignCenter);
    m_pCancelButton = new QPushButton(this);
    m_pCancelButton->setObjectName("cancelButton");
    m_pCancelButton->setFlat(true);
    m_pCancel = staticText(Legacy::text("GmailSetting_lnkCancel_Text"), this, QRect());
    // The Done text is created after its button and lies over it, as the Cancel text does over its
    // own; without this a click on the words would not reach the button.
    passClicks(m_pDoneImageL);
    passClicks(m_pDoneText);
    passClicks(m_pCancel);
    placeDoneControls(isOAuthService(m_serviceName) ? kClosedOAuth : kClosedOther);
    connect(m_pDoneButton, &QPushButton::clicked, this, [this] { doneButtonClicked(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });

    // The connection-testing pop-up; it sits on a dimming overlay while shown.
    m_pPopup = new QWidget(this);
    m_pPopup->setObjectName("popupView");
    m_pPopup->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border and background to the pop-up itself; an unqualified rule
    // would also apply to the labels inside it.
    m_pPopup->setStyleSheet("#popupView { background-color: white; border: 1px solid rgb(129, 129, 129); }");
    m_pPopup->resize(355, 60);
    auto* spinner = new QLabel(m_pPopup);
    spinner->setGeometry(12, 18, 24, 24);
    Legacy::setImage(spinner, "loading.gif");
    m_pPopupText = new QLabel(m_pPopup);
    m_pPopupText->setFont(AppText::tahoma(12));
    m_pPopupText->setGeometry(44, 10, 300, 40);
    m_pPopup->hide();

    // As loaded: a service without type choices has the data-type box off; Done waits for the fields.
    if (m_serviceName == "YouTube" || m_serviceName == "Twitter" || m_serviceName == "Picasa")
        m_pMyCheckBox2->setEnabled(false);
    // From here on returnSetupFormView gives this form, replacing an earlier one that may still
    // exist.
    g_current = this;
    setDoneAvailable(false);
    Legacy::setImage(m_pAdvanceImage, "I-OpenAdvanced.png");
    showEnabledState(true);
    // Replaces the service's own status line that showEnabledState has just written; the next call
    // of showEnabledState puts that line back.
    AppText::setPlainText(m_pEnableDisableText, Legacy::text("GmailSetting_lnkBackupEnable_Text"));
    initializationOfControls();
    // initializationOfControls shows the pane. It has to be hidden again because advanceButton
    // takes the pane's visibility as the current state and would otherwise ignore the first
    // request to open.
    m_pAdvanceView->hide();
}

KTRVSetupFormUI::~KTRVSetupFormUI() {
    // The overlays are children of the main window, not of this form, so Qt would leave them
    // covering the window when the form goes. Deleting a null pointer does nothing.
    delete m_pBlurWindow.data();
    delete m_pPopupOverlay.data();
}

KTRVSetupFormUI* KTRVSetupFormUI::returnSetupFormView() { return g_current.data(); }

void KTRVSetupFormUI::makeCurrent() { g_current = this; }

// The label belongs to the form it is put on and is deleted with it; the field name becomes its
// object name, by which it can be looked up.
QLabel* KTRVSetupFormUI::addFormText(QWidget* form, const char* field, const std::string& key, const QRect& frame) {
    QLabel* label = staticText(Legacy::text(key), form, frame);
    label->setObjectName(field);
    return label;
}

void KTRVSetupFormUI::whyClicked() {
    // Without links or a home page address the click does nothing.
    const auto links = KTUtilities::applicationLinks();
    if (links && links->homePageURL()) SettingsPage::openInBrowser(*links->homePageURL());
}

namespace {

// A click released on the text follows the link.
class WhyLink : public QObject {
public:
    // The label owns the filter, so both go together. The host is held weakly because nothing here
    // ties its life to the label's.
    WhyLink(QLabel* text, KTRVSetupFormUI* host) : QObject(text), m_host(host) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_host) {
            m_host->whyClicked();
            // Ends the handling of this release. Other events, other buttons and clicks after the
            // host has gone take the normal route below.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<KTRVSetupFormUI> m_host;
};

}  // namespace

void KTRVSetupFormUI::makeWhyLink(QLabel* text) {
    if (!text) return;
    text->setCursor(Qt::PointingHandCursor);
    text->installEventFilter(new WhyLink(text, this));
}

// The form always gets an opaque white background, but it is resized and restacked only when it is
// a direct child of the host. Any other parent keeps the geometry it was given.
void KTRVSetupFormUI::fitFormIntoHost(QWidget* form, KTRVSetupFormUI* host) {
    form->setAutoFillBackground(true);
    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, Qt::white);
    form->setPalette(palette);
    if (!host || form->parentWidget() != host) return;
    form->setGeometry(host->rect());
    // Puts the form beneath the host's own controls, so that the shared fields, Done and Cancel
    // stay visible and clickable above it.
    form->lower();
}

// The button is flat and has no picture of its own, so the label behind it must change together
// with the enabled state.
void KTRVSetupFormUI::setDoneAvailable(bool available) {
    m_pDoneButton->setEnabled(available);
    Legacy::setImage(m_pDoneImageL, available ? kDoneOn : kDoneOff);
}

// Typing closes an open pop-up, which also switches off a filter left empty. Done needs both
// fields: a name without a password keeps it off.
void KTRVSetupFormUI::controlTextDidChange() {
    closeCalendar();
    setDoneAvailable(!m_pUserName->text().isEmpty() && !m_pPassword->text().isEmpty());
}

// Sets absolute positions from the table, so it is right whatever moves came before. The array
// follows the row order of kDoneFrames.
void KTRVSetupFormUI::placeDoneControls(int column) {
    QWidget* controls[] = {m_pDoneText, m_pDoneImageL, m_pDoneButton, m_pCancelButton, m_pCancel};
    for (int row = 0; row < 5; ++row) Legacy::place(controls[row], kDoneFrames[row][column]);
}

// Shifts from wherever the controls are now, so calling it twice moves them twice. advanceButton
// therefore calls it only on a real change from closed to open.
void KTRVSetupFormUI::moveDoneControlsDown(int delta) {
    QWidget* controls[] = {m_pDoneText, m_pDoneImageL, m_pDoneButton, m_pCancelButton, m_pCancel};
    for (QWidget* control : controls) {
        const QRect frame = Legacy::frameOf(control);
        Legacy::place(control, frame.translated(0, -delta));
    }
}

// The button is invisible apart from the picture and text under it, so the three must be shown and
// hidden together; a lone button would still take clicks.
void KTRVSetupFormUI::setTerminateShown(bool shown) {
    m_pTerminateImg->setVisible(shown);
    m_pTerminateText->setVisible(shown);
    m_pTerminateButton->setVisible(shown);
}

// Switches the look of the date field. Off also hides the calendar and draws the disabled button
// picture; on leaves that picture to the caller. The tick box, the text and the button's enabled
// state are not touched, so callers set those themselves.
void KTRVSetupFormUI::setDateFieldOn(bool on) {
    if (!on && m_calendar) {
        m_calendar->hide();
        m_pCalButton->setChecked(false);
    }
    if (!on) setButtonImage(m_pCalButton, "B-Calendar-D.png");
    Legacy::setImage(m_pImagePart1, on ? "G-TextBar-L-N.png" : "G-TextBar-L-D.png");
    Legacy::setImage(m_pImagePart2, on ? "G-TextBar-C-N.png" : "G-TextBar-C-D.png");
    Legacy::setImage(m_pImagePart3, on ? "G-TextBa-R-N.png" : "G-TextBar-R-D.png");
}

// Works for the type field as setDateFieldOn does for the date: after turning it on, the caller
// still has to draw the button's normal picture.
void KTRVSetupFormUI::setTypeFieldOn(bool on) {
    if (!on && m_dropDown) {
        m_dropDown->hide();
        m_pCheckButton->setChecked(false);
    }
    if (!on) setButtonImage(m_pCheckButton, "B-DropDown-D.png");
    Legacy::setImage(m_pImage2Part1, on ? "G-TextBar-L-N.png" : "G-TextBar-L-D.png");
    Legacy::setImage(m_pImage2Part2, on ? "G-TextBar-C-N.png" : "G-TextBar-C-D.png");
    Legacy::setImage(m_pImage2Part3, on ? "G-TextBa-R-N.png" : "G-TextBar-R-D.png");
}

// Shows the pane with both filters off and empty. It runs at construction and at each opening, so
// a date or type choice shown earlier does not reappear when the pane is opened again.
void KTRVSetupFormUI::initializationOfControls() {
    m_pAdvanceView->show();
    setDateFieldOn(false);
    setTypeFieldOn(false);
    m_pCalButton->setEnabled(false);
    m_pCheckButton->setEnabled(false);
    for (QCheckBox* box : {m_pMyCheckBox1, m_pMyCheckBox2}) {
        box->setChecked(false);
        box->setProperty("imageName", kCheckBoxOff);
    }
    m_pCalenderText->clear();
    m_pCheckBoxText->clear();
    // Ending a backup is offered only when checkBackupStatus has last reported the service as
    // configured.
    setTerminateShown(m_bBackupStatus);
}

bool KTRVSetupFormUI::checkAdvanceButtonStatus() const { return m_pAdvanceButton->isChecked(); }

// Sets the button too, so that a call from code leaves it as a click would. The visibility test
// uses isHidden, which tells whether the pane itself was hidden, even while the form around it is
// not on screen.
void KTRVSetupFormUI::advanceButton(bool open) {
    m_pAdvanceButton->setChecked(open);
    // The pane shows exactly while it is open; asking for the state it is in changes nothing.
    if (open == !m_pAdvanceView->isHidden()) return;
    Legacy::setImage(m_pAdvanceImage, open ? "I-CloseAdvanced.png" : "I-OpenAdvanced.png");
    m_pAdvanceImage->setScaledContents(false);
    if (open) {
        initializationOfControls();
        // The extra 20 applies when the terminate control is shown. For a service with typed
        // sign-in the Done button goes from 150 to 30, or to 10 when configured.
        moveDoneControlsDown(m_bBackupStatus ? 140 : 120);
        QWidget* controls[] = {m_pDoneImageL, m_pDoneButton, m_pDoneText, m_pCancelButton, m_pCancel};
        // The pane is 215 high and reaches over the controls' new place. Raising them in this
        // order also keeps the Done text above its button and the picture below it.
        for (QWidget* control : controls) control->raise();
    } else {
        m_pAdvanceView->hide();
        for (QCheckBox* box : {m_pMyCheckBox1, m_pMyCheckBox2}) box->setChecked(false);
        // Uses the table instead of moving back up, because the open position may come from
        // moveDoneControlsDown or from checkBackupStatus.
        placeDoneControls(isOAuthService(m_serviceName) ? kClosedOAuth : kClosedOther);
        setTerminateShown(false);
    }
    // Done and Cancel moved: the service's form renews what it tracks over them.
    if (Legacy::SettingsPage* page = Legacy::SettingsPage::getMyView()) page->setTheStausOfAdvanceButton(m_serviceName);
}

// With the pane closed the value is only remembered, and the next opening uses it for the move
// distance and the terminate control. With the pane open it takes effect at once.
void KTRVSetupFormUI::checkBackupStatus(bool configured) {
    m_bBackupStatus = configured;
    if (!checkAdvanceButtonStatus()) return;
    setTerminateShown(configured);
    if (configured) placeDoneControls(kOpenConfigured);
}

// m_bDisableEnableMode is true when backups are enabled, and saveOnCurrentDrive writes it as the
// service's enabled flag. The status line names the present state while m_pText offers the
// opposite one, so "enabled" is paired with the disable text.
void KTRVSetupFormUI::showEnabledState(bool enabled) {
    m_bDisableEnableMode = enabled;
    setButtonImage(m_pCheckedImage, enabled ? "C-RoundCheckMark.png" : "C-RoundX.png");
    AppText::setPlainText(m_pEnableDisableText,
                          enabled ? serviceEnablestring(m_serviceName) : serviceDisablestring(m_serviceName));
    AppText::setPlainText(
        m_pText, Legacy::text(enabled ? "GmailSetting_lnkBackupDisable_Text" : "GmailSetting_lnkBackupEnable_Text"));
}

// Changes the form only; the new state reaches the drive when Done saves.
void KTRVSetupFormUI::gmailBackUpEnabled() {
    showEnabledState(!m_bDisableEnableMode);
    closeCalendar();
}

// Loads the service's stored settings from the current drive once and keeps them in
// m_pServiceSettings for later calls and for the OAuth save. The loop keeps the first match, and
// an entry without a name does not match.
void KTRVSetupFormUI::checkCredentials() {
    if (!m_pServiceSettings) {
        const auto device = HostController::sharedInstance()->currentDevice();
        if (device)
            for (const auto& configured : ServiceFacade::sharedServiceFacade()->getConfiguredServices(device))
                if (!m_pServiceSettings && configured->serviceName() == std::optional<std::string>(m_serviceName))
                    m_pServiceSettings = configured;
    }
    const auto& service = m_pServiceSettings;
    const std::string user = service ? service->authID().value_or("") : std::string();
    const std::string password = service ? service->authPassword().value_or("") : std::string();
    // Stored credentials are used only as a pair; a stored name without a password fills nothing.
    if (!user.empty() && !password.empty()) {
        // Each empty field is filled; what the user typed stays.
        if (m_pUserName->text().isEmpty()) m_pUserName->setText(QString::fromStdString(user));
        if (m_pPassword->text().isEmpty()) m_pPassword->setText(QString::fromStdString(password));
        // Needed after the two calls above: filling an empty name while the password is still
        // empty runs controlTextDidChange, which turns Done off for a moment.
        setDoneAvailable(true);
    } else {
        setDoneAvailable(false);
    }
    // A service not configured on the drive is shown as disabled, replacing the enabled state set
    // at construction.
    showEnabledState(service && service->enabled());
}

// The calendar is hidden rather than deleted, so openCalender shows the same one again when the
// button is next pressed.
void KTRVSetupFormUI::setTextForCalenderField(const QString& date) {
    m_pCalenderText->setText(date);
    m_pCalButton->setChecked(false);
    if (m_calendar) m_calendar->hide();
}

// Once a calendar exists, the field decides what closing means: with a date in it the filter stays
// on, without one the box is unticked and the button disabled. This also holds if the calendar was
// already hidden. A date chosen in the calendar but not yet in the field is not fetched here.
void KTRVSetupFormUI::closeCalendarPopup() {
    if (!m_calendar) return;
    m_calendar->hide();
    m_pCalButton->setChecked(false);
    if (!m_pCalenderText->text().isEmpty()) return;
    m_pCalButton->setEnabled(false);
    setDateFieldOn(false);
    m_pMyCheckBox1->setChecked(false);
    m_pMyCheckBox1->setProperty("imageName", kCheckBoxOff);
}

// Follows the rule of closeCalendarPopup for the type filter: text in the field keeps it on, an
// empty field switches it off.
void KTRVSetupFormUI::closeDropDownPopup() {
    if (!m_dropDown) return;
    m_dropDown->hide();
    m_pCheckButton->setChecked(false);
    if (!m_pCheckBoxText->text().isEmpty()) return;
    m_pCheckButton->setEnabled(false);
    setTypeFieldOn(false);
    m_pMyCheckBox2->setChecked(false);
    m_pMyCheckBox2->setProperty("imageName", kCheckBoxOff);
}

void KTRVSetupFormUI::closeCalendar() {
    closeCalendarPopup();
    closeDropDownPopup();
}

void KTRVSetupFormUI::closeViews(QPoint windowPos) {
    // The open pop-up's area in the window, the row of its field above it included.
    const auto outside = [&](QWidget* popup, int above) {
        // Growing the calendar's area by 24 takes its top from 176 to 200, which covers the height
        // of its button (179 to 199). Otherwise a press on that button would count as outside, and
        // the calendar would close before the button's own handler ran.
        const QRect area(popup->mapTo(popup->window(), QPoint(0, -above)),
                         QSize(popup->width(), popup->height() + above));
        return !area.contains(windowPos);
    };
    // isVisibleTo is false for a pop-up that is hidden or sits in a closed pane, so those are left
    // alone. windowPos must be in the coordinates of the top-level window.
    if (m_calendar && m_calendar->isVisibleTo(this) && outside(m_calendar, 24)) closeCalendarPopup();
    if (m_dropDown && m_dropDown->isVisibleTo(this) && outside(m_dropDown, 0)) closeDropDownPopup();
}

// Ticking opens the calendar at once; unticking clears the date, so no date is saved from the
// field. The type pop-up is closed first, so the two are not open together.
void KTRVSetupFormUI::checkBox1Enabled(bool on) {
    closeDropDownPopup();
    m_pMyCheckBox1->setChecked(on);
    m_pMyCheckBox1->setProperty("imageName", on ? kCheckBoxOn : kCheckBoxOff);
    if (!on) {
        setButtonImage(m_pCalButton, "B-Calendar-D.png");
        m_pCalenderText->clear();
        m_pCalButton->setEnabled(false);
        setDateFieldOn(false);
        return;
    }
    setButtonImage(m_pCalButton, "B-Calendar-N.png");
    // Ticking starts with a new calendar, without the selection of an earlier one, whereas the
    // calendar button reuses the one that exists.
    delete m_calendar.data();
    m_calendar = new calenderWindow(kCalendarFrame, this, true, m_pAdvanceView);
    setDateFieldOn(true);
    m_pCalButton->setEnabled(true);
    m_pCalButton->setChecked(true);
    m_calendar->show();
    m_calendar->raise();
}

// Takes over the selection as the drop-down's own button does when released, so choices made there
// are not lost when the calendar opens. A hidden drop-down is skipped and the field keeps its
// text.
void KTRVSetupFormUI::foldDropDown() {
    if (!m_dropDown || !m_dropDown->isVisibleTo(this)) return;
    m_dropDown->numberOfSelectedTypesY();
    setTextForComboBoxFeild(m_dropDown);
    m_dropDown->hide();
    m_pCheckButton->setChecked(false);
}

// Pressing the button shows the calendar, made here if there is none; releasing it hides the
// calendar and moves its selection into the field.
void KTRVSetupFormUI::openCalender(bool on) {
    setButtonImage(m_pCalButton, "B-Calendar-N.png");
    m_pCalButton->setChecked(on);
    foldDropDown();
    if (on) {
        if (!m_calendar) m_calendar = new calenderWindow(kCalendarFrame, this, false, m_pAdvanceView);
        m_calendar->show();
        m_calendar->raise();
        // Shows the date already in the field as the calendar's choice when it is opened again.
        if (!m_pCalenderText->text().isEmpty())
            m_calendar->highlightTheSelectedDate(m_pCalenderText->text().toStdString());
        return;
    }
    if (!m_calendar) return;
    m_calendar->hide();
    // getmyDate is static and not tied to this calendar, so m_calendar is first asked whether it
    // has a selection. Without one the field is cleared, which switches the filter off below.
    if (m_calendar->isAnyDateSelected()) {
        if (const auto picked = calenderWindow::getmyDate()) m_pCalenderText->setText(QString::fromStdString(*picked));
    } else {
        m_pCalenderText->clear();
    }
    if (m_pCalenderText->text().isEmpty()) {
        setDateFieldOn(false);
        m_pMyCheckBox1->setChecked(false);
        m_pMyCheckBox1->setProperty("imageName", kCheckBoxOff);
    }
}

// Closing the calendar first can also switch the date filter off, if no date had reached its
// field. Ticking opens the drop-down at once; unticking clears the type text.
void KTRVSetupFormUI::checkBox2Enabled(bool on) {
    closeCalendarPopup();
    m_pMyCheckBox2->setChecked(on);
    m_pMyCheckBox2->setProperty("imageName", on ? kCheckBoxOn : kCheckBoxOff);
    if (!on) {
        m_pCheckButton->setEnabled(false);
        m_pCheckBoxText->clear();
        setTypeFieldOn(false);
        return;
    }
    m_pCheckButton->setEnabled(true);
    setTypeFieldOn(true);
    // Must be set here, since setTypeFieldOn(true) changes only the field's background and would
    // leave the disabled picture, which the hover methods read as off.
    setButtonImage(m_pCheckButton, "B-DropDown-N.png");
    delete m_dropDown.data();
    const bool small = LegacyRules::usesSmallDropDown(m_serviceName);
    m_dropDown = new ComboBoxView(small, this, true, m_pAdvanceView);
    // The choice of size made for the constructor must also pick the frame, or the pop-up would
    // not fit under its field.
    Legacy::place(m_dropDown, small ? kSmallDropDownFrame : kDropDownFrame);
    m_dropDown->servicesAvailable(m_serviceName);
    m_dropDown->show();
    m_dropDown->raise();
    m_pCheckButton->setChecked(true);
}

// Unlike the calendar, the drop-down is rebuilt at each opening. Releasing the button turns its
// selection into the field's text before hiding it.
void KTRVSetupFormUI::openCheckBox(bool on) {
    setButtonImage(m_pCheckButton, "B-DropDown-N.png");
    m_pCheckButton->setChecked(on);
    if (!on) {
        if (!m_dropDown) return;
        // Runs before the summary reads numberOfSelection, in the same order as foldDropDown.
        m_dropDown->numberOfSelectedTypesY();
        setTextForComboBoxFeild(m_dropDown);
        m_dropDown->hide();
        return;
    }
    // The calendar is only put away here: unlike closeCalendarPopup, this leaves the date filter
    // ticked even if its field is empty.
    if (m_calendar) {
        m_calendar->hide();
        m_pCalButton->setChecked(false);
    }
    delete m_dropDown.data();
    const bool small = LegacyRules::usesSmallDropDown(m_serviceName);
    m_dropDown = new ComboBoxView(small, this, false, m_pAdvanceView);
    Legacy::place(m_dropDown, small ? kSmallDropDownFrame : kDropDownFrame);
    m_dropDown->servicesAvailable(m_serviceName);
    m_dropDown->show();
    m_dropDown->raise();
    m_pCheckButton->setChecked(true);
}

// Only drop-downs with 2 or 4 choices have a summary. If typeSummary gives none for the number
// selected, the whole type filter is switched off and cleared; for other maximums the text stays
// as it was. The button ends up released in each of these cases.
void KTRVSetupFormUI::setTextForComboBoxFeild(ComboBoxView* dropDown) {
    if (!dropDown) return;
    const int maximum = dropDown->maxnoOfservices();
    if (maximum == 2 || maximum == 4) {
        if (const auto summary = LegacyRules::typeSummary(maximum, dropDown->numberOfSelection())) {
            m_pCheckBoxText->setText(QString::fromStdString(*summary));
        } else {
            setTypeFieldOn(false);
            m_pCheckButton->setEnabled(false);
            m_pMyCheckBox2->setChecked(false);
            m_pMyCheckBox2->setProperty("imageName", kCheckBoxOff);
            m_pCheckBoxText->clear();
        }
    }
    m_pCheckButton->setChecked(false);
}

// Drops the type filter altogether, even when the field holds a summary, whereas
// closeDropDownPopup would keep the filter in that case.
void KTRVSetupFormUI::cancelbuttonActionForDropDown() {
    setTypeFieldOn(false);
    setButtonImage(m_pCheckButton, "B-DropDown-D.png");
    m_pCheckButton->setEnabled(false);
    m_pCheckButton->setChecked(false);
    m_pMyCheckBox2->setChecked(false);
    m_pMyCheckBox2->setProperty("imageName", kCheckBoxOff);
    m_pCheckBoxText->clear();
}

// A button showing its disabled picture is left alone. Overwriting that name would make the button
// look usable and lose the mark that resetMouseHoverImage also relies on.
void KTRVSetupFormUI::setMouseHoverImageforView(const std::string& which) {
    if (which == "CalButton" && Legacy::imageName(m_pCalButton) != "B-Calendar-D.png")
        setButtonImage(m_pCalButton, "B-Calendar-M.png");
    else if (which == "DropDownButton" && Legacy::imageName(m_pCheckButton) != "B-DropDown-D.png")
        setButtonImage(m_pCheckButton, "B-DropDown-M.png");
}

void KTRVSetupFormUI::resetMouseHoverImage() {
    if (Legacy::imageName(m_pCalButton) != "B-Calendar-D.png") setButtonImage(m_pCalButton, "B-Calendar-N.png");
    if (Legacy::imageName(m_pCheckButton) != "B-DropDown-D.png") setButtonImage(m_pCheckButton, "B-DropDown-N.png");
}

// The overlay is a child of the top-level window, so it covers more than this form and the caller
// has to remove it. It leaves the lowest 20 pixels free: a window 500 high gets an overlay of 480,
// and one under 20 gets height 0 instead of a negative one.
QWidget* KTRVSetupFormUI::createBlureWindow() {
    QWidget* mainWindow = window();
    auto* overlay = new QWidget(mainWindow);
    overlay->setObjectName("blurWindow");
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet("#blurWindow { background-color: rgba(0, 0, 0, 128); }");
    overlay->setGeometry(0, 0, mainWindow->width(), std::max(0, mainWindow->height() - 20));
    overlay->show();
    overlay->raise();
    return overlay;
}

// Only asks the question; the deletion itself is left to the delegate after a yes. An overlay from
// an earlier question is removed first, so two never lie on top of each other.
void KTRVSetupFormUI::terminateBackup() {
    delete m_pBlurWindow.data();
    m_pBlurWindow = createBlureWindow();
    auto* confirmation = new QWidget(m_pBlurWindow);
    confirmation->setObjectName("backupDeleteView");
    confirmation->setAttribute(Qt::WA_StyledBackground);
    confirmation->setStyleSheet("#backupDeleteView { background-color: rgb(129, 129, 129); }");
    confirmation->resize(380, 150);
    // Centres the 380 by 150 box: on an overlay 900 wide its left edge is at (900 - 380) / 2 =
    // 260.
    confirmation->move((m_pBlurWindow->width() - 380) / 2, (m_pBlurWindow->height() - 150) / 2);
    // The question with the first "Delete" word in bold.
    QString question = Legacy::text("GmailSetting_TerminateConfirmation_Text").toHtmlEscaped();
    // Escaped like the question, so that the search still matches, and before the bold tags are
    // added, which must stay markup.
    const QString deleteWord = Legacy::text("Delete_Text").toHtmlEscaped();
    // Searching for an empty string would succeed at position 0 and insert an empty pair of bold
    // tags, so an empty word counts as not found.
    const int at = deleteWord.isEmpty() ? -1 : question.indexOf(deleteWord);
    if (at >= 0) question.replace(at, deleteWord.size(), "<b>" + deleteWord + "</b>");
    m_pAreYouSureTEXT = new QLabel(confirmation);
    m_pAreYouSureTEXT->setTextFormat(Qt::RichText);
    m_pAreYouSureTEXT->setText(question);
    m_pAreYouSureTEXT->setWordWrap(true);
    m_pAreYouSureTEXT->setFont(AppText::tahoma(12));
    m_pAreYouSureTEXT->setGeometry(16, 12, 348, 80);
    m_pYesDeleteButton = new QPushButton(Legacy::text("GmailSetting_TerminateConfirmation_btnYes_Text"), confirmation);
    m_pYesDeleteButton->setObjectName("yesDeleteButton");
    m_pYesDeleteButton->setGeometry(40, 104, 150, 28);
    m_pNoBackButton = new QPushButton(Legacy::text("LockModeConfirmation_btnNo_Text"), confirmation);
    m_pNoBackButton->setObjectName("noBackButton");
    m_pNoBackButton->setGeometry(210, 104, 130, 28);
    connect(m_pYesDeleteButton, &QPushButton::clicked, this, [this] { deleteBackupButtonPress(); });
    connect(m_pNoBackButton, &QPushButton::clicked, this, [this] { cancelDeletionOfBackupData(); });
    m_pBackupDeleteView = confirmation;
    confirmation->show();
    // Keyboard input lands on the button that keeps the backup, so a stray key press does not
    // confirm the deletion.
    m_pNoBackButton->setFocus();
}

// Runs inside the click of a button that lies on the overlay, so the overlay is hidden now and
// deleted once the event is over; deleting it here would destroy the button while it is still
// emitting. The confirmation and its buttons go with it, which is why their pointers are cleared.
void KTRVSetupFormUI::cancelDeletionOfBackupData() {
    if (m_pBlurWindow) {
        m_pBlurWindow->hide();
        m_pBlurWindow->deleteLater();
    }
    m_pBlurWindow = nullptr;
    m_pBackupDeleteView = nullptr;
    m_pAreYouSureTEXT = nullptr;
    m_pYesDeleteButton = nullptr;
    m_pNoBackButton = nullptr;
}

void KTRVSetupFormUI::deleteBackupButtonPress() {
    // The confirmation goes first, so it is not left on the window whatever the delegate then does
    // with the form.
    cancelDeletionOfBackupData();
    if (m_delegate) m_delegate->setupFormDeleteBackup(this, true);
}

// Saves nothing and hides nothing itself; the delegate decides what happens to the form.
void KTRVSetupFormUI::cancelButtonClicked() {
    if (m_delegate) m_delegate->setupFormCancelledSetupForm(this, true);
}

void KTRVSetupFormUI::doneButtonClicked() {
    // Keeps a second click from starting another check while one is running. The unreachable
    // branch, closePopup and configureOAuthService turn Done on again.
    setDoneAvailable(false);
    if (m_doneTag >= 2221 && m_doneTag <= 2224)
        processCredentials(m_serviceName);
    else if (m_doneTag >= 2225 && m_doneTag <= 2227)
        configureOAuthService(m_serviceName);
    closeCalendar();
}

// closePopup must have run before this is called again: the pop-up is a child of the overlay while
// shown, and deleting that overlay with the pop-up still in it would destroy the pop-up too.
void KTRVSetupFormUI::createPopupViewWithText(const std::string& serviceName) {
    AppText::setPlainText(m_pPopupText,
                          Legacy::text("TestingConnection_Text") + " " + QString::fromStdString(serviceName));
    delete m_pPopupOverlay.data();
    m_pPopupOverlay = createBlureWindow();
    m_pPopup->setParent(m_pPopupOverlay);
    m_pPopup->move((m_pPopupOverlay->width() - m_pPopup->width()) / 2,
                   (m_pPopupOverlay->height() - m_pPopup->height()) / 2);
    // Changing a widget's parent hides it, so it has to be shown again even if it was visible
    // before.
    m_pPopup->show();
    m_pPopup->raise();
}

void KTRVSetupFormUI::closePopup() {
    // The pop-up stays the form's for the next check; only the overlay goes.
    m_pPopup->hide();
    // Must come before the overlay is deleted, because Qt deletes children with their parent.
    m_pPopup->setParent(this);
    if (m_pPopupOverlay) {
        m_pPopupOverlay->hide();
        m_pPopupOverlay->deleteLater();
    }
    m_pPopupOverlay = nullptr;
    setDoneAvailable(true);
}

// Checks the typed sign-in in steps: probe the connection, show the testing pop-up, authenticate
// on a worker thread, then save or report on the form's own thread. The text and the switch are
// copied at the start, since widgets must not be read from the worker and the user may change them
// meanwhile.
void KTRVSetupFormUI::processCredentials(const std::string& serviceName) {
    const std::string user = m_pUserName->text().toStdString();
    const std::string password = m_pPassword->text().toStdString();
    const bool enabled = m_bDisableEnableMode;
    m_bGetStartedPageLoaded = true;
    Legacy::probeThen(this, [this, serviceName, user, password, enabled](bool reachable) {
        if (!reachable) {
            Legacy::alert(LegacyRules::localized("UnableToReachService"), "Stratoharbor\u2122Software");
            // The pop-up is not up yet on this path, so Done is restored directly rather than
            // through closePopup.
            setDoneAvailable(true);
            return;
        }
        createPopupViewWithText(serviceName);
        QPointer<KTRVSetupFormUI> guard(this);
        // The sign-in may take long: the window stays responsive meanwhile.
        std::thread([guard, serviceName, user, password, enabled] {
            std::shared_ptr<IPlugin> plugin = pluginNamed(serviceName);
            bool signedIn = false;
            if (plugin) {
                // These settings serve the sign-in; configureIService chooses afterwards which
                // settings object is written to the drive.
                auto settings = plugin->getPluginSettingsV2();
                if (settings) {
                    settings->setEnabled(enabled);
                    // For OAuth settings the typed name and password are not applied, so whatever
                    // sign-in they hold is what gets authenticated.
                    if (settings->authMechanism().value_or("") != "OAuth") {
                        settings->setAuthID(user);
                        settings->setAuthPassword(password);
                    }
                    const KTResult result = plugin->authenticate(settings);
                    // The pointer form of any_cast gives null when the value is empty or of
                    // another type, where the reference form would throw and end the program from
                    // this thread.
                    const auto* extra = std::any_cast<std::string>(&result.extra());
                    // Status 1 alone is not enough: the result must also carry a string of more
                    // than 10 characters, so one of 10 counts as a failed sign-in and one of 11 as
                    // a success.
                    signedIn = result.statusCode() == 1 && extra && extra->size() > 10;
                }
            }
            QObject* target = guard.data();
            if (!target) return;
            // Widgets may be used only on the GUI thread, so the outcome is queued to the form's
            // thread instead of being handled here.
            QMetaObject::invokeMethod(
                target,
                [guard, plugin, signedIn] {
                    if (!guard) return;
                    if (signedIn) {
                        guard->configureIService(plugin);
                        guard->closePopup();
                        return;
                    }
                    // Removes the overlay and offers Done again before the message appears, so the
                    // user can correct the fields and retry.
                    guard->closePopup();
                    Legacy::alert(LegacyRules::localized("GmailSetting_lblInvalidUserPassword"),
                                  "Stratoharbor\u2122Software");
                },
                Qt::QueuedConnection);
        }).detach();
    });
}

// The shared last step of both Done paths. It returns false when nothing was written, and callers
// then do not tell the delegate. With withCredentials the typed name and password are stored,
// unless the settings use OAuth.
bool KTRVSetupFormUI::saveOnCurrentDrive(const std::shared_ptr<KTServiceSettings>& service, bool withCredentials) {
    auto* host = HostController::sharedInstance();
    const auto device = host->currentDevice();
    const std::string mountPoint = device ? device->mountPoint().value_or("") : std::string();
    // A drive the host does not list would not be written: nothing is saved.
    bool listed = false;
    for (const auto& known : host->devices()) listed = listed || (known && known->mountPoint() == mountPoint);
    // The empty check is needed as well: with no current drive the mount point is "", which a
    // listed drive reporting an empty mount point would match.
    if (!listed || mountPoint.empty()) return false;
    if (withCredentials && service->authMechanism().value_or("") != "OAuth") {
        service->setAuthID(m_pUserName->text().toStdString());
        service->setAuthPassword(m_pPassword->text().toStdString());
    }
    if (!m_pCalenderText->text().isEmpty()) {
        // "03/07/2011" is read as 7 March. An empty field or text that does not parse leaves the
        // start date already in the settings unchanged.
        if (auto date = DateFormat::parseDate(m_pCalenderText->text().toStdString(), "MM/dd/yyyy"))
            service->setBackupFrom(*date);
    }
    service->setEnabled(m_bDisableEnableMode);
    host->saveDeviceServiceSettings(mountPoint, service);
    return true;
}

// Updates the settings already configured on the drive when there are any, so that their other
// values survive, and otherwise starts from the plug-in's own settings. The delegate is told only
// after a successful save.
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
        // Kept so that later calls of checkCredentials use the saved object without asking the
        // facade again.
        m_pServiceSettings = service;
        if (m_delegate) m_delegate->setupFormConfigureIService(this, service);
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << std::endl;
    }
}

// Saves the settings held in m_pServiceSettings, not ones looked up by the name passed in. Without
// any, for instance when checkCredentials found the service unconfigured, nothing is written and
// the delegate is not called.
void KTRVSetupFormUI::configureOAuthService(const std::string& /*serviceName*/) {
    // Done is offered again either way: nothing saved leaves the form as it was.
    setDoneAvailable(true);
    if (!m_pServiceSettings || !saveOnCurrentDrive(m_pServiceSettings, false)) return;
    if (m_delegate) m_delegate->setupFormConfigureIService(this, m_pServiceSettings);
}
