#pragma once
#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

// Verified TLS for every HTTPS client of the application and the plug-ins.
//
// A peer is accepted only when both hold for the connection:
// - its chain leads to one of the trusted authorities (the PEM file named by
//   the caller, or the system's authorities when none is named), checked by
//   OpenSSL during the handshake;
// - its certificate is valid for the host the session was made for, checked
//   by matchesHost after the handshake. Every peer gets this check, loopback
//   ones included (Poco's relaxed mode would let 127.0.0.1 and "localhost"
//   through with any name).
// A refused peer is never talked to: the session closes the connection,
// writes the reason to the Console (host, port and OpenSSL's verification
// error; never a request or its headers) and throws. A certificate that is
// not trusted or not valid for the host throws
// Poco::Net::CertificateValidationException (a certificate failure); a
// handshake that broke for another reason throws Poco::Net::NetException,
// the class for a server that cannot be reached. Both are NetExceptions.
class TlsClient {
public:
    // An HTTPS session whose every connection is verified as above: the first
    // one and each reconnect (after the server closed a kept-alive connection,
    // or after reset()), so one session may serve many requests to its origin.
    class Session : public Poco::Net::HTTPSClientSession {
    public:
        Session(const std::string& host, Poco::UInt16 port, Poco::Net::Context::Ptr context);

    protected:
        void connect(const Poco::Net::SocketAddress& address) override;
    };

    // The verifying client context for the authorities in caFile, or the
    // system's when caFile is empty. Contexts are immutable once made and
    // shared between sessions and threads; one is kept per CA file (made anew
    // when the file changes). Throws Poco::Net::SSLContextException when the
    // file cannot be used.
    static Poco::Net::Context::Ptr clientContext(const std::string& caFile);

    // An unconnected session to host:port, verified against caFile's (or the
    // system's) authorities.
    static std::unique_ptr<Session> openSession(const std::string& host, Poco::UInt16 port, const std::string& caFile);

    // True when the certificate is valid for the host: an address literal
    // must be one of its IP subject alternative names; a name must match one
    // of its DNS names (a wildcard only as the whole left-most label), or its
    // common name when it has no DNS names.
    static bool matchesHost(const Poco::Crypto::X509Certificate& certificate, const std::string& host);
};
