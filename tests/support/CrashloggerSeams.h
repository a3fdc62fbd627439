#pragma once
// Scoped guards for the seams of the crash logger (ScopedSeam.h).
#include "crashlogger/Symbolicator.h"

#include "ScopedSeam.h"

#include <filesystem>

// Symbols are kept in this folder instead of the state folder's.
using ScopedSymbolsDirectory = ScopedSeam<&Symbolicator::setSymbolsDirectory, std::filesystem::path>;
