/*
 * Sends the signed-in GET requests for the contacts feed and photos. get first has mayReceiveToken
 * judge the address, then brings the shared connection settings in line with this object's CA
 * file, and collects status and body in a Reply. The status is handed back for the caller to
 * judge.
 */
#include "plugins/gmail/core/ContactsHttp.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::HttpConnections;

HttpConnections::Settings ContactsHttpSettings::connectionSettings() const {
    HttpConnections::Settings out;
    out.caFile = caFile;
    out.allowPlainHttp = false;
    // A stalled server must not hold the backup forever.
    out.timeout = Poco::Timespan(60, 0);
    return out;
}

ContactsHttp::ContactsHttp(std::string feedUrl, std::string token, std::string caFile)
    : m_feedUrl(std::move(feedUrl)), m_token(std::move(token)), m_caFile(std::move(caFile)) {}

// An address that cannot be parsed counts as refused, so callers get false and no exception. Plain
// http fails even on the feed's own host.
bool ContactsHttp::mayReceiveToken(const std::string& url) const {
    try {
        const Poco::URI feed(m_feedUrl);
        const Poco::URI target(url);
        return Poco::icompare(target.getScheme(), "https") == 0 && !target.getHost().empty() &&
               HttpConnections::sameOrigin(feed, target);
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::optional<ContactsHttp::Reply> ContactsHttp::get(const std::string& url) const {
    if (!mayReceiveToken(url)) return std::nullopt;
    // The kept connections trust what this request was given to trust.
    if (settings().caFile != m_caFile) setSettings(ContactsHttpSettings{m_caFile});
    const Poco::URI uri(url);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, HttpConnections::requestTarget(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "GoogleLogin auth=" + m_token);
    Reply reply;
    // The callback fills the body while the exchange is running, and the status is assigned when
    // it returns. The body may hold at most 64 * 1024 * 1024 = 67,108,864 bytes.
    reply.status =
        connections().exchange(uri, request, "", [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
            reply.body = HttpConnections::readBounded(response, in, kMaxBody);
        });
    return reply;
}

}  // namespace Kelvoda_Plugin_Gmail
