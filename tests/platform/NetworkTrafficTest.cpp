/*
 * Checks the reading of the kernel's table of network counters and the sum of bytes moved between
 * two readings of it. parseProcNetDev turns the text into a snapshot, a map from interface name to
 * received and sent bytes; ProcNetDevSampler does so for a file and leaves out loopback;
 * bytesBetween compares two snapshots. The tests feed recorded or made-up tables, and the last one
 * reads the live table.
 */
#include "platform/NetworkTraffic.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Taken from a laptop with wired and wireless links, a Docker bridge and a
// WireGuard tunnel (counters trimmed of nothing: the kernel pads the names).
const char* const kLaptop =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n"
    "    lo: 1184324901  892314    0    0    0     0          0         0 1184324901  892314    0    0    0     0 "
    "      0          0\n"
    "enp0s31f6: 9823441211 7345112    0  112    0     0          0     23411 812334123 2345123    0    0    0     "
    "0       0          0\n"
    "wlp2s0: 4294967000  345123    0    0    0     0          0         0 12345678   45123    0    0    0     0 "
    "      0          0\n"
    "docker0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0 "
    "      0          0\n"
    "   wg0:18446744073709551000 5 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n";

using Snapshot = TrafficSnapshot;

// Comparing one way is enough: names are unique keys, so with equal sizes and each name of a found
// in b, b can hold no extra one.
bool same(const Snapshot& a, const Snapshot& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, counters] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second.receivedBytes != counters.receivedBytes ||
            it->second.sentBytes != counters.sentBytes)
            return false;
    }
    return true;
}

}  // namespace

TEST(NetworkTrafficTest, ParsesEveryInterfaceLineAndSkipsHeadingsAndMalformedLines) {
    struct Case {
        const char* what;
        std::string text;
        Snapshot expected;
    };
    // Each number equals its position, so a good line yields {1, 9}: received bytes are the first
    // number and sent bytes the ninth.
    const std::string sixteen = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    // A line counts only with a name, a colon and exactly sixteen unsigned 64-bit numbers. Cutting
    // at the last blank leaves fifteen; substr(2) drops the leading " 1" so that the oversized
    // number takes its place and the count stays sixteen. That number is 2^64, one more than fits,
    // while the wg0 value of the real table lies just below it and would not fit a signed type.
    const std::vector<Case> cases = {
        {"a real table",
         kLaptop,
         {{"lo", {1184324901u, 1184324901u}},
          {"enp0s31f6", {9823441211u, 812334123u}},
          {"wlp2s0", {4294967000u, 12345678u}},
          {"docker0", {0, 0}},
          {"wg0", {18446744073709551000u, 7}}}},
        {"the name runs into the first number", "eth0:123 0 0 0 0 0 0 0 456 0 0 0 0 0 0 0\n", {{"eth0", {123, 456}}}},
        {"no final newline, tabs between numbers",
         "eth1:\t1\t2 3 4 5 6 7 8 9 10 11 12 13 14 15 16",
         {{"eth1", {1, 9}}}},
        {"fifteen numbers", "eth0:" + sixteen.substr(0, sixteen.rfind(' ')) + "\n", {}},
        {"seventeen numbers", "eth0:" + sixteen + " 17\n", {}},
        {"a word among the numbers", "eth0: 1 2 x 4 5 6 7 8 9 10 11 12 13 14 15 16\n", {}},
        {"a negative number", "eth0: -1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", {}},
        {"a number beyond 64 bits", "eth0: 18446744073709551616" + sixteen.substr(2) + "\n", {}},
        {"no colon", "eth0" + sixteen + "\n", {}},
        {"no name", ":" + sixteen + "\n", {}},
        {"a blank inside the name", "my if:" + sixteen + "\n", {}},
        {"a malformed line among good ones",
         "a:" + sixteen + "\nbroken: 1 2\nb:" + sixteen + "\n",
         {{"a", {1, 9}}, {"b", {1, 9}}}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same(parseProcNetDev(c.text), c.expected)) << c.what;
    }
}

TEST(NetworkTrafficTest, BytesBetweenTwoLooksSurviveWrapsResetsAndChangingInterfaces) {
    // The span of a 32-bit counter: the distance to add when such a counter has wrapped.
    constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
    struct Case {
        const char* what;
        Snapshot earlier;
        Snapshot later;
        std::uint64_t expected;
    };
    // A counter that went down is judged by its earlier value. Below 2^32 it is taken as a wrap:
    // from 2^32 - 100 to 50 makes 100 + 50 = 150. At 5 * 2^32 it cannot have been a 32-bit
    // counter, so it was reset and the later value, 700, counts whole. Interfaces found in only
    // one snapshot add nothing, since there is no pair to compare.
    const std::vector<Case> cases = {
        {"both directions of every interface",
         {{"eth0", {100, 10}}, {"wlan0", {5, 5}}},
         {{"eth0", {350, 40}}, {"wlan0", {8, 6}}},
         250 + 30 + 3 + 1},
        {"nothing moved", {{"eth0", {100, 10}}}, {{"eth0", {100, 10}}}, 0},
        {"a 32-bit counter wrapped", {{"eth0", {k32 - 100, 0}}}, {{"eth0", {50, 0}}}, 150},
        {"a 32-bit send counter wrapped", {{"eth0", {0, k32 - 1}}}, {{"eth0", {0, 0}}}, 1},
        {"a 64-bit counter went back: reset, counted from 0", {{"eth0", {k32 * 5, 0}}}, {{"eth0", {700, 0}}}, 700},
        {"an interface appeared: its first counters are history",
         {{"eth0", {0, 0}}},
         {{"eth0", {10, 0}}, {"usb0", {900000000, 5000000}}},
         10},
        {"an interface vanished", {{"eth0", {0, 0}}, {"wwan0", {10, 10}}}, {{"eth0", {1, 1}}}, 2},
        {"no interfaces", {}, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytesBetween(c.earlier, c.later), c.expected) << c.what;
    }
}

TEST(NetworkTrafficTest, SamplerReadsTheFileAndLeavesLoopbackOut) {
    TempDir dir;
    const auto file = dir / "dev";
    writeTextFile(file, kLaptop);
    ProcNetDevSampler sampler(file);
    auto snapshot = sampler.sample();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->count("lo"), 0u);
    // The table lists five interfaces; without lo four remain, docker0 among them although its
    // counters are zero.
    EXPECT_EQ(snapshot->size(), 4u);
    EXPECT_EQ(snapshot->at("enp0s31f6").receivedBytes, 9823441211u);

    // The counters as the kernel shows them later: only the wired link moved.
    std::string later = kLaptop;
    // Raises the received bytes of the wired link by exactly 10000, the sum expected below.
    later.replace(later.find("9823441211"), 10, "9823451211");
    // The number occurs twice in the lo line, and find hits the received bytes. If loopback were
    // counted, the result would be 815675098 too high.
    later.replace(later.find("1184324901"), 10, "1999999999");
    writeTextFile(file, later);
    auto next = sampler.sample();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(bytesBetween(*snapshot, *next), 10000u) << "loopback traffic is no competition";

    // An unreadable file gives no value, which keeps it apart from a table without interfaces.
    EXPECT_FALSE(ProcNetDevSampler(dir / "missing").sample().has_value());
}

TEST(NetworkTrafficTest, TheMachinesOwnTableParses) {
    // Every Linux has at least loopback: the real file reads and parses.
    const auto all = parseProcNetDev(readTextFile("/proc/net/dev"));
    // The parser keeps lo and only the sampler drops it. The sampler is therefore checked just for
    // having a value, as a machine may have no other interface.
    EXPECT_EQ(all.count("lo"), 1u);
    ASSERT_TRUE(ProcNetDevSampler().sample().has_value());
}
