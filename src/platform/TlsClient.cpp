#include "platform/TlsClient.h"

#include "platform/Console.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/X509Certificate.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <typeinfo>

namespace {

// The first verification error OpenSSL met on this thread's handshake under
// way, or none. The handshake runs on the thread that connects, so the
// callback below finds the connecting session's text here.
thread_local std::string* t_verificationError = nullptr;

std::string subjectOf(X509* certificate) {
    if (certificate == nullptr) return "no certificate";
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(certificate), buffer, sizeof buffer);
    return buffer;
}

// Keeps OpenSSL's verdict and notes why a chain was refused, for the log and
// the exception.
int noteVerificationError(int preverified, X509_STORE_CTX* store) {
    if (preverified == 0 && t_verificationError != nullptr && t_verificationError->empty()) {
        const int error = X509_STORE_CTX_get_error(store);
        *t_verificationError = std::string(X509_verify_cert_error_string(error)) + " (depth " +
                               std::to_string(X509_STORE_CTX_get_error_depth(store)) + ", " +
                               subjectOf(X509_STORE_CTX_get_current_cert(store)) + ")";
    }
    return preverified;
}

class CaptureVerificationError {
public:
    explicit CaptureVerificationError(std::string& into) : m_previous(t_verificationError) {
        t_verificationError = &into;
    }
    ~CaptureVerificationError() { t_verificationError = m_previous; }
    CaptureVerificationError(const CaptureVerificationError&) = delete;
    CaptureVerificationError& operator=(const CaptureVerificationError&) = delete;

private:
    std::string* m_previous;
};

// How a refused peer reaches the caller: a certificate that is not trusted or
// not valid for the host is a certificate failure; a handshake that broke
// for another reason is a server that cannot be reached.
enum class Refusal { Certificate, Handshake };

[[noreturn]] void refuse(const std::string& host, Poco::UInt16 port, const std::string& reason, Refusal refusal) {
    const std::string peer = host + ":" + std::to_string(port);
    Console::log("TLS: refused the peer " + peer + ": " + reason);
    const std::string text = "TLS peer " + peer + " refused";
    if (refusal == Refusal::Certificate) throw Poco::Net::CertificateValidationException(text, reason);
    throw Poco::Net::NetException(text, reason);
}

std::string cacheKey(const std::string& caFile) {
    if (caFile.empty()) return {};
    // A replaced file gives a new context, never the trust of the old one.
    std::error_code ec;
    const auto size = std::filesystem::file_size(caFile, ec);
    const auto time = std::filesystem::last_write_time(caFile, ec);
    return caFile + '\n' + std::to_string(ec ? 0 : size) + '\n' +
           std::to_string(ec ? 0 : time.time_since_epoch().count());
}

}  // namespace

TlsClient::Session::Session(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context)
    : HTTPSClientSession(host, port, context) {}

void TlsClient::Session::connect(const Poco::Net::SocketAddress& address) {
    std::string verificationError;
    try {
        CaptureVerificationError capture(verificationError);
        HTTPSClientSession::connect(address);
    } catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&) {
        if (verificationError.empty()) throw;
        refuse(getHost(), getPort(), "certificate verify failed: " + verificationError, Refusal::Certificate);
    } catch (const Poco::Net::SSLException& e) {
        // A chain that fails verification ends the handshake here; so does
        // any other handshake failure. Either way the server is not reached.
        if (verificationError.empty())
            refuse(getHost(), getPort(), "handshake failed: " + e.message(), Refusal::Handshake);
        refuse(getHost(), getPort(), "certificate verify failed: " + verificationError, Refusal::Certificate);
    }
    std::string reason;
    try {
        const Poco::Net::X509Certificate certificate = serverCertificate();
        if (matchesHost(certificate, getHost())) return;
        reason = "certificate of " + certificate.subjectName() + " is not valid for the name " + getHost();
    } catch (const Poco::Exception& e) {
        reason = "no usable certificate: " + e.message();
    }
    close();
    refuse(getHost(), getPort(), reason, Refusal::Certificate);
}

Poco::Net::Context::Ptr TlsClient::clientContext(const std::string& caFile) {
    static std::mutex mutex;
    static std::map<std::string, Poco::Net::Context::Ptr> contexts;
    static const bool initialized = [] {
        Poco::Net::initializeSSL();
        return true;
    }();
    (void)initialized;

    const std::string key = cacheKey(caFile);
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = contexts.find(key); found != contexts.end()) return found->second;
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile, Poco::Net::Context::VERIFY_RELAXED,
                               9, caFile.empty(), "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
    // The name is checked by Session for every peer; Poco's own check would
    // skip loopback peers and throw a different class for the others.
    context->enableExtendedCertificateVerification(false);
    SSL_CTX_set_verify(context->sslContext(), SSL_VERIFY_PEER, &noteVerificationError);
    contexts[key] = context;
    return context;
}

std::unique_ptr<TlsClient::Session> TlsClient::openSession(const std::string& host, Poco::UInt16 port,
                                                           const std::string& caFile) {
    return std::make_unique<Session>(host, port, clientContext(caFile));
}

bool TlsClient::matchesHost(const Poco::Crypto::X509Certificate& certificate, const std::string& host) {
    if (host.empty()) return false;
    X509* x509 = const_cast<X509*>(certificate.certificate());
    if (x509 == nullptr) return false;
    Poco::Net::IPAddress address;
    if (Poco::Net::IPAddress::tryParse(host, address)) return X509_check_ip_asc(x509, host.c_str(), 0) == 1;
    return X509_check_host(x509, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}
