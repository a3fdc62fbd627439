#include "ContactsHttp.h"

#include "TlsClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <istream>

namespace Kelvoda_Plugin_Gmail {

ContactsHttp::ContactsHttp(std::string feedUrl, std::string token, std::string caFile)
    : m_feedUrl(std::move(feedUrl)), m_token(std::move(token)), m_caFile(std::move(caFile)) {}

bool ContactsHttp::mayReceiveToken(const std::string& url) const {
    try {
        const Poco::URI feed(m_feedUrl);
        const Poco::URI target(url);
        return Poco::icompare(target.getScheme(), "https") == 0 &&
               Poco::icompare(feed.getScheme(), "https") == 0 &&
               Poco::icompare(target.getHost(), feed.getHost()) == 0 && target.getPort() == feed.getPort() &&
               !target.getHost().empty();
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::optional<ContactsHttp::Reply> ContactsHttp::get(const std::string& url) const {
    if (!mayReceiveToken(url)) return std::nullopt;
    const Poco::URI uri(url);
    auto session = TlsClient::openSession(uri.getHost(), uri.getPort(), m_caFile);
    session->setTimeout(Poco::Timespan(60, 0));
    std::string target = uri.getPathEtc();
    if (target.empty()) target.push_back('/');
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "GoogleLogin auth=" + m_token);
    session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    Reply reply;
    reply.status = static_cast<int>(response.getStatus());
    char chunk[8192];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        reply.body.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (reply.body.size() > kMaxBody) throw Poco::DataFormatException("Reply too long", url);
    }
    if (response.hasContentLength() && static_cast<std::streamsize>(reply.body.size()) != response.getContentLength()) {
        throw Poco::IOException("Reply cut short", uri.getHost());
    }
    return reply;
}

}  // namespace Kelvoda_Plugin_Gmail
