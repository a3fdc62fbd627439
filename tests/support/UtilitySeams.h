#pragma once
// Scoped guards for the seams of the utility library (ScopedSeam.h).
#include "utility/StatsData.h"
#include "utility/UtilitySettings.h"

#include "ScopedSeam.h"

#include <memory>
#include <optional>
#include <string>

// The internet probe asks this address instead of the resource's.
using ScopedInternetProbeURL = ScopedSeam<&UtilitySettings::setInternetProbeURLOverride, std::optional<std::string>>;
// StatsData::sharedStatsData is this stand-in; at the end the real one.
using ScopedSharedStatsData = ScopedSeam<&StatsData::setSharedStatsData, std::shared_ptr<StatsData>>;
