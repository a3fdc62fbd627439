#pragma once
// Fetching one media address (a photo, a thumbnail, a video): over verified
// TLS for https, on the address's own port, following at most the
// configured number of redirects (another host is allowed, since media
// requests carry no token; https to http never is).
#include <Poco/Net/HTTPResponse.h>

#include <functional>
#include <istream>
#include <string>

namespace Kelvoda_Plugin_Facebook {

class MediaFetch {
public:
    using BodyWriter = std::function<void(const Poco::Net::HTTPResponse&, std::istream&)>;
    // Hands the body of the final 200 answer to write. Throws
    // CSNetworkException saying what answered for any other status, a
    // redirect without Location, from https to http or past the bound;
    // whatever the connection or write throws passes on.
    // maxRedirects < 0: the configured bound; 0: no redirect is followed.
    static void fetch(const std::string& url, const BodyWriter& write, int maxRedirects = -1);
};

}  // namespace Kelvoda_Plugin_Facebook
