/*
 * Lists the user's videos in separate phases rather than video by video: all pages into m_videos,
 * then tag rows for groups of video ids into m_tags, then names for groups of user ids into
 * m_userNames. Once the requests are over, setTags joins the three and sortVideos picks the recent
 * videos. Each phase builds its requests from what the one before stored, so their order matters.
 * The work runs on the activity's thread, without locks in this code, so results should be read
 * after it has ended.
 */
#include "plugins/facebook/core/DownloadVideoListActivityV2.h"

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

// Ends after a complete condition, so getVideoList can append a further AND, or go straight to
// LIMIT.
const char* const kListStart =
    "?query=SELECT%20vid%2C%20title%2C%20description%2C%20thumbnail_link%2C%20src%2C%20src_hq%2C%20updated_time%2C%"
    "20created_time%20FROM%20video%20WHERE%20owner%20%3D%20me()";
// The parenthesis stays open here and in kUsersStart; the request methods add the id list and
// close it.
const char* const kTagsStart =
    "?query=Select%20vid%2Csubject%2Cupdated_time%2Ccreated_time%20FROM%20video_tag%20WHERE%20vid%20In(";
const char* const kUsersStart =
    "?query=SELECT%20uid%2Cname%2Cemail%2Ccontact_email%20FROM%20user%20WHERE%20uid%20IN%20(";

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

}  // namespace

DownloadVideoListActivityV2::DownloadVideoListActivityV2()
    : m_activity(this, &DownloadVideoListActivityV2::runActivity), m_exceptionHandler("Facebook") {}

// Waits for runActivity to return, because the thread still uses the members that are about to be
// destroyed.
DownloadVideoListActivityV2::~DownloadVideoListActivityV2() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadVideoListActivityV2::setData(std::string dataUrl, std::string accessToken, std::string connectionString,
                                          Poco::DateTime since) {
    m_dataUrl = std::move(dataUrl);
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_since = since;
}

void DownloadVideoListActivityV2::start() { m_activity.start(); }

void DownloadVideoListActivityV2::stop() {
    m_activity.stop();
    m_activity.wait();
}

// A stop or a failed request shortens the phases, but setTags and sortVideos still run on what has
// arrived. An exception that reaches the catch below skips the steps after it, so the sorted
// result may then lack this run's videos.
void DownloadVideoListActivityV2::runActivity() {
    try {
        const int maxPages = FacebookHttp::settings().maxPages;
        int offset = 0;
        for (int page = 0; page < maxPages; ++page) {
            bool next = false;
            // Leaves on a failed page as well as on the last one; the videos of earlier pages
            // still go through the tag and name phases.
            if (!tryGettingVideoList(offset, next) || !next) break;
            offset += FqlRequest::kPageSize;
        }
        std::vector<std::string> videoIds;
        // Uses the map key, which parseData sets to the video's own id; setTags later looks videos
        // up by the same key.
        for (const auto& [id, video] : m_videos) videoIds.push_back(id);
        // IN lists go out in groups, so a long list stays under the server's
        // request-line limit.
        for (const auto& group : FqlRequest::batches(videoIds)) {
            if (stopped()) break;
            // Video ids are sent without quotes, while the user ids further down are put in double
            // quotes.
            tryGettingVideoTags(FqlRequest::quotedList(group, ""));
        }
        std::vector<std::string> userIds;
        // Adds one entry per tag row, so a user tagged in three videos is put in this list three
        // times.
        for (const auto& [vid, uid] : m_tags) userIds.push_back(uid);
        for (const auto& group : FqlRequest::batches(userIds)) {
            if (stopped()) break;
            tryGettingUserNamesInTag(FqlRequest::quotedList(group, "\""));
        }
        setTags();
        sortVideos();
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(
            e, "Exception occurred in DownloadVideoListActivityV2::runActivity(): " + e.displayText(),
            HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
}

// next is written only by parseData, so if no attempt gets that far it keeps the false that
// runActivity gave it.
bool DownloadVideoListActivityV2::tryGettingVideoList(int offset, bool& next) {
    return FqlRequest::retry([&](int attempt) { return getVideoList(offset, attempt, next); });
}

int DownloadVideoListActivityV2::getVideoList(int offset, int attempt, bool& next) {
    std::string query = kListStart;
    // Year 0 stands for no lower bound and leaves the date condition out. Otherwise the service
    // filters by updated_time >= since, which keeps older videos out of the later tag and name
    // requests too.
    if (m_since.year() != 0) {
        query += "%20AND%20updated_time%20%3E%3D%20" + FqlRequest::encode(m_dbInterface.getPosixTime(m_since));
    }
    // With a page size of 500, the first request ends in LIMIT 500 OFFSET 0 and the second in
    // LIMIT 500 OFFSET 500.
    query += "%20LIMIT%20" + std::to_string(FqlRequest::kPageSize) + "%20OFFSET%20" + std::to_string(offset);
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD VIDEOS. Response Status : ";
    site.reportPrefix = "Exception occurred in getVideoList() : ";
    site.keepAlive = false;
    const int result = FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                                        [&](const std::string& body) { parseData(body, offset, next); });
    // Only a failure on the last attempt counts. With three retry attempts, failures at 1 and 2
    // leave m_bStatus alone, and a failure at 3 sets it to false. Tag and name requests don't
    // touch it, so it speaks for the video list alone.
    if (result != 1 && attempt == HostServiceUsageParams::getInstance()->getRetryAttempts()) m_bStatus = false;
    return result;
}

void DownloadVideoListActivityV2::parseData(const std::string& body, int /*offset*/, bool& next) {
    const FqlDocument document(body);
    if (document.rootName() == "error_response") {
        Kelvoda_Plugin_Core::CSConfigException invalid(0);
        // Execution continues if the handler returns; with no video elements in the body, next
        // then becomes false and nothing is stored.
        m_exceptionHandler.handleException(invalid, "Invalid Auth Token",
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
    const auto elements = document.elements("video");
    // A page with exactly the page size may have a successor; a shorter one is the last.
    next = elements.size() == static_cast<std::size_t>(FqlRequest::kPageSize);
    for (Poco::XML::Element* element : elements) {
        if (stopped()) {
            // Without this, a stop in the middle of a full page would still report a further page
            // to runActivity.
            next = false;
            break;
        }
        Video video;
        bool present = false;
        std::string text = FqlDocument::childText(element, "vid", &present);
        // Fields are set only when their element exists, so a missing one keeps the value a new
        // Video starts with.
        if (present) video.setID(text);
        text = FqlDocument::childText(element, "title", &present);
        if (present) video.setTitle(text);
        text = FqlDocument::childText(element, "description", &present);
        if (present) video.setDescription(text);
        text = FqlDocument::childText(element, "thumbnail_link", &present);
        if (present) video.setThumbnailLink(text);
        text = FqlDocument::childText(element, "src", &present);
        if (present) video.setURL(text);
        text = FqlDocument::childText(element, "src_hq", &present);
        if (present) video.setUrlHQ(text);
        text = FqlDocument::childText(element, "updated_time", &present);
        // This date decides in sortVideos whether the video is handed back, and where it stands in
        // the order.
        if (present) video.setModifiedDateTime(epochDate(text));
        text = FqlDocument::childText(element, "created_time", &present);
        if (present) video.setCreatedDateTime(epochDate(text));
        // The title is the file name the entry shows: made safe as one name.
        const std::string title = safeItemName(video.getTitle().empty() ? video.getID() : video.getTitle()) + ".mp4";
        // An empty title is replaced by the id, not by the description: id 77 without a title
        // gives 77.mp4. Both title fields get the same file name.
        video.setTitle(title);
        video.setResourceTitle(title);
        video.setIsWallVideo(false);
        m_videos.emplace(video.getID(), video);
    }
}

// The result of retry is dropped on purpose of the flow: a group that fails leaves its videos
// without names, and the run goes on with the next group.
void DownloadVideoListActivityV2::tryGettingVideoTags(const std::string& idList) {
    FqlRequest::retry([&](int attempt) { return getVideoTags(idList, attempt); });
}

int DownloadVideoListActivityV2::getVideoTags(const std::string& idList, int attempt) {
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD PHOTO LIST";
    site.reportPrefix = "Exception occurred in getVideoTags() : ";
    return FqlRequest::send(m_dataUrl, kTagsStart + idList + ")", m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) { parseVideoTags(body); });
}

// Stores pairs of video id and user id. The names aren't known yet; they follow in the next phase.
void DownloadVideoListActivityV2::parseVideoTags(const std::string& body) {
    const FqlDocument document(body);
    for (Poco::XML::Element* tag : document.elements("video_tag")) {
        if (stopped()) break;
        m_tags.emplace(FqlDocument::childText(tag, "vid"), FqlDocument::childText(tag, "subject"));
    }
}

void DownloadVideoListActivityV2::tryGettingUserNamesInTag(const std::string& idList) {
    FqlRequest::retry([&](int attempt) { return getUserNamesInTag(idList, attempt); });
}

// The id list arrives already quoted and joined, so it goes into the query as it is.
int DownloadVideoListActivityV2::getUserNamesInTag(const std::string& idList, int attempt) {
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD USER INFO. Response Status : ";
    site.reportPrefix = "Exception occurred in getUserNamesInTag() : ";
    return FqlRequest::send(m_dataUrl, kUsersStart + idList + ")", m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) { parseUserNamesInTag(body); });
}

// Stores pairs of user id and name, the other half of the join in setTags.
void DownloadVideoListActivityV2::parseUserNamesInTag(const std::string& body) {
    const FqlDocument document(body);
    for (Poco::XML::Element* user : document.elements("user")) {
        if (stopped()) break;
        m_userNames.emplace(FqlDocument::childText(user, "uid"), FqlDocument::childText(user, "name"));
    }
}

// Joins in two steps, first user id to name, then video id to video. With tag rows v1 to 7 and v2
// to 7, and user 7 named N, m_namedTags receives v1 to N and v2 to N. A tag whose user id got no
// name in the answers adds nothing.
void DownloadVideoListActivityV2::setTags() {
    for (const auto& [vid, uid] : m_tags) {
        for (const auto& [userId, name] : m_userNames) {
            if (userId == uid) m_namedTags.emplace(vid, name);
        }
    }
    for (const auto& [vid, name] : m_namedTags) {
        // find, unlike operator[], adds no empty video when a tag row carries an id that isn't in
        // the list.
        auto it = m_videos.find(vid);
        if (it != m_videos.end()) it->second.setTags(name);
    }
}

void DownloadVideoListActivityV2::sortVideos() {
    for (const auto& [id, video] : m_videos) {
        // Stricter than the query's >= condition: a video updated exactly at m_since is fetched
        // but not handed back. With year 0 in m_since, any later date passes.
        if (video.getModifiedDateTime() > m_since) m_sortedVideos.emplace(video.getModifiedDateTime(), video);
    }
}

}  // namespace Kelvoda_Plugin_Facebook
