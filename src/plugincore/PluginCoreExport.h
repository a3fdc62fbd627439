#pragma once

// Plug-in modules are built with hidden visibility and loaded RTLD_LOCAL.
// Classes whose type identity must be the same in every module (exceptions
// caught by type, the process-wide objects) are marked with this so that
// their type information and key functions come from the one plug-in core
// library.
#define KTRV_CORE_API __attribute__((visibility("default")))
