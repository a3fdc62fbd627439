#pragma once

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Twitter {

// One status of a timeline, carried by value from the page parser to the
// processor and the writing activity. Holds its fields and nothing else: no
// setter checks or trims.
class Tweet {
public:
    // Text fields empty; the posting time is the moment the record was made,
    // so a status that never gets a time counts as newer than any past date.
    Tweet() = default;

    std::string getID() const { return m_ID; }
    void setID(std::string value) { m_ID = std::move(value); }
    // The author's id; for a retweet, the retweeted status's author.
    std::string getUserID() const { return m_UserID; }
    void setUserID(std::string value) { m_UserID = std::move(value); }
    std::string getProfileImageURL() const { return m_ProfileImageURL; }
    void setProfileImageURL(std::string value) { m_ProfileImageURL = std::move(value); }
    // The XML declaration, a line feed and the status element as served.
    std::string getTweetContent() const { return m_TweetContent; }
    void setTweetContent(std::string value) { m_TweetContent = std::move(value); }
    // The posting account's display and screen names.
    std::string getUserName() const { return m_UserName; }
    void setUserName(std::string value) { m_UserName = std::move(value); }
    std::string getUserScreenName() const { return m_UserScreenName; }
    void setUserScreenName(std::string value) { m_UserScreenName = std::move(value); }
    // The message with its first link expanded.
    std::string getTweetText() const { return m_TweetText; }
    void setTweetText(std::string value) { m_TweetText = std::move(value); }
    // Local wall-clock time of posting.
    Poco::DateTime getCreatedDateTime() const { return m_CreatedDateTime; }
    void setCreatedDateTime(Poco::DateTime value) { m_CreatedDateTime = value; }
    // Extension of the author's stored picture; empty until known.
    std::string getImageExtension() const { return m_ImageExtension; }
    void setImageExtension(std::string value) { m_ImageExtension = std::move(value); }

private:
    std::string m_ID;
    std::string m_UserID;
    std::string m_ProfileImageURL;
    std::string m_TweetContent;
    std::string m_UserName;
    std::string m_UserScreenName;
    std::string m_TweetText;
    Poco::DateTime m_CreatedDateTime;
    std::string m_ImageExtension;
};

}  // namespace Kelvoda_Plugin_Twitter
