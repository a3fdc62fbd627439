/*
 * Builds signed query strings, sends them as HTTPS GET requests on a thread per call, and flattens
 * the XML answers into a map from path to text. A call runs from signedQuery, which adds the
 * signature made by apiSig, through a TLS session and HttpBody::read to parseReply, and its
 * outcome is posted to the main thread. authorizationAddress uses the same signing and encoding
 * but only builds an address. No state is kept between calls: the Context and the arguments bring
 * what is needed.
 */
#include "platform/FlickrApi.h"

#include "platform/HttpBody.h"
#include "platform/MainThread.h"
#include "platform/OAuth1.h"
#include "platform/SafeXmlParse.h"
#include "platform/TlsClient.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace FlickrApi {

namespace {
// Applied twice: HttpBody::read throws on a longer body, and parseReply gives the XML reader the
// same limit.
constexpr std::size_t kMaxReplyBytes = 256 * 1024;

// Goes depth first: <auth><token>x</token></auth> yields "auth" and then "auth/token". emplace
// keeps the first of several siblings with one path, so later ones are dropped.
void collect(const xmlNode* node, const std::string& prefix, Reply& out) {
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string path = prefix + reinterpret_cast<const char*>(child->name);
        out.emplace(path, SafeXmlParse::textOf(child));
        collect(child, path + "/", out);
    }
}

// Keeps the given order. Names and values are encoded separately, so an "&" or "=" inside a value
// cannot split the query.
std::string encodedQuery(const Arguments& parameters) {
    std::string query;
    for (const auto& [name, value] : parameters)
        query += (query.empty() ? "" : "&") + OAuth1::percentEncode(name) + "=" + OAuth1::percentEncode(value);
    return query;
}
}  // namespace

// The list is taken by value, so sorting leaves the caller's order alone. Secret "S" with b=2 and
// a=1 digests "Sa1b2"; values go in unencoded, so sign before encodedQuery.
std::string apiSig(const std::string& sharedSecret, Arguments parameters) {
    std::sort(parameters.begin(), parameters.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string base = sharedSecret;
    for (const auto& [name, value] : parameters) base += name + value;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(base.data(), base.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest failed");
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x0A becomes "0a", and MD5's 16 bytes give 32 digits.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::string signedQuery(const Context& context, const std::string& method, const Arguments& arguments) {
    Arguments parameters{{"method", method}, {"api_key", context.apiKey}};
    for (const auto& a : arguments) parameters.push_back(a);
    // The signature is computed before api_sig joins the list, so it covers all the other
    // parameters but not itself.
    parameters.emplace_back("api_sig", apiSig(context.sharedSecret, parameters));
    return encodedQuery(parameters);
}

std::string authorizationAddress(const Context& context, const std::string& frob, const std::string& permission) {
    Arguments parameters{{"api_key", context.apiKey}, {"perms", permission}};
    // An empty frob is neither signed nor sent; this must be settled before signing, which covers
    // exactly the parameters in the address.
    if (!frob.empty()) parameters.emplace_back("frob", frob);
    parameters.emplace_back("api_sig", apiSig(context.sharedSecret, parameters));
    return context.authUrl + "?" + encodedQuery(parameters);
}

std::optional<Reply> parseReply(const std::string& body) {
    SafeXmlParse::Options options;
    options.maxBytes = kMaxReplyBytes;
    options.requireRoot = true;
    auto document = SafeXmlParse::readMemory(body, options);
    if (!document) return std::nullopt;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!SafeXmlParse::isElementNamed(root, "rsp")) return std::nullopt;
    // xmlGetProp returns a copy the caller must free, or null without the attribute, which counts
    // as not ok.
    xmlChar* stat = xmlGetProp(root, reinterpret_cast<const xmlChar*>("stat"));
    const bool ok = stat && std::string(reinterpret_cast<const char*>(stat)) == "ok";
    if (stat) xmlFree(stat);
    if (!ok) return std::nullopt;
    Reply reply;
    collect(root, "", reply);
    return reply;
}

// Returns at once. The address is built and signed here and the worker holds copies, so the
// Context need not outlive this call.
void call(const Context& context, const std::string& method, const Arguments& arguments,
          std::chrono::milliseconds timeout, Completion done) {
    const std::string url = context.restUrl + "?" + signedQuery(context, method, arguments);
    const std::string caFile = context.caFile;
    // Taken here, not in the detached worker: the worker may still run while
    // the process's statics are being destroyed.
    std::thread([url, caFile, timeout, done = std::move(done), main = MainThread::shared()] {
        std::optional<Reply> reply;
        std::string error;
        try {
            Poco::URI uri(url);
            // Checked before a session is opened, so the key and signature are not sent over plain
            // HTTP.
            if (uri.getScheme() != "https") throw std::runtime_error("only https addresses are asked");
            auto session = TlsClient::openSession(uri.getHost(), uri.getPort(), caFile);
            // Poco takes seconds and microseconds: 1500 ms becomes 1 and 500000.
            session->setTimeout(Poco::Timespan(static_cast<long>(timeout.count() / 1000),
                                               static_cast<long>((timeout.count() % 1000) * 1000)));
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.getPathAndQuery(),
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            session->sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::istream& in = session->receiveResponse(response);
            if (response.getStatus() >= 400)
                throw std::runtime_error("HTTP status " + std::to_string(response.getStatus()));
            // A cut reply is no answer, even when what came parses.
            reply = parseReply(HttpBody::read(response, in, kMaxReplyBytes));
            if (!reply) error = "the service answered with an error";
        } catch (const Poco::Exception& e) {
            error = e.displayText();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Posted on success and failure alike; an empty error text goes with a reply.
        main->post([done, reply, error] { done(reply, error); });
    }).detach();
}

}  // namespace FlickrApi
