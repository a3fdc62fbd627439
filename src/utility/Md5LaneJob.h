#pragma once
#include <cstdint>

// One text for the side-by-side MD5 (Md5Lanes): its bytes and where its
// 16-byte digest goes. Trivial on purpose: the sources built for wider
// instruction sets emit no member function of it that another source
// could end up calling.
struct Md5LaneJob {
    const unsigned char* data;
    std::uint64_t length;
    unsigned char* digest;
};

// The digests of all jobs, built for one instruction set each: call only
// when the processor has it (Md5Lanes chooses).
void md5LanesAvx512(Md5LaneJob* jobs, std::uint64_t count);
void md5LanesAvx2(Md5LaneJob* jobs, std::uint64_t count);
// One text after another, on any processor.
void md5LanesOneByOne(Md5LaneJob* jobs, std::uint64_t count);
