#pragma once
#include "plugincore/PluginCoreExport.h"

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Core {

// What Poco::DateTimeParser::parse(text, differential) answers, the same
// date, time and differential, or the same exception. The ISO 8601 form
// every feed writes ("2011-04-05T10:20:30.000Z", with or without a fraction,
// with "Z" or an offset) is read directly: the general parser tries one
// format after another and costs a long feed page a tenth of its reading.
KTRV_CORE_API Poco::DateTime parseFeedDateTime(const std::string& text, int& differential);

}  // namespace Kelvoda_Plugin_Core
