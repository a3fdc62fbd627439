#include "plugins/twitter/core/DownloadTweetActivity.h"

#include "plugins/twitter/core/TweetDownloadActivity.h"
#include "plugins/twitter/core/TweetProcessor.h"
#include "plugins/twitter/core/TwitterHttp.h"

#include "platform/Clock.h"
#include "platform/OAuth1.h"
#include "platform/SafeXmlParse.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

const char* const kUserTimeline = "user_timeline";
const char* const kMentionsTimeline = "mentions_timeline";
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kOpenTag = "<status>";
const std::string kCloseTag = "</status>";

HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }
bool stopped() { return params()->isBackupStopped(); }
int retryAttempts() { return params()->getRetryAttempts(); }

// "user" or "mentions": how the bookmark updates name a timeline.
std::string rowName(const std::string& timeline) { return timeline == kUserTimeline ? "user" : "mentions"; }

const char* maxRow(const std::string& timeline) {
    return timeline == kUserTimeline ? TwitterDbInterface::kMaxID : TwitterDbInterface::kMaxIDMentions;
}

const char* sinceRow(const std::string& timeline) {
    return timeline == kUserTimeline ? TwitterDbInterface::kSinceID : TwitterDbInterface::kSinceIDMentions;
}

// The first element along the path of child names below the element.
const xmlNode* findPath(const xmlNode* element, const std::string& path) {
    const std::size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const xmlNode* child = element ? element->children : nullptr; child != nullptr; child = child->next) {
        if (!SafeXmlParse::isElementNamed(child, head.c_str())) continue;
        if (slash == std::string::npos) return child;
        if (const xmlNode* found = findPath(child, path.substr(slash + 1))) return found;
    }
    return nullptr;
}

}  // namespace

DownloadTweetActivity::DownloadTweetActivity() = default;
DownloadTweetActivity::~DownloadTweetActivity() = default;

void DownloadTweetActivity::setData(std::string userTimelineURL, std::string mentionsTimelineURL,
                                    std::string oauthToken, std::string tokenSecret, std::string consumerKey,
                                    std::string consumerSecret, std::string verifier, std::string connectionString,
                                    Poco::DateTime backupFrom) {
    m_userTimelineURL = std::move(userTimelineURL);
    m_mentionsTimelineURL = std::move(mentionsTimelineURL);
    m_oauthToken = std::move(oauthToken);
    m_tokenSecret = std::move(tokenSecret);
    m_consumerKey = std::move(consumerKey);
    m_consumerSecret = std::move(consumerSecret);
    m_verifier = std::move(verifier);
    m_connectionString = std::move(connectionString);
    m_backupFrom = backupFrom;
    m_db.setConnectionString(m_connectionString);
}

// ---- walks ----

void DownloadTweetActivity::downloadTweets() {
    // Pages, pictures and links of the whole walk share one kept connection
    // per origin, closed when the walk ends.
    Kelvoda_Plugin_Core::HttpConnections::Run connections(TwitterHttp::connections());
    // The walk's rows and bookmarks commit in groups of about a second on
    // one connection: a sync of the drive per second of the run instead of
    // one per status. A bookmark commits with the rows it passes (or after
    // them), so a kill loses at most the open group, fetched again next run.
    m_db.groupInserts({});
    try {
        if (!stopped()) timeline(kUserTimeline);
        if (!stopped()) timeline(kMentionsTimeline);
        // After the walks: an author with a new status had its picture asked
        // for at the address that status gives (a picture that moved is the
        // usual reason for a failure); the rest are asked for where they
        // were last seen.
        if (!stopped()) fetchMissingPictures();
    } catch (const Poco::Exception& e) {
        m_handler.handleException(e, "Exception occurred in downloadTweets() : " + e.displayText(), retryAttempts());
    }
    // Every grouped row's status and picture is on the drive by now; the
    // commit comes while the run's channel still syncs before it.
    m_db.closeSession();
}

void DownloadTweetActivity::fetchMissingPictures() {
    // Only a run that has pictures to ask for makes a processor for them.
    auto missing = m_db.getMissingPictures();
    for (const auto& [userId, author] : m_users) missing.erase(userId);
    if (missing.empty()) return;
    TweetProcessor processor;
    processor.initialize(m_connectionString, m_oauthToken);
    processor.useDatabaseOf(m_db);
    processor.fetchMissingPictures(missing);
}

void DownloadTweetActivity::timeline(const std::string& timeline) {
    if (m_db.isExists(maxRow(timeline))) {
        sinceWalk(timeline);
        maxWalk(timeline);
    } else {
        firstPage(timeline);
    }
}

void DownloadTweetActivity::firstPage(const std::string& timeline) {
    std::string page;
    if (!tryGeneratingTweets("FirstTime", timeline, "", "", page)) return;
    if (saveTweetData(page, "MaxID", timeline, true) == kNextMaxPage) maxWalk(timeline);
}

void DownloadTweetActivity::sinceWalk(const std::string& timeline) {
    // since_id stays where the last complete walk left it: every page of
    // this walk lies between it and the newest status.
    const std::string sinceId = getID("SinceID", timeline);
    std::optional<Mark> newest;
    std::string cursor;
    bool endedNormally = false;
    int outcome = 0;
    while (outcome != kWalkEnds) {
        if (stopped()) break;
        std::string page;
        if (!tryGeneratingTweets("SinceID", timeline, sinceId, cursor, page)) break;
        outcome = saveTweetData(page, "SinceID", timeline, false);
        if (!m_pageComplete) break;
        if (!newest && m_pageNewest) newest = m_pageNewest;
        if (outcome == kWalkEnds) {
            endedNormally = true;
            break;
        }
        // The next page begins at the last status of this one (max_id is
        // inclusive); a server that does not move on ends the walk, short of
        // the statuses it would have reached.
        if (!m_pageLastKept || m_pageLastKept->id == cursor) {
            walkCutShort(timeline);
            break;
        }
        cursor = m_pageLastKept->id;
    }
    if (endedNormally && newest) {
        m_db.updateSinceID(newest->id, m_db.convertToString(newest->created), rowName(timeline));
    }
}

void DownloadTweetActivity::maxWalk(const std::string& timeline) {
    int outcome = 0;
    while (outcome != kWalkEnds) {
        if (stopped()) return;
        const std::string id = getID("MaxID", timeline);
        std::string page;
        if (!tryGeneratingTweets("MaxID", timeline, id, "", page)) return;
        outcome = saveTweetData(page, "MaxID", timeline, false);
        // A server that does not move below max_id ends the walk, short of
        // the older statuses.
        if (outcome != kWalkEnds && (!m_pageLastKept || m_pageLastKept->id == id)) {
            walkCutShort(timeline);
            return;
        }
    }
}

void DownloadTweetActivity::walkCutShort(const std::string& timeline) {
    // Not following the page is right; the statuses beyond it are missing
    // from this run, which therefore does not end as a success.
    params()->setErrorDetails(Kelvoda_Plugin_Core::ErrorCode::kServiceError,
                              "The " + timeline + " timeline was cut short: the next page is the page just read");
}

std::string DownloadTweetActivity::getID(const std::string& mode, const std::string& timeline) {
    const bool user = timeline == kUserTimeline;
    if (mode == "MaxID") return user ? m_db.getMaxID() : m_db.getMaxIDMentions();
    if (mode == "SinceID") return user ? m_db.getSinceID() : m_db.getSinceIDMentions();
    return std::string();
}

const std::string& DownloadTweetActivity::timelineURL(const std::string& timeline) const {
    return timeline == kUserTimeline ? m_userTimelineURL : m_mentionsTimelineURL;
}

// ---- signing ----

std::string DownloadTweetActivity::percentEncode(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string DownloadTweetActivity::generateNounce() {
    std::uint32_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) {
        throw Poco::SystemException("No random bytes for the nonce");
    }
    r &= 0x7FFFFFFFu;
    return std::to_string(r % 9999999u + 123400u);
}

std::string DownloadTweetActivity::generateTimeStamp() {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(Clock::wall().time_since_epoch()).count();
    return std::to_string(static_cast<std::int32_t>(seconds));
}

void DownloadTweetActivity::generateURL(std::string mode, std::string kind, std::string id, std::string& url,
                                        const std::string& maxId) {
    try {
        const std::string timestamp = generateTimeStamp();
        const std::string nonce = generateNounce();
        generateURLWith(mode, kind, id, maxId, timestamp, nonce, url);
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

std::string DownloadTweetActivity::baseString(const std::string& resourceURL, const std::string& parameters) const {
    return "GET&" + percentEncode(resourceURL) + "&" + percentEncode(parameters);
}

void DownloadTweetActivity::generateURLWith(const std::string& mode, const std::string& kind, const std::string& id,
                                            const std::string& maxId, const std::string& timestamp,
                                            const std::string& nonce, std::string& url) {
    const bool user = kind == kUserTimeline;
    const std::string& requestURL = user ? m_userTimelineURL : m_mentionsTimelineURL;
    // The configured address is parsed alone, so a malformed one is reported
    // without any of the signed values.
    const Poco::URI configured(requestURL);

    std::vector<std::pair<std::string, std::string>> parameters;
    parameters.emplace_back("count", "200");
    if (user || mode == "SinceID") parameters.emplace_back("include_rts", "true");
    if (mode == "MaxID") parameters.emplace_back("max_id", id);
    if (mode == "SinceID" && !maxId.empty()) parameters.emplace_back("max_id", maxId);
    parameters.emplace_back("oauth_consumer_key", m_consumerKey);
    parameters.emplace_back("oauth_nonce", nonce);
    parameters.emplace_back("oauth_signature_method", "HMAC-SHA1");
    parameters.emplace_back("oauth_timestamp", timestamp);
    parameters.emplace_back("oauth_token", m_oauthToken);
    parameters.emplace_back("oauth_verifier", m_verifier);
    parameters.emplace_back("oauth_version", "1.0");
    if (mode == "SinceID") parameters.emplace_back("since_id", id);

    std::string parameterString;
    for (const auto& [name, value] : parameters) {
        if (!parameterString.empty()) parameterString += '&';
        parameterString += name + "=" + percentEncode(value);
    }

    // The resource the signature names: the API host with the timeline's
    // path, under the scheme the request goes over.
    const std::string scheme = configured.getScheme().empty() ? "http" : configured.getScheme();
    const std::string resource = scheme + "://" + TwitterHttp::settings().apiHost +
                                 (user ? "/1/statuses/user_timeline.xml" : "/1/statuses/mentions.xml");
    // The service's key joins the two secrets as they are, not encoded.
    const std::string signature =
        OAuth1::hmacSha1SignatureWithKey(baseString(resource, parameterString), m_consumerSecret + "&" + m_tokenSecret);
    std::string escaped;
    for (char c : signature) {
        if (c == '=') {
            escaped += "%3d";
        } else {
            escaped += percentEncode(std::string(1, c));
        }
    }
    url = requestURL + "?" + parameterString + "&oauth_signature=" + escaped;
}

// ---- one page ----

bool DownloadTweetActivity::tryGeneratingTweets(const std::string& mode, const std::string& timeline,
                                                const std::string& id, const std::string& maxId, std::string& page) {
    for (int attempt = 0; attempt < retryAttempts(); ++attempt) {
        if (stopped()) return false;
        page.clear();
        if (generateTweets(mode, timeline, id, maxId, page, attempt + 1) == 1) return true;
    }
    return false;
}

int DownloadTweetActivity::generateTweets(const std::string& mode, const std::string& timeline, const std::string& id,
                                          const std::string& maxId, std::string& page, int attempt) {
    const bool last = attempt == retryAttempts();
    try {
        std::string url;
        generateURL(mode, timeline, id, url, maxId);
        const Poco::URI uri(url);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, url, Poco::Net::HTTPMessage::HTTP_1_1);
        const std::size_t limit = TwitterHttp::settings().maxPageBytes;
        const int status = TwitterHttp::connections().exchange(
            uri, request, "", [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                // A pause after every request, longer with every attempt.
                TwitterHttp::sleep(std::chrono::milliseconds(1000LL * attempt));
                if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
                    TwitterHttp::readBounded(in, limit, page);
                    // A page that ends before its announced length is not
                    // handed on: it is fetched again.
                    if (response.hasContentLength() &&
                        static_cast<std::streamsize>(page.size()) != response.getContentLength()) {
                        page.clear();
                        throw Poco::IOException("Timeline page ends before its announced length");
                    }
                }
            });
        if (status == Poco::Net::HTTPResponse::HTTP_OK) return 1;
        if (last) {
            if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
                m_handler.handleException(Kelvoda_Plugin_Core::CSConfigException("Invalid Auth Token", 0),
                                          "Invalid Auth Token", retryAttempts());
                params()->setErrorDetails(511, "Invalid Auth Token");
            } else {
                // A page that never came is an error of the run, like a
                // failed connection.
                const Kelvoda_Plugin_Core::CSNetworkException failure(
                    "Timeline answered with status " + std::to_string(status), 0);
                m_handler.handleException(failure, "Exception occurred in downloadTweets() : " + failure.displayText(),
                                          attempt);
            }
        }
        return 0;
    } catch (const Poco::Exception& e) {
        m_handler.handleException(e, "Exception occurred in downloadTweets() : " + e.displayText(), attempt);
        if (last) {
            if (timeline == kUserTimeline) {
                m_userTimelineOk = false;
            } else {
                m_mentionsTimelineOk = false;
            }
        }
        return 0;
    }
}

std::vector<std::string> DownloadTweetActivity::splitPage(const std::string& page) {
    // Each status runs from its start tag to the end tag that closes it (a
    // status nested inside stays inside), and the next one starts at the
    // next start tag, whatever stands between them.
    std::vector<std::string> statuses;
    std::size_t start = page.find(kOpenTag);
    while (start != std::string::npos) {
        std::size_t open = page.find(kOpenTag, start + kOpenTag.size());
        std::size_t close = page.find(kCloseTag, start + kOpenTag.size());
        std::size_t depth = 1;
        while (close != std::string::npos) {
            if (open < close) {
                ++depth;
                open = page.find(kOpenTag, open + kOpenTag.size());
            } else if (--depth == 0) {
                break;
            } else {
                close = page.find(kCloseTag, close + kCloseTag.size());
            }
        }
        // A status cut off at the end of the body runs to the end and fails
        // to parse; nothing follows it.
        if (close == std::string::npos) {
            statuses.push_back(page.substr(start));
            break;
        }
        const std::size_t end = close + kCloseTag.size();
        statuses.push_back(page.substr(start, end - start));
        start = page.find(kOpenTag, end);
    }
    return statuses;
}

int DownloadTweetActivity::saveTweetData(std::string page, std::string mode, std::string timeline, bool firstPage) {
    m_pageNewest.reset();
    m_pageLastKept.reset();
    m_pageComplete = true;
    if (stopped()) {
        m_pageComplete = false;
        return kWalkEnds;
    }
    if (page.empty()) return kWalkEnds;
    try {
        const std::vector<std::string> statuses = splitPage(page);
        const std::size_t count = statuses.size();
        if (count == 0) return kWalkEnds;

        bool morePages = true;
        for (const std::string& chunk : statuses) {
            if (stopped()) break;
            Tweet tweet;
            if (parseData(chunk, tweet) == 1) {
                // Only a decimal id can stand in a bookmark (and in a request).
                const bool plainId = TweetDownloadActivity::isPlainId(tweet.getID());
                if (!m_pageNewest && plainId) m_pageNewest = Mark{tweet.getID(), tweet.getCreatedDateTime()};
                if (tweet.getCreatedDateTime() > m_backupFrom) {
                    m_tweets.emplace(tweet.getCreatedDateTime(), tweet);
                    // An author as its newest status gives it: a walk may meet
                    // its statuses in either order (an update reads from its
                    // bookmark on): its row keeps the newest date and
                    // its picture's address is the one that answers.
                    const auto [author, added] = m_users.emplace(tweet.getUserID(), tweet);
                    if (!added && tweet.getCreatedDateTime() > author->second.getCreatedDateTime())
                        author->second = tweet;
                    if (plainId) m_pageLastKept = Mark{tweet.getID(), tweet.getCreatedDateTime()};
                } else {
                    morePages = false;
                    break;
                }
            }
        }

        TweetProcessor processor;
        processor.initialize(m_connectionString, m_oauthToken);
        processor.useDatabaseOf(m_db);
        m_pageComplete = processor.processTweets(m_tweets, m_users, m_backupFrom);
        m_tweets.clear();
        if (!m_pageComplete) return kWalkEnds;

        // The bookmarks move only now that the page is on the drive.
        const std::string row = rowName(timeline);
        if (firstPage && m_pageNewest) {
            const Mark& max = m_pageLastKept ? *m_pageLastKept : *m_pageNewest;
            m_db.createTypeEntry(max.id, max.created, max.created, maxRow(timeline));
            m_db.createTypeEntry(m_pageNewest->id, m_pageNewest->created, m_pageNewest->created, sinceRow(timeline));
        } else if (mode == "MaxID" && m_pageLastKept) {
            m_db.updateMaxID(m_pageLastKept->id, m_db.convertToString(m_pageLastKept->created), row);
        }
        // The page's statuses and bookmarks are complete: their group may commit.
        m_db.commitGroupedRowsWhenDue();

        if (!morePages || count == 1) return kWalkEnds;
        return mode == "MaxID" ? kNextMaxPage : kNextSincePage;
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

// ---- one status ----

int DownloadTweetActivity::parseData(std::string status, Tweet& tweet) {
    tweet.setTweetContent(std::string(kDeclaration) + "\n" + status);
    try {
        SafeXmlParse::Options options;
        options.requireRoot = true;
        SafeXmlParse::Document document = SafeXmlParse::readMemory(status, options);
        if (!document) throw Poco::SyntaxException("Status element is not well-formed XML");
        const xmlNode* root = xmlDocGetRootElement(document.get());

        if (const xmlNode* created = findPath(root, "created_at")) {
            const std::string text = SafeXmlParse::textOf(created);
            // The parser reads leniently; a text not of this shape is refused
            // rather than read as some other time.
            static const std::regex shape(R"(^[A-Za-z]{3} [A-Za-z]{3} \d{1,2} \d{2}:\d{2}:\d{2} \S+ \d{4}$)");
            if (!std::regex_match(text, shape)) throw Poco::SyntaxException("Unreadable created_at", text);
            int tzd = 0;
            const Poco::DateTime written = Poco::DateTimeParser::parse("%w %b %d %H:%M:%S %Z %Y", text, tzd);
            // The fields are taken as UTC whatever zone they name, and shown
            // as this computer's wall-clock time.
            const Poco::LocalDateTime local(written);
            tweet.setCreatedDateTime(
                Poco::DateTime(local.year(), local.month(), local.day(), local.hour(), local.minute(), local.second()));
        }
        if (const xmlNode* id = findPath(root, "id")) tweet.setID(SafeXmlParse::textOf(id));
        m_statusId = tweet.getID();
        if (const xmlNode* text = findPath(root, "text")) {
            tweet.setTweetText(getNormalizedMessage(SafeXmlParse::textOf(text)));
        }
        const bool retweet = findPath(root, "retweeted_status") != nullptr;
        const std::string userPath = retweet ? "retweeted_status/user/" : "user/";
        if (const xmlNode* userId = findPath(root, userPath + "id")) tweet.setUserID(SafeXmlParse::textOf(userId));
        if (const xmlNode* image = findPath(root, userPath + "profile_image_url")) {
            tweet.setProfileImageURL(SafeXmlParse::textOf(image));
        }
        if (const xmlNode* name = findPath(root, "user/name")) tweet.setUserName(SafeXmlParse::textOf(name));
        if (const xmlNode* screen = findPath(root, "user/screen_name")) {
            tweet.setUserScreenName(SafeXmlParse::textOf(screen));
        }
        return 1;
    } catch (const Poco::Exception& e) {
        m_handler.handleException(e, "Exception occurred in Parsing: " + e.displayText(), retryAttempts());
        return 0;
    }
}

std::string DownloadTweetActivity::getNormalizedMessage(std::string message) {
    std::size_t at = message.find("http://");
    if (at == std::string::npos) at = message.find("https://");
    if (at == std::string::npos) return message;
    const std::string before = message.substr(0, at);
    const std::string rest = message.substr(at);
    const std::size_t blank = rest.find(' ');
    const std::string link = rest.substr(0, blank);
    const std::string after = blank == std::string::npos ? std::string() : rest.substr(blank);
    return before + tryGettingNormalizedURL(link) + after;
}

std::string DownloadTweetActivity::tryGettingNormalizedURL(std::string link) {
    std::string target;
    for (int attempt = 0; attempt < retryAttempts(); ++attempt) {
        if (stopped()) break;
        if (getNormalizedURL(link, attempt + 1, target) == 1) break;
    }
    return target.empty() ? link : target;
}

void DownloadTweetActivity::recordLinkFailure(const std::string& link, const Poco::Exception& e, int attempt) {
    // A link in someone's status that cannot be followed is that status's
    // matter: it is recorded on the last attempt but never stops the backup,
    // whatever class of failure it was. The status keeps the link as posted.
    if (attempt != retryAttempts()) return;
    params()->setErrorDetails(Kelvoda_Plugin_Core::ExceptionHandlerMac::errorCodeFor(e),
                              "The link " + link + (m_statusId.empty() ? "" : " in status " + m_statusId) +
                                  " could not be followed (the status keeps it as posted): " + e.displayText());
}

int DownloadTweetActivity::getNormalizedURL(std::string link, int attempt, std::string& target) {
    try {
        const Poco::URI uri(link);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.toString(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        int answer = 0;
        TwitterHttp::connections().exchange(
            uri, request, "", [&](const Poco::Net::HTTPResponse& response, std::istream&) {
                TwitterHttp::sleep(std::chrono::milliseconds(1000LL * attempt));
                switch (response.getStatus()) {
                    case Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY:
                    case Poco::Net::HTTPResponse::HTTP_FOUND:
                    case Poco::Net::HTTPResponse::HTTP_SEE_OTHER:
                    case Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT:
                        if (!response.has("Location")) throw Poco::Net::HTTPException("Redirect without a location");
                        target = response.get("Location");
                        answer = 1;
                        break;
                    default:
                        break;
                }
            });
        return answer;
    } catch (const Poco::Exception& e) {
        recordLinkFailure(link, e, attempt);
        return 0;
    }
}

}  // namespace Kelvoda_Plugin_Twitter
