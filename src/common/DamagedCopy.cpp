/*
 * Formats the wall clock's time in UTC with zero-padded fields, so the stamp's 15 characters fit
 * the buffer.
 */
#include "common/DamagedCopy.h"

#include "platform/Clock.h"

#include <chrono>
#include <ctime>

std::string damagedCopyStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(Clock::wall());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
    return stamp;
}
