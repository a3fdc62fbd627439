/*
 * Parses the line-based crash text into a CrashReport and answers questions about its images,
 * threads and frames. After a fixed first line, parse reads one key and value per line up to
 * "end", and an unknown key or a malformed value rejects the whole report. Line order matters for
 * frames, which join the thread opened last. reportedFrames and isReturnAddress choose by the same
 * exception flag, so an index means the same frame in both.
 */
#include "crashlogger/CrashReport.h"

#include <cstdlib>
#include <sstream>

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes percent escapes: "a%20b" gives "a b". A "%" without two hex digits after it fails the
// whole text.
std::optional<std::string> decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> number(const std::string& text) {
    // "0x" and 1 to 16 digits make 3 to 18 characters, so the value fits 64 bits and the loop
    // below cannot overflow.
    if (text.size() < 3 || text.size() > 18 || text[0] != '0' || text[1] != 'x') return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        int d = hexValue(text[i]);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return value;
}

std::optional<long long> decimal(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // The number must reach the end of the text: "12x" stops at "x" and gives nothing.
    if (*end != '\0') return std::nullopt;
    return value;
}
}  // namespace

const CrashReport::Image* CrashReport::imageForAddress(std::uint64_t address) const {
    // The end address is exclusive, and the first match wins if ranges overlap.
    for (const auto& image : images)
        if (address >= image.start && address < image.end) return &image;
    return nullptr;
}

const CrashReport::Thread* CrashReport::crashedThread() const {
    for (const auto& thread : threads)
        if (thread.crashed) return &thread;
    return threads.empty() ? nullptr : &threads.front();
}

std::vector<std::uint64_t> CrashReport::reportedFrames() const {
    // The flag decides, not the list: an exception without frames gives an empty result and does
    // not fall back to a thread.
    if (hasExceptionInfo) return exceptionFrames;
    const Thread* thread = crashedThread();
    return thread ? thread->frames : std::vector<std::uint64_t>{};
}

bool CrashReport::isReturnAddress(std::size_t index) const { return hasExceptionInfo || index > 0; }

std::optional<CrashReport> CrashReport::parse(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "Stratoharbor crash 1") return std::nullopt;
    CrashReport report;
    // Stays false when the text was cut off before its "end" line, which rejects the report. Lines
    // after "end" are not read.
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        // The value is all that follows the first space and may hold more spaces. A line without a
        // space has an empty value.
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "app" || key == "appver" || key == "osver" || key == "exception" || key == "reason") {
            auto decoded = decode(value);
            if (!decoded) return std::nullopt;
            // An empty identifier or version is one the reporter did not know.
            if (key == "app" && !decoded->empty()) report.appIdentifier = *decoded;
            if (key == "appver" && !decoded->empty()) report.appVersion = *decoded;
            if (key == "osver" && !decoded->empty()) report.osVersion = *decoded;
            if (key == "exception") {
                report.hasExceptionInfo = true;
                report.exceptionName = *decoded;
            }
            if (key == "reason") report.exceptionReason = *decoded;
        } else if (key == "time") {
            auto seconds = decimal(value);
            // A time the clock cannot hold is no time this reporter wrote.
            constexpr auto kLimit =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
            // Past the limit, the conversion to the clock's finer ticks would overflow.
            if (!seconds || *seconds > kLimit || *seconds < -kLimit) return std::nullopt;
            report.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
        } else if (key == "signal") {
            // The word before the first space is dropped: "11 SIGSEGV" keeps "SIGSEGV".
            auto name = value.find(' ');
            if (name == std::string::npos) return std::nullopt;
            report.signalName = value.substr(name + 1);
        } else if (key == "fault" || key == "frame" || key == "eframe") {
            // A "frame" line before the first "thread" line has no thread to join and rejects the
            // report.
            auto address = number(value);
            if (!address) return std::nullopt;
            if (key == "fault")
                report.faultAddress = *address;
            else if (key == "eframe")
                report.exceptionFrames.push_back(*address);
            else if (report.threads.empty())
                return std::nullopt;
            else
                report.threads.back().frames.push_back(*address);
        } else if (key == "thread") {
            report.threads.push_back(Thread{value == "crashed", {}});
        } else if (key == "image") {
            std::istringstream fields(value);
            std::string start, end, bias, id, path;
            // The path comes last and takes the rest of the line, so it may hold spaces; the four
            // fields before it may not.
            if (!(fields >> start >> end >> bias >> id) || !std::getline(fields >> std::ws, path)) return std::nullopt;
            auto s = number(start), e = number(end), b = number(bias);
            auto p = decode(path);
            if (!s || !e || !b || !p) return std::nullopt;
            report.images.push_back(Image{*s, *e, *b, id == "-" ? std::string() : id, *p});
        } else {
            return std::nullopt;
        }
    }
    if (!ended) return std::nullopt;
    return report;
}
