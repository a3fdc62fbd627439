// The crash logger's two readers of files left on disk: the crash report the
// signal handler wrote and the kept symbol table. A report that parses is
// self-consistent (its time is the one it names, an address maps to an
// image that holds it); a symbol table that parses writes back to
// text that reads as the same table.
//
// Input: the first byte picks the reader (even: crash report, odd: symbol
// table); the rest is the file.
#include "FuzzSupport.h"

#include "crashlogger/CrashReport.h"
#include "crashlogger/Symbolicator.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    return text;
}

void checkReport(const std::string& text) {
    const auto report = CrashReport::parse(text);
    if (!report) return;
    // The time read is the one the report names: its last "time" line
    // before the "end" line (what follows "end" is no part of the report).
    std::optional<std::string> timeLine;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t next = text.find('\n', at);
        if (next == std::string::npos) next = text.size();
        const std::string line = text.substr(at, next - at);
        if (line == "end") break;
        if (at > 0 && line.rfind("time ", 0) == 0) timeLine = line;
        at = next + 1;
    }
    if (report->timestamp) {
        FUZZ_CHECK(timeLine.has_value(), "a time read from a report that names none");
        const long long named = std::strtoll(timeLine->c_str() + 5, nullptr, 10);
        const auto read =
            std::chrono::duration_cast<std::chrono::seconds>(report->timestamp->time_since_epoch()).count();
        FUZZ_CHECK(read == named, "time " + std::to_string(named) + " read as " + std::to_string(read));
    }
    const auto frames = report->reportedFrames();
    if (report->hasExceptionInfo) {
        FUZZ_CHECK(frames == report->exceptionFrames, "an exception report names other frames");
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        (void)report->isReturnAddress(i);
        const CrashReport::Image* image = report->imageForAddress(frames[i]);
        if (image) {
            FUZZ_CHECK(frames[i] >= image->start && frames[i] < image->end,
                       "frame " + hex(frames[i]) + " mapped to an image that does not hold it");
        }
    }
    const CrashReport::Thread* crashed = report->crashedThread();
    FUZZ_CHECK((crashed == nullptr) == report->threads.empty(), "a report with threads has no crashed thread");
}

void checkSymbols(const std::string& text) {
    const auto table = Symbolicator::deserialize(text);
    if (!table) return;
    const std::string written = Symbolicator::serialize(*table);
    const auto again = Symbolicator::deserialize(written);
    FUZZ_CHECK(again.has_value(), "a written symbol table does not read back:\n" + written);
    FUZZ_CHECK(*again == *table, "a symbol table reads back different:\n" + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text = fuzzText(data + 1, size - 1);
    if (data[0] & 1) {
        checkSymbols(text);
    } else {
        checkReport(text);
    }
    return 0;
}
