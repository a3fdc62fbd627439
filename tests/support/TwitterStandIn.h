#pragma once
// A loopback stand-in for the Twitter REST service: HTTP or HTTPS (throw-away
// CA made at start) on 127.0.0.1, accepting absolute-form targets. It serves
// the user and mentions timelines as XML pages of status elements, newest
// first, at most "count", "since_id" exclusive and "max_id" inclusive; it
// checks every timeline request's OAuth 1.0 signature with its own RFC 5849
// code (answering 401 when it fails); it serves profile pictures (PNG, GIF,
// BMP, JPEG) and a redirector for the links in statuses. Connections are
// kept open between requests when the client asks. Every request is
// recorded.
#include "DeadLinks.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TwitterStandIn {
public:
    struct Options {
        bool tls = true;
        std::string consumerKey = "StandInConsumerKey22ch";
        std::string consumerSecret = "StandInConsumerSecretStandInConsumerSecret1";
        std::string token = "1234-StandInAccessToken";
        std::string tokenSecret = "StandInTokenSecret";
        std::string verifier = "StandInVerifier";
        // The origin the signatures must name.
        std::string apiHost = "api.stand-in.example";
        int userStatuses = 5;
        int mentionStatuses = 3;
        // Statuses as people write them: non-ASCII names and texts, markup
        // characters, a text over 255 bytes, two statuses with one time, a
        // retweet, a link through the redirector, an author whose picture
        // changes kind.
        bool untidy = false;
    };

    struct Status {
        std::uint64_t order = 0;   // paging position; the id's number
        std::string id;            // as served (normally the order in decimal)
        std::int64_t created = 0;  // seconds since 1970, UTC
        std::string text;
        std::string userId;
        std::string userName;
        std::string screenName;
        std::string pictureExt = "png";  // "png", "gif", "bmp", "jpg"
        bool retweet = false;            // served with a retweeted_status of user "retweetUserId"
        std::string retweetUserId;
    };

    struct Request {
        std::string method;
        std::string target;  // as sent
        std::string path;
        std::string query;
        // The decoded query parameters.
        std::vector<std::pair<std::string, std::string>> parameters;
        std::string parameter(const std::string& name) const;  // empty when absent
        bool has(const std::string& name) const;
        bool signatureValid = false;
    };

    enum class Timeline { User, Mentions };

    explicit TwitterStandIn(Options options);
    TwitterStandIn();
    ~TwitterStandIn();
    TwitterStandIn(const TwitterStandIn&) = delete;
    TwitterStandIn& operator=(const TwitterStandIn&) = delete;

    const Options& options() const;
    std::string origin() const;
    std::string userTimelineURL() const;
    std::string mentionsTimelineURL() const;
    std::filesystem::path caFile() const;  // empty for plain HTTP
    // Where the statuses served now put the user's picture.
    std::string pictureURL(const std::string& userId) const;
    // A link that the redirector answers with the status and the location
    // (code 0: "200 OK"; location "-": no header).
    std::string redirectURL(int code, const std::string& location) const;

    // Newest first.
    std::vector<Status> statuses(Timeline timeline) const;
    // Adds n statuses newer than all served ones (a retweet among them when asked).
    void addStatuses(Timeline timeline, int n, bool withRetweet = false);
    // Adds one status with the given id text (for ids that are not numbers).
    void addStatusWithId(Timeline timeline, const std::string& id);
    // Adds one status with the given text (a link to a host that no name
    // server knows, say); answers its id.
    std::string addStatusWithText(Timeline timeline, const std::string& text);
    // The picture body served for a user.
    std::string pictureBody(const std::string& userId) const;
    void setPictureKind(const std::string& userId, const std::string& ext);

    std::vector<Request> requests() const;
    std::vector<Request> timelineRequests(Timeline timeline) const;
    void clearRequests();
    // Connections (TLS handshakes, over HTTPS) accepted since construction.
    std::size_t connectionsAccepted() const;

    // --- Switches ---
    // The next n timeline requests answer 401 / 500.
    void setFail401(int n);
    void setFail500(int n);
    // Timeline pages declare their length and stop half-way.
    void setTruncatePages(bool on);
    // Pages ignore max_id: the page after a page is that page again, as a
    // next link pointing back to its own page.
    void setIgnoreMaxId(bool on);
    // Picture bodies declare their length and stop half-way.
    void setCutPictures(bool on);
    // The user's picture answers this status on every request until it is
    // set to 200 again: a lasting failure.
    void setPictureStatus(const std::string& userId, int status);
    // The user's picture answers declare that many bytes (its real bytes
    // first, then padding); they are sent until the client goes away, at
    // most OversizedBodies::kCap of them (then the body is cut).
    void setDeclaredPictureLength(const std::string& userId, std::uint64_t bytes);
    // Body bytes of the picture's declared-length answers that went out.
    std::uint64_t pictureBytesSent(const std::string& userId) const;
    // Statuses served from now on put the user's picture at a dead address,
    // as an old default picture's host: on a host that does not resolve or a
    // port that refuses. DeadLink::None puts it here again.
    void setDeadPicture(const std::string& userId, DeadLink link);
    // The user's picture moves: statuses served from now on name a new
    // address, and the one they named before answers 404.
    void movePicture(const std::string& userId);
    // Runs on the server thread for each request after it is recorded.
    void setRequestHook(std::function<void(const Request&)> hook);

    // RFC 5849 signature of a GET of the resource with the decoded parameters
    // (oauth_signature left out), under the stand-in's secrets.
    std::string expectedSignature(const std::string& resourceURL,
                                  const std::vector<std::pair<std::string, std::string>>& parameters) const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
