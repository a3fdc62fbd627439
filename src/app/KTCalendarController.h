#pragma once
#include "app/KTRVCalendarController.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class KTCalendarController;
class QLabel;
class QPushButton;
class QWidget;

// Hears the day the user picked, as "month/day/year" without leading zeros.
class KTCalendarDelegate {
public:
    virtual ~KTCalendarDelegate() = default;
    virtual void calendarDidSelectDate(KTCalendarController* calendar, const std::string& monthDayYear) = 0;
};

// The month calendar the backup-from date is picked in: month and year
// labels, two month buttons without bounds, the weekday headers (Sunday
// first) and the 42 day cells. It marks today (or the preset date) and
// refuses a day after today with an alert. Today comes from the
// application's clock (KTUtilities::now) once, at opening; every other
// month's weekdays are derived step by step from the month shown before.
class KTCalendarController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 190;
    static constexpr int kHeight = 168;

    KTCalendarController();
    ~KTCalendarController() override;

    KTCalendarDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTCalendarDelegate* delegate) { m_pDelegate = delegate; }

    // Remembers the date text (may be empty); called before the view loads.
    void settingSelectedDate(const std::string& text) { m_pStr = text; }
    // The view, loaded and opened on today's month on first use.
    QWidget* view();

    // Shows the preset's month and marks its day.
    void highlightTheSelectedDate(const std::string& text);
    void buttonSelected(QPushButton* cell);
    void previousmonth();
    void nextmonth();
    void myPreviousMonth();
    void myNextMonth();
    void setTheUserSelectedDateAsHighlited();
    void setHighlighted(int day, QWidget* container, const std::string& monthName, int year);
    bool FutureDateValidation(const std::string& day, const std::string& monthName, int year) const;
    bool isAnyDateSelected() const;
    static std::string removeDateprecedeingWithZero(const std::string& day);
    static std::string getMonthNameLocalizable(const std::string& englishName);

    // For the panel and tests.
    QWidget* calenderView() const { return m_pCalenderView; }
    QLabel* monthLable() const { return m_pMonthlable; }
    QLabel* yearLable() const { return m_pYearlable; }
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* cell(int n) const;
    const std::optional<std::string>& str() const { return m_pStr; }
    const std::optional<std::string>& myDate() const { return m_pMyDate; }
    const std::optional<std::string>& currentDate() const { return m_pCurrentDate; }
    int noOfDaysInMonth() const { return m_iNoOfDaysInMonth; }
    int firstDateNo() const { return m_iFirstDateNo; }
    int lastDayNo() const { return m_iLastDayNo; }
    // The number of the shown month (1..12).
    int shownMonth() const;
    int shownYear() const;

private:
    void build();
    void awakeFromNib();
    void initialization();
    void initializeAllStaticStrings();
    void markDay(const std::string& day);
    static std::string englishMonth(int month);

    KTCalendarDelegate* m_pDelegate = nullptr;
    QPointer<QWidget> m_view;
    QWidget* m_pCalenderView = nullptr;
    QLabel* m_pMonthlable = nullptr;
    QLabel* m_pYearlable = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    std::vector<QLabel*> m_weekdays;
    std::optional<std::string> m_pStr;
    std::optional<std::string> m_pCurrentDate;
    std::string m_pYear, m_pMonth, m_pDay;
    int m_iNoOfDaysInMonth = 0;
    int m_iFirstDateVal = 0;
    int m_iFirstDateNo = 0;
    int m_iLastDayVal = 0;
    int m_iLastDayNo = 0;
    KTRVCalendarController m_ktrvCalender;
    std::optional<std::string> m_pMyDate;
};
