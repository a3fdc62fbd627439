/*
 * Plays the approval dialog of an OAuth login over HTTPS on loopback. A GET of the dialog has its
 * query compared with the expected values and is answered with a form; posting that form redirects
 * to the login-success address with a token, a refusal or a variant chosen by the switch. Tests
 * set the switch and the application id from their own thread while server threads answer, so
 * both, the recorded paths and the query verdict are shared under one mutex. The application id
 * has to be set before the dialog is opened for its query to match.
 */
#include "FacebookGrantStandIn.h"

#include "LoopbackTls.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <atomic>
#include <map>
#include <mutex>

// Holds the server and what its handlers share with the test. Members are destroyed in reverse
// order, so the server at the end goes before the mutex and the data its handlers use.
class FacebookGrantStandIn::Impl {
public:
    explicit Impl(bool foreign) {
        makeTestCertificates(certs.path(), "Facebook Grant Stand-in CA");
        // With a foreign certificate the server presents one signed by a second authority, while
        // caFile() still names the first. A client that trusts only caFile() then fails the
        // handshake.
        if (foreign) makeTestCertificates(other.path(), "Foreign Test CA");
        const auto& served = foreign ? other.path() : certs.path();
        server = std::make_unique<LoopbackHttpsServer>(
            served / "server.key", served / "server.pem",
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                handle(request, response);
            });
        port = server->port();
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port.load()); }
    // Compared as text with redirect_uri, so a client has to send exactly this spelling, port
    // included.
    std::string redirect() const {
        return "http://127.0.0.1:" + std::to_string(port.load()) + "/connect/login_success.html";
    }

    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        Poco::URI uri(request.getURI());
        Switch now;
        std::string appId;
        {
            // The path is recorded and the settings are copied in one step, so a setSwitch()
            // during the answer takes effect from the next request on.
            std::lock_guard<std::mutex> lock(mutex);
            paths.push_back(request.getURI());
            now = current;
            appId = applicationId;
        }
        auto html = [&](const std::string& body) {
            response.setContentType("text/html; charset=utf-8");
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
        };
        if (uri.getPath() == "/dialog/oauth" && request.getMethod() == "GET") {
            std::map<std::string, std::string> q;
            // A repeated parameter keeps its last value. One that is missing reads as empty below
            // and so differs from the fixed values.
            for (const auto& [k, v] : uri.getQueryParameters()) q[k] = v;
            const bool valid = q["client_id"] == appId && q["redirect_uri"] == redirect() &&
                               q["response_type"] == "token" &&
                               q["scope"] == "email,user_photos,read_mailbox,read_stream,user_videos,offline_access";
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Overwritten by each request for the dialog: dialogQueryValid() tells about the
                // latest one, and is false before the first.
                queryValid = valid;
            }
            if (!valid) return html("<html><body><p id=\"error\">bad request</p></body></html>");
            return html(
                "<html><body><form id=\"grant\" method=\"POST\" action=\"/dialog/oauth/approve\">"
                "<button id=\"allow\" type=\"submit\">Allow</button></form></body></html>");
        }
        if (uri.getPath() == "/dialog/oauth/approve" && request.getMethod() == "POST") {
            // Reading the form takes the posted body off the connection; none of its fields is
            // looked at.
            Poco::Net::HTMLForm form(request, request.stream());
            if (now == Switch::NoRedirect) return html("<html><body><p>Thank you</p></body></html>");
            std::string location = redirect();
            // Only the case of the path changes; the token is added as usual.
            if (now == Switch::MixedCaseRedirect)
                location = "http://127.0.0.1:" + std::to_string(port.load()) + "/Connect/LOGIN_Success.HTML";
            // A refusal travels in the query, a grant in the fragment after "#", which a browser
            // keeps to itself and doesn't send to a server.
            location += now == Switch::Refuse ? "?error_reason=user_denied&error=access_denied"
                                              : "#access_token=" + tokenValue + "&expires_in=5183999";
            response.redirect(location, Poco::Net::HTTPResponse::HTTP_FOUND);
            return;
        }
        // Also the answer to a known path asked for with another method.
        response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        html("<html><body>not found</body></html>");
    }

    TempDir certs;
    TempDir other;
    mutable std::mutex mutex;
    std::vector<std::string> paths;
    Switch current = Switch::None;
    std::string applicationId;
    bool queryValid = false;
    // Contains percent escapes. token() hands it out in this escaped form, just as it stands in
    // the redirect address.
    std::string tokenValue = "AAAStandInFacebookToken%3D%3D.x-y_z";
    // Read by the handlers, which may still be answering while the server
    // is being taken down; declared first, so it outlives the server.
    std::atomic<int> port{0};
    std::unique_ptr<LoopbackHttpsServer> server;
};

FacebookGrantStandIn::FacebookGrantStandIn(bool foreignCertificate)
    : m_impl(std::make_unique<Impl>(foreignCertificate)) {}
FacebookGrantStandIn::~FacebookGrantStandIn() = default;
std::string FacebookGrantStandIn::origin() const { return m_impl->origin(); }
std::filesystem::path FacebookGrantStandIn::caFile() const { return m_impl->certs.path() / "ca.pem"; }
std::string FacebookGrantStandIn::token() const { return m_impl->tokenValue; }
void FacebookGrantStandIn::setApplicationId(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->applicationId = id;
}
void FacebookGrantStandIn::setSwitch(Switch s) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->current = s;
}
std::vector<std::string> FacebookGrantStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->paths;
}
bool FacebookGrantStandIn::dialogQueryValid() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->queryValid;
}
