/*
 * Walks a paged video feed over HTTP, parses its XML into video records and compares them with the
 * database to find those that need work. setData has to come before runActivity, which reads pages
 * until no next link can be followed and then calls sortVideo. Records gather in m_videosById, and
 * m_next carries the link from one page to the following one. sortVideo fills m_videosByTime with
 * videos to fetch and m_thumbnailsMissing with those lacking just a picture. A stop is polled
 * between attempts, links and entries, so part of a feed can be read and still be sorted.
 */
#include "plugins/youtube/core/DownloadVideoListActivity.h"

#include "plugins/youtube/core/YoutubeHttp.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/FeedDateTime.h"
#include "plugincore/GoogleClientLogin.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/Utils.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Attr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SAX/XMLReader.h>

namespace Kelvoda_Plugin_Youtube {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::HttpConnections;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

// The listing stopped before its last page: recorded, so the run is not
// taken for a complete one and the next run lists again.
void listingCutShort(int code, const std::string& reason) {
    logInfo("Next page not followed: " + reason);
    params().setErrorDetails(code, "The video list is incomplete: " + reason);
}

// The first child element of that qualified name (prefix included).
Poco::XML::Element* child(Poco::XML::Element* parent, const std::string& name) {
    // A null parent gives null, so look-ups can be chained without a test at each step. The search
    // covers direct children and does not descend: a title nested deeper in an entry is not taken
    // for the entry's own.
    if (parent == nullptr) return nullptr;
    for (Poco::XML::Node* node = parent->firstChild(); node != nullptr; node = node->nextSibling()) {
        if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE && node->nodeName() == name)
            return static_cast<Poco::XML::Element*>(node);
    }
    return nullptr;
}

// Follows "a/b/c" one child element per step.
Poco::XML::Element* path(Poco::XML::Element* from, const std::string& steps) {
    Poco::XML::Element* at = from;
    std::size_t start = 0;
    // For "media:group/yt:duration" the slash is at 11: the first pass looks up "media:group" and
    // sets start to 12, the second takes the rest and leaves the loop. A step that is not found
    // makes at null, which ends the walk with null.
    while (at != nullptr && start <= steps.size()) {
        const std::size_t slash = steps.find('/', start);
        at = child(at, steps.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return at;
}

// Accepts null, so the result of path can be passed in directly; true also tells the caller that
// the element may be dereferenced.
bool hasAttributes(Poco::XML::Element* element) { return element != nullptr && element->hasAttributes(); }

Poco::DateTime readTime(const std::string& text) {
    int tzd = 0;
    Poco::DateTime time = Kelvoda_Plugin_Core::parseFeedDateTime(Poco::trim(text), tzd);
    // Brings times to UTC so that they compare with one another: 12:00 with a tzd of 7200 seconds
    // becomes 10:00.
    time.makeUTC(tzd);
    return time;
}

}  // namespace

DownloadVideoListActivity::DownloadVideoListActivity() : m_exceptionHandler("YouTube") {}

void DownloadVideoListActivity::setData(const std::string& feedUrl, const std::string& authToken,
                                        Poco::DateTime backupFrom, const YoutubeDbInterface& dbInterface) {
    m_feedUrl = feedUrl;
    m_authToken = authToken;
    m_backupFrom = backupFrom;
    // The interface is stored as the object's own copy; sortVideo makes its look-ups through that
    // copy.
    m_dbInterface = dbInterface;
}

void DownloadVideoListActivity::runActivity() {
    const Poco::URI origin(m_feedUrl);
    std::set<std::string> visited;
    std::string current = m_feedUrl;
    int pagesRead = 0;
    while (true) {
        // Stored in the form Poco::URI writes, the same form the check further down looks up, so a
        // page is recognised however its link was spelled in the feed. The first page goes in too,
        // which catches a link back to the start.
        visited.insert(Poco::URI(current).toString());
        // Failed attempts and a stop both end the walk here without listingCutShort; a failure has
        // by then been passed to the exception handler in getVideoList.
        if (!tryGettingVideoList(current)) break;
        ++pagesRead;
        const std::string next = m_next;
        if (next.empty()) break;
        Poco::URI nextUri;
        try {
            // A relative link is resolved against the feed's address, not against the page it came
            // from: "/feeds/page2" takes the feed's scheme and host.
            nextUri = Poco::URI(origin, next);
        } catch (const Poco::Exception&) {
            listingCutShort(Kelvoda_Plugin_Core::ErrorCode::kServiceError, "the next page is not an address - " + next);
            break;
        }
        // Has to come before the next request, since getVideoList puts the authorization on
        // whatever address it is given.
        if (!HttpConnections::sameOrigin(origin, nextUri)) {
            listingCutShort(Kelvoda_Plugin_Core::ErrorCode::kNetUnsupportedRedirect,
                            "the next page is not on the feed's origin - " + next);
            break;
        }
        if (visited.count(nextUri.toString()) != 0) {
            listingCutShort(Kelvoda_Plugin_Core::ErrorCode::kServiceError, "the next page was read already - " + next);
            break;
        }
        // Tested after the empty-link check, so a feed that ends exactly at the limit counts as
        // complete. With maxPages 2, a second page without a next link ends normally, while one
        // that has a link is cut short with an error.
        if (pagesRead >= YoutubeHttp::settings().maxPages) {
            listingCutShort(Kelvoda_Plugin_Core::ErrorCode::kServiceError, "the page limit was reached");
            break;
        }
        current = nextUri.toString();
    }
    // Reached on every way out of the loop, so the pages read before a failure or a stop still
    // yield their videos.
    sortVideo();
}

bool DownloadVideoListActivity::tryGettingVideoList(const std::string& url) {
    // Attempts count from 1 up to and including the configured number, with the stop asked before
    // each. With 3 attempts, two failures and then a success give true on the third.
    for (int attempt = 1; attempt <= params().getRetryAttempts(); ++attempt) {
        if (params().isBackupStopped()) {
            logInfo("Backup Stopped in tryGettingVideoList()");
            return false;
        }
        logInfo("Getting Video List Attempt - " + std::to_string(attempt));
        if (getVideoList(url, attempt) == 1) return true;
    }
    return false;
}

int DownloadVideoListActivity::getVideoList(const std::string& url, int attempt) {
    logInfo("URL: " + url);
    // Cleared before anything can fail, so a failed attempt cannot leave the previous page's link
    // behind.
    m_next.clear();
    try {
        const Poco::URI uri(url);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, HttpConnections::requestTarget(uri),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Authorization", Kelvoda_Plugin_Core::GoogleClientLogin::authorizationValue(m_authToken));
        request.set("GData-Version", "2.0");
        std::string body;
        const int status = YoutubeHttp::connections().exchange(
            uri, request, {}, [&body](const Poco::Net::HTTPResponse& response, std::istream& in) {
                // The body is read for status 200 alone; any other status leaves it empty and
                // becomes an exception below, which keeps an error page from reaching the parser.
                // The size limit keeps a very large answer from filling memory.
                if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
                    body = HttpConnections::readBounded(response, in, YoutubeHttp::settings().maxBodyBytes);
            });
        if (status != Poco::Net::HTTPResponse::HTTP_OK)
            throw Kelvoda_Plugin_Core::CSNetworkException("A page of the video list from " +
                                                              Kelvoda_Plugin_Core::ChannelDownload::hostOf(url) + ": " +
                                                              Kelvoda_Plugin_Core::ChannelDownload::statusText(status),
                                                          0);
        // A page is taken whole or not at all: a failed parse adds nothing.
        VideosById page = m_videosById;
        // The parse works on a copy of the listing so far, and the swap and the new link take
        // effect once it has returned. Starting from a copy rather than an empty map lets an id
        // seen on an earlier page keep its first record. A stop during the parse is no failure:
        // the entries taken until then are kept.
        std::string next;
        parsePage(body, page, next);
        m_videosById.swap(page);
        m_next = next;
        return 1;
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in getVideoList() : " + e.displayText(), attempt);
        return 0;
    }
}

void DownloadVideoListActivity::parsePage(const std::string& text, VideosById& videos, std::string& next) {
    next.clear();
    Poco::XML::DOMParser parser;
    // A feed never needs outside documents.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    // With namespaces off, elements keep their names as written, prefix included, which is what
    // child, path and the look-ups by tag name compare with.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
    Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(text);

    Poco::AutoPtr<Poco::XML::NodeList> links = document->getElementsByTagName("link");
    for (unsigned long i = 0; i < links->length(); ++i) {
        if (params().isBackupStopped()) break;
        Poco::XML::NamedNodeMap* attributes = links->item(i)->attributes();
        if (attributes == nullptr) continue;
        // The test goes by position: rel must be the first attribute and href the third. A link
        // written as rel, type, href qualifies; one written as rel, href, type does not.
        const bool qualifies = attributes->length() >= 3 && attributes->item(0)->nodeName() == "rel" &&
                               attributes->item(0)->nodeValue() == "next" && attributes->item(2)->nodeName() == "href";
        const std::string href = qualifies ? attributes->item(2)->nodeValue() : std::string();
        // The DOM hands out the attribute map with a reference the caller must give back. The href
        // is copied beforehand because the map is not touched after this.
        attributes->release();
        if (qualifies) {
            next = href;
            break;
        }
    }

    Poco::AutoPtr<Poco::XML::NodeList> entries = document->getElementsByTagName("entry");
    for (unsigned long i = 0; i < entries->length(); ++i) {
        if (params().isBackupStopped()) {
            logInfo("Backup Stopped in DownloadVideoListActivity");
            break;
        }
        auto* entry = static_cast<Poco::XML::Element*>(entries->item(i));
        Poco::XML::Element* state = path(entry, "app:control/yt:state");
        if (hasAttributes(state)) {
            const std::string name = state->getAttribute("name");
            // Entries in these three states never enter the listing, so sortVideo does not see
            // them. An entry without a state, or with another one such as "processing", goes on.
            if (name == "rejected" || name == "failed" || name == "restricted") continue;
        }
        Video video;
        // A missing date leaves the field as Video made it, whereas an unreadable one throws and
        // costs the whole page.
        if (Poco::XML::Element* published = child(entry, "published"))
            video.setPublishedDateTime(readTime(published->innerText()));
        if (Poco::XML::Element* updated = child(entry, "updated"))
            video.setUpdatedDateTime(readTime(updated->innerText()));
        std::string title;
        if (Poco::XML::Element* titleElement = child(entry, "title")) title = titleElement->innerText();
        if (Poco::XML::Element* description = path(entry, "media:group/media:description"))
            video.setDescription(description->innerText());
        if (Poco::XML::Element* keywords = path(entry, "media:group/media:keywords")) {
            const std::string words = keywords->innerText();
            // Without this test an empty element would still pass one empty tag, since the loop
            // runs at least once. "sea,sun" gives two calls, "sea" and "sun"; blanks around a
            // comma stay in the tag.
            if (!words.empty()) {
                std::size_t start = 0;
                while (true) {
                    const std::size_t comma = words.find(',', start);
                    video.setTags(words.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            }
        }
        Poco::XML::Element* thumbnail = path(entry, "media:group/media:thumbnail");
        if (hasAttributes(thumbnail)) video.setVideoThumbnailURL(thumbnail->getAttribute("url"));
        Poco::XML::Element* duration = path(entry, "media:group/yt:duration");
        if (hasAttributes(duration)) video.setVideoDuration(duration->getAttribute("seconds"));
        if (Poco::XML::Element* id = path(entry, "media:group/yt:videoid")) video.setVideoID(id->innerText());
        title = Kelvoda_Plugin_Core::Utils::NormalizeString(title);
        // Both titles start out equal. PhotoDownloadActivity builds file names from the video
        // title and records the resource title in the row, so a later change to the first leaves
        // the service's title intact.
        video.setVideoTitle(title);
        video.setResourceVideoTitle(title);
        videos.emplace(video.getVideoID(), video);
    }
}

void DownloadVideoListActivity::sortVideo() {
    // Both results are emptied and m_videosById is just read, so sorting again does not double
    // anything.
    m_videosByTime.clear();
    m_thumbnailsMissing.clear();
    // An unchanged video that waits for its thumbnail gets the thumbnail alone.
    auto thumbnailOnly = [this](Video video, const std::string& imageExtension, const std::string& storedName) {
        // Two conditions: the row carries the missing mark, and it has a stored name to build the
        // thumbnail's name from.
        if (imageExtension != YoutubeDbInterface::kThumbnailMissing || storedName.empty()) return;
        // The stored name replaces the listed title because the thumbnail and its entry must match
        // the file already on the drive. The video came in by value, so the record in m_videosById
        // keeps its own title.
        video.setVideoTitle(storedName);
        video.setDerivedName(storedName);
        m_thumbnailsMissing.push_back(std::move(video));
    };
    // Every video row of the account in one statement; a listed video whose
    // row is not among them (new, held twice, or rebuilt without its
    // container) is looked up alone.
    const std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> stored =
        m_videosById.empty()
            ? std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>()
            : m_dbInterface.getStoredItemStates(Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId,
                                                params().getServiceName() + "_ID");
    for (const auto& [id, video] : m_videosById) {
        // The comparison is strict: a video updated exactly at the backup-from time is left out.
        if (!(video.getUpdatedDateTime() > m_backupFrom)) continue;
        // Compared as text with the stored value. PhotoDownloadActivity writes the update time
        // through the same conversion, so equal text means unchanged, and a difference in either
        // direction counts as changed.
        const std::string listedUpdated = m_dbInterface.convertToString(video.getUpdatedDateTime());
        const auto known = stored.find(id);
        if (known != stored.end()) {
            // A row without an item name is treated like no row at all: the video is fetched
            // whole.
            if (known->second.itemName.empty()) {
                // The multimap orders by update time and keeps videos that share one, where a
                // plain map would drop the second.
                m_videosByTime.emplace(video.getUpdatedDateTime(), video);
                continue;
            }
            // Unchanged whatever its type; only a changed one needs to tell
            // a restricted row from a video's.
            if (known->second.updatedOn == listedUpdated) {
                thumbnailOnly(video, known->second.imageExtension, known->second.derivedItemName);
                continue;
            }
            if (m_dbInterface.getItemTypeByID(id) == YoutubeDbInterface::kRestricted) continue;
            m_videosByTime.emplace(video.getUpdatedDateTime(), video);
            continue;
        }
        const std::string storedName = m_dbInterface.getVideoNameById(id);
        // No name means no usable row, so the video is new and the remaining look-ups are spared.
        if (storedName.empty()) {
            m_videosByTime.emplace(video.getUpdatedDateTime(), video);
            continue;
        }
        if (m_dbInterface.getItemTypeByID(id) == YoutubeDbInterface::kRestricted) continue;
        const std::string storedUpdated = m_dbInterface.getVideoUpdatedById(id);
        if (storedUpdated == listedUpdated) {
            thumbnailOnly(video, m_dbInterface.getImageExtensionByID(id), m_dbInterface.getDerivedItemNamebyID(id));
            continue;
        }
        m_videosByTime.emplace(video.getUpdatedDateTime(), video);
    }
    logInfo("Available new videos to process: " + std::to_string(m_videosByTime.size()));
}

}  // namespace Kelvoda_Plugin_Youtube
