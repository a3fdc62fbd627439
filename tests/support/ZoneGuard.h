#pragma once
#include "platform/DateFormat.h"

#include <string>

// Pins the user's locale to "en_US" and the time zone for a test's dates;
// both go back to the system's when the guard goes.
struct ZoneGuard {
    explicit ZoneGuard(const std::string& zone) {
        DateFormat::setDefaultLocale("en_US");
        DateFormat::setDefaultTimeZone(zone);
    }
    ~ZoneGuard() {
        DateFormat::setDefaultLocale("");
        DateFormat::setDefaultTimeZone("");
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;
};
