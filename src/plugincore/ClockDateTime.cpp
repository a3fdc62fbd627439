/*
 * Takes the installed clock's wall time as a count of microseconds, the unit of Poco::Timestamp,
 * and builds the date from it unscaled.
 */
#include "plugincore/ClockDateTime.h"

#include "platform/Clock.h"

#include <Poco/Timestamp.h>

#include <chrono>

namespace Kelvoda_Plugin_Core {

Poco::DateTime clockDateTime() {
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::wall().time_since_epoch()).count();
    return Poco::DateTime(Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(sinceEpoch)));
}

}  // namespace Kelvoda_Plugin_Core
