/*
 * Does the date arithmetic for a month grid and writes the result onto a container's buttons,
 * which are found by their "tag" property. Results also stay in members: the two methods that step
 * through days return the date and leave its weekday in m_iFval or m_iLval. Cells must be filled
 * before today is highlighted, because the highlight searches by button text.
 */
#include "app/KTRVCalendarController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

#include <array>
#include <cstdlib>

namespace {
// Ordered by month, so index plus one is the month number.
const std::array<const char*, 12> kMonthKeys = {"Jan_Text", "Feb_Text", "Mar_Text", "Apr_Text", "May_Text", "Jun_Text",
                                                "Jul_Text", "Aug_Text", "Sep_Text", "Oct_Text", "Nov_Text", "Dec_Text"};

// A null container gives an empty list, which makes the loops over it do nothing.
QList<QAbstractButton*> buttonsOf(QWidget* container) {
    if (!container) return {};
    return container->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
}
}  // namespace

// Joins digits as text and does not add: cell 5 gives 1235, cell 12 gives 12312.
int KTRVCalendarController::cellTag(int cell) { return std::atoi(("123" + std::to_string(cell)).c_str()); }

int KTRVCalendarController::tagOf(const QWidget* widget) { return widget ? widget->property("tag").toInt() : 0; }

int KTRVCalendarController::findNoOfDaysinPerticularMonth(int month, const std::string& year) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            m_iNoOfDaysInMonth = 31;
            break;
        case 4:
        case 6:
        case 9:
        case 11:
            m_iNoOfDaysInMonth = 30;
            break;
        // Any month not listed above counts as February. 1900 gives 28, 2000 gives 29; a year that
        // is not a number reads as 0 and gives 29.
        default: {
            const long y = std::strtol(year.c_str(), nullptr, 10);
            m_iNoOfDaysInMonth = ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : 28;
        }
    }
    return m_iNoOfDaysInMonth;
}

std::string KTRVCalendarController::MonthEquivalentName(const std::string& name) {
    for (std::size_t i = 0; i < kMonthKeys.size(); ++i)
        if (name == SettingsPage::textStd(kMonthKeys[i])) return std::to_string(i + 1);
    // An unmatched name comes back unchanged.
    return name;
}

void KTRVCalendarController::setButtonTitleFor(QAbstractButton* button, const std::string& text, const QColor& color) {
    if (!button) return;
    button->setText(QString::fromStdString(text));
    button->setFont(AppText::tahoma(11));
    button->setProperty("titleColor", color);
    button->setStyleSheet(
        QString("QAbstractButton { color: %1; border: none; background: transparent; }").arg(color.name()));
}

std::string KTRVCalendarController::setTodayAsHighlighted(int day, QWidget* container) {
    m_pTodaysDate = std::to_string(day);
    for (QAbstractButton* button : buttonsOf(container)) {
        // Compares text, not tags, so any direct child button showing this number is highlighted.
        if (button->text().toStdString() != *m_pTodaysDate) continue;
        ImageNames::setImage(button, kChosenImage);
        setButtonTitleFor(button, button->text().toStdString(), Qt::white);
    }
    return *m_pTodaysDate;
}

// Fills in a single pass, so the buttons must be stored in ascending cell order. With first day 1,
// first cell 4 and last day 30, cells 4 to 33 receive 1 to 30.
void KTRVCalendarController::setPreviousMonth(int firstDay, int firstCell, int lastDay, QWidget* container) {
    cleanWholeView(container);
    int day = firstDay;
    int cell = firstCell;
    for (QAbstractButton* button : buttonsOf(container)) {
        if (tagOf(button) != cellTag(cell)) continue;
        button->setText(QString::number(day));
        if (day != lastDay) {
            ++day;
            ++cell;
        }
    }
}

void KTRVCalendarController::setNextMonth(int firstDay, int firstCell, int lastDay, QWidget* container) {
    setPreviousMonth(firstDay, firstCell, lastDay, container);
}

// Steps back to day 1 with weekdays running 1 to 7: day 10 on weekday 3 takes nine steps and ends
// on weekday 1.
int KTRVCalendarController::getFirstDayOfMonthForPreviousMonth(int day, int weekday) {
    if (day > 1) {
        for (int i = day; i > 0; --i) {
            if (day == 1) continue;
            weekday = weekday == 1 ? 7 : weekday - 1;
            --day;
        }
    }
    m_iFdate = day;
    m_iFval = weekday;
    return m_iFdate;
}

// Steps forward likewise: day 27 on weekday 6 with last day 30 ends on weekday 2.
int KTRVCalendarController::getLastDayOfMonthForLastMonth(int lastDay, int day, int weekday) {
    for (int counter = day; counter <= lastDay; ++counter) {
        if (day == lastDay) continue;
        weekday = weekday == 7 ? 1 : weekday + 1;
        ++day;
    }
    m_iLdate = day;
    m_iLval = weekday;
    return m_iLdate;
}

void KTRVCalendarController::cleanWholeView(QWidget* container) {
    for (QAbstractButton* button : buttonsOf(container))
        if (isGridCell(tagOf(button))) button->setText(kBlank);
}

// Clears pictures but not text, and also removes the hover picture from buttons outside the grid.
void KTRVCalendarController::CleanAllButtons(QWidget* container) {
    for (QAbstractButton* button : buttonsOf(container))
        if (isGridCell(tagOf(button)) || ImageNames::imageName(button) == kHoverImage) {
            ImageNames::setImage(button, "");
        }
}
