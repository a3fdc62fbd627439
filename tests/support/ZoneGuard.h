#pragma once
#include "PlatformSeams.h"

#include <string>

// Pins the user's locale to "en_US" and the time zone for a test's dates;
// both go back to the system's when the guard goes.
struct ZoneGuard {
    explicit ZoneGuard(const std::string& zone) : locale("en_US"), timeZone(zone) {}
    ScopedDefaultLocale locale;
    ScopedDefaultTimeZone timeZone;
};
