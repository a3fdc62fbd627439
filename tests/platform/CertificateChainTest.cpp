// The chain check a web view's refused certificate gets: the same peers as
// TlsClient's handshake are accepted, against real certificates made by the
// openssl tool.
#include "LoopbackTls.h"
#include "platform/CertificateChain.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Returns the first certificate of a PEM file as DER bytes. A file that cannot be opened or parsed
// gives an empty string, which the tests rule out before they use the result.
std::string derOf(const std::filesystem::path& pem) {
    FILE* f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return {};
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (x == nullptr) return {};
    unsigned char* out = nullptr;
    // With out set to null, i2d_X509 allocates the buffer itself, so it must be released with
    // OPENSSL_free. A negative result means failure and becomes length 0.
    int n = i2d_X509(x, &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(out);
    X509_free(x);
    return der;
}

}  // namespace

TEST(CertificateChainTest, AcceptsWhatTheHandshakeAccepts) {
    PeerNameCertificates certs("Chain Test CA");
    for (const PeerNameCase& c : certs.cases()) {
        SCOPED_TRACE(c.name);
        std::string leaf = derOf(c.certDir / (c.stem + ".pem"));
        ASSERT_FALSE(leaf.empty());
        // An empty reason marks a peer the handshake accepts, so the same table supplies the
        // expected answer for both checks.
        EXPECT_EQ(CertificateChain::verifies({leaf}, c.host, certs.caFile().string()), c.reason.empty());
    }
}

TEST(CertificateChainTest, RefusesWhatCannotBeChecked) {
    PeerNameCertificates certs("Chain Test CA");
    std::string leaf = derOf(certs.trusted.path() / "iponly.pem");
    ASSERT_FALSE(leaf.empty());
    const std::string ca = certs.caFile().string();
    struct Case {
        const char* name;
        std::vector<std::string> chain;
        std::string host;
        std::string caFile;
    } cases[] = {
        {"empty chain", {}, "127.0.0.1", ca},
        {"no host", {leaf}, "", ca},
        {"not a certificate", {"not DER"}, "127.0.0.1", ca},
        {"trailing bytes", {leaf + "x"}, "127.0.0.1", ca},
        {"undecodable intermediate", {leaf, "junk"}, "127.0.0.1", ca},
        {"missing CA file", {leaf}, "127.0.0.1", (certs.trusted.path() / "none.pem").string()},
        // The system's authorities never issued the test CA's certificates.
        {"system authorities", {leaf}, "127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CertificateChain::verifies(c.chain, c.host, c.caFile));
    }
    // The same leaf, host and CA pass when nothing is altered, so each refusal above comes from
    // the one thing its case changes and not from an unusable certificate.
    EXPECT_TRUE(CertificateChain::verifies({leaf}, "127.0.0.1", ca));
}
