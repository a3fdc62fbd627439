#pragma once
// The days the window tests set the application's clock to.
#include "platform/DateFormat.h"

#include <chrono>
#include <ctime>

namespace apptest {

// Noon of the given local day: the same calendar day in every time zone.
inline SHDate localNoon(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::from_time_t(std::mktime(&tm)));
}

}  // namespace apptest
