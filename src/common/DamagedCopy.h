#pragma once
#include <string>

// A damaged drive file is kept aside under a name that says when (UTC,
// "YYYYMMDD-HHMMSS"), so that copies from different repairs sort by time
// and one never takes another's name.
std::string damagedCopyStamp();
