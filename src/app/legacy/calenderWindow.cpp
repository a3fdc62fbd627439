/*
 * Draws one month as a grid of 42 day buttons and lets the user pick a day no later than today.
 * Month changes go through showMonth, which refills the cells and removes the old mark; the
 * callers then put the right mark back. The chosen date is held in a file-wide variable rather
 * than in the widget, so a new calendar starts from the last choice unless it is built with reset.
 * A valid click updates the mark, that shared date and the host form, in this order.
 */
#include "app/legacy/calenderWindow.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "platform/Clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// Shared by all calendars in the process and outlives each of them. It is empty until a day is
// accepted, and again after a calendar is built with reset.
std::optional<std::string> g_myDate;
// std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes year
// 2024, month 1, the numbering used in the rest of the class.
LegacyRules::LocalTime today() {
    std::time_t now = std::chrono::system_clock::to_time_t(Clock::wall());
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

const char* const kChosenImage = "I-CalendarChosenData.png";

}  // namespace

std::optional<std::string> calenderWindow::getmyDate() { return g_myDate; }

calenderWindow::calenderWindow(const QRect& frame, KTRVSetupFormUI* host, bool reset, QWidget* parent)
    : QWidget(parent), m_pKTRVSetupview(host), m_pMonthlable(new QLabel(this)), m_pYearlable(new QLabel(this)) {
    setObjectName("calenderWindow");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Placement by frame applies only inside a parent; a calendar without one is a window of its
    // own and takes just the frame's size.
    if (parent)
        Legacy::place(this, frame);
    else
        resize(frame.size());
    // Must come before the marking at the end of the constructor, or the forgotten date would
    // still be marked.
    if (reset) g_myDate.reset();
    const char* headings[] = {"Sun_Text", "Mon_Text", "Tue_Text", "Wed_Text", "Thu_Text", "Fri_Text", "Sat_Text"};
    for (int i = 0; i < 7; ++i) {
        auto* heading = new QLabel(Legacy::text(headings[i]), this);
        heading->setFont(AppText::tahoma(10));
        heading->setGeometry(4 + i * 26, 26, 26, 14);
    }
    for (int cell = 1; cell <= 42; ++cell) {
        auto* button = new QPushButton(this);
        button->setFlat(true);
        button->setFont(AppText::tahoma(11));
        button->setProperty("tag", LegacyRules::cellTag(cell));
        // Seven columns of 26 and six rows of 20 pixels. Cell 9, for example, is in column 1 and
        // row 1, so it sits at x 30, y 62.
        button->setGeometry(4 + ((cell - 1) % 7) * 26, 42 + ((cell - 1) / 7) * 20, 26, 20);
        connect(button, &QPushButton::clicked, this, [this, button] { buttonSelected(button); });
        m_cells.push_back(button);
    }
    auto* back = new QPushButton("<", this);
    back->setGeometry(2, 2, 20, 20);
    connect(back, &QPushButton::clicked, this, [this] { previousmonth(); });
    auto* forward = new QPushButton(">", this);
    forward->setGeometry(frame.width() - 22, 2, 20, 20);
    connect(forward, &QPushButton::clicked, this, [this] { nextmonth(); });
    // Read once per calendar. The same value decides which cell is marked as today and which days
    // buttonSelected accepts.
    m_today = today();
    showMonth(m_today.year, m_today.month);
    markChosenOrToday();
}

// Shows the month without marking a day; it ends with all marks cleared, so a caller that wants
// one sets it afterwards. Month is 1 to 12.
void calenderWindow::showMonth(int year, int month) {
    m_year = year;
    m_month = month;
    AppText::setPlainText(m_pMonthlable,
                          QString::fromStdString(LegacyRules::monthName(month, LegacyRules::defaultLocaliser())));
    AppText::setPlainText(m_pYearlable, QString::number(year));
    const auto x = LegacyRules::alignMonthAndYearText(month);
    m_pMonthlable->setGeometry(x.monthX, 4, 80, 18);
    m_pYearlable->setGeometry(x.yearX + 40, 4, 40, 18);
    const auto days = LegacyRules::monthCells(year, month);
    // A zero in the day list means the cell lies outside the month. It gets a blank, which
    // buttonSelected ignores and cellOfDay cannot match.
    for (std::size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setText(days[i] ? QString::number(days[i]) : QString(" "));
    clearMarks();
}

// Counts months from year 0 so that a step can cross year ends in either direction. From January
// 2024, -1 gives 2024 * 12 + 0 - 1 = 24287, which is year 2023, remainder 11, hence December.
// Within this class the name hides QWidget::move.
void calenderWindow::move(int months) {
    int index = m_year * 12 + (m_month - 1) + months;
    showMonth(index / 12, index % 12 + 1);
}

void calenderWindow::previousmonth() {
    move(-1);
    markChosenOrToday();
}

void calenderWindow::nextmonth() {
    move(1);
    markChosenOrToday();
}

void calenderWindow::clearMarks() {
    for (auto* cell : m_cells) {
        cell->setProperty("imageName", QString());
        cell->setIcon(QIcon());
        ButtonTextColor::setTextColor(cell, Qt::black);
    }
}

void calenderWindow::mark(QPushButton* cell) {
    if (!cell) return;
    cell->setProperty("imageName", QString(kChosenImage));
    cell->setIcon(AppImages::icon(kChosenImage));
    ButtonTextColor::setTextColor(cell, Qt::white);
}

QPushButton* calenderWindow::cellWithTag(int tag) const {
    for (auto* cell : m_cells)
        if (cell->property("tag").toInt() == tag) return cell;
    return nullptr;
}

QPushButton* calenderWindow::cellOfDay(int day) const {
    for (auto* cell : m_cells)
        if (cell->text() == QString::number(day)) return cell;
    return nullptr;
}

// Compares image names, and markChosenOrToday puts the same picture on today when no date is
// chosen, so that default mark counts too.
bool calenderWindow::isAnyDateSelected() const {
    for (auto* cell : m_cells)
        if (Legacy::imageName(cell) == kChosenImage) return true;
    return false;
}

// A chosen date takes precedence: once there is one, today is no longer marked, even in months
// that do not contain the choice. Expects the marks to be cleared already, since it only adds one.
void calenderWindow::markChosenOrToday() {
    if (g_myDate) {
        int month = 0, day = 0, year = 0;
        if (std::sscanf(g_myDate->c_str(), "%d/%d/%d", &month, &day, &year) == 3 && year == m_year && month == m_month)
            mark(cellOfDay(day));
        return;
    }
    if (m_today.year == m_year && m_today.month == m_month) mark(cellOfDay(m_today.day));
}

// A day after today leaves the chosen date and the form unchanged; the earlier mark is put back
// before the alert is raised.
void calenderWindow::buttonSelected(QPushButton* cell) {
    if (!cell || cell->text().trimmed().isEmpty()) return;
    const int day = cell->text().toInt();
    if (LegacyRules::notAfterToday(day, m_month, m_year, m_today)) {
        clearMarks();
        mark(cell);
        g_myDate = LegacyRules::chosenDateText(m_month, day, m_year);
        if (m_pKTRVSetupview) m_pKTRVSetupview->setTextForCalenderField(QString::fromStdString(*g_myDate));
        return;
    }
    clearMarks();
    markChosenOrToday();
    Legacy::alert("Backup from date should be less than today's date.");
}

// Moves the mark and, if needed, the shown month, but leaves the shared chosen date alone, so
// paging afterwards marks by that date again. Text that does not parse, or a month outside 1 to
// 12, changes nothing.
void calenderWindow::highlightTheSelectedDate(const std::string& date) {
    int month = 0, day = 0, year = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d", &month, &day, &year) != 3 || month < 1 || month > 12) return;
    // The distance is in months: from March 2024 to January 2023 it is 24277 - 24291 = -14. Moving
    // clears the marks through showMonth, so only the branch that stays in the month has to clear
    // them itself.
    if (month != m_month || year != m_year)
        move((year * 12 + month) - (m_year * 12 + m_month));
    else
        clearMarks();
    mark(cellOfDay(day));
}
