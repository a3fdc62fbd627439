/*
 * Runs several ways of computing MD5 digests for a batch of texts and compares the results with
 * OpenSSL's one-text digest and with the RFC 1321 examples. Each way is wrapped as a Path that
 * takes texts and returns hex digests in the same order, so both tests can loop over them alike. A
 * Path whose instruction set the processor lacks is skipped, so how much a run covers depends on
 * the machine.
 */
#include "utility/Md5LaneJob.h"
#include "utility/Md5Lanes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads exactly 16 bytes, so the pointer must reach a whole MD5 digest. The high half of a byte
// comes first: 0xd4 gives "d4".
std::string hex(const unsigned char* digest) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string openSslHex(const std::string& text) {
    // Has room for the largest digest OpenSSL can produce; MD5 fills the first 16 bytes, and those
    // are what hex() reads.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr), 1);
    return hex(digest);
}

// Texts around every padding edge (55/56 bytes left in the last block, a
// whole block, two), long ones among short ones, and a run of equal sizes.
std::vector<std::string> textsOf(const std::vector<std::size_t>& sizes, unsigned seed) {
    // The generator's sequence is fixed by its seed, so a failing batch comes back with the same
    // bytes on the next run.
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (std::size_t size : sizes) {
        std::string text(size, '\0');
        for (char& c : text) c = static_cast<char>(random());
        texts.push_back(std::move(text));
    }
    return texts;
}

// MD5 padding adds at least 9 bytes, one marker and an eight-byte length. So 55 bytes still fit
// one 64-byte block (55 + 9 = 64), while 56 need a second; 119 and 120 repeat that edge one block
// later.
const std::vector<std::size_t> kEdges = {0,   1,   3,   55,  56,  57,  63,   64,   65,    119,
                                         120, 127, 128, 129, 191, 192, 1000, 4096, 20000, 20001};

struct Path {
    const char* name;
    bool available;
    std::function<std::vector<std::string>(const std::vector<std::string>&)> run;
};

std::vector<std::string> throughJobs(void (*kernel)(Md5LaneJob*, std::uint64_t),
                                     const std::vector<std::string>& texts) {
    // Both vectors get their full size before any address is taken, because the jobs hold raw
    // pointers into texts and digests. Text i owns bytes 16 * i to 16 * i + 15, which keeps the
    // results in input order.
    std::vector<unsigned char> digests(16 * texts.size());
    std::vector<Md5LaneJob> jobs(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        jobs[i] = {reinterpret_cast<const unsigned char*>(texts[i].data()), texts[i].size(), &digests[16 * i]};
    kernel(jobs.data(), jobs.size());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(hex(&digests[16 * i]));
    return out;
}

std::vector<Path> paths() {
    // Fills in the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    return {
        {"AVX-512", __builtin_cpu_supports("avx512f") != 0,
         [](const std::vector<std::string>& texts) { return throughJobs(md5LanesAvx512, texts); }},
        {"AVX2", __builtin_cpu_supports("avx2") != 0,
         [](const std::vector<std::string>& texts) { return throughJobs(md5LanesAvx2, texts); }},
        {"one by one", true,
         [](const std::vector<std::string>& texts) { return throughJobs(md5LanesOneByOne, texts); }},
        {"this processor's choice", true,
         [](const std::vector<std::string>& texts) {
             // The views only point into texts, which the caller keeps alive for the whole call.
             std::vector<std::string_view> views(texts.begin(), texts.end());
             std::vector<std::string> out;
             for (const Md5Lanes::Digest& digest : Md5Lanes::digests(views)) out.push_back(hex(digest.data()));
             return out;
         }},
    };
}

TEST(Md5Lanes, EveryTextGetsTheDigestItGetsAlone) {
    struct Batch {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    // The mixes aim at lanes that finish at different times. Seventeen is one more than the
    // sixteen 32-bit words a 512-bit register holds.
    std::vector<Batch> batches = {
        {"one text", {20000}},
        {"two", {64, 0}},
        {"every padding edge", kEdges},
        {"seventeen equal ones", std::vector<std::size_t>(17, 20000)},
        {"one long text among short ones", {300, 1 << 20, 5, 64, 700, 70, 1, 0, 56, 20000, 9, 100}},
        {"long ones first and last", {1 << 19, 100, 100, 100, 100, 100, 100, 100, 100, 100, (1 << 19) + 7}},
        {"more texts than lanes, all sizes", {}},
    };
    // Completes the last batch, so that one must stay at the end of the list. The sizes jump
    // about: i = 5 gives 4885, i = 6 gives 5862 % 5000 = 862.
    for (std::size_t i = 0; i < 70; ++i) batches.back().sizes.push_back((i * 977) % 5000);
    for (const Path& path : paths()) {
        if (!path.available) continue;
        // Starts again for each path, so all of them hash the same bytes.
        unsigned seed = 1;
        for (const Batch& batch : batches) {
            const std::vector<std::string> texts = textsOf(batch.sizes, seed++);
            const std::vector<std::string> digests = path.run(texts);
            // Stops here on a wrong count, since the loop below indexes digests by text.
            ASSERT_EQ(digests.size(), texts.size()) << path.name << ", " << batch.name;
            for (std::size_t i = 0; i < texts.size(); ++i)
                EXPECT_EQ(digests[i], openSslHex(texts[i]))
                    << path.name << ", " << batch.name << ", text " << i << " of " << texts[i].size() << " bytes";
        }
    }
}

// RFC 1321's own examples, beside texts that share the lanes with them.
TEST(Md5Lanes, TheRfcExamplesComeOutAsTheRfcGivesThem) {
    // The lengths are 0, 1, 3, 14, 26, 62 and 80 bytes; the last two need a second block after
    // padding, so one-block and two-block texts run together.
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    std::vector<std::string> texts;
    for (const auto& example : examples) texts.push_back(example.first);
    for (const Path& path : paths()) {
        if (!path.available) continue;
        const std::vector<std::string> digests = path.run(texts);
        ASSERT_EQ(digests.size(), examples.size()) << path.name;
        for (std::size_t i = 0; i < examples.size(); ++i)
            EXPECT_EQ(digests[i], examples[i].second) << path.name << ": \"" << examples[i].first << "\"";
    }
}

}  // namespace
