#pragma once
// Scoped guards for the seams of the security library (ScopedSeam.h).
#include "security/Security.h"

#include "ScopedSeam.h"

#include <cstdint>
#include <functional>

// Random numbers come from the source instead of the system's.
using ScopedRandomSource = ScopedSeam<&Security::setRandomSource, std::function<std::uint32_t()>>;
