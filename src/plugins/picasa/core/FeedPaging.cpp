/*
 * Drives the reading of a paged feed and carries out its requests. readPages runs attemptLoop on a
 * page, the caller's callback fetches and parses it and leaves the next link in a string both
 * sides share, and mayFollow decides whether to go on. expect can send a page ahead on the
 * plug-in's connections, and get later collects the answer, with its recorded events if there are
 * any.
 */
#include "plugins/picasa/core/FeedPaging.h"

#include "plugins/picasa/core/PicasaHttp.h"

#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/FeedSaxParser.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SaxHandlerBase.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::HttpConnections;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

// A next link left unfollowed cuts the listing short: what it named is not
// backed up, so the run records it and does not end as a success.
void listingCutShort(const std::string& why) {
    logInfo(why);
    HostServiceUsageParams::getInstance()->setErrorDetails(Kelvoda_Plugin_Core::ErrorCode::kServiceError,
                                                           "The listing was cut short: " + why);
}

}  // namespace

bool FeedPaging::attemptLoop(const std::string& url, const std::string& stopText, const std::string& attemptText,
                             const std::function<int(const std::string&, int)>& attempt) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    // With a setting of 3 and answers 0, 0, 1 the third attempt returns true; with a setting of 0
    // the body never runs and the answer is false. The stop flag is checked between attempts, so
    // it does not interrupt one under way.
    for (int n = 1; n <= params->getRetryAttempts(); ++n) {
        if (params->isBackupStopped()) {
            logInfo(stopText);
            return false;
        }
        logInfo(attemptText + std::to_string(n));
        if (attempt(url, n) == 1) return true;
    }
    return false;
}

bool FeedPaging::readPages(const Poco::URI& origin, const std::string& firstUrl, const std::string& stopText,
                           const std::string& attemptText, const std::function<int(const std::string&, int)>& attempt,
                           std::string& nextUrl) {
    std::set<std::string> visited;
    int pagesRead = 0;
    std::string current = firstUrl;
    while (true) {
        // Entered before the page is read, so a page whose next link names itself is refused. If A
        // links to B and B back to A, both are read, the second link to A is refused, and the
        // answer is true.
        visited.insert(Poco::URI(current).toString());
        // Cleared so that a link left from an earlier page cannot be taken for this one's.
        nextUrl.clear();
        if (!attemptLoop(current, stopText, attemptText, attempt)) break;
        ++pagesRead;
        // Copied before the clear below, because nextUrl refers to the caller's own string.
        const std::string next = nextUrl;
        nextUrl.clear();
        if (next.empty() || !mayFollow(origin, next, visited, pagesRead)) break;
        current = next;
    }
    // A stop, failure or refused link after the first page ends the loop but still answers true.
    return pagesRead >= 1;
}

bool FeedPaging::mayFollow(const Poco::URI& origin, const std::string& next, const std::set<std::string>& visited,
                           int pagesRead) {
    // Throws when the link is no URI, so callbacks check the link before handing it over.
    const Poco::URI uri(next);
    if (!HttpConnections::sameOrigin(origin, uri)) {
        listingCutShort("next page not followed, it is not on the feed's origin - " + next);
        return false;
    }
    // Both sides use the text form of Poco::URI, the same form readPages stores, so the lookup
    // compares like with like.
    if (visited.count(uri.toString()) != 0) {
        listingCutShort("next page not followed, the page was read already - " + next);
        return false;
    }
    // pagesRead already counts the page that named this link: with a limit of 2, the link found on
    // the second page is refused.
    if (pagesRead >= PicasaHttp::settings().maxPages) {
        listingCutShort("next page not followed, page limit reached - " + std::to_string(pagesRead));
        return false;
    }
    return true;
}

void FeedPaging::parsePage(const std::string& text, Poco::XML::ContentHandler* contentHandler,
                           Poco::XML::LexicalHandler* lexicalHandler,
                           const Kelvoda_Plugin_Core::RecordedFeedPage* recorded) {
    // A feed page reader (elements and text only) takes the leaner path.
    auto* reader = dynamic_cast<Kelvoda_Plugin_Core::SaxHandlerBase*>(contentHandler);
    // Both pointers must lead to the same object; a separate lexical handler would get no events
    // on the shorter path, so that case takes the general parser. The recording is used on the
    // shorter path alone.
    if (reader && lexicalHandler == static_cast<Poco::XML::LexicalHandler*>(reader)) {
        Kelvoda_Plugin_Core::parseFeedPage(text, *reader, recorded);
        return;
    }
    // External entities off: a feed never needs outside documents. A
    // handler's exception is thrown after the parse, not through it.
    Kelvoda_Plugin_Core::parseWithSaxParser(text, contentHandler, lexicalHandler);
}

namespace {
// Shared by expect and get, so a page sent ahead has the same target and headers as the request
// made for it later.
Poco::Net::HTTPRequest pageRequest(const Poco::URI& uri, const std::string& authToken) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, HttpConnections::requestTarget(uri),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", PicasaHttp::authorizationValue(authToken));
    request.set("GData-Version", "2.0");
    return request;
}
}  // namespace

bool FeedPaging::expect(const std::string& url, const std::string& authToken) {
    try {
        const Poco::URI uri(url);
        return PicasaHttp::connections().expect(uri, pageRequest(uri, authToken), [](std::string body) {
            // Held as the general PreparedBody type here; get casts it back to a recorded page.
            return std::shared_ptr<const Kelvoda_Plugin_Core::PreparedBody>(
                Kelvoda_Plugin_Core::recordFeedPage(std::move(body)));
        });
    } catch (const Poco::Exception&) {
        // Not sent ahead: get reports it in its turn.
        return false;
    }
}

int FeedPaging::get(const Poco::URI& uri, const std::string& authToken, std::string& body,
                    std::shared_ptr<const Kelvoda_Plugin_Core::RecordedFeedPage>* recorded) {
    Poco::Net::HTTPRequest request = pageRequest(uri, authToken);
    std::shared_ptr<const Kelvoda_Plugin_Core::PreparedBody> prepared;
    const int status = PicasaHttp::connections().exchange(
        uri, request, {},
        [&body](const Poco::Net::HTTPResponse& response, std::istream& in) {
            // For any other status the caller's body is left untouched, so the status has to be
            // checked before the body is used.
            if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
                body = HttpConnections::readBounded(in, PicasaHttp::settings().maxBodyBytes,
                                                    response.getContentLength64());
        },
        nullptr, recorded ? &prepared : nullptr);
    // Gives null when nothing was prepared or when the prepared object is of another type.
    if (recorded) *recorded = std::dynamic_pointer_cast<const Kelvoda_Plugin_Core::RecordedFeedPage>(prepared);
    return status;
}

}  // namespace Kelvoda_Plugin_Picasa
