/*
 * Shows one month as a grid of day buttons and reports the day the user picks, as long as it is
 * not in the future. The widgets are built on the first call of view(), and most other methods
 * need them to exist. The month and year on show are kept in the two labels and read back from
 * there, while m_iFirstDateNo and m_iLastDayNo hold the weekdays of the month's ends, from which
 * the neighbouring months are worked out. The chosen date is kept in m_pStr as month/day/year, and
 * the mark on a cell is its image name. Both arrows step a month and then mark the chosen day
 * again if it is in view.
 */
#include "app/KTCalendarController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"
#include "appcore/KTUtilities.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"

#include <QLabel>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace {
// Seven columns of 27 make the grid 189 wide; six rows of 19 make it 114 high, ending at y 168.
constexpr int kCellWidth = 27;
constexpr int kCellHeight = 19;
constexpr int kGridTop = 54;

const std::array<const char*, 12> kEnglishMonths = {"January",   "February", "March",    "April",
                                                    "May",       "June",     "July",     "August",
                                                    "September", "October",  "November", "December"};
// Paired with kEnglishMonths by index, so both must stay in the same order.
const std::array<const char*, 12> kMonthKeys = {"Jan_Text", "Feb_Text", "Mar_Text", "Apr_Text", "May_Text", "Jun_Text",
                                                "Jul_Text", "Aug_Text", "Sep_Text", "Oct_Text", "Nov_Text", "Dec_Text"};

struct Today {
    int year;
    int month;
    int day;
    int weekday;  // 1 Sunday .. 7 Saturday
};

Today today() {
    const auto now = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(KTUtilities::now()));
    // Local time decides which day is today. tm counts years from 1900 and months and weekdays
    // from 0, hence the additions below.
    std::tm local{};
    localtime_r(&now, &local);
    return Today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday + 1};
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    // getline yields no part after a final separator: "3/7/" gives two parts and an empty text
    // none. Callers therefore check for three parts before indexing.
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// Reads up to the first character that is no digit: "07" gives 7, and text without a number gives
// 0.
int leadingNumber(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
}  // namespace

KTCalendarController::KTCalendarController() = default;

KTCalendarController::~KTCalendarController() {
    m_pDelegate = nullptr;
    delete m_view.data();
}

QWidget* KTCalendarController::view() {
    // awakeFromNib writes to the labels and cells, so build has to run first.
    if (!m_view) {
        build();
        awakeFromNib();
    }
    return m_view;
}

QPushButton* KTCalendarController::cell(int n) const {
    // Null before the grid is built, and also for a number that no cell carries.
    if (!m_pCalenderView) return nullptr;
    for (auto* button : m_pCalenderView->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (KTRVCalendarController::tagOf(button) == KTRVCalendarController::cellTag(n)) return button;
    return nullptr;
}

void KTCalendarController::build() {
    m_view = new QWidget;
    m_view->setObjectName("KTCalenderController");
    m_view->resize(kWidth, kHeight);
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);

    m_previous = new QPushButton("<", m_view);
    m_previous->setGeometry(2, 2, 22, 20);
    m_next = new QPushButton(">", m_view);
    m_next->setGeometry(kWidth - 24, 2, 22, 20);
    m_pMonthlable = new QLabel(m_view);
    m_pMonthlable->setFont(AppText::tahoma(12));
    m_pMonthlable->setGeometry(30, 2, 80, 20);
    m_pYearlable = new QLabel(m_view);
    m_pYearlable->setFont(AppText::tahoma(12));
    m_pYearlable->setGeometry(112, 2, 48, 20);
    for (int column = 0; column < 7; ++column) {
        auto* header = new QLabel(m_view);
        header->setFont(AppText::tahoma(10));
        header->setAlignment(Qt::AlignCenter);
        header->setGeometry(column * kCellWidth, 30, kCellWidth, 18);
        m_weekdays.push_back(header);
    }
    m_pCalenderView = new QWidget(m_view);
    m_pCalenderView->setGeometry(0, kGridTop, kCellWidth * 7, kCellHeight * 6);
    // Six rows are needed because a month of 31 days that starts on a Saturday reaches cell 37.
    // Cell 10 falls in column 2 of row 1, at x 54 and y 19.
    for (int n = 1; n <= 42; ++n) {
        auto* button = new QPushButton(KTRVCalendarController::kBlank, m_pCalenderView);
        button->setProperty("tag", KTRVCalendarController::cellTag(n));
        button->setFlat(true);
        button->setFont(AppText::tahoma(11));
        button->setGeometry(((n - 1) % 7) * kCellWidth, ((n - 1) / 7) * kCellHeight, kCellWidth, kCellHeight);
        connect(button, &QPushButton::clicked, this, [this, button] { buttonSelected(button); });
    }
    connect(m_previous, &QPushButton::clicked, this, [this] { previousmonth(); });
    connect(m_next, &QPushButton::clicked, this, [this] { nextmonth(); });
}

void KTCalendarController::awakeFromNib() {
    m_ktrvCalender = KTRVCalendarController();
    // Sets m_iNoOfDaysInMonth, which the walk to the last day and the fill below depend on.
    initialization();
    initializeAllStaticStrings();
    const Today now = today();
    // First day: walk back from today to day 1.
    int weekday = now.weekday;
    // If today is Wednesday (4) the 10th, nine steps back end on Monday (2), the weekday of the
    // 1st.
    for (int day = now.day; day > 1; --day) weekday = weekday == 1 ? 7 : weekday - 1;
    m_iFirstDateVal = 1;
    m_iFirstDateNo = weekday;
    // Last day: walk forth from today to the month's last day.
    weekday = now.weekday;
    // From the same Wednesday, 20 steps forth in a month of 30 days end on Tuesday (3).
    for (int day = now.day; day < m_iNoOfDaysInMonth; ++day) weekday = weekday == 7 ? 1 : weekday + 1;
    m_iLastDayVal = m_iNoOfDaysInMonth;
    m_iLastDayNo = weekday;
    // The opening fill, without blanking first.
    int day = 1;
    int cellNumber = m_iFirstDateNo;
    // A single pass is enough because findChildren returns the cells in the order they were made,
    // which is by rising number. After the last day cellNumber stands still, so no further cell
    // matches and the rest keep their blank title.
    for (auto* button : m_pCalenderView->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (KTRVCalendarController::tagOf(button) != KTRVCalendarController::cellTag(cellNumber)) continue;
        button->setText(QString::number(day));
        if (day != m_iNoOfDaysInMonth) {
            ++day;
            ++cellNumber;
        }
    }
    if (m_pStr && m_pStr->empty()) m_ktrvCalender.setTodayAsHighlighted(now.day, m_pCalenderView);
    m_pCurrentDate = m_ktrvCalender.todaysDate();
}

void KTCalendarController::initialization() {
    const Today now = today();
    m_pYear = std::to_string(now.year);
    m_pMonth = twoDigits(now.month);
    m_pDay = twoDigits(now.day);
    m_pYearlable->setText(QString::fromStdString(m_pYear));
    m_pMonthlable->setText(QString::fromStdString(getMonthNameLocalizable(englishMonth(now.month))));
    // The year label has to be set before this, since the length of February depends on the year
    // read from it.
    m_iNoOfDaysInMonth = m_ktrvCalender.findNoOfDaysinPerticularMonth(now.month, m_pYearlable->text().toStdString());
}

void KTCalendarController::initializeAllStaticStrings() {
    static const std::array<const char*, 7> keys = {"Sun_Text", "Mon_Text", "Tue_Text", "Wed_Text",
                                                    "Thu_Text", "Fri_Text", "Sat_Text"};
    // The labels were created from left to right, so the keys begin with Sunday, matching weekday
    // 1.
    for (std::size_t i = 0; i < keys.size(); ++i) m_weekdays[i]->setText(SettingsPage::text(keys[i]));
}

std::string KTCalendarController::englishMonth(int month) {
    // A month outside 1 to 12 gives an empty name instead of reading past the array.
    return month >= 1 && month <= 12 ? kEnglishMonths[month - 1] : std::string();
}

std::string KTCalendarController::getMonthNameLocalizable(const std::string& englishName) {
    for (std::size_t i = 0; i < kEnglishMonths.size(); ++i)
        if (englishName == kEnglishMonths[i]) return SettingsPage::textStd(kMonthKeys[i]);
    // A name that is not one of the twelve is returned unchanged.
    return englishName;
}

int KTCalendarController::shownMonth() const {
    // The label holds the localized name, so whatever is written there must be a name
    // MonthEquivalentName can turn back into a number.
    return leadingNumber(KTRVCalendarController::MonthEquivalentName(m_pMonthlable->text().toStdString()));
}

int KTCalendarController::shownYear() const { return m_pYearlable->text().toInt(); }

void KTCalendarController::previousmonth() {
    // Stepping and marking are separate so that highlightTheSelectedDate can step over many months
    // and mark only once at the end.
    myPreviousMonth();
    setTheUserSelectedDateAsHighlited();
}

void KTCalendarController::nextmonth() {
    myNextMonth();
    setTheUserSelectedDateAsHighlited();
}

void KTCalendarController::myPreviousMonth() {
    m_ktrvCalender.CleanAllButtons(m_pCalenderView);
    // Both are read before the labels change, since the labels are the only record of the month on
    // show.
    int month = shownMonth();
    const int year = shownYear();
    if (month > 1) {
        --month;
    } else {
        month = 12;
        m_pYearlable->setText(QString::number(year - 1));
    }
    m_pMonthlable->setText(QString::fromStdString(getMonthNameLocalizable(englishMonth(month))));
    // Comes after the year label is updated, so that stepping back from January counts the days of
    // December in the right year.
    m_iNoOfDaysInMonth = m_ktrvCalender.findNoOfDaysinPerticularMonth(month, m_pYearlable->text().toStdString());
    // The previous month ends on the day before the current first: if that is a Monday (2), it
    // ends on a Sunday (1); if a Sunday (1), on a Saturday (7). m_iFirstDateNo is overwritten
    // below, so this has to be taken first.
    const int lastWeekday = m_iFirstDateNo == 1 ? 7 : m_iFirstDateNo - 1;
    m_ktrvCalender.getFirstDayOfMonthForPreviousMonth(m_iNoOfDaysInMonth, lastWeekday);
    m_iFirstDateVal = 1;
    m_iFirstDateNo = m_ktrvCalender.fval();
    m_iLastDayVal = m_iNoOfDaysInMonth;
    m_iLastDayNo = lastWeekday;
    m_ktrvCalender.setPreviousMonth(1, m_iFirstDateNo, m_iNoOfDaysInMonth, m_pCalenderView);
}

void KTCalendarController::myNextMonth() {
    m_ktrvCalender.CleanAllButtons(m_pCalenderView);
    int month = shownMonth();
    const int year = shownYear();
    if (month < 12) {
        ++month;
    } else {
        month = 1;
        m_pYearlable->setText(QString::number(year + 1));
    }
    m_pMonthlable->setText(QString::fromStdString(getMonthNameLocalizable(englishMonth(month))));
    m_iNoOfDaysInMonth = m_ktrvCalender.findNoOfDaysinPerticularMonth(month, m_pYearlable->text().toStdString());
    // The next month starts on the day after the current last: Saturday (7) wraps to Sunday (1).
    // As when stepping back, the old weekday must be read before it is replaced.
    const int firstWeekday = m_iLastDayNo == 7 ? 1 : m_iLastDayNo + 1;
    m_ktrvCalender.getLastDayOfMonthForLastMonth(m_iNoOfDaysInMonth, 1, firstWeekday);
    m_iFirstDateVal = 1;
    m_iFirstDateNo = firstWeekday;
    m_iLastDayNo = m_ktrvCalender.lval();
    m_iLastDayVal = 1;
    m_ktrvCalender.setNextMonth(1, m_iFirstDateNo, m_iNoOfDaysInMonth, m_pCalenderView);
}

void KTCalendarController::markDay(const std::string& day) {
    for (auto* button : m_pCalenderView->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        const std::string title = button->text().toStdString();
        // Titles are compared as text, so day must come without a leading zero: "07" would not
        // match the cell "7".
        if (title.empty() || title != day) continue;
        ImageNames::setImage(button, KTRVCalendarController::kChosenImage);
        KTRVCalendarController::setButtonTitleFor(button, title, Qt::white);
    }
}

void KTCalendarController::highlightTheSelectedDate(const std::string& text) {
    // Makes sure the labels and cells exist, as this may be the first call on the calendar.
    view();
    m_pStr = text;
    const auto parts = split(text, '/');
    if (parts.size() < 3) return;
    const std::string month = parts[0];
    const std::string day = parts[1];
    const std::string year = parts[2];
    if (KTRVCalendarController::MonthEquivalentName(month) == std::to_string(shownMonth()) &&
        year == m_pYearlable->text().toStdString()) {
        for (auto* button : m_pCalenderView->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Takes the mark off an earlier choice in the month already on show, where no step
            // will be made.
            KTRVCalendarController::setButtonTitleFor(button, button->text().toStdString(), Qt::black);
            if (ImageNames::imageName(button) == KTRVCalendarController::kChosenImage) ImageNames::setImage(button, "");
        }
        markDay(day);
    }
    // Counts both dates in months. From March 2024 (24291) to November 2023 (24287) the difference
    // is -4, so the second loop steps back four times and the first does not run.
    const long steps = (std::strtol(year.c_str(), nullptr, 10) * 12 + leadingNumber(month)) -
                       (static_cast<long>(shownYear()) * 12 + shownMonth());
    for (long i = 0; i < steps; ++i) myNextMonth();
    for (long i = 0; i < -steps; ++i) myPreviousMonth();
    // Marked only now, with the target month on show.
    markDay(removeDateprecedeingWithZero(day));
}

void KTCalendarController::buttonSelected(QPushButton* clicked) {
    const int clickedTag = KTRVCalendarController::tagOf(clicked);
    bool chosen = false;
    for (auto* button : m_pCalenderView->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (ImageNames::imageName(button) == KTRVCalendarController::kChosenImage) ImageNames::setImage(button, "");
        const std::string title = button->text().toStdString();
        const int tag = KTRVCalendarController::tagOf(button);
        // Blank cells before the first and after the last day choose nothing, so the delegate is
        // not called for them.
        if (tag == clickedTag && !title.empty() && title != KTRVCalendarController::kBlank) {
            if (FutureDateValidation(title, m_pMonthlable->text().toStdString(), shownYear())) {
                ImageNames::setImage(button, KTRVCalendarController::kChosenImage);
                // Written without leading zeros, as in "3/7/2024", in the order in which
                // setTheUserSelectedDateAsHighlited splits it again.
                m_pStr = std::to_string(shownMonth()) + "/" + title + "/" + std::to_string(shownYear());
                m_pMyDate = m_pStr;
                chosen = true;
            } else {
                // A future day was refused, so the earlier choice, or else today, gets its mark
                // back. Cells in front of the clicked one have already been passed by this loop,
                // so a mark restored there is not wiped again.
                if (m_pStr && !m_pStr->empty())
                    setTheUserSelectedDateAsHighlited();
                else if (m_pCurrentDate)
                    setHighlighted(leadingNumber(*m_pCurrentDate), m_pCalenderView, m_pMonthlable->text().toStdString(),
                                   shownYear());
                AlertRequest request;
                request.messageText = "Strato Harbor™ Software";
                request.informativeText = SettingsPage::textStd("Calendar_FutureDateWarningMessage");
                request.buttons = {"OK"};
                request.iconName = "MAC_60-WITH-SHADE-1.png";
                AlertPresenter::instance().runModal(request);
            }
            // Keeps the clicked cell out of the reset below, which would remove the mark it was
            // just given.
            continue;
        }
        if (KTRVCalendarController::isGridCell(tag)) {
            ImageNames::setImage(button, "");
            KTRVCalendarController::setButtonTitleFor(button, title, Qt::black);
        }
    }
    // Last: the panel closes and destroys the calendar inside this call.
    if (chosen && m_pDelegate) m_pDelegate->calendarDidSelectDate(this, *m_pMyDate);
}

void KTCalendarController::setTheUserSelectedDateAsHighlited() {
    // With no choice made yet, today is marked instead, provided its month is on show.
    if (!m_pStr) {
        const Today now = today();
        if (now.year == shownYear() && now.month == shownMonth() && m_pCurrentDate) markDay(*m_pCurrentDate);
        return;
    }
    const auto parts = split(*m_pStr, '/');
    // An empty or incomplete date leaves the grid unmarked.
    if (parts.size() < 3) return;
    const int month = leadingNumber(parts[0]);
    if (month < 1 || month > 12) return;
    const std::string day = removeDateprecedeingWithZero(parts[1]);
    const int year = leadingNumber(parts[2]);
    if (year == shownYear() && getMonthNameLocalizable(englishMonth(month)) == m_pMonthlable->text().toStdString())
        markDay(day);
}

void KTCalendarController::setHighlighted(int day, QWidget* container, const std::string& monthName, int year) {
    const std::string text = std::to_string(day);
    // Keeps the same day number from being marked in a month that is still to come.
    if (!FutureDateValidation(text, monthName, year)) return;
    for (auto* button : container->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (button->text().toStdString() == text) {
            ImageNames::setImage(button, KTRVCalendarController::kChosenImage);
            KTRVCalendarController::setButtonTitleFor(button, text, Qt::white);
        }
}

bool KTCalendarController::FutureDateValidation(const std::string& day, const std::string& monthName, int year) const {
    const Today now = today();
    const int month = leadingNumber(KTRVCalendarController::MonthEquivalentName(monthName));
    if (year == now.year) {
        if (month == now.month) {
            // Today itself is allowed. The day matters only in the current month: on 10 March, 11
            // March is refused while 31 January passes on its month alone.
            if (leadingNumber(day) <= now.day) return true;
            Console::log("you can not select the future date");
            return false;
        }
        return month < now.month;
    }
    return year < now.year;
}

bool KTCalendarController::isAnyDateSelected() const {
    // The image name is what tells a chosen cell, so the code that marks and unmarks cells must go
    // through ImageNames::setImage. The grid must have been built before this is called.
    for (auto* button : m_pCalenderView->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (ImageNames::imageName(button) == KTRVCalendarController::kChosenImage) return true;
    return false;
}

std::string KTCalendarController::removeDateprecedeingWithZero(const std::string& day) {
    // Two-digit days are returned untouched, or "10" would lose its zero. Below that all zeros go:
    // "07" becomes "7" and "00" becomes empty, which markDay matches to no cell.
    if (leadingNumber(day) > 9) return day;
    std::string out;
    for (char c : day)
        if (c != '0') out += c;
    return out;
}
