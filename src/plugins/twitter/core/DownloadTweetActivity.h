#pragma once

#include "plugins/twitter/core/Tweet.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

// The timeline activity of one backup: walks the user's own timeline and
// then the mentions timeline with OAuth 1.0-signed requests, page by page,
// hands each page's statuses to a TweetProcessor and keeps the paging ids
// in the item database between backups.
//
// Paging. A timeline without a max bookmark is walked from its newest page
// back to the backup-from date; the bookmarks are written from each page
// once the processor has gone through it (newest status: since row; last
// stored status: max row). A later backup first walks what is new, with
// since_id fixed at the stored since id and max_id moving down page by page,
// and stores the newest status as the since row once that walk has ended
// normally; then it goes on into the past from the max row. A page the
// processor could not go through ends its walk without moving a row, so a
// stop or a lost drive never skips statuses for good.
class DownloadTweetActivity {
public:
    // Page outcomes.
    static constexpr int kNextMaxPage = 14;
    static constexpr int kNextSincePage = 15;
    static constexpr int kWalkEnds = 16;

    DownloadTweetActivity();
    ~DownloadTweetActivity();
    DownloadTweetActivity(const DownloadTweetActivity&) = delete;
    DownloadTweetActivity& operator=(const DownloadTweetActivity&) = delete;

    void setData(std::string userTimelineURL, std::string mentionsTimelineURL, std::string oauthToken,
                 std::string tokenSecret, std::string consumerKey, std::string consumerSecret, std::string verifier,
                 std::string connectionString, Poco::DateTime backupFrom);
    void runActivity() { downloadTweets(); }

    // --- the walks ---
    void downloadTweets();
    std::string getID(const std::string& mode, const std::string& timeline);
    // Records that the walk of the timeline stopped short of its end.
    void walkCutShort(const std::string& timeline);

    // --- request signing ---
    // The signed address of a page: mode "FirstTime", "MaxID" (id is max_id)
    // or "SinceID" (id is since_id; a non-empty maxId pages down below it).
    void generateURL(std::string mode, std::string kind, std::string id, std::string& url,
                     const std::string& maxId = std::string());
    // The same with the timestamp and nonce given.
    void generateURLWith(const std::string& mode, const std::string& kind, const std::string& id,
                         const std::string& maxId, const std::string& timestamp, const std::string& nonce,
                         std::string& url);
    // 6 to 8 decimal digits from OpenSSL's random bytes.
    static std::string generateNounce();
    // Seconds since 1970 (UTC).
    static std::string generateTimeStamp();
    // RFC 5849 section 3.6 percent-encoding.
    static std::string percentEncode(const std::string& text);
    // The signature base string of a GET of the resource with the parameter
    // string (no log ever sees it).
    std::string baseString(const std::string& resourceURL, const std::string& parameters) const;

    // --- one page ---
    // Fetches a page with retries; true when a 200 answer's body is in page.
    bool tryGeneratingTweets(const std::string& mode, const std::string& timeline, const std::string& id,
                             const std::string& maxId, std::string& page);
    // One request: 1 when page holds a 200 answer's body, else 0.
    int generateTweets(const std::string& mode, const std::string& timeline, const std::string& id,
                       const std::string& maxId, std::string& page, int attempt);
    // The status elements of a timeline page, in page order; a status cut
    // off at the end of the body runs to the end.
    static std::vector<std::string> splitPage(const std::string& page);
    // Saves a fetched page; answers the page outcome.
    int saveTweetData(std::string page, std::string mode, std::string timeline, bool firstPage);

    // --- one status ---
    int parseData(std::string status, Tweet& tweet);
    std::string getNormalizedMessage(std::string message);
    std::string tryGettingNormalizedURL(std::string link);
    int getNormalizedURL(std::string link, int attempt, std::string& target);

    // Collections of the activity (the page's kept statuses and one status
    // per author).
    const std::map<std::string, Tweet>& users() const { return m_users; }

private:
    struct Mark {
        std::string id;
        Poco::DateTime created;
    };
    void timeline(const std::string& timeline);
    void firstPage(const std::string& timeline);
    void sinceWalk(const std::string& timeline);
    void maxWalk(const std::string& timeline);
    const std::string& timelineURL(const std::string& timeline) const;
    void recordLinkFailure(const std::string& link, const Poco::Exception& e, int attempt);
    void fetchMissingPictures();

    bool m_userTimelineOk = true;
    bool m_mentionsTimelineOk = true;
    std::string m_oauthToken;
    std::string m_tokenSecret;
    std::string m_consumerKey;
    std::string m_consumerSecret;
    std::string m_verifier;
    std::string m_userTimelineURL;
    std::string m_mentionsTimelineURL;
    TwitterDbInterface m_db;
    std::string m_connectionString;
    Poco::DateTime m_backupFrom;
    std::multimap<Poco::DateTime, Tweet> m_tweets;
    std::map<std::string, Tweet> m_users;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_handler{"Twitter"};
    // The status whose text is being read (its links are followed).
    std::string m_statusId;

    // What the last saved page left: its first status that parsed, its last
    // kept status, and whether the processor went through it.
    std::optional<Mark> m_pageNewest;
    std::optional<Mark> m_pageLastKept;
    bool m_pageComplete = true;
};

}  // namespace Kelvoda_Plugin_Twitter
