#pragma once
#include <Poco/URI.h>

#include <functional>
#include <istream>
#include <memory>
#include <set>
#include <string>

namespace Kelvoda_Plugin_Core {
class RecordedFeedPage;
}  // namespace Kelvoda_Plugin_Core

namespace Poco::XML {
class ContentHandler;
class LexicalHandler;
}  // namespace Poco::XML

namespace Kelvoda_Plugin_Picasa {

// The parts the album-list and photo-list downloads share: the attempt loop
// of one page, the rule for following a next link, and the SAX run over one
// page.
class FeedPaging {
public:
    // Tries the page up to the retry setting (read before every attempt),
    // ending at once when the backup's stop flag is set. True when an attempt
    // answered 1. Nothing is tried when the setting is below 1.
    static bool attemptLoop(const std::string& url, const std::string& stopText, const std::string& attemptText,
                            const std::function<int(const std::string&, int)>& attempt);

    // Reads the first page, then follows next links while mayFollow allows,
    // each page under attemptLoop. An attempt that reads a page leaves the
    // page's next link in nextUrl (cleared before every page). True when the
    // first page was read.
    static bool readPages(const Poco::URI& origin, const std::string& firstUrl, const std::string& stopText,
                          const std::string& attemptText, const std::function<int(const std::string&, int)>& attempt,
                          std::string& nextUrl);

    // True when the next link may be followed: it is on the feed's origin
    // (scheme, host and port), names no page already read, and the page
    // bound is not reached. Logs why it is not followed otherwise.
    static bool mayFollow(const Poco::URI& origin, const std::string& next, const std::set<std::string>& visited,
                          int pagesRead);

    // The page text under a SAX parser with namespaces and prefixes on,
    // external entities off, the handler as content and lexical handler.
    // A feed page reader takes recorded's events when it is a recording of
    // this very text.
    static void parsePage(const std::string& text, Poco::XML::ContentHandler* contentHandler,
                          Poco::XML::LexicalHandler* lexicalHandler,
                          const Kelvoda_Plugin_Core::RecordedFeedPage* recorded = nullptr);

    // One request of a feed page over the plug-in's connections (kept alive
    // during a backup): GET with "Authorization: GoogleLogin auth=<token>"
    // and "GData-Version: 2.0". Answers the status; the body is read
    // (bounded) into body only with status 200.
    // recorded, when given, gets the page as read ahead by libxml2 when the
    // read-ahead thread recorded it (null otherwise), for parseFeedPage.
    static int get(const Poco::URI& uri, const std::string& authToken, std::string& body,
                   std::shared_ptr<const Kelvoda_Plugin_Core::RecordedFeedPage>* recorded = nullptr);
    // The page that get will ask for next is sent ahead on the plug-in's
    // read-ahead connection (HttpConnections::expect), and recorded there
    // once it is whole; false when it is not sent ahead.
    static bool expect(const std::string& url, const std::string& authToken);
};

}  // namespace Kelvoda_Plugin_Picasa
