#pragma once
#include "app/KTBackupTerminationController.h"
#include "app/KTCalendarController.h"
#include "app/KTTypeListController.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class KTAdvanceOptionsController;
class KTBackupTerminationController;
class KTCalendarController;
class KTServiceSettings;
class KTTransparentContainer;
class KTTypeListController;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

// The page's answer to a termination asked for in the panel.
class KTAdvanceOptionsDelegate {
public:
    virtual ~KTAdvanceOptionsDelegate() = default;
    virtual void advanceController(KTAdvanceOptionsController* panel, bool shouldTerminateBackup) = 0;
};

// The advanced options of a service on a settings page: backed up or not,
// only items newer than a date (pop-up calendar), a limit on the media types
// (pop-up checklist) and terminating the service's backup after a
// confirmation. It edits the page's own settings record in place; what it
// stores always matches what it shows. Nothing reaches the drive until the
// page saves. Main thread only.
class KTAdvanceOptionsController : public QObject,
                                   public KTCalendarDelegate,
                                   public KTTypeListDelegate,
                                   public KTBackupTerminateDelegate {
    Q_OBJECT
public:
    static constexpr int kWidth = 630;
    static constexpr int kHeight = 220;
    // Left edge of the calendar and the checklist in the panel.
    static constexpr int kPopUpLeft = 311;
    using TypeList = std::vector<std::string>;

    KTAdvanceOptionsController();
    ~KTAdvanceOptionsController() override;

    KTAdvanceOptionsDelegate* delegate() const { return m_delegate; }
    void setDelegate(KTAdvanceOptionsDelegate* delegate) { m_delegate = delegate; }
    const std::shared_ptr<KTServiceSettings>& service() const { return m_service; }
    void setService(std::shared_ptr<KTServiceSettings> service) { m_service = std::move(service); }
    const std::optional<TypeList>& mediaTypes() const { return m_mediaTypes; }
    void setMediaTypes(std::optional<TypeList> types) { m_mediaTypes = std::move(types); }

    // The panel's view, built and rendered from the service on first use.
    QWidget* view();

    // Controls, for the page and for tests.
    QPushButton* outlet_enableServiceImgButton() const { return m_enableServiceImgButton; }
    QLabel* outlet_enableServiceText() const { return m_enableServiceText; }
    QPushButton* outlet_enableServiceButton() const { return m_enableServiceButton; }
    QCheckBox* outlet_backupDateButton() const { return m_backupDateButton; }
    QLabel* outlet_backupNewerThanLabel() const { return m_backupNewerThanLabel; }
    QPushButton* outlet_calendarButton() const { return m_calendarButton; }
    QLabel* outlet_selectedDate() const { return m_selectedDate; }
    QCheckBox* outlet_limitFileTypesButton() const { return m_limitFileTypesButton; }
    QLabel* outlet_limitFileTypesLabel() const { return m_limitFileTypesLabel; }
    QPushButton* outlet_limitDropdownButton() const { return m_limitDropdownButton; }
    QLabel* outlet_selectedTypes() const { return m_selectedTypes; }
    QPushButton* outlet_terminateButton() const { return m_terminateButton; }
    KTCalendarController* calendar() const { return m_calendar.get(); }
    KTTypeListController* checklist() const { return m_checklist.get(); }
    KTBackupTerminationController* confirmation() const { return m_confirmation.get(); }
    KTTransparentContainer* confirmationWindow() const { return m_confirmationWindow; }

    // Actions of the controls.
    void onDisableService();
    void onBackupOnlyItems();
    void onCalendar();
    void onLimitBackupFiles();
    void onTypesSelection();
    void onTerminateBackup();

    void initUIRenderingData();
    void setServiceStatus(bool enabled);
    static QSizeF sizeOfString(const std::string& text);
    void showCalendar(bool show);
    void showTypesDropDown(bool show);
    void setSelectedMediaType(const TypeList& types);
    void showTerminateBackupWindow(bool show);

    // Answers of the pop-ups.
    void calendarDidSelectDate(KTCalendarController* calendar, const std::string& monthDayYear) override;
    void typeListControllerSelectedMediaType(KTTypeListController* checklist, const TypeList& types) override;
    void controllerShouldTerminateBackup(KTBackupTerminationController* confirmation, bool terminate) override;

    // Pointer over the panel (panel coordinates, origin bottom left).
    void mouseEntered(const QPoint& point);
    void mouseExited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Places the option rows from their texts, clear of the pop-ups.
    void layOutOptions();
    void setCalendarButtonEnabled(bool enabled);
    void setDropdownButtonEnabled(bool enabled);
    void setCheck(QCheckBox* box, bool on);
    void destroyCalendar();
    void destroyChecklist();

    KTAdvanceOptionsDelegate* m_delegate = nullptr;
    std::shared_ptr<KTServiceSettings> m_service;
    std::optional<TypeList> m_mediaTypes;
    QPointer<QWidget> m_view;
    bool m_rendered = false;
    QPushButton* m_enableServiceImgButton = nullptr;
    QLabel* m_enableServiceText = nullptr;
    QPushButton* m_enableServiceButton = nullptr;
    QCheckBox* m_backupDateButton = nullptr;
    QLabel* m_backupNewerThanLabel = nullptr;
    QPushButton* m_calendarButton = nullptr;
    QLabel* m_selectedDate = nullptr;
    QCheckBox* m_limitFileTypesButton = nullptr;
    QLabel* m_limitFileTypesLabel = nullptr;
    QPushButton* m_limitDropdownButton = nullptr;
    QLabel* m_selectedTypes = nullptr;
    QPushButton* m_terminateButton = nullptr;
    std::unique_ptr<KTCalendarController> m_calendar;
    std::unique_ptr<KTTypeListController> m_checklist;
    std::unique_ptr<KTBackupTerminationController> m_confirmation;
    KTTransparentContainer* m_confirmationWindow = nullptr;
};
