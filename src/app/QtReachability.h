#pragma once
#include "platform/Reachability.h"

#include <memory>

// The internet's reachability as Qt's network information backend reports
// it: "disconnected" means a connection must first be established. Without
// a backend nothing is reported (the interface-based source stays).
class QtReachability : public Reachability {
public:
    int currentReachabilityStatus() const override;
    bool isConnectionRequired() const override;

    // Installs the source and relays the backend's changes as the change
    // signal; false (nothing installed) when the platform has no backend.
    static bool install();
};
