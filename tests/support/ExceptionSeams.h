#pragma once
// Scoped guards for the seams of the exception library (ScopedSeam.h).
#include "exception/ExceptionManager.h"

#include "ScopedSeam.h"

#include <functional>

// A published error that asks to quit calls the handler instead of the
// application's.
using ScopedQuitRequestHandler = ScopedSeam<&ExceptionManager::setQuitRequestHandler, std::function<void()>>;
