#pragma once
#include <QColor>

#include <optional>
#include <string>

class QAbstractButton;
class QWidget;

// The date arithmetic and cell painting of a one-month grid of 42 day
// buttons. It owns no view: each operation that touches the grid is handed
// the container whose direct children are the day buttons. Cell n (1..42)
// carries the tag "123n" read as a number (1231 .. 12342); weekdays are
// 1 Sunday .. 7 Saturday and the first column is Sunday. A cell shows a day
// number or a blank " ".
class KTRVCalendarController {
public:
    static constexpr const char* kChosenImage = "I-CalendarChosenData.png";
    static constexpr const char* kHoverImage = "I-CalendarDate-M.png";
    static constexpr const char* kBlank = " ";

    KTRVCalendarController() = default;

    static int cellTag(int cell);
    static bool isGridCell(int tag) { return tag > 1230 && tag <= 12342; }
    // The tag kept as the widget's "tag" property; 0 when none.
    static int tagOf(const QWidget* widget);

    // 31 or 30 by month; any other month follows February's rule in the
    // year text's leading number. Stored in noOfDaysInMonth.
    int findNoOfDaysinPerticularMonth(int month, const std::string& year);
    // "1".."12" for a localised month name; anything else unchanged.
    static std::string MonthEquivalentName(const std::string& name);
    // Centred Tahoma 11 title in the colour.
    static void setButtonTitleFor(QAbstractButton* button, const std::string& text, const QColor& color);
    // Records the day as todaysDate and marks every button showing it.
    std::string setTodayAsHighlighted(int day, QWidget* container);
    // Blanks the grid, then writes days d..L into cells c.. in one pass.
    void setPreviousMonth(int firstDay, int firstCell, int lastDay, QWidget* container);
    void setNextMonth(int firstDay, int firstCell, int lastDay, QWidget* container);
    // From a month's last day d on weekday w back to day 1: fdate, fval.
    int getFirstDayOfMonthForPreviousMonth(int day, int weekday);
    // From day d on weekday w forward to the last day L: ldate, lval.
    int getLastDayOfMonthForLastMonth(int lastDay, int day, int weekday);
    void cleanWholeView(QWidget* container);
    void CleanAllButtons(QWidget* container);

    const std::optional<std::string>& todaysDate() const { return m_pTodaysDate; }
    int noOfDaysInMonth() const { return m_iNoOfDaysInMonth; }
    int fdate() const { return m_iFdate; }
    int fval() const { return m_iFval; }
    int ldate() const { return m_iLdate; }
    int lval() const { return m_iLval; }

private:
    std::optional<std::string> m_pTodaysDate;
    int m_iNoOfDaysInMonth = 0;
    int m_iFdate = 0;
    int m_iFval = 0;
    int m_iLdate = 0;
    int m_iLval = 0;
};
