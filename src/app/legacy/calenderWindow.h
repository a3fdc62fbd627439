#pragma once
// The month calendar from which a setup form's backup-from day is picked: 42
// day cells (tags 1231 … 12342), month and year fields, month buttons. No day
// after today can be chosen; the chosen day goes to the form as "M/d/yyyy".
#include "app/legacy/LegacyRules.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class KTRVSetupFormUI;

class calenderWindow : public QWidget {
    Q_OBJECT
public:
    // reset forgets the date chosen in an earlier calendar.
    calenderWindow(const QRect& frame, KTRVSetupFormUI* host, bool reset, QWidget* parent = nullptr);

    // The date chosen last in any calendar, or nothing.
    static std::optional<std::string> getmyDate();

    void previousmonth();
    void nextmonth();
    void buttonSelected(QPushButton* cell);
    void highlightTheSelectedDate(const std::string& date);
    bool isAnyDateSelected() const;

    // The cell with that tag, or null.
    QPushButton* cellWithTag(int tag) const;
    // The cell showing the day in the shown month, or null.
    QPushButton* cellOfDay(int day) const;
    int shownMonth() const { return m_month; }
    int shownYear() const { return m_year; }
    QLabel* monthLable() const { return m_pMonthlable; }
    QLabel* yearLable() const { return m_pYearlable; }

private:
    void showMonth(int year, int month);
    void move(int months);
    void markChosenOrToday();
    void mark(QPushButton* cell);
    void clearMarks();

    KTRVSetupFormUI* m_pKTRVSetupview;
    QLabel* m_pMonthlable;
    QLabel* m_pYearlable;
    std::vector<QPushButton*> m_cells;
    LegacyRules::LocalTime m_today;
    int m_year = 2000, m_month = 1;
};
