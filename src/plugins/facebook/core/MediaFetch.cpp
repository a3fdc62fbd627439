/*
 * Requests a media address with GET and follows redirects itself, one exchange per address, until
 * a 200 answer has been handed to the writer or an exception ends the loop. Each pass leaves its
 * status and Location in local variables, and the checks after the exchange decide whether to
 * return, throw or move on to the next address.
 */
#include "plugins/facebook/core/MediaFetch.h"

#include "plugins/facebook/core/FacebookHttp.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/KTRVException.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Kelvoda_Plugin_Facebook {

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string targetOf(const Poco::URI& uri) {
    std::string target = uri.getPathEtc();
    if (target.empty() || target[0] != '/') target = "/" + target;
    const auto hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    return target;
}

}  // namespace

void MediaFetch::fetch(const std::string& url, const BodyWriter& write, int redirectBound) {
    Poco::URI uri(url);
    const int maxRedirects = redirectBound < 0 ? FacebookHttp::settings().maxRedirects : redirectBound;
    // Counts the redirects already followed. With a bound of 2 there are at most three requests: a
    // third redirect answer arrives with the count at 2 and throws.
    for (int redirects = 0;; ++redirects) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, targetOf(uri),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // Fresh for each pass, so a Location from an earlier answer cannot stand in for one that
        // is absent now.
        int status = 0;
        std::string location;
        FacebookHttp::connections().exchange(uri, request, {},
                                             [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
                                                 status = response.getStatus();
                                                 if (status == Poco::Net::HTTPResponse::HTTP_OK) {
                                                     write(response, body);
                                                     return;
                                                 }
                                                 if (isRedirect(status)) location = response.get("Location", "");
                                                 // A small answer read to its end lets the connection serve again.
                                                 Kelvoda_Plugin_Core::HttpConnections::readBounded(body, 1024 * 1024);
                                             });
        if (status == Poco::Net::HTTPResponse::HTTP_OK) return;
        using Kelvoda_Plugin_Core::ChannelDownload;
        // After a redirect the words name the host that answered.
        const std::string at = redirects == 0 ? std::string() : " (at " + ChannelDownload::hostOf(uri.toString()) + ")";
        if (!isRedirect(status))
            throw Kelvoda_Plugin_Core::CSNetworkException(ChannelDownload::statusText(status) + at, 0);
        if (location.empty())
            throw Kelvoda_Plugin_Core::CSNetworkException(
                ChannelDownload::statusText(status) + " without a Location" + at, 0);
        if (redirects >= maxRedirects)
            throw Kelvoda_Plugin_Core::CSNetworkException(
                ChannelDownload::statusText(status) + at +
                    (maxRedirects == 0 ? std::string(", a redirect, which is not followed here")
                                       : ", past the " + std::to_string(maxRedirects) + " redirects followed"),
                0);
        Poco::URI next(uri, location);
        // Checked at each hop against the current address, so http may move up to https but cannot
        // go back down afterwards.
        if (Poco::icompare(uri.getScheme(), "https") == 0 && Poco::icompare(next.getScheme(), "https") != 0) {
            throw Kelvoda_Plugin_Core::CSNetworkException(
                ChannelDownload::statusText(status) + at + " to a plain http address, which is not followed", 0);
        }
        uri = next;
    }
}

}  // namespace Kelvoda_Plugin_Facebook
