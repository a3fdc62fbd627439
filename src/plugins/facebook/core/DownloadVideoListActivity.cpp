/*
 * Lists the user's videos and looks up tags and names depth first: while a page is being parsed,
 * each video triggers its own tag request, whose parser in turn asks for the names of the tagged
 * users. A video enters m_videos only after those nested requests have ended, and sortVideos
 * copies the recent ones to m_sortedVideos at the end. It all runs on the activity's thread
 * without locks, and nothing clears the maps, so use one object for one run and read the result
 * after it has ended.
 */
#include "plugins/facebook/core/DownloadVideoListActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

int retryAttempts() { return HostServiceUsageParams::getInstance()->getRetryAttempts(); }

std::string apiUrl() { return FacebookHttp::settings().apiHost + "/method/fql.query"; }

// Shared by the list, tag and name requests, so that they differ only in their messages and all
// run with pause and bodyTests off.
FqlRequest::CallSite firstGenerationSite(const std::string& message, const std::string& prefix) {
    FqlRequest::CallSite site;
    site.failureMessage = message;
    site.reportPrefix = prefix;
    site.pause = false;
    site.bodyTests = false;
    return site;
}

// A parse step's own failure reaches the handler as the base class.
template <typename Body>
void asPlainException(Body body) {
    // Message and code survive, while the derived type is lost, so a catch clause further out
    // can't tell a parse error from another Poco exception by its class. Exceptions that don't
    // derive from Poco::Exception pass through unchanged.
    try {
        body();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

}  // namespace

DownloadVideoListActivity::DownloadVideoListActivity()
    : m_activity(this, &DownloadVideoListActivity::runActivity), m_exceptionHandler("Facebook") {}

// The thread works on this object's members, so it must have finished before they are destroyed;
// wait() ensures that.
DownloadVideoListActivity::~DownloadVideoListActivity() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadVideoListActivity::setData(std::string accessToken, std::string connectionString, Poco::DateTime since) {
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_since = since;
}

void DownloadVideoListActivity::start() { m_activity.start(); }

void DownloadVideoListActivity::stop() {
    m_activity.stop();
    m_activity.wait();
}

// A page that fails after its retries ends the listing but not the run: sortVideos still works on
// the videos gathered up to then.
void DownloadVideoListActivity::runActivity() {
    const int maxPages = FacebookHttp::settings().maxPages;
    int offset = 0;
    for (int page = 0; page < maxPages; ++page) {
        // Starts at false for each page, so only a parsed full page can ask for another.
        bool next = false;
        if (!tryGettingVideoList(offset, next) || !next) break;
        offset += FqlRequest::kPageSize;
    }
    sortVideos();
}

// Sends at most retryAttempts() requests and returns at the first result of 1. If the backup is
// already stopped, or the setting is 0, no request goes out and the result is false.
bool DownloadVideoListActivity::tryGettingVideoList(int offset, bool& next) {
    for (int attempt = 0; attempt < retryAttempts() && !stopped(); ++attempt) {
        if (getVideoList(offset, next) == 1) return true;
    }
    return false;
}

// The query holds a fixed LIMIT 500, while runActivity steps by kPageSize and parseData compares
// with it, so these must change together. There is no date condition: older videos are fetched too
// and dropped in sortVideos.
int DownloadVideoListActivity::getVideoList(int offset, bool& next) {
    const std::string query =
        "?query=SELECT%20vid%2C%20title%2C%20description%2C%20thumbnail_link%2C%20src%2C%20src_hq%2C%20updated_time%"
        "2C%20created_time%20FROM%20video%20WHERE%20owner%20%3D%20me()%20LIMIT%20500%20OFFSET%20" +
        std::to_string(offset);
    // Passes retryAttempts() as the attempt number each time, so every try is presented as the
    // last one. The same holds for the tag and name requests.
    return FqlRequest::send(
        apiUrl(), query, m_accessToken,
        firstGenerationSite("UNABLE TO DOWNLOAD VIDEOS. Response Status : ", "Exception occurred in getVideoList() : "),
        retryAttempts(), m_exceptionHandler,
        [&](const std::string& body) { asPlainException([&] { parseData(body, offset, next); }); });
}

void DownloadVideoListActivity::parseData(const std::string& body, int /*offset*/, bool& next) {
    const FqlDocument document(body);
    if (document.rootName() == "error_response") {
        Kelvoda_Plugin_Core::CSConfigException invalid(0);
        // There is no return after this: if the handler comes back, parsing goes on, and a body
        // without video elements leaves next false.
        m_exceptionHandler.handleException(invalid, "Invalid Auth Token", retryAttempts());
    }
    const auto elements = document.elements("video");
    // A full page may have a successor. A total that is an exact multiple of the page size
    // therefore costs one more request, which comes back empty.
    next = elements.size() == static_cast<std::size_t>(FqlRequest::kPageSize);
    for (Poco::XML::Element* element : elements) {
        if (stopped()) {
            // Keeps runActivity from asking for another page; videos stored before the stop remain
            // in m_videos.
            next = false;
            break;
        }
        Video video;
        bool present = false;
        std::string text = FqlDocument::childText(element, "vid", &present);
        // The present flag separates a missing element from an empty one: a missing element leaves
        // the field as Video set it up.
        if (present) video.setID(text);
        std::string title = FqlDocument::childText(element, "title");
        text = FqlDocument::childText(element, "description", &present);
        if (present) video.setDescription(text);
        // Falls back from title to description to id. With title and description both empty and id
        // 77, the name becomes 77, and 77.mp4 once the extension is added below.
        if (title.empty()) title = video.getDescription();
        if (title.empty()) title = video.getID();
        video.setTitle(title);
        text = FqlDocument::childText(element, "thumbnail_link", &present);
        if (present) video.setThumbnailLink(text);
        text = FqlDocument::childText(element, "src", &present);
        if (present) video.setURL(text);
        text = FqlDocument::childText(element, "src_hq", &present);
        if (present) video.setUrlHQ(text);
        text = FqlDocument::childText(element, "updated_time", &present);
        if (present) video.setModifiedDateTime(epochDate(text));
        text = FqlDocument::childText(element, "created_time", &present);
        if (present) video.setCreatedDateTime(epochDate(text));
        // Must come after setID, since the tag query is built from the id, and before the emplace
        // below, which stores a copy that later changes to this local object wouldn't reach.
        tryGettingVideoTags(video);
        // The title names the file the entry shows: made safe as one name.
        const std::string fileTitle = safeItemName(video.getTitle()) + ".mp4";
        video.setTitle(fileTitle);
        video.setResourceTitle(fileTitle);
        // emplace keeps the first entry for an id, so a page parsed again on a retry doesn't
        // replace videos already stored.
        m_videos.emplace(video.getID(), video);
    }
}

// Reports no result: when all tries fail, the video is still stored, just without the names.
void DownloadVideoListActivity::tryGettingVideoTags(Video& video) {
    for (int attempt = 0; attempt < retryAttempts() && !stopped(); ++attempt) {
        if (getVideoTags(video) == 1) return;
    }
}

int DownloadVideoListActivity::getVideoTags(Video& video) {
    const std::string query =
        "?query=Select%20vid%2Csubject%2Cupdated_time%2Ccreated_time%20FROM%20video_tag%20WHERE%20vid%20%3D'" +
        FqlRequest::encode(video.getID()) + "'";
    return FqlRequest::send(apiUrl(), query, m_accessToken,
                            firstGenerationSite("UNABLE TO DOWNLOAD VIDEO TAGS. Response Status : ",
                                                "Exception occurred in getVideoTags() : "),
                            retryAttempts(), m_exceptionHandler,
                            [&](const std::string& body) { asPlainException([&] { parseVideoTags(body, video); }); });
}

// Collects the tagged users' ids and passes them on to the name request. No tag rows means no name
// request at all.
void DownloadVideoListActivity::parseVideoTags(const std::string& body, Video& video) {
    const FqlDocument document(body);
    const auto tags = document.elements("video_tag");
    std::vector<std::string> userIds;
    for (Poco::XML::Element* tag : tags) {
        // The ids read so far still go to the calls below, but those test the stop state before
        // each try and send nothing.
        if (stopped()) break;
        bool present = false;
        const std::string subject = FqlDocument::childText(tag, "subject", &present);
        if (present) userIds.push_back(subject);
    }
    if (tags.empty()) return;
    // The user names in groups, so a long list stays under the server's
    // request-line limit.
    if (userIds.empty()) {
        // Rows were found but none had a subject; one request still goes out, with an empty id
        // list.
        tryGettingUserNamesInTag(video, {});
        return;
    }
    for (const auto& group : FqlRequest::batches(userIds)) tryGettingUserNamesInTag(video, group);
}

void DownloadVideoListActivity::tryGettingUserNamesInTag(Video& video, const std::vector<std::string>& userIds) {
    for (int attempt = 0; attempt < retryAttempts() && !stopped(); ++attempt) {
        if (getUserNamesInTag(video, userIds) == 1) return;
    }
}

// May run several times for one video, once per group of ids, and each answer adds its names
// through the same Video reference.
int DownloadVideoListActivity::getUserNamesInTag(Video& video, const std::vector<std::string>& userIds) {
    const std::string query =
        "?query=SELECT%20uid%2Cname%2Cemail%2Ccontact_email%20FROM%20user%20WHERE%20uid%20IN%20(" +
        FqlRequest::quotedList(userIds, "'") + ")";
    return FqlRequest::send(apiUrl(), query, m_accessToken,
                            firstGenerationSite("UNABLE TO DOWNLOAD USER INFO. Response Status : ",
                                                "Exception occurred in getUserNamesInTag() : "),
                            retryAttempts(), m_exceptionHandler, [&](const std::string& body) {
                                asPlainException([&] { parseUserNamesInTag(body, video); });
                            });
}

void DownloadVideoListActivity::parseUserNamesInTag(const std::string& body, Video& video) {
    const FqlDocument document(body);
    for (Poco::XML::Element* user : document.elements("user")) {
        if (stopped()) break;
        bool present = false;
        const std::string name = FqlDocument::childText(user, "name", &present);
        // Called once per user that has a name element; the other columns of the query aren't read
        // here.
        if (present) video.setTags(name);
    }
}

void DownloadVideoListActivity::sortVideos() {
    for (const auto& [id, video] : m_videos) {
        // Strictly later, so a video modified exactly at m_since is left out. The multimap keeps
        // videos that share a time.
        if (video.getModifiedDateTime() > m_since) m_sortedVideos.emplace(video.getModifiedDateTime(), video);
    }
}

}  // namespace Kelvoda_Plugin_Facebook
