#pragma once
// Scoped guards for the seams of the application's logic (ScopedSeam.h).
#include "appcore/KTAutoUpdater.h"

#include "ScopedSeam.h"

// KTAutoUpdater::autoUpdater is this one (not owned); at the end it is one
// made on first use again.
using ScopedApplicationAutoUpdater = ScopedSeam<&KTAutoUpdater::setApplicationAutoUpdater, KTAutoUpdater*>;
