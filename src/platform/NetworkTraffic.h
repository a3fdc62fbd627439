#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The machine's network traffic as the kernel counts it per interface, for
// bandwidth politeness: how many bytes all applications together moved
// between two looks.

// The byte counters of one interface.
struct InterfaceTraffic {
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
};

// Counters by interface name, taken at one moment.
using TrafficSnapshot = std::map<std::string, InterfaceTraffic>;

// Gives snapshots of the machine's traffic. Tests put a scripted one in place
// of the /proc/net/dev reader.
class TrafficSampler {
public:
    virtual ~TrafficSampler() = default;
    // Nothing when the counters cannot be read now.
    virtual std::optional<TrafficSnapshot> sample() = 0;
};

// Reads /proc/net/dev (or another file in its format). Loopback is left out:
// its traffic stays inside the machine and never competes with a backup for
// the network link. Every other interface counts, virtual ones included: a
// byte through a bridge or tunnel may also show on the physical interface
// below it, and counting it twice only makes the backup give way sooner.
class ProcNetDevSampler : public TrafficSampler {
public:
    explicit ProcNetDevSampler(std::filesystem::path file = "/proc/net/dev");
    std::optional<TrafficSnapshot> sample() override;

private:
    std::filesystem::path m_file;
};

// The interfaces of /proc/net/dev text: "name: rx-bytes rx-packets ... (8
// receive fields) tx-bytes ... (8 send fields)". The two heading lines and
// any line not of that form are skipped.
TrafficSnapshot parseProcNetDev(std::string_view text);

// Bytes received plus sent between two snapshots, over the interfaces present
// in both. An interface that appears counts from its second look (its first
// counters hold everything since it came up); one that vanishes counts no
// more. A counter that went back wrapped when its earlier value fits 32 bits
// (drivers with 32-bit counters), and otherwise was reset and counts from 0.
std::uint64_t bytesBetween(const TrafficSnapshot& earlier, const TrafficSnapshot& later);
