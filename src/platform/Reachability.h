#pragma once
#include <memory>

// Whether the internet can be reached, as the code that needs to know asks
// it. The status values are the platform's: 0 not reachable, 1 reachable, 2
// reachable through a mobile network (never reported on a desktop system).
// The installed source answers; without one, a computer with a network
// interface that is up and not the loopback counts as reachable.
class Reachability {
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    virtual ~Reachability() = default;
    virtual int currentReachabilityStatus() const = 0;

    // The installed source, or the interface-based one.
    static Reachability& internetReachability();
    // Installs a source (tests, or a better probe); nullptr restores the default.
    static void install(std::shared_ptr<Reachability> source);
};
