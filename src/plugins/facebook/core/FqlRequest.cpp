/*
 * Turns a query into a GET request, sends it and passes the answer's body to the caller's parse
 * step. Values are encoded and grouped first, then retry calls the caller's function, which is
 * expected to make one send per attempt with the number it is given. Poco failures inside send end
 * as 0 rather than as an exception, and that 0 is what makes retry go on.
 */
#include "plugins/facebook/core/FqlRequest.h"

#include "plugins/facebook/core/FacebookHttp.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <chrono>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

const char* const kUserAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:2.0b9pre) Gecko/20110111 Firefox/4.0b9pre";
const std::string kStatusSuffix = "Response Status : ";

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The loop variable is unsigned so that bytes from 0x80 up give a table index of 0 to 15. For
// example "/" is 0x2F and becomes "%2F".
std::string FqlRequest::encode(const std::string& value) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// The quote is inserted as it stands, so it must already be in the form the query needs: ids 12
// and 34 with quote "%22" give "%2212%22,%2234%22". No ids give an empty string.
std::string FqlRequest::quotedList(const std::vector<std::string>& ids, const std::string& quote) {
    std::string list;
    for (const std::string& id : ids) {
        if (!list.empty()) list += ",";
        list += quote + encode(id) + quote;
    }
    return list;
}

std::vector<std::vector<std::string>> FqlRequest::batches(const std::vector<std::string>& ids, std::size_t size) {
    std::vector<std::vector<std::string>> out;
    // A size of 0 would never advance the loop below. With size 200, 450 ids give groups of 200,
    // 200 and 50; no ids give no group.
    if (size == 0) size = 1;
    for (std::size_t i = 0; i < ids.size(); i += size) {
        out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + size)));
    }
    return out;
}

// The query is appended unchanged, so its values must have gone through encode before; only the
// token is encoded here.
std::string FqlRequest::target(const std::string& dataUrl, const std::string& query, const std::string& token) {
    const Poco::URI uri(dataUrl);
    return uri.getPath() + query + "&access_token=" + encode(token) + "&format=xml";
}

int FqlRequest::send(const std::string& dataUrl, const std::string& query, const std::string& token,
                     const CallSite& site, int attempt, Kelvoda_Plugin_Core::ExceptionHandlerMac& handler,
                     const Parse& parse) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (site.stopTestOnEntry && params->isBackupStopped()) return 0;
    try {
        Poco::URI uri(dataUrl);
        // Queries carry the token: always over verified TLS, whatever the
        // configured scheme says; the configured port stays.
        const unsigned short port = uri.getPort();
        uri.setScheme("https");
        uri.setPort(port);
        const std::string requestTarget = target(dataUrl, query, token);

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, requestTarget,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Content-type", "application/x-www-form-urlencoded");
        request.set("User-Agent", kUserAgent);
        if (!site.keepAlive) request.setKeepAlive(false);

        int status = 0;
        std::string body;
        bool streamBad = false;
        const std::size_t maxBytes = FacebookHttp::settings().maxBodyBytes;
        FacebookHttp::connections().exchange(
            uri, request, {}, [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                // The pause stands between the request going out and its
                // answer being read.
                if (site.pause) {
                    // The wait grows with the attempt: with a unit of 1000 ms, attempt 3 waits 3
                    // s.
                    FacebookHttp::pause(std::chrono::milliseconds(FacebookHttp::settings().pauseUnitMs * attempt));
                }
                status = response.getStatus();
                if (status != Poco::Net::HTTPResponse::HTTP_OK) {
                    // Drain what is small, so the connection may serve again.
                    Kelvoda_Plugin_Core::HttpConnections::readBounded(in, maxBytes);
                    return;
                }
                body = Kelvoda_Plugin_Core::HttpConnections::readBounded(response, in, maxBytes);
                streamBad = in.bad();
            });
        // The status is tested after the exchange has returned, so a refused answer has been
        // drained by then. The exception goes to the catch below and is reported like a network or
        // parse failure.
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            std::string message = site.failureMessage;
            if (endsWith(message, kStatusSuffix)) message += std::to_string(status);
            throw Kelvoda_Plugin_Core::CSNetworkException(message, 0);
        }
        // This 0 is not reported, but retry still counts it as a failed attempt.
        if (site.bodyTests && (streamBad || body.empty())) return 0;
        // A Poco exception from parse makes the attempt fail, and retry may then run parse again
        // on a new answer. A parse step must therefore cope with what an earlier, partly finished
        // run left behind.
        parse(body);
        return 1;
    } catch (const Poco::Exception& e) {
        if (site.report) handler.handleException(e, site.reportPrefix + e.displayText(), attempt);
        return 0;
    }
}

// Gives false both when the attempts run out and when the backup is stopped, so a caller that must
// tell them apart has to ask for the stop itself. A retry count of 0 sends nothing.
bool FqlRequest::retry(const std::function<int(int attempt)>& request) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    for (int i = 0; i < params->getRetryAttempts(); ++i) {
        if (params->isBackupStopped()) break;
        if (request(i + 1) == 1) return true;
    }
    return false;
}

}  // namespace Kelvoda_Plugin_Facebook
