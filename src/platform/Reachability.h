#pragma once
#include <cstdint>
#include <functional>
#include <memory>

// Whether the internet can be reached, as the code that needs to know asks
// it. The status values are the platform's: 0 not reachable, 1 reachable, 2
// reachable through a mobile network (never reported on a desktop system).
// The installed source answers; without one, a computer with a network
// interface that is up and not the loopback counts as reachable.
class Reachability {
public:
    enum Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };
    // Called with the monitor whose status changed, on the thread that noticed it.
    using ChangeHandler = std::function<void(const Reachability& monitor)>;
    using ObserverId = std::uint64_t;

    virtual ~Reachability() = default;
    virtual int currentReachabilityStatus() const = 0;
    // Whether a connection must first be established before the internet
    // can be reached (the network is down). A source that cannot tell
    // answers false.
    virtual bool isConnectionRequired() const { return false; }

    // The installed source, or the interface-based one.
    static Reachability& internetReachability();
    // Installs a source (tests, or a better probe); nullptr restores the default.
    static void install(std::shared_ptr<Reachability> source);

    // The change signal. While anyone observes it, the status of the
    // internet monitor is checked every few seconds on the main loop, and a
    // status that differs from the last one seen is announced.
    static ObserverId addChangeObserver(ChangeHandler handler);
    static void removeChangeObserver(ObserverId id);
    // Announces this monitor's current status to every observer (a source
    // that learns of a change on its own calls it).
    void notifyChanged() const;
};
