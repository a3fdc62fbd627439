#pragma once
// The run's channel for code a test runs outside a backup's frame (a
// processor or an activity on its own): open from the per-backup record
// while the guard lives, as the frame holds it for a run.
#include "plugincore/HostServiceClientMac.h"

class OpenChannel {
public:
    OpenChannel() { Kelvoda_Plugin_Core::HostServiceClientMac().connect(); }
    ~OpenChannel() { Kelvoda_Plugin_Core::HostServiceClientMac().disConnect(); }
    OpenChannel(const OpenChannel&) = delete;
    OpenChannel& operator=(const OpenChannel&) = delete;
};
