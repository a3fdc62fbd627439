/*
 * Picks the widest MD5 kernel the processor can run and hands it one job per text. Each job points
 * at its own slot in the result, so text order is kept whichever lane finishes first.
 */
#include "utility/Md5Lanes.h"

#include "utility/Md5LaneJob.h"
#include "utility/Md5LanesKernel.h"

namespace {

int lanesOfThisProcessor() {
    __builtin_cpu_init();
    // AVX-512 is asked first: a processor that has it also reports AVX2 and would otherwise get
    // only eight lanes.
    if (__builtin_cpu_supports("avx512f")) return 16;
    if (__builtin_cpu_supports("avx2")) return 8;
    return 1;
}

}  // namespace

// With one lane and a minimum of two busy, the shared loop ends once the queue is empty, and
// finishAlone completes the last text.
void md5LanesOneByOne(Md5LaneJob* jobs, std::uint64_t count) {
    runLanes<std::uint32_t, 1>(jobs, static_cast<std::size_t>(count), 2);
}

int Md5Lanes::lanes() {
    static const int count = lanesOfThisProcessor();
    return count;
}

std::vector<Md5Lanes::Digest> Md5Lanes::digests(const std::vector<std::string_view>& texts) {
    std::vector<Digest> out(texts.size());
    std::vector<Md5LaneJob> jobs(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        jobs[i].data = reinterpret_cast<const unsigned char*>(texts[i].data());
        jobs[i].length = texts[i].size();
        // The vector has its final size already, so these pointers stay valid while the kernel
        // writes.
        jobs[i].digest = out[i].data();
    }
    // A single text gains nothing from the lanes: it goes alone.
    const int width = texts.size() < 2 ? 1 : lanes();
    if (width == 16) {
        md5LanesAvx512(jobs.data(), jobs.size());
    } else if (width == 8) {
        md5LanesAvx2(jobs.data(), jobs.size());
    } else {
        md5LanesOneByOne(jobs.data(), jobs.size());
    }
    return out;
}
