/*
 * Backs up one page of statuses and the pictures of their authors. Authors go first, because each
 * status's entry names its author's picture with the extension that the picture run found. Each
 * item is handled by its own TweetDownloadActivity on the calling thread, and all of them work on
 * this object's database session. A stop request is checked between items and makes the page count
 * as incomplete.
 */
#include "plugins/twitter/core/TweetProcessor.h"

#include "plugins/twitter/core/TweetDownloadActivity.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <map>

namespace Kelvoda_Plugin_Twitter {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

}  // namespace

TweetProcessor::TweetProcessor() = default;
TweetProcessor::~TweetProcessor() = default;

void TweetProcessor::initialize(const std::string& connectionString, const std::string& authToken) {
    m_connectionString = connectionString;
    m_authToken = authToken;
    m_db.setConnectionString(connectionString);
}

// A user profile row shows that an earlier run got past this point, so the folder is not asked for
// again. Without such a row the folder is created before the first picture needs it.
int TweetProcessor::isResourcesDirectoryExists() {
    if (m_db.isExists(TwitterDbInterface::kUserProfile)) return kFolderKnown;
    std::string result, status, error;
    m_client.createDirectory(HostServiceUsageParams::getInstance()->getValue("ResourcesKey"), result, status, error);
    return status == "SUC" ? kFolderCreated : kFolderFailed;
}

// Returns true only when no stop was requested and no Poco exception ended the loops. The users
// map is changed: each author gets its picture's extension.
bool TweetProcessor::processTweets(std::multimap<Poco::DateTime, Tweet> tweets, std::map<std::string, Tweet>& users,
                                   Poco::DateTime /*backupFrom*/) {
    if (stopped()) return false;
    bool complete = false;
    try {
        if (isResourcesDirectoryExists() == kFolderFailed) return false;
        // The reference matters: processTweet writes the extension into the map entry, where the
        // status loop reads it.
        for (auto& [userId, author] : users) {
            if (stopped()) break;
            processTweet(author, false);
        }
        // The statuses' rows in one statement: a page does not ask once per
        // listed status. A status missing from them (new, or a row rebuilt
        // from the catalogues without its type) is looked up alone.
        std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> stored;
        if (!tweets.empty() && !stopped())
            stored = m_db.getStoredItemStates(Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType, "Tweet");
        // The map is ordered by posting time, so the oldest statuses are written first, and a stop
        // leaves the newer ones undone. Statuses with the same time are all kept.
        for (const auto& [when, tweet] : tweets) {
            if (stopped()) break;
            Tweet copy = tweet;
            Tweet author;
            if (auto found = users.find(copy.getUserID()); found != users.end()) author = found->second;
            // An author not in the map, or one whose picture gave no extension, is named "jpg".
            // pictureRun later places a missing picture under that same extension, so these
            // entries stay right.
            if (author.getImageExtension().empty()) author.setImageExtension("jpg");
            copy.setImageExtension(author.getImageExtension());
            const auto row = stored.find(copy.getID());
            const std::string storedName = row != stored.end() ? row->second.itemName : m_db.getNameById(copy.getID());
            if (!storedName.empty()) continue;
            // Its row is written now: from here on it is read alone.
            if (row != stored.end()) stored.erase(row);
            processTweet(copy, true);
        }
        // Asked once more, so a stop during the last status also marks the page incomplete.
        complete = !stopped();
    } catch (const Poco::Exception& e) {
        m_handler.handleException(e, "Exception occurred in processTweets(): " + e.displayText(),
                                  HostServiceUsageParams::getInstance()->getRetryAttempts());
        complete = false;
    }
    // Every status of the page is written before the caller moves its
    // bookmarks (their commit syncs the drive first, as every commit does).
    Poco::ThreadPool::defaultPool().joinAll();
    return complete;
}

// Tries again for authors whose row has no picture yet. The picture's address is read from
// metaDataHash. The row's own date is set because a new record would otherwise carry the present
// moment, and pictureRun writes the record's date back to the row.
void TweetProcessor::fetchMissingPictures(const std::map<std::string, TwitterDbInterface::StoredItemState>& missing) {
    for (const auto& [userId, row] : missing) {
        if (stopped()) break;
        Tweet author;
        author.setUserID(userId);
        author.setProfileImageURL(row.metaDataHash);
        author.setCreatedDateTime(m_db.convertToDateTime(row.updatedOn));
        processTweet(author, false);
    }
}

// The activity works on a copy of the record, so the extension found by a picture run has to be
// copied back. The activity records Poco exceptions from its run itself; the catch here also
// covers the preparation before it, so one bad item does not end the caller's loop.
void TweetProcessor::processTweet(Tweet& tweet, bool isTweet) {
    TweetDownloadActivity activity;
    try {
        activity.initialize(m_connectionString);
        activity.useDatabaseOf(m_db);
        activity.setData(tweet, isTweet);
        activity.runActivity();
        activity.tearDown();
        if (!isTweet) tweet.setImageExtension(activity.getImageExtension());
    } catch (const Poco::Exception& e) {
        activity.tearDown();
        m_handler.handleException(e, "Exception occurred in processTweets(): " + e.displayText(),
                                  HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Twitter
