/*
 * Runs the options panel of one service: switching its backup on or off, limiting it by date and
 * by file type, and asking to terminate it. The widgets are built at the first call of view(),
 * which has to come before the handlers, as these use the widgets directly. Changes are written to
 * m_service at once; there is no separate save step. The calendar, the type list and the
 * confirmation are made anew for each opening, report back through delegate calls and are then
 * released. The answer about termination goes on to the panel's own delegate.
 */
#include "app/KTAdvanceOptionsController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"
#include "app/KTTransparentContainer.h"
#include "appcore/KTUtilities.h"
#include "common/KTServiceSettings.h"
#include "platform/Console.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace {
using SettingsPage::setFrame;

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* kCheckOn = "C-CheckBoxwithCheckMark-N.png";
constexpr const char* kCheckOff = "C-CheckBox-N.png";

// Left edge, top and height stay; the frame is read and written through the same pair of helpers,
// so both use the same coordinates.
void setWidth(QWidget* widget, int width) {
    QRect frame = SettingsPage::frame(widget);
    frame.setWidth(width);
    setFrame(widget, frame);
}

void redLink(QPushButton* button) {
    button->setFlat(true);
    button->setFont(AppText::tahoma(13));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { color: rgb(205, 28, 33); border: none; background: white;"
        " text-align: left; }");
}
}  // namespace

KTAdvanceOptionsController::KTAdvanceOptionsController() = default;

// The pop-ups' views are children of m_view, so their controllers go first; otherwise deleting the
// panel would delete those views under them. If view() was never called, m_view is null and
// deleting it does nothing.
KTAdvanceOptionsController::~KTAdvanceOptionsController() {
    showTerminateBackupWindow(false);
    m_delegate = nullptr;
    m_calendar.reset();
    m_checklist.reset();
    delete m_view.data();
}

// build creates the widgets without texts and initUIRenderingData then fills them from the
// service, so the order cannot be turned round. Later calls return the same widget without reading
// the service again.
QWidget* KTAdvanceOptionsController::view() {
    if (!m_view) {
        build();
        initUIRenderingData();
    }
    return m_view;
}

void KTAdvanceOptionsController::build() {
    m_view = new QWidget;
    m_view->setObjectName("KTAdvanceOptionsController");
    m_view->resize(kWidth, kHeight);
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, QColor(246, 246, 246));
    m_view->setPalette(palette);

    m_enableServiceImgButton = new QPushButton(m_view);
    m_enableServiceImgButton->setFlat(true);
    setFrame(m_enableServiceImgButton, QRect(10, 185, 24, 24));
    m_enableServiceText = new QLabel(m_view);
    m_enableServiceText->setFont(AppText::tahoma(13));
    setFrame(m_enableServiceText, QRect(40, 187, 200, 20));
    m_enableServiceButton = new QPushButton(m_view);
    redLink(m_enableServiceButton);
    setFrame(m_enableServiceButton, QRect(245, 187, 100, 20));

    // The pop-ups open right of x 311 under the on/off row, so everything
    // below that row keeps to the column left of them: each check box with
    // its label, and under the label its pop-up button and its choice.
    m_backupDateButton = new QCheckBox(m_view);
    m_backupNewerThanLabel = new QLabel(m_view);
    m_backupNewerThanLabel->setFont(AppText::tahoma(13));
    m_backupNewerThanLabel->setWordWrap(true);
    m_calendarButton = new QPushButton(m_view);
    // The checked state stands for "calendar open": a click flips it before the handler runs, and
    // onCalendar just follows it. Code that opens or closes the calendar by another way has to set
    // it by hand.
    m_calendarButton->setCheckable(true);
    m_calendarButton->setFlat(true);
    m_selectedDate = new QLabel(m_view);
    m_selectedDate->setFont(AppText::tahoma(13));

    m_limitFileTypesButton = new QCheckBox(m_view);
    m_limitFileTypesLabel = new QLabel(m_view);
    m_limitFileTypesLabel->setFont(AppText::tahoma(13));
    m_limitFileTypesLabel->setWordWrap(true);
    m_limitDropdownButton = new QPushButton(m_view);
    m_limitDropdownButton->setFlat(true);
    m_selectedTypes = new QLabel(m_view);
    m_selectedTypes->setFont(AppText::tahoma(13));

    m_terminateButton = new QPushButton(m_view);
    redLink(m_terminateButton);

    // The handlers hang on clicked and not on toggled, so the setChecked calls in this file change
    // a box without running its handler. With toggled, showing a stored limit would open a pop-up
    // and write to the service.
    connect(m_enableServiceButton, &QPushButton::clicked, this, [this] { onDisableService(); });
    connect(m_backupDateButton, &QCheckBox::clicked, this, [this] { onBackupOnlyItems(); });
    connect(m_calendarButton, &QPushButton::clicked, this, [this] { onCalendar(); });
    connect(m_limitFileTypesButton, &QCheckBox::clicked, this, [this] { onLimitBackupFiles(); });
    connect(m_limitDropdownButton, &QPushButton::clicked, this, [this] { onTypesSelection(); });
    connect(m_terminateButton, &QPushButton::clicked, this, [this] { onTerminateBackup(); });
    // These buttons send their enter and leave events through eventFilter, which swaps the hover
    // images.
    for (QWidget* hover : {static_cast<QWidget*>(m_calendarButton), static_cast<QWidget*>(m_limitDropdownButton),
                           static_cast<QWidget*>(m_terminateButton)})
        hover->installEventFilter(this);
}

// Stacks the two options and the terminate link from y 46 down. With one-line labels the first
// label is at 46, its button at 70, the second label at 100, its button at 124 and the link at
// 154. A first label wrapped to a height of 32 moves its button to 82 and the second option to
// 112.
void KTAdvanceOptionsController::layOutOptions() {
    // Top-down in the view, under the on/off row.
    constexpr int kColumnRight = kPopUpLeft - 6;
    constexpr int kLabelX = 34;
    const int labelWidth = kColumnRight - kLabelX;
    int y = 46;
    auto option = [&](QCheckBox* box, QLabel* label, QPushButton* button, QLabel* choice) {
        // The height depends on the label's text and font, so the texts must be set before this
        // runs, as initUIRenderingData does. A short label still gets 20, the height of its check
        // box.
        const int labelHeight = std::max(20, label->heightForWidth(labelWidth));
        box->setGeometry(10, y, 20, 20);
        label->setGeometry(kLabelX, y, labelWidth, labelHeight);
        y += labelHeight + 4;
        button->setGeometry(kLabelX, y, 24, 20);
        choice->setGeometry(kLabelX + 30, y, kColumnRight - kLabelX - 30, 20);
        y += 20 + 10;
    };
    option(m_backupDateButton, m_backupNewerThanLabel, m_calendarButton, m_selectedDate);
    option(m_limitFileTypesButton, m_limitFileTypesLabel, m_limitDropdownButton, m_selectedTypes);
    // The link is as wide as its words plus 5, but stops at the column's edge so that it does not
    // reach under the pop-ups.
    const int linkWidth = std::min(kColumnRight - 10,
                                   static_cast<int>(sizeOfString(m_terminateButton->text().toStdString()).width()) + 5);
    m_terminateButton->setGeometry(10, y, linkWidth, 24);
}

// Measures in the font that the labels and links here use; a change of font there has to be made
// here too, or widths no longer fit.
QSizeF KTAdvanceOptionsController::sizeOfString(const std::string& text) {
    return AppText::measure(qs(text), AppText::tahoma(13));
}

// The image name also serves as state: mouseEntered and mouseExited leave a button alone while it
// carries the "-D" image. Calling setEnabled alone would let the hover code treat a disabled
// button as a live one, so enabled state and image change together.
void KTAdvanceOptionsController::setCalendarButtonEnabled(bool enabled) {
    m_calendarButton->setEnabled(enabled);
    ImageNames::setImage(m_calendarButton, enabled ? "B-Calendar-N.png" : "B-Calendar-D.png");
}

void KTAdvanceOptionsController::setDropdownButtonEnabled(bool enabled) {
    m_limitDropdownButton->setEnabled(enabled);
    ImageNames::setImage(m_limitDropdownButton, enabled ? "B-DropDown-N.png" : "B-DropDown-D.png");
}

// The image does not follow the checked state by itself, so the two are set together here. The
// handlers for clicks set just the image, as the click has already changed the state.
void KTAdvanceOptionsController::setCheck(QCheckBox* box, bool on) {
    box->setChecked(on);
    ImageNames::setImage(box, on ? kCheckOn : kCheckOff);
}

void KTAdvanceOptionsController::initUIRenderingData() {
    AppText::setPlainText(m_backupNewerThanLabel, SettingsPage::text("PicasaSetting_lblBackupOnlyItemNewerThan_Text"));
    AppText::setPlainText(m_limitFileTypesLabel, SettingsPage::text("PicasaSetting_lblLimitFileTypeToBackup_Text"));
    const std::string terminate = SettingsPage::textStd("TwitterSetting_lblTerminateBackingupService_Text");
    m_terminateButton->setText(qs(terminate));
    layOutOptions();
    // Without a service the texts and the layout are still in place, but no stored choice is
    // shown.
    if (!m_service) return;

    if (auto from = m_service->backupFrom()) {
        setCalendarButtonEnabled(true);
        setCheck(m_backupDateButton, true);
        AppText::setPlainText(m_selectedDate, qs(KTUtilities::convertToStringDate(*from).value_or("")));
    } else {
        setCalendarButtonEnabled(false);
    }

    const auto chosen = m_service->dataTypes();
    // The limit is offered if the service has a stored choice and the list of supported types does
    // not consist of a single one, where there would be nothing to choose between.
    if (m_mediaTypes && m_mediaTypes->size() != 1 && chosen && !chosen->empty()) {
        setDropdownButtonEnabled(true);
        m_limitFileTypesButton->setEnabled(true);
        // May turn the drop-down off again: with 3 supported types and all 3 stored there is no
        // limit to show. The check box stays enabled, so the user can still start one.
        setSelectedMediaType(*chosen);
    } else {
        setDropdownButtonEnabled(false);
        m_limitFileTypesButton->setEnabled(false);
    }
    setServiceStatus(m_service->enabled());
    m_terminateButton->setVisible(m_service->configured());
}

// Shows the state and also stores it in the service, so calling it for display writes too;
// initUIRenderingData passes the service's own value, which leaves it unchanged. The link names
// the opposite action: an enabled service offers to disable.
void KTAdvanceOptionsController::setServiceStatus(bool enabled) {
    std::string sentence;
    if (enabled) {
        m_enableServiceButton->setText(SettingsPage::text("PicasaSetting_lnkBackupDisable_Text"));
        sentence = SettingsPage::textStd("Advance_Service_Backup_Enabled");
        ImageNames::setImage(m_enableServiceImgButton, "C-RoundCheckMark");
    } else {
        m_enableServiceButton->setText(SettingsPage::text("PicasaSetting_lnkBackupEnable_Text"));
        sentence = SettingsPage::textStd("Advance_Service_Backup_Disabled");
        ImageNames::setImage(m_enableServiceImgButton, "C-RoundX");
    }
    if (m_service) m_service->setEnabled(enabled);
    // A service without a name leaves the placeholder empty instead of showing "{0}".
    sentence = SettingsPage::replaceAll(sentence, "{0}", m_service ? m_service->serviceName().value_or("") : "");
    setWidth(m_enableServiceText, static_cast<int>(sizeOfString(sentence).width()) + 5);
    AppText::setPlainText(m_enableServiceText, qs(sentence));
    QRect link = SettingsPage::frame(m_enableServiceButton);
    // QRect::right() is left + width - 1, hence the extra 1 before the gap of 5. A label at x 40
    // with a width of 155 has its right at 194, and the link starts at 200.
    link.moveLeft(SettingsPage::frame(m_enableServiceText).right() + 1 + 5);
    link.setWidth(static_cast<int>(sizeOfString(m_enableServiceButton->text().toStdString()).width()) + 10);
    setFrame(m_enableServiceButton, link);
}

// Works both ways: it flips the stored state, so the same link enables a disabled service.
void KTAdvanceOptionsController::onDisableService() {
    if (m_service) setServiceStatus(!m_service->enabled());
}

void KTAdvanceOptionsController::onBackupOnlyItems() {
    if (m_backupDateButton->isChecked()) {
        // The tick opens the calendar without a click on its button, so the button's state is set
        // here; the next click on it then closes the calendar.
        m_calendarButton->setChecked(true);
        setCalendarButtonEnabled(true);
        ImageNames::setImage(m_backupDateButton, kCheckOn);
        showCalendar(true);
    } else {
        m_calendarButton->setChecked(false);
        // The date is cleared before showCalendar(false), which reads this text to decide whether
        // the box stays ticked.
        m_selectedDate->clear();
        if (m_service) m_service->setBackupFrom(std::nullopt);
        setCalendarButtonEnabled(false);
        ImageNames::setImage(m_backupDateButton, kCheckOff);
        showCalendar(false);
    }
    setDropdownButtonEnabled(false);
    // Both pop-ups open at the same left edge, so the type list makes way.
    showTypesDropDown(false);
}

void KTAdvanceOptionsController::onCalendar() { showCalendar(m_calendarButton->isChecked()); }

void KTAdvanceOptionsController::destroyCalendar() {
    if (!m_calendar) return;
    // Without a delegate the old calendar can no longer report while it waits for its deletion.
    // m_calendar is null straight after, so a new one can be made at once.
    m_calendar->setDelegate(nullptr);
    // The calendar may be calling us: it goes once its call has returned.
    m_calendar.release()->deleteLater();
}

// Goes the same deferred way as the calendar, because the list may be in the middle of its
// delegate call. The null pointer left behind is what onTypesSelection reads as "closed".
void KTAdvanceOptionsController::destroyChecklist() {
    if (!m_checklist) return;
    m_checklist->setDelegate(nullptr);
    m_checklist.release()->deleteLater();
}

// Opening makes a new calendar from the date on show and ticks the box. Closing without a date
// takes the tick back: tick the box, then click the calendar button without picking a day, and the
// box is empty again.
void KTAdvanceOptionsController::showCalendar(bool show) {
    if (show) {
        destroyCalendar();
        m_calendar = std::make_unique<KTCalendarController>();
        m_calendar->setDelegate(this);
        m_calendar->settingSelectedDate(m_selectedDate->text().toStdString());
        QWidget* calendarView = m_calendar->view();
        calendarView->setParent(view());
        setFrame(calendarView, QRect(kPopUpLeft, 8, KTCalendarController::kWidth, KTCalendarController::kHeight));
        // setParent hides a widget, so it has to be shown again after the move into the panel.
        calendarView->show();
        calendarView->raise();
        if (!m_selectedDate->text().isEmpty())
            m_calendar->highlightTheSelectedDate(m_selectedDate->text().toStdString());
        setCalendarButtonEnabled(true);
        setCheck(m_backupDateButton, true);
        return;
    }
    if (m_calendar) m_calendar->view()->hide();
    destroyCalendar();
    if (m_selectedDate->text().isEmpty()) {
        setCalendarButtonEnabled(false);
        setCheck(m_backupDateButton, false);
    }
}

// Closes the calendar without showCalendar, so the button's checked state is reset here; left
// checked, the next click would uncheck it and open nothing.
void KTAdvanceOptionsController::calendarDidSelectDate(KTCalendarController* /*calendar*/,
                                                       const std::string& monthDayYear) {
    m_calendarButton->setChecked(false);
    AppText::setPlainText(m_selectedDate, qs(monthDayYear));
    if (m_calendar) m_calendar->view()->hide();
    destroyCalendar();
    // The calendar's deletion is deferred, so monthDayYear can still be read here even if the
    // string belongs to the calendar.
    if (m_service) m_service->setBackupFrom(KTUtilities::convertToDateString(monthDayYear));
}

void KTAdvanceOptionsController::onLimitBackupFiles() {
    if (m_limitFileTypesButton->isChecked()) {
        setDropdownButtonEnabled(true);
        ImageNames::setImage(m_limitFileTypesButton, kCheckOn);
        // Stored before the list opens, because showTypesDropDown reads the service's types to
        // preset it; the list therefore starts from the full set.
        if (m_service) m_service->setDataTypes(m_mediaTypes);
        showTypesDropDown(true);
    } else {
        setDropdownButtonEnabled(false);
        ImageNames::setImage(m_limitFileTypesButton, kCheckOff);
        m_selectedTypes->clear();
        showTypesDropDown(false);
        // No limit shows, so none is stored: every supported type.
        if (m_service && m_mediaTypes) m_service->setDataTypes(m_mediaTypes);
    }
    setCalendarButtonEnabled(false);
    showCalendar(false);
}

// The button opens the list if there is none and closes it otherwise.
void KTAdvanceOptionsController::onTypesSelection() { showTypesDropDown(!m_checklist); }

// An open list is replaced, not reused, so it reflects the types stored at this moment. Without
// known supported types it is made from an empty list.
void KTAdvanceOptionsController::showTypesDropDown(bool show) {
    if (!show) {
        if (m_checklist) m_checklist->view()->hide();
        destroyChecklist();
        return;
    }
    destroyChecklist();
    m_checklist = std::make_unique<KTTypeListController>(m_mediaTypes.value_or(TypeList{}),
                                                         m_service ? m_service->dataTypes() : std::nullopt);
    const std::size_t count = m_mediaTypes ? m_mediaTypes->size() : 0;
    // The starting y goes by the number of types: 64 for two, 46 for three and 30 for any other
    // count, including none.
    const int y = count == 2 ? 64 : count == 3 ? 46 : 30;
    QWidget* list = m_checklist->view();
    list->setParent(view());
    setFrame(list, QRect(kPopUpLeft, y, list->width(), list->height()));
    m_checklist->setDelegate(this);
    list->show();
    list->raise();
}

void KTAdvanceOptionsController::typeListControllerSelectedMediaType(KTTypeListController* /*checklist*/,
                                                                     const TypeList& types) {
    std::string trace = "inSelectedTypes : (";
    for (std::size_t i = 0; i < types.size(); ++i) trace += (i ? ", " : "") + types[i];
    Console::log(trace + ")");
    // The list is closed first, but its deletion is deferred, so types can still be read below
    // even if it belongs to the list.
    showTypesDropDown(false);
    // Nothing ticked shows no limit, so it stores every supported type.
    TypeList stored = types.empty() && m_mediaTypes ? *m_mediaTypes : types;
    if (m_service) m_service->setDataTypes(stored);
    // Gets the list as stored, not as ticked. With 3 supported types and none ticked, stored holds
    // 3, which counts as complete, so the box loses its tick and the summary is cleared.
    setSelectedMediaType(stored);
}

void KTAdvanceOptionsController::setSelectedMediaType(const TypeList& types) {
    const std::size_t all = m_mediaTypes ? m_mediaTypes->size() : 0;
    // Only the number of types is compared, not their names. 2 of 3 is a limit: the box is ticked
    // and the summary gets 2 for "{0}" and 3 for "{1}". 3 of 3 or an empty list is none.
    if (types.size() != all && !types.empty()) {
        setDropdownButtonEnabled(true);
        setCheck(m_limitFileTypesButton, true);
        std::string summary = SettingsPage::textStd("GoogleDocsSettings_FileTypeLimit_Text");
        summary = SettingsPage::replaceAll(summary, "{0}", std::to_string(types.size()));
        summary = SettingsPage::replaceAll(summary, "{1}", std::to_string(all));
        AppText::setPlainText(m_selectedTypes, qs(summary));
    } else {
        setDropdownButtonEnabled(false);
        setCheck(m_limitFileTypesButton, false);
        m_selectedTypes->clear();
    }
}

void KTAdvanceOptionsController::onTerminateBackup() { showTerminateBackupWindow(true); }

// Whatever is open is taken down first, so asking again replaces the confirmation instead of
// adding a second one. Both objects are deleted later, since the confirmation may be calling us
// with its answer. With false it stops there and does not call view(), which the destructor relies
// on.
void KTAdvanceOptionsController::showTerminateBackupWindow(bool show) {
    if (m_confirmationWindow) {
        m_confirmationWindow->hide();
        m_confirmationWindow->deleteLater();
        m_confirmationWindow = nullptr;
    }
    if (m_confirmation) {
        m_confirmation->setDelegate(nullptr);
        m_confirmation.release()->deleteLater();
    }
    if (!show) return;
    m_confirmation = std::make_unique<KTBackupTerminationController>();
    m_confirmation->setDelegate(this);
    // The container covers the top-level window the panel sits in, not just the panel, so the
    // panel should already be in its page when this runs.
    m_confirmationWindow = new KTTransparentContainer(m_confirmation->view(), view()->window());
    m_confirmationWindow->show();
    m_confirmationWindow->raise();
}

// The answer is passed on in both cases, with false for a refusal.
void KTAdvanceOptionsController::controllerShouldTerminateBackup(KTBackupTerminationController* /*confirmation*/,
                                                                 bool terminate) {
    showTerminateBackupWindow(false);
    // Last: on true the page destroys this panel inside the call.
    if (m_delegate) m_delegate->advanceController(this, terminate);
}

// A point that is in neither the terminate link nor the calendar button counts as the drop-down,
// so this fits just the three buttons that build registered. A new hover button would need its own
// case.
void KTAdvanceOptionsController::mouseEntered(const QPoint& point) {
    // The pointer's place decides, in the panel's own layout.
    if (SettingsPage::frame(m_terminateButton).contains(point)) {
        m_terminateButton->setCursor(Qt::PointingHandCursor);
    } else if (SettingsPage::frame(m_calendarButton).contains(point)) {
        if (ImageNames::imageName(m_calendarButton) != "B-Calendar-D.png")
            ImageNames::setImage(m_calendarButton, "B-Calendar-M.png");
    } else if (ImageNames::imageName(m_limitDropdownButton) != "B-DropDown-D.png") {
        ImageNames::setImage(m_limitDropdownButton, "B-DropDown-M.png");
    }
}

// Resets both images without asking which button was left; for the one that was not hovered this
// changes nothing. Disabled images stay.
void KTAdvanceOptionsController::mouseExited() {
    if (ImageNames::imageName(m_calendarButton) != "B-Calendar-D.png")
        ImageNames::setImage(m_calendarButton, "B-Calendar-N.png");
    if (ImageNames::imageName(m_limitDropdownButton) != "B-DropDown-D.png")
        ImageNames::setImage(m_limitDropdownButton, "B-DropDown-N.png");
}

bool KTAdvanceOptionsController::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && event->type() == QEvent::Enter) {
        const QRect frame = SettingsPage::frame(widget);
        // The button's centre stands in for the pointer, so mouseEntered finds the button that
        // sent the event even if the pointer came in at its very edge.
        mouseEntered(frame.center());
    } else if (widget && event->type() == QEvent::Leave) {
        mouseExited();
    }
    // The base class answers false, so the button still gets the event itself.
    return QObject::eventFilter(watched, event);
}
