#pragma once
// A loopback stand-in for Facebook's OAuth 2.0 authorisation dialog
// (implicit form): HTTPS on 127.0.0.1 with a CA made at start.
// "/dialog/oauth" checks its query and serves an approval page whose
// "allow" button the test clicks by script; the approval redirects to the
// login-success page with "#access_token=…&expires_in=…". It records every
// path it was asked for, so a test can tell that the redirect page was never
// fetched.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class FacebookGrantStandIn {
public:
    enum class Switch { None, Refuse, MixedCaseRedirect, NoRedirect };

    // foreignCertificate: served with a certificate of another authority
    // than caFile() names.
    explicit FacebookGrantStandIn(bool foreignCertificate = false);
    ~FacebookGrantStandIn();
    FacebookGrantStandIn(const FacebookGrantStandIn&) = delete;
    FacebookGrantStandIn& operator=(const FacebookGrantStandIn&) = delete;

    std::string origin() const;  // https://127.0.0.1:<port>
    std::filesystem::path caFile() const;
    std::string token() const;
    void setApplicationId(const std::string& id);  // what client_id must be
    void setSwitch(Switch s);
    // Paths (with queries) asked for, in order, and whether the dialog's query was right.
    std::vector<std::string> requests() const;
    bool dialogQueryValid() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
