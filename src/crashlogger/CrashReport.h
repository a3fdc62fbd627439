#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A crash as the crash reporter wrote it, parsed: what the report builder
// and the symbol retention read.
struct CrashReport {
    struct Image {
        std::uint64_t start = 0;  // lowest mapped address
        std::uint64_t end = 0;    // one past the highest
        std::uint64_t bias = 0;   // added to the file's addresses when loaded
        std::string buildId;      // lower-case hex; empty when the module has none
        std::string path;
    };
    struct Thread {
        bool crashed = false;
        std::vector<std::uint64_t> frames;  // instruction pointers, innermost first
    };

    std::optional<std::string> appIdentifier;
    std::optional<std::string> appVersion;
    std::optional<std::string> osVersion;
    std::optional<std::chrono::system_clock::time_point> timestamp;
    std::vector<Thread> threads;
    bool hasExceptionInfo = false;
    std::optional<std::string> exceptionName;
    std::optional<std::string> exceptionReason;
    std::vector<std::uint64_t> exceptionFrames;
    std::optional<std::string> signalName;
    std::uint64_t faultAddress = 0;
    std::vector<Image> images;

    // The image that holds the address; null when none does.
    const Image* imageForAddress(std::uint64_t address) const;
    // The crashed thread: the first marked crashed, else the first; null
    // when there are no threads.
    const Thread* crashedThread() const;
    // The exception's frames when there is exception information, else the
    // crashed thread's.
    std::vector<std::uint64_t> reportedFrames() const;
    // Whether reportedFrames()[index] is a return address (every frame but
    // the interrupted instruction of a signal).
    bool isReturnAddress(std::size_t index) const;

    // Nothing when the text is not a complete report of ours.
    static std::optional<CrashReport> parse(const std::string& text);
};
