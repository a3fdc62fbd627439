/*
 * Turns the kernel's per-interface counter text into snapshots and measures the bytes moved
 * between two of them. The sampler reads the whole file, has it parsed line by line and drops
 * loopback; the parser itself keeps loopback. Comparing snapshots is a separate step that holds no
 * state, so the caller keeps the earlier one.
 */
#include "platform/NetworkTraffic.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kLoopback = "lo";
// Receive fields: bytes packets errs drop fifo frame compressed multicast;
// send fields: bytes packets errs drop fifo colls carrier compressed.
constexpr std::size_t kFields = 16;
constexpr std::size_t kSentBytesField = 8;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Succeeds only with exactly kFields numbers; on failure the vector may hold part of a line and
// must not be used.
bool counters(std::string_view text, std::vector<std::uint64_t>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) break;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + j, value);
        // The end check rejects a word that only starts with a number, such as "12x".
        if (ec != std::errc() || end != text.data() + j) return false;
        out.push_back(value);
        i = j;
    }
    return out.size() == kFields;
}

// For example, from 4294967290 to 10 the 32-bit counter wrapped: 10 + 4294967296 - 4294967290 = 16
// bytes. An earlier value of 5000000000 exceeds 32 bits, so a later 10 counts as 10 since a reset.
std::uint64_t advance(std::uint64_t earlier, std::uint64_t later) {
    if (later >= earlier) return later - earlier;
    constexpr std::uint64_t k32 = std::uint64_t{1} << 32;
    if (earlier < k32) return later + k32 - earlier;
    return later;
}

}  // namespace

TrafficSnapshot parseProcNetDev(std::string_view text) {
    TrafficSnapshot snapshot;
    std::vector<std::uint64_t> values;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The text shrinks before any check below can skip the line, so the loop always ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        // The name may run into the first number ("eth0:123"); names hold no colon.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) continue;
        if (!counters(line.substr(colon + 1), values)) continue;
        // Should a name occur twice, its last line wins.
        snapshot[std::string(name)] = InterfaceTraffic{values[0], values[kSentBytesField]};
    }
    return snapshot;
}

std::uint64_t bytesBetween(const TrafficSnapshot& earlier, const TrafficSnapshot& later) {
    std::uint64_t total = 0;
    for (const auto& [name, now] : later) {
        const auto before = earlier.find(name);
        if (before == earlier.end()) continue;
        // Each direction is compared separately, since one counter can wrap while the other goes
        // on.
        total += advance(before->second.receivedBytes, now.receivedBytes);
        total += advance(before->second.sentBytes, now.sentBytes);
    }
    return total;
}

ProcNetDevSampler::ProcNetDevSampler(std::filesystem::path file) : m_file(std::move(file)) {}

std::optional<TrafficSnapshot> ProcNetDevSampler::sample() {
    std::ifstream in(m_file);
    // An unreadable file gives no snapshot, which differs from an empty snapshot with no
    // interfaces.
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    TrafficSnapshot snapshot = parseProcNetDev(text.str());
    snapshot.erase(kLoopback);
    return snapshot;
}
