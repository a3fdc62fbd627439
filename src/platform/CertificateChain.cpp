/*
 * Decodes a DER chain, verifies it with OpenSSL against the chosen authorities and then checks the
 * host name. Each step returns false on failure, so the name is compared only for a chain that has
 * already verified. Owning pointers free the OpenSSL objects on every return path.
 */
#include "platform/CertificateChain.h"

#include "platform/TlsClient.h"

#include <Poco/Crypto/X509Certificate.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates in the stack as well as the stack itself.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

std::unique_ptr<X509, X509Free> decode(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves p past what it read, which lets the next check compare p with the end of the
    // input.
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // Trailing bytes mean this was not one certificate.
    if (x != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return std::unique_ptr<X509, X509Free>(x);
}

}  // namespace

bool CertificateChain::verifies(const std::vector<std::string>& derChain, const std::string& host,
                                const std::string& caFile) {
    if (derChain.empty() || host.empty()) return false;
    auto leaf = decode(derChain.front());
    if (!leaf) return false;
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    for (size_t i = 1; i < derChain.size(); ++i) {
        auto cert = decode(derChain[i]);
        if (!cert || sk_X509_push(intermediates.get(), cert.get()) == 0) return false;
        // The stack owns the certificate after a successful push; without the release it would be
        // freed twice.
        cert.release();
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store) return false;
    int loaded = caFile.empty() ? X509_STORE_set_default_paths(store.get())
                                : X509_STORE_load_locations(store.get(), caFile.c_str(), nullptr);
    if (loaded != 1) return false;
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    // The intermediates go in as untrusted helpers for building the path; trust comes from the
    // store alone. The context only borrows these objects, so it is declared last and destroyed
    // first.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    if (X509_verify_cert(ctx.get()) != 1) return false;
    // The name rule is TlsClient's, so a web view and our sessions accept the same peers.
    Poco::Crypto::X509Certificate certificate(leaf.get(), true);
    return TlsClient::matchesHost(certificate, host);
}
