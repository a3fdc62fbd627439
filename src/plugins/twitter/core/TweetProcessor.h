#pragma once

#include "plugins/twitter/core/Tweet.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Twitter {

// Puts one page of statuses on the drive: makes sure the Resources folder
// exists, stores every author's picture, then writes each status the item
// database does not know yet, oldest first. One per page.
class TweetProcessor {
public:
    // Results of isResourcesDirectoryExists.
    static constexpr int kFolderCreated = 1;
    static constexpr int kFolderKnown = 2;
    static constexpr int kFolderFailed = 0;

    TweetProcessor();
    ~TweetProcessor();
    TweetProcessor(const TweetProcessor&) = delete;
    TweetProcessor& operator=(const TweetProcessor&) = delete;

    // Points the item database at the connection string. The processor
    // writes through the run's open channel and never opens or closes it.
    void initialize(const std::string& connectionString, const std::string& authToken);
    // Works on the owner's connection to the item database (and its open
    // group of rows) instead of one of its own.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_db); }
    int isResourcesDirectoryExists();
    // Processes the page. True when every author and status of it was gone
    // through; false when a stop or a missing Resources folder cut it short
    // (the caller then must not move past the page).
    bool processTweets(std::multimap<Poco::DateTime, Tweet> tweets, std::map<std::string, Tweet>& users,
                       Poco::DateTime backupFrom);
    // One activity run for a status (true) or its author's picture (false).
    void processTweet(Tweet& tweet, bool isTweet);
    // Asks again for the pictures an earlier run could not store (the rows
    // of TwitterDbInterface::getMissingPictures), whether or not their
    // authors post anything new.
    void fetchMissingPictures(const std::map<std::string, TwitterDbInterface::StoredItemState>& missing);

private:
    TwitterDbInterface m_db;
    Kelvoda_Plugin_Core::HostServiceClientMac m_client;
    std::string m_connectionString;
    std::string m_authToken;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_handler{"Twitter"};
};

}  // namespace Kelvoda_Plugin_Twitter
