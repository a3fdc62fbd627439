#pragma once

#include "plugins/twitter/core/Tweet.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Twitter {

// One thing of a Twitter backup put on the drive, on the calling thread:
// an author's profile picture (picture run) or one status as an XML file
// with its "Tree" wall entry (tweet run). Made, run and dropped by the
// tweet processor.
class TweetDownloadActivity {
public:
    // Results of a picture download and of writing a status file.
    static constexpr int kPictureStored = 5;
    static constexpr int kPictureNotStored = 6;
    static constexpr int kTweetStored = 11;
    static constexpr int kTweetNotStored = 12;
    // Largest piece of a status file written at once.
    static constexpr std::size_t kChunk = 8192;
    // Pieces a picture is read and written in.
    static constexpr std::size_t kPictureChunk = 4096;

    TweetDownloadActivity();
    ~TweetDownloadActivity();
    TweetDownloadActivity(const TweetDownloadActivity&) = delete;
    TweetDownloadActivity& operator=(const TweetDownloadActivity&) = delete;

    void initialize(const std::string& connectionString);
    // Works on the owner's connection to the item database (and its open
    // group of rows) instead of one of its own.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_db); }
    // The record and whether this is a tweet run (true) or a picture run.
    void setData(Tweet tweet, bool isTweet);
    // Does the run; a Poco::Exception never leaves it (it is recorded).
    void runActivity();
    void tearDown() {}
    // The extension of the activity's record (after a picture run: the
    // stored picture's).
    std::string getImageExtension() const { return m_tweet.getImageExtension(); }

    // The attempts ChannelDownload's rule allows; kPictureStored or
    // kPictureNotStored.
    int tryDownload(const std::string& address, const std::string& devicePath);
    // One attempt: streams the picture to a temporary file and puts it in
    // place of devicePath's picture only when complete.
    Kelvoda_Plugin_Core::ChannelDownload::Outcome download(const std::string& address, const std::string& devicePath,
                                                           int attempt);
    // Writes the content in pieces and closes the file with the wall entry.
    int saveTweet(const std::string& devicePath, const std::string& content);
    std::string createDataXML();
    static std::string replaceLineFeed(std::string text);

    bool openFile(const std::string& devicePath, long handle);
    bool closeFile(long handle, const std::string& dataXML, int length);
    bool deleteFile(long handle);

    // True for a non-empty run of decimal digits: the only ids that name a file.
    static bool isPlainId(const std::string& id);

private:
    void pictureRun(const std::string& serviceName, const std::string& resources);
    void tweetRun(const std::string& serviceName);
    bool deletePath(const std::string& devicePath);
    bool renamePath(const std::string& from, const std::string& to);
    static long newHandle();

    Tweet m_tweet;
    bool m_isTweet = false;
    // The extension a picture is placed under whatever its content: the one
    // entries already name; empty for the content's own.
    std::string m_placeAs;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_client;
    TwitterDbInterface m_db;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_handler{"Twitter"};
};

}  // namespace Kelvoda_Plugin_Twitter
