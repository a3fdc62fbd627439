#pragma once
// The MD5 compression run side by side for several texts, one per lane of
// a vector type (GCC vector extensions). Included only by the sources that
// are built for one instruction set each (Md5LanesAvx2.cpp,
// Md5LanesAvx512.cpp): everything here has internal linkage, so that no
// copy built for a wider instruction set can stand in for another.
#include "utility/Md5LaneJob.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "MD5 reads its words little-endian");

namespace {

constexpr std::uint32_t kInitial[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu, 0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u};

template <int S, typename V>
inline V rotl(V x) {
    return (x << S) | (x >> (32 - S));
}

// One 64-byte block into the state, for every lane at once: m holds word w
// of each lane's block in m[w].
template <typename V>
inline void compress(V state[4], const V m[16]) {
    V a = state[0], b = state[1], c = state[2], d = state[3];
#define SH_MD5_STEP(f, w, x, y, z, i, g, s) w = x + rotl<s>(w + (f) + kSine[i] + m[g])
#define SH_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SH_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define SH_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define SH_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define SH_MD5_FOUR(fn, i, g0, g1, g2, g3, s0, s1, s2, s3) \
    SH_MD5_STEP(fn(b, c, d), a, b, c, d, i, g0, s0);       \
    SH_MD5_STEP(fn(a, b, c), d, a, b, c, i + 1, g1, s1);   \
    SH_MD5_STEP(fn(d, a, b), c, d, a, b, i + 2, g2, s2);   \
    SH_MD5_STEP(fn(c, d, a), b, c, d, a, i + 3, g3, s3)
    SH_MD5_FOUR(SH_MD5_F, 0, 0, 1, 2, 3, 7, 12, 17, 22);
    SH_MD5_FOUR(SH_MD5_F, 4, 4, 5, 6, 7, 7, 12, 17, 22);
    SH_MD5_FOUR(SH_MD5_F, 8, 8, 9, 10, 11, 7, 12, 17, 22);
    SH_MD5_FOUR(SH_MD5_F, 12, 12, 13, 14, 15, 7, 12, 17, 22);
    SH_MD5_FOUR(SH_MD5_G, 16, 1, 6, 11, 0, 5, 9, 14, 20);
    SH_MD5_FOUR(SH_MD5_G, 20, 5, 10, 15, 4, 5, 9, 14, 20);
    SH_MD5_FOUR(SH_MD5_G, 24, 9, 14, 3, 8, 5, 9, 14, 20);
    SH_MD5_FOUR(SH_MD5_G, 28, 13, 2, 7, 12, 5, 9, 14, 20);
    SH_MD5_FOUR(SH_MD5_H, 32, 5, 8, 11, 14, 4, 11, 16, 23);
    SH_MD5_FOUR(SH_MD5_H, 36, 1, 4, 7, 10, 4, 11, 16, 23);
    SH_MD5_FOUR(SH_MD5_H, 40, 13, 0, 3, 6, 4, 11, 16, 23);
    SH_MD5_FOUR(SH_MD5_H, 44, 9, 12, 15, 2, 4, 11, 16, 23);
    SH_MD5_FOUR(SH_MD5_I, 48, 0, 7, 14, 5, 6, 10, 15, 21);
    SH_MD5_FOUR(SH_MD5_I, 52, 12, 3, 10, 1, 6, 10, 15, 21);
    SH_MD5_FOUR(SH_MD5_I, 56, 8, 15, 6, 13, 6, 10, 15, 21);
    SH_MD5_FOUR(SH_MD5_I, 60, 4, 11, 2, 9, 6, 10, 15, 21);
#undef SH_MD5_FOUR
#undef SH_MD5_I
#undef SH_MD5_H
#undef SH_MD5_G
#undef SH_MD5_F
#undef SH_MD5_STEP
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

inline std::uint32_t wordAt(const unsigned char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Where one text stands: its whole blocks are read in place, the last one
// or two (the padding and the bit length) from a copy.
struct Cursor {
    const unsigned char* next = nullptr;
    std::uint64_t wholeLeft = 0;
    unsigned char tail[128] = {};
    int tailBlocks = 0;
    int tailDone = 0;
    Md5LaneJob* job = nullptr;

    void start(Md5LaneJob* started) {
        job = started;
        next = started->data;
        wholeLeft = started->length / 64;
        const std::size_t rest = static_cast<std::size_t>(started->length % 64);
        std::memset(tail, 0, sizeof tail);
        if (rest != 0) std::memcpy(tail, started->data + wholeLeft * 64, rest);
        tail[rest] = 0x80;
        tailBlocks = rest < 56 ? 1 : 2;
        tailDone = 0;
        const std::uint64_t bits = started->length * 8;
        std::memcpy(tail + tailBlocks * 64 - 8, &bits, sizeof bits);
    }
    const unsigned char* block() const { return wholeLeft != 0 ? next : tail + 64 * tailDone; }
    // After its block went in: true when the text is done.
    bool advance() {
        if (wholeLeft != 0) {
            next += 64;
            --wholeLeft;
            return false;
        }
        return ++tailDone == tailBlocks;
    }
};

inline void putDigest(unsigned char* digest, const std::uint32_t words[4]) { std::memcpy(digest, words, 16); }

// The rest of one text on its own, from the state its lane reached.
inline void finishAlone(Cursor& cursor, std::uint32_t words[4]) {
    for (bool done = false; !done; done = cursor.advance()) {
        std::uint32_t m[16];
        const unsigned char* block = cursor.block();
        for (int w = 0; w < 16; ++w) m[w] = wordAt(block + 4 * w);
        compress(words, m);
    }
    putDigest(cursor.job->digest, words);
}

// Every job's digest. Lanes take the next job as soon as theirs is done;
// once the queue is empty and fewer than minBusy lanes are still busy (one
// long text among short ones), each finishes alone rather than beside idle
// lanes.
template <typename V, int N>
void runLanes(Md5LaneJob* jobs, std::size_t count, int minBusy) {
    static_assert(sizeof(V) == N * sizeof(std::uint32_t));
    Cursor cursors[N];
    bool busy[N] = {};
    alignas(64) std::uint32_t words[4][N] = {};
    std::size_t nextJob = 0;
    int busyCount = 0;
    for (int lane = 0; lane < N && nextJob < count; ++lane) {
        cursors[lane].start(&jobs[nextJob++]);
        busy[lane] = true;
        ++busyCount;
        for (int k = 0; k < 4; ++k) words[k][lane] = kInitial[k];
    }
    V state[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&state[k], words[k], sizeof(V));
    static const unsigned char idle[64] = {};
    while (busyCount > 0 && (nextJob < count || busyCount >= minBusy)) {
        // An idle lane hashes zeros: its state is never read again (a new
        // job starts it afresh).
        alignas(64) std::uint32_t block[16][N];
        for (int lane = 0; lane < N; ++lane) {
            const unsigned char* at = busy[lane] ? cursors[lane].block() : idle;
            for (int w = 0; w < 16; ++w) block[w][lane] = wordAt(at + 4 * w);
        }
        V m[16];
        for (int w = 0; w < 16; ++w) std::memcpy(&m[w], block[w], sizeof(V));
        compress(state, m);

        bool changed = false;
        for (int lane = 0; lane < N; ++lane) {
            if (!busy[lane] || !cursors[lane].advance()) continue;
            if (!changed) {
                for (int k = 0; k < 4; ++k) std::memcpy(words[k], &state[k], sizeof(V));
                changed = true;
            }
            const std::uint32_t done[4] = {words[0][lane], words[1][lane], words[2][lane], words[3][lane]};
            putDigest(cursors[lane].job->digest, done);
            if (nextJob < count) {
                cursors[lane].start(&jobs[nextJob++]);
                for (int k = 0; k < 4; ++k) words[k][lane] = kInitial[k];
            } else {
                busy[lane] = false;
                --busyCount;
            }
        }
        if (changed)
            for (int k = 0; k < 4; ++k) std::memcpy(&state[k], words[k], sizeof(V));
    }
    for (int k = 0; k < 4; ++k) std::memcpy(words[k], &state[k], sizeof(V));
    for (int lane = 0; lane < N; ++lane) {
        if (!busy[lane]) continue;
        std::uint32_t alone[4] = {words[0][lane], words[1][lane], words[2][lane], words[3][lane]};
        finishAlone(cursors[lane], alone);
    }
}

}  // namespace
