/*
 * Answers the two REST calls of Flickr's frob authorisation from a loopback HTTPS server and lets
 * a test steer the outcome. Building the Impl makes the certificates, starts the server and learns
 * its port, so the URLs can be used once the constructor returns. Server threads run handle, which
 * checks the signature, copies the test's settings under the mutex, picks an XML answer, records
 * the call and sends it. approve, setSwitch and calls take the same mutex from the test's side,
 * while the options stay as built and are read without it.
 */
#include "FlickrGrantStandIn.h"

#include "LoopbackTls.h"
#include "platform/FlickrApi.h"
#include "platform/OAuth1.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>

#include <atomic>
#include <mutex>

class FlickrGrantStandIn::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {
        makeTestCertificates(certs.path(), "Flickr Grant Stand-in CA");
        // Created in the constructor body, after every member has been initialised, because handle
        // may run on a server thread as soon as the server exists.
        server = std::make_unique<LoopbackHttpsServer>(
            certs.path() / "server.key", certs.path() / "server.pem",
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                handle(request, response);
            });
        port = server->port();
    }

    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        Call call;
        call.at = std::chrono::steady_clock::now();
        // fetch_add returns the count before this call: 0 when the call is alone, 1 or more while
        // another has not yet reached the decrement at the end of this method.
        call.overlapped = underWay.fetch_add(1) > 0;
        Poco::URI uri(request.getURI());
        FlickrApi::Arguments signedPart;
        std::string signature, apiKey;
        for (const auto& [name, value] : uri.getQueryParameters()) {
            // A signature cannot cover itself, so api_sig stays out of the list that is signed
            // again for the comparison.
            if (name == "api_sig") {
                signature = value;
                continue;
            }
            signedPart.emplace_back(name, value);
            if (name == "method") call.method = value;
            if (name == "frob") call.frob = value;
            if (name == "api_key") apiKey = value;
        }
        call.signatureValid = signature == FlickrApi::apiSig(options.sharedSecret, signedPart);
        Switch now;
        bool approved;
        {
            // Both settings are copied under one lock, so the whole answer rests on one state and
            // the mutex is free while the body is built and sent.
            std::lock_guard<std::mutex> lock(mutex);
            now = current;
            approved = granted;
        }
        std::string body;
        auto fail = [](int code, const std::string& text) {
            return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"" +
                   std::to_string(code) + "\" msg=\"" + text + "\" />\n</rsp>\n";
        };
        if (uri.getPath() != "/services/rest/" || apiKey != options.apiKey) {
            body = fail(100, "Invalid API Key");
        } else if (!call.signatureValid) {
            body = fail(96, "Invalid signature");
        } else if (call.method == "flickr.auth.getFrob") {
            if (now == Switch::FrobFails)
                body = fail(105, "Service currently unavailable");
            else if (now == Switch::NoFrob)
                body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n</rsp>\n";
            else
                body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<frob>" + options.frob +
                       "</frob>\n</rsp>\n";
        } else if (call.method == "flickr.auth.getToken") {
            // A wrong frob and a missing approval give the same error 108, so the client cannot
            // tell them apart. NoToken takes effect only after approve, since the approval check
            // comes first.
            if (call.frob != options.frob)
                body = fail(108, "Invalid frob");
            else if (!approved)
                body = fail(108, "Invalid frob");
            else if (now == Switch::NoToken)
                body =
                    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<auth>\n<perms>write</perms>\n"
                    "</auth>\n</rsp>\n";
            else
                body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<auth>\n<token>" +
                       options.token +
                       "</token>\n<perms>write</perms>\n<user nsid=\"1@N01\" username=\"stand-in\" />\n</auth>\n"
                       "</rsp>\n";
        } else {
            body = fail(112, "Method not found");
        }
        {
            // Recorded before the answer goes out, so a test whose client has its reply finds the
            // call in calls(). Refused calls are recorded as well.
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(call);
        }
        response.setContentType("text/xml; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
        --underWay;
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port.load()); }

    Options options;
    TempDir certs;
    mutable std::mutex mutex;
    std::vector<Call> recorded;
    Switch current = Switch::None;
    bool granted = false;
    std::atomic<int> underWay{0};
    // Read by the handlers, which may still be answering while the server
    // is being taken down; declared first, so it outlives the server.
    std::atomic<int> port{0};
    std::unique_ptr<LoopbackHttpsServer> server;
};

FlickrGrantStandIn::FlickrGrantStandIn() : FlickrGrantStandIn(Options()) {}
FlickrGrantStandIn::FlickrGrantStandIn(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
FlickrGrantStandIn::~FlickrGrantStandIn() = default;
std::string FlickrGrantStandIn::restUrl() const { return m_impl->origin() + "/services/rest/"; }
std::string FlickrGrantStandIn::authUrl() const { return m_impl->origin() + "/services/auth/"; }
std::filesystem::path FlickrGrantStandIn::caFile() const { return m_impl->certs.path() / "ca.pem"; }
const FlickrGrantStandIn::Options& FlickrGrantStandIn::options() const { return m_impl->options; }
void FlickrGrantStandIn::approve() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->granted = true;
}
void FlickrGrantStandIn::setSwitch(Switch s) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->current = s;
}
std::vector<FlickrGrantStandIn::Call> FlickrGrantStandIn::calls() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->recorded;
}
