#pragma once
#include <string>
#include <vector>

// Checks a server's certificate chain that something other than our own TLS
// client received (an embedded web view reports the chain it refused): the
// same rule as TlsClient's handshake, the chain must lead to one of the
// authorities in caFile (the system's when caFile is empty) and the first
// certificate must be valid for host.
class CertificateChain {
public:
    // derChain: the server's certificate first, then the intermediates, each
    // DER encoded. Any undecodable certificate, unreadable CA file or empty
    // chain answers false.
    static bool verifies(const std::vector<std::string>& derChain, const std::string& host, const std::string& caFile);
};
