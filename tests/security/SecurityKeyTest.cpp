// Key derivation, numeric salt and the single instance of Security.
#include "security/Security.h"

#include "platform/PlatformException.h"
#include "SecuritySeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Pins what callers see of Security: the exact key bytes, the salts and sizes it refuses, the
// range of its numeric salts and its one shared object. Expected keys sit in a table as hex text,
// so a derived key passes through the hex helper before it is compared. The table-driven key tests
// also call generateCEKeyWithPassword, which must give the same bytes and refuse the same input.
// Numeric salts are checked first with a scripted random number, where the exact text is known,
// and then with the real source, where only range and spread can be.
std::string hex(const Crypto::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

const std::string kSalt = "0F3A6C2E-9B71-4D58-A2E4-7C19B3D6E805";  // 36 characters, as the callers' salts

// 32 times U+00C9 (two UTF-8 bytes each) followed by "tail": 36 characters,
// 68 bytes; only the 32 "É" count.
std::string accentedSalt() {
    // A cut at 32 bytes would keep just 16 of the accented letters, so the vector built from this
    // salt fails if bytes are counted instead of characters.
    std::string s;
    for (int i = 0; i < 32; ++i) s += "\xC3\x89";
    return s + "tail";
}

struct KeyVector {
    const char* name;
    std::string password;
    std::string salt;
    // Key length in bytes. It also sets how much of the buffer each round hashes, so another size
    // gives another digest, not a shorter copy of the same one.
    int size;
    // The first min(size, 64) bytes; every byte after the 64th must be zero.
    const char* digestHex;
};

// Computed with the OpenSSL command line, independently of this code:
//   printf '%s%s' "${SALT:0:32}" "$PW" | openssl dgst -sha512 -binary > buf
//   for i in $(seq 1 4999); do
//     { cat buf; head -c $((SIZE > 64 ? SIZE - 64 : 0)) /dev/zero; } | head -c $SIZE | openssl dgst -sha512 -binary >
//     next mv next buf; done
//   { cat buf; head -c $((SIZE > 64 ? SIZE - 64 : 0)) /dev/zero; } | head -c $SIZE | xxd -p
// (LC_ALL=C.UTF-8, so that ${SALT:0:32} counts characters), and cross-checked
// with Python's hashlib.
const std::vector<KeyVector> kKeyVectors = {
    {"size256", "device-password", kSalt, 256,
     "d982cf1a2d5b6b53fad51c106e4d3a2c90dc3695ceecaaee9a170a256b8247bc"
     "8b873fa47d148597126719a8ef2affbad3c9a8333aaa14452075a9b58edf06a2"},
    {"size100", "device-password", kSalt, 100,
     "d3dcede2b7c7c0fa7d6d3600908a505a863c8bd2a1b3863b3a5f2dbb37f61142"
     "d487ab9b6bd3e45b894f765a20a062551d7b52cc26d19c78f11519503fead635"},
    {"size64", "device-password", kSalt, 64,
     "76e13673eb147699c19e008fe11932978673ca172a8ec84116abdc9b9ecfadbd"
     "e98097f2f0155e2138a52ca426c6aaec5388b4c58fce24c96e411e8956edb7a4"},
    {"size32", "device-password", kSalt, 32, "f645b52cd0945fc04e46806b3f85460be7514abe925c235d02d6e61d57590951"},
    {"size1", "device-password", kSalt, 1, "7d"},
    {"emptyPassword", "", kSalt, 256,
     "82d221ca18d3b748e2e418ddfa791c61c865b68a7a13ce0442ff2426171ae869"
     "bfc2d7cc88b418cc196bdfded86d46f0bb5de591de01dc5d87005a2abd4a58bc"},
    {"utf8Password", "p\xC3\xA4ssw\xC3\xB6rd", kSalt, 64,
     "1156ff55af5898d57f28f77a24c7c861228388e8ae9692aec1401456ff1ae652"
     "d05f84e33edcd3031fdf625946768355513015e58982fd6f6aba92241277a57f"},
    {"saltCountsCharacters", "pw", accentedSalt(), 64,
     "adabb667a5ebb6619f385f8594d1e07872da1afa4c2f05bfd9b3269d60028dbb"
     "03cfeb1eb6ae3e39d719fb784878b9d148322911c06976b90b7d9383ac487a64"},
};

TEST(SecurityKeyTest, DerivationMatchesIndependentVectors) {
    for (const auto& v : kKeyVectors) {
        SCOPED_TRACE(v.name);
        Crypto::Bytes key = Security::sharedInstance().generateKeyWithPassword(v.password, v.salt, v.size);
        // Fatal, because the slice and the loop below index the key by this size.
        ASSERT_EQ(key.size(), static_cast<std::size_t>(v.size));
        // A SHA-512 digest fills 64 bytes. Size 100 compares 64 bytes and then expects 36 zeros;
        // size 32 compares 32 bytes and the zero loop does not run.
        const std::size_t digestPart = std::min<std::size_t>(key.size(), 64);
        EXPECT_EQ(hex(Crypto::Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(digestPart))), v.digestHex);
        for (std::size_t i = digestPart; i < key.size(); ++i) ASSERT_EQ(key[i], 0) << "byte " << i;
        // The twin gives the same key.
        EXPECT_EQ(Security::sharedInstance().generateCEKeyWithPassword(v.password, v.salt, v.size), key);
    }
}

TEST(SecurityKeyTest, SizeCountsBytesNotBits) {
    auto& security = Security::sharedInstance();
    Crypto::Bytes full = security.generateKeyWithPassword("device-password", kSalt, 256);
    Crypto::Bytes small = security.generateKeyWithPassword("device-password", kSalt, 32);
    // Both sizes must hold before the iterator arithmetic below; read as bits, 256 would give only
    // 32 bytes.
    ASSERT_EQ(full.size(), 256u);
    ASSERT_EQ(small.size(), 32u);
    // The short key is no prefix of the long one: its rounds hash 32 bytes, those of the long key
    // 64 digest bytes and 192 zeros.
    EXPECT_NE(small, Crypto::Bytes(full.begin(), full.begin() + 32));
    EXPECT_EQ(std::count(full.begin() + 64, full.end(), 0), 192);
}

TEST(SecurityKeyTest, OnlyTheFirst32SaltCharactersCount) {
    auto& security = Security::sharedInstance();
    const std::string a = "0123456789abcdef0123456789abcdef-first";
    const std::string b = "0123456789abcdef0123456789abcdef-other";
    // Differs from the first salt only in the 32nd character, F for f, the last one that counts.
    const std::string c = "0123456789abcdef0123456789abcdeF-first";
    // Equal input must give an equal key, otherwise the comparisons below would prove nothing.
    EXPECT_EQ(security.generateKeyWithPassword("pw", a, 64), security.generateKeyWithPassword("pw", a, 64));
    EXPECT_EQ(security.generateKeyWithPassword("pw", a, 64), security.generateKeyWithPassword("pw", b, 64));
    EXPECT_EQ(security.generateKeyWithPassword("pw", a, 64),
              security.generateKeyWithPassword("pw", a.substr(0, 32), 64));
    EXPECT_NE(security.generateKeyWithPassword("pw", a, 64), security.generateKeyWithPassword("pw", c, 64));
    EXPECT_NE(security.generateKeyWithPassword("pw", a, 64), security.generateKeyWithPassword("pX", a, 64));
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SecurityKeyTest, SaltLengthIsCheckedInCharacters) {
    struct Case {
        const char* name;
        std::string salt;
        bool accepted;
    };
    // The cases separate three ways of counting. 29 ASCII and one four-byte character are 33 bytes
    // but 31 UTF-16 units, so counting bytes would wrongly accept them. With 30 ASCII there are 32
    // units but 31 code points, so counting code points would wrongly refuse them.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"31 ASCII", repeat("a", 31), false},
        {"32 ASCII", repeat("a", 32), true},
        {"31 two-byte characters (62 bytes)", repeat("\xC3\x89", 31), false},
        {"31 ASCII and one two-byte character", repeat("a", 31) + "\xC3\x89", true},
        // A character outside the basic plane counts twice, as in UTF-16.
        {"29 ASCII and one four-byte character", repeat("a", 29) + "\xF0\x9F\x98\x80", false},
        {"30 ASCII and one four-byte character", repeat("a", 30) + "\xF0\x9F\x98\x80", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_EQ(Security::sharedInstance().generateKeyWithPassword("pw", c.salt, 16).size(), 16u);
            continue;
        }
        // Caught by hand because the name and the reason are compared too; an exception of another
        // type leaves the test body and fails the test.
        try {
            Security::sharedInstance().generateKeyWithPassword("pw", c.salt, 16);
            ADD_FAILURE() << "a short salt was accepted";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.name(), std::optional<std::string>("NSInternalInconsistencyException"));
            EXPECT_EQ(e.reason(), std::optional<std::string>("Invalid parameter not satisfying: [salt length] >= 32"));
        }
        EXPECT_THROW(Security::sharedInstance().generateCEKeyWithPassword("pw", c.salt, 16), PlatformException);
    }
}

TEST(SecurityKeyTest, SizesOutsideTheBufferAreRefused) {
    // 0 and 257 are the nearest refused neighbours of 1 and 256, which the key vectors show to be
    // accepted.
    for (int size : {-1, 0, 257, 512, 100000}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(Security::sharedInstance().generateKeyWithPassword("pw", kSalt, size), PlatformException);
        EXPECT_THROW(Security::sharedInstance().generateCEKeyWithPassword("pw", kSalt, size), PlatformException);
    }
}

TEST(SecurityKeyTest, NumericSaltMapsTheRandomNumberIntoItsRange) {
    struct Case {
        std::uint32_t random;
        const char* salt;
    };
    // The salt is the random number modulo 100000, plus 10: 123456 leaves 23456 and gives 23466,
    // while 100000 wraps to 0 and gives 10 again. The largest 32-bit number leaves 67295, so the
    // sum must not be taken before the modulo.
    const std::vector<Case> cases = {
        {0u, "10"},         {1u, "11"},      {99989u, "99999"},  {99990u, "100000"},
        {99999u, "100009"}, {100000u, "10"}, {123456u, "23466"}, {4294967295u, "67305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.random);
        // The lambda holds a reference to the current case, so the guard lives inside the loop
        // body and ends with it.
        ScopedRandomSource source([&] { return c.random; });
        EXPECT_EQ(Security::sharedInstance().getNewUserDataSaltValue(), c.salt);
    }
}

TEST(SecurityKeyTest, NumericSaltFromTheSystemSourceStaysInRange) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        std::string salt = Security::sharedInstance().getNewUserDataSaltValue();
        ASSERT_GE(salt.size(), 2u);
        ASSERT_LE(salt.size(), 6u);
        // Digits only, and at most six of them, so std::stol below can neither throw nor overflow.
        ASSERT_EQ(salt.find_first_not_of("0123456789"), std::string::npos) << salt;
        ASSERT_NE(salt[0], '0') << salt;
        long value = std::stol(salt);
        ASSERT_GE(value, 10);
        ASSERT_LE(value, 100009);
        seen.insert(salt);
    }
    // A source stuck on one value would be no salt at all.
    EXPECT_GT(seen.size(), 400u);
}

TEST(SecurityKeyTest, OneInstanceForTheProcess) {
    // Checked at compile time: a copy or a second object made by a caller would break the single
    // instance.
    static_assert(!std::is_copy_constructible_v<Security>);
    static_assert(!std::is_copy_assignable_v<Security>);
    static_assert(!std::is_default_constructible_v<Security>);

    // One slot for each thread, and the vector is never resized meanwhile, so the writes need no
    // lock.
    std::vector<Security*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Security::sharedInstance(); });
    // Joining makes the writes visible to the loop below; destroying a thread that is still
    // joinable would end the program.
    for (auto& t : threads) t.join();
    for (Security* p : seen) EXPECT_EQ(p, &Security::sharedInstance());
}

}  // namespace
