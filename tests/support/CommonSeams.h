#pragma once
// Scoped guards for the seams of the common library (ScopedSeam.h).
#include "common/DriveFileSystem.h"

#include "ScopedSeam.h"

// Drives' file system types come from the query instead of statfs.
using ScopedDriveTypeQuery = ScopedSeam<&DriveFileSystem::setTypeQuery, DriveFileSystem::TypeQuery>;
