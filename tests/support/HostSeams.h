#pragma once
// Scoped guards for the seams of the host library (ScopedSeam.h).
#include "host/PluginRepository.h"

#include "ScopedSeam.h"

#include <memory>

// PluginRepository::sharedInstance is this repository; at the end the next
// call makes a fresh one.
using ScopedPluginRepository = ScopedSeam<&PluginRepository::setSharedInstance, std::shared_ptr<PluginRepository>>;
