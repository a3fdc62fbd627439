/*
 * Builds the HTTP requests that carry crash reports, sends them and reads numbers out of an XML
 * answer. A Request made by reportUpload or feedbackStatus goes to start, which runs the exchange
 * on m_connection and posts the Response to the main thread; results then picks the values out of
 * an answer body. The builders and results are static and touch no member. m_finished is a plain
 * bool written by start and by the posted closure, so start and running() belong on the main
 * thread.
 */
#include "crashlogger/CrashReportUploader.h"

#include "platform/HttpBody.h"
#include "platform/MainThread.h"
#include "platform/SafeXmlParse.h"
#include "platform/TlsClient.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <charconv>
#include <chrono>

namespace {
// Poco applies this to connecting, sending and receiving separately, not to the whole exchange, so
// a slow but steady answer can keep wait() blocked for longer than 15 seconds.
constexpr std::chrono::seconds kRequestTimeout{15};
// More than results() reads is no answer it could use.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

// Every "result" element's text, in document order.
void collectResults(const xmlNode* node, std::vector<std::string>& out) {
    // Siblings are walked by the loop and children by recursion, so the call depth follows the
    // nesting of the document. An element is added before its children are entered, which gives
    // document order; a null node simply ends the walk.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (!node->ns && SafeXmlParse::isElementNamed(node, "result")) out.push_back(SafeXmlParse::textOf(node));
        collectResults(node->children, out);
    }
}
}  // namespace

CrashReportUploader::CrashReportUploader(std::string caFile) : m_caFile(std::move(caFile)) {}

// Destroying a std::thread that is still joinable terminates the process, so the join comes first.
// m_alive is destroyed after it, and a closure still queued then returns before it touches this.
CrashReportUploader::~CrashReportUploader() { wait(); }

std::optional<CrashReportUploader::Request> CrashReportUploader::reportUpload(const std::string& url,
                                                                              std::string body) {
    Request request;
    try {
        // The constructor throws on a malformed address, which ends in nullopt below. Without an
        // explicit port, getPort gives the scheme's own: 443 for https, 80 for http.
        Poco::URI uri(url);
        if ((uri.getScheme() != "https" && uri.getScheme() != "http") || uri.getHost().empty()) return std::nullopt;
        request.scheme = uri.getScheme();
        request.host = uri.getHost();
        request.port = uri.getPort();
        request.target = uri.getPathAndQuery();
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
    request.method = Poco::Net::HTTPRequest::HTTP_POST;
    request.headers = {{"User-Agent", "Crash/MacOsx"},
                       {"Accept-Encoding", "gzip"},
                       {"Cache-Control", "no-cache"},
                       {"Content-Type", "application/gzip;"}};
    request.body = std::move(body);
    return request;
}

std::optional<CrashReportUploader::Request> CrashReportUploader::feedbackStatus(const std::string& server,
                                                                                const std::string& appIdentifier,
                                                                                const std::string& requestID) {
    // Only the configured server, only over verified TLS: its origin, not
    // the upload's path and query, carries the status address.
    Request request;
    try {
        Poco::URI configured(server);
        if (configured.getScheme() != "https" || configured.getHost().empty()) return std::nullopt;
        request.scheme = "https";
        request.host = configured.getHost();
        request.port = configured.getPort();
        // Each value stays one path segment whatever it holds.
        std::string appPart, requestPart;
        // The listed characters are escaped on top of those Poco escapes anyway: an id "a/b"
        // becomes "a%2Fb", and one that already holds "%2F" becomes "%252F".
        Poco::URI::encode(appIdentifier, "/?#%;", appPart);
        Poco::URI::encode(requestID, "/?#%;", requestPart);
        request.target = "/api/2/apps/" + appPart + "/crashes/" + requestPart;
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
    request.method = Poco::Net::HTTPRequest::HTTP_GET;
    request.headers = {{"User-Agent", "Crash/MacOSx"}, {"Accept-Encoding", "gzip"}, {"Cache-Control", "no-cache"}};
    return request;
}

std::vector<int> CrashReportUploader::results(std::string_view body) {
    SafeXmlParse::Options options;
    options.maxBytes = kMaxAnswerBytes;
    auto doc = SafeXmlParse::readMemory(body, options);
    std::vector<std::string> texts;
    if (doc) collectResults(xmlDocGetRootElement(doc.get()), texts);
    std::vector<int> values;
    for (std::string_view text : texts) {
        // Only a whole number counts: atoi read "-80x" as the pending answer
        // and any junk as 0.
        const auto space = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        };
        while (!text.empty() && space(text.front())) text.remove_prefix(1);
        while (!text.empty() && space(text.back())) text.remove_suffix(1);
        // from_chars takes no leading plus, so one is dropped here: " +12 " is trimmed to "+12",
        // then read as 12. "+-5" keeps its plus and fails. "12x" stops before the end and
        // 99999999999 is out of range, so neither is added.
        if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && error == std::errc() && end == text.data() + text.size()) values.push_back(value);
    }
    return values;
}

void CrashReportUploader::wait() {
    if (m_connection.joinable()) m_connection.join();
}

// Blocks until the previous request's thread has ended, because assigning to a joinable
// std::thread would terminate the process.
void CrashReportUploader::start(Request request, Completion done) {
    wait();
    m_finished = false;
    std::weak_ptr<int> alive = m_alive;
    m_connection = std::thread([this, alive, caFile = m_caFile, request = std::move(request), done = std::move(done)] {
        Response response;
        try {
            std::unique_ptr<Poco::Net::HTTPClientSession> session;
            if (request.scheme == "https")
                session = TlsClient::openSession(request.host, request.port, caFile);
            else
                session = std::make_unique<Poco::Net::HTTPClientSession>(request.host, request.port);
            session->setTimeout(Poco::Timespan(kRequestTimeout.count(), 0));
            Poco::Net::HTTPRequest message(request.method, request.target, Poco::Net::HTTPMessage::HTTP_1_1);
            for (const auto& [name, value] : request.headers) message.set(name, value);
            if (request.body) {
                message.setContentLength(static_cast<std::streamsize>(request.body->size()));
                session->sendRequest(message) << *request.body;
            } else {
                session->sendRequest(message);
            }
            Poco::Net::HTTPResponse answer;
            std::istream& in = session->receiveResponse(answer);
            // An HTTP error is not a failure here: a 404 arrives with failed false and status 404,
            // so the completion has to check both. A 200 whose body is cut short has failed true
            // and still status 200.
            response.status = static_cast<int>(answer.getStatus());
            // A cut answer fails: its status alone must not clear the reports.
            response.body = HttpBody::read(answer, in, kMaxAnswerBytes);
        } catch (const Poco::Exception& e) {
            response.failed = true;
            response.error = e.displayText();
        } catch (const std::exception& e) {
            response.failed = true;
            response.error = e.what();
        }
        MainThread::instance().post([this, alive, done, response] {
            if (!alive.lock()) return;
            // Set before done runs, so that running() is already false inside the completion and
            // it may start the next request.
            m_finished = true;
            done(response);
        });
    });
}
