/*
 * Runs one unit of a backup: an author's picture or one status file, chosen by the flag given to
 * setData. Call initialize and setData before runActivity, which sends the record to pictureRun or
 * tweetRun. Both write their file through the channel client first and then record the outcome in
 * the item database. The record in m_tweet is also an output: a picture run leaves the picture's
 * extension in it, and the caller reads that back for the author's statuses.
 */
#include "plugins/twitter/core/TweetDownloadActivity.h"

#include "plugins/twitter/core/PicturePlacement.h"
#include "plugins/twitter/core/TwitterHttp.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/Utils.h"
#include "plugincore/WallTemplate.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }

bool stopped() { return params()->isBackupStopped(); }

}  // namespace

TweetDownloadActivity::TweetDownloadActivity() = default;
TweetDownloadActivity::~TweetDownloadActivity() = default;

void TweetDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_db.setConnectionString(connectionString);
}

void TweetDownloadActivity::setData(Tweet tweet, bool isTweet) {
    m_tweet = std::move(tweet);
    m_isTweet = isTweet;
}

// The comparison is with the characters themselves, so locale plays no part. "12" passes; "",
// "-1", "12a" and "../1" do not, which keeps separators and dots out of file names built from an
// id.
bool TweetDownloadActivity::isPlainId(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the last three digits of the clock's microseconds, so a handle lies between 0 and 999:
// 1700000123456 gives 456.
long TweetDownloadActivity::newHandle() { return static_cast<long>(Poco::Timestamp().epochMicroseconds() % 1000); }

void TweetDownloadActivity::runActivity() {
    // A stop seen here leaves both the drive and the database untouched.
    if (stopped()) return;
    try {
        const std::string serviceName = params()->getServiceName();
        const std::string resources = params()->getValue("ResourcesKey");
        if (m_isTweet) {
            tweetRun(serviceName);
        } else {
            pictureRun(serviceName, resources);
        }
    } catch (const Poco::Exception& e) {
        m_handler.handleException(e, "Exception occurred in Tweet Download Activity : " + e.displayText(),
                                  params()->getRetryAttempts());
    }
}

// Three cases meet here. An author with a row and extension "png" keeps "png" unless the new
// content is of another type. An author with a row but no extension is placed as "jpg" whatever
// the content. An author without a row gets the content's own type and a new row. The row is
// written after the download, so it tells what really happened.
void TweetDownloadActivity::pictureRun(const std::string& serviceName, const std::string& resources) {
    const std::string userId = m_tweet.getUserID();
    if (!isPlainId(userId)) {
        // An id that is not a decimal number would not name a file safely.
        throw Poco::DataFormatException("User id is not a number");
    }
    const bool known = !m_db.getNameById(userId).empty();
    // A known author without an extension has no picture on the drive yet:
    // the entries of its statuses name it "jpg", and there it is placed.
    const std::string storedExtension = known ? m_db.getImageExtensionByID(userId) : std::string();
    const bool missing = known && storedExtension.empty();
    // For an author without a row "jpg" only completes the path: download cuts it off again and
    // uses the stem.
    const std::string extension = storedExtension.empty() ? "jpg" : storedExtension;
    const std::string path = resources + "/" + userId + "." + extension;
    // Until a new picture is in place, the stored one is the one to name.
    if (known) m_tweet.setImageExtension(extension);
    // This is set on each picture run, so a choice made for an earlier record cannot carry over.
    m_placeAs = missing ? extension : std::string();
    if (tryDownload(m_tweet.getProfileImageURL(), path) != kPictureStored) {
        // A stop is not a failed picture, so no row is written or changed for it.
        if (stopped()) return;
        // The author's statuses name the picture all the same. Its row, with
        // no extension and the picture's address, has a later run ask again,
        // also when no new status of the author comes.
        if (!known) {
            m_db.createEntry(userId, "NA", serviceName, userId, serviceName, m_tweet.getID(), serviceName + "_ID",
                             m_tweet.getCreatedDateTime(), m_tweet.getCreatedDateTime(),
                             TwitterDbInterface::kUserProfile, "", "", m_tweet.getProfileImageURL(), "");
        } else if (missing) {
            m_db.updateUserPictureAddress(userId, m_tweet.getProfileImageURL());
        }
        return;
    }

    if (known) {
        m_db.updateUserEntry(userId, m_tweet.getCreatedDateTime());
        // The stored picture may now be of another kind, or stored at last.
        if (m_tweet.getImageExtension() != storedExtension) {
            m_db.updateUserImageExtension(userId, m_tweet.getImageExtension());
        }
    } else {
        // Here the address is empty and the extension is filled, the reverse of the row written
        // after a failed download.
        m_db.createEntry(userId, "NA", serviceName, userId, serviceName, m_tweet.getID(), serviceName + "_ID",
                         m_tweet.getCreatedDateTime(), m_tweet.getCreatedDateTime(), TwitterDbInterface::kUserProfile,
                         "", "", "", m_tweet.getImageExtension());
    }
}

// Refused, Failed and Stopped all become kPictureNotStored; pictureRun asks stopped() itself to
// tell a stop from a failure.
int TweetDownloadActivity::tryDownload(const std::string& address, const std::string& devicePath) {
    return ChannelDownload::attempts([&](int attempt) { return download(address, devicePath, attempt); }) ==
                   ChannelDownload::Outcome::Stored
               ? kPictureStored
               : kPictureNotStored;
}

// For "R/12.jpg" the stem is "R/12": the body goes to "R/12.partial", becomes "R/12.part" once
// closed, and ends as "R/12" with its final extension. The stored picture is not touched before
// the last step, so a failure while streaming or closing leaves it as it was.
ChannelDownload::Outcome TweetDownloadActivity::download(const std::string& address, const std::string& devicePath,
                                                         int attempt) {
    // The picture goes to a temporary file beside it; the stored one is
    // replaced only once the new one is complete (PicturePlacement).
    const std::size_t dot = devicePath.rfind('.');
    const std::string stem = devicePath.substr(0, dot);
    const std::string temporary = stem + PicturePlacement::kPartialSuffix;
    // A leftover of an earlier attempt may hold this name. The result is not checked, since there
    // may be nothing to delete; openFile decides whether the attempt goes on.
    deletePath(temporary);
    const long handle = newHandle();
    if (!openFile(temporary, handle)) return ChannelDownload::Outcome::Refused;
    try {
        const Poco::URI uri(address);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri.toString(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // Filled by the callback while the body is being written and read after the exchange. It
        // is captured by reference, so it must outlive the options and the download object.
        std::string sniffed;
        ChannelDownload::Options options;
        options.chunkSize = kPictureChunk;
        options.updateExtension = false;
        options.firstChunk = [&sniffed](const Poco::Buffer<char>& first) {
            sniffed = Kelvoda_Plugin_Core::Utils::getImageExtension(first);
        };
        const ChannelDownload picture(m_client, options);
        // Starts as false so that an exchange that never reaches writeBody does not count as a
        // whole picture.
        bool complete = false;
        TwitterHttp::connections().exchange(uri, request, "",
                                            [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                                                // The status check comes before the body, so a
                                                // response it rejects by throwing is never written
                                                // as a picture.
                                                ChannelDownload::requireOk(response);
                                                complete = picture.writeBody(handle, response, in);
                                            });
        if (!complete) {
            deleteFile(handle);
            return ChannelDownload::Outcome::Stopped;
        }
        // Closed with an empty entry: a picture gets no wall entry of its own.
        if (!closeFile(handle, "", 0)) {
            deleteFile(handle);
            deletePath(temporary);
            return ChannelDownload::Outcome::Failed;
        }
        // Whole now: from here on a cut run leaves a picture the next run
        // puts in place. One left by an earlier attempt is superseded.
        const std::string whole = stem + PicturePlacement::kWholeSuffix;
        deletePath(whole);
        if (!renamePath(temporary, whole)) {
            deletePath(temporary);
            throw Poco::IOException("Picture could not be put in place");
        }
        // A fixed extension wins over the content: PNG data for an author whose entries already
        // say "jpg" is stored as "12.jpg". Otherwise the content names the file.
        const std::string placedAs = m_placeAs.empty() ? sniffed : m_placeAs;
        const bool placed = PicturePlacement::place(
            stem, placedAs, [this](const std::string& from, const std::string& to) { return renamePath(from, to); },
            [this](const std::string& path) { return deletePath(path); });
        // The ".part" file is left on the drive here. A further attempt replaces it only when it
        // has a whole picture of its own.
        if (!placed) throw Poco::IOException("Picture could not be put in place");
        // Set only after the picture is in place, because pictureRun compares this value with the
        // stored extension to decide on a row update.
        m_tweet.setImageExtension(placedAs);
        return ChannelDownload::Outcome::Stored;
    } catch (const Poco::Exception& e) {
        deleteFile(handle);
        // The screen name is empty when the record was rebuilt from a database row; the message
        // then gives the id alone.
        const std::string screenName = m_tweet.getUserScreenName();
        const std::string author =
            "The profile picture of user " + m_tweet.getUserID() + (screenName.empty() ? "" : " (@" + screenName + ")");
        return ChannelDownload::failed(e, m_handler, ChannelDownload::failureText(author, address, e), attempt);
    }
}

// The row is created only after the file and its entry are stored. A status whose file failed thus
// has no row from this run, and processTweets does not take it for one already written.
void TweetDownloadActivity::tweetRun(const std::string& serviceName) {
    const std::string id = m_tweet.getID();
    if (!isPlainId(id)) {
        throw Poco::DataFormatException("Status id is not a number");
    }
    if (saveTweet(id + ".xml", m_tweet.getTweetContent()) != kTweetStored) return;
    m_db.createEntry(id, id, serviceName, id, serviceName, id, serviceName + "_ID", m_tweet.getCreatedDateTime(),
                     m_tweet.getCreatedDateTime(), "Tweet", "", "", "", "");
}

// Opens the file, writes the content in pieces and closes it with the wall entry. With kChunk at
// 8192, 20000 bytes go as 8192, 8192 and 3616. After a successful open, each failure drops the
// file by its handle, so no half-written status stays open.
int TweetDownloadActivity::saveTweet(const std::string& devicePath, const std::string& content) {
    const long handle = newHandle();
    if (!openFile(devicePath, handle)) return kTweetNotStored;
    ChannelDownload::Options options;
    options.chunkSize = kChunk;
    if (ChannelDownload(m_client, options).writeBytes(handle, content) != ChannelDownload::Outcome::Stored) {
        deleteFile(handle);
        return kTweetNotStored;
    }
    const std::string entry = createDataXML();
    if (closeFile(handle, entry, static_cast<int>(entry.size()))) return kTweetStored;
    deleteFile(handle);
    return kTweetNotStored;
}

// Builds the wall entry from the record alone, so the author's names and the picture extension
// must be set before the tweet run. Created and updated both come from the posting time.
std::string TweetDownloadActivity::createDataXML() {
    const std::string twitterKey = params()->getValue("TwitterKey");
    const std::string resourcesKey = params()->getValue("ResourcesKey");
    const Poco::DateTime created = m_tweet.getCreatedDateTime();
    Kelvoda_Plugin_Core::WallTemplate entry;
    entry.setID(m_tweet.getID());
    entry.setPhysicalFileName(m_tweet.getID() + ".xml");
    entry.setDataXMLPath(twitterKey + "/");
    entry.setSourceID(m_tweet.getUserID());
    entry.setCreatedDate(m_db.createWallMessageDate(created));
    entry.setCreatedTime(m_db.createWallMessageTime(created));
    entry.setUpdatedDate(m_db.createLatestUpdatedItemDate(created));
    entry.setUpdatedTime(m_db.createWallMessageTime(created));
    entry.setScreenName(m_tweet.getUserScreenName());
    entry.setActorName(m_tweet.getUserName());
    // Must match the path pictureRun builds: with extension "png", user 12 gives "12.png" in the
    // resources folder. This is why processTweets copies the author's extension into each status.
    entry.setActorThumbnail(resourcesKey + "/" + m_tweet.getUserID() + "." + m_tweet.getImageExtension());
    entry.setMessage(replaceLineFeed(m_tweet.getTweetText()));
    entry.setTotalImages("0");
    entry.setTotalVideos("0");
    entry.setTotalLinks("0");
    return entry.toString();
}

// Each line feed becomes two tildes, so "a\nb" turns into "a~~b". The search goes on behind the
// inserted pair; carriage returns stay as they are.
std::string TweetDownloadActivity::replaceLineFeed(std::string text) {
    std::size_t at = text.find('\n');
    while (at != std::string::npos) {
        text.replace(at, 1, "~~");
        at = text.find('\n', at + 2);
    }
    return text;
}

// The channel reports through strings, and only the status "SUC" counts as success here and in the
// calls below.
bool TweetDownloadActivity::openFile(const std::string& devicePath, long handle) {
    std::string result, status, error;
    m_client.openFile(devicePath, handle, result, status, error);
    return status == "SUC";
}

// The length parameter is ignored; the size sent is that of the entry itself, so the two cannot
// disagree.
bool TweetDownloadActivity::closeFile(long handle, const std::string& dataXML, int /*length*/) {
    std::string result, status, error;
    m_client.closeFile(handle, dataXML.c_str(), static_cast<int>(dataXML.size()), result, status, error);
    return status == "SUC";
}

// Drops an open file by its handle, while deletePath names a file by its path.
bool TweetDownloadActivity::deleteFile(long handle) {
    std::string result, status, error;
    m_client.deleteFile(handle, result, status, error);
    return status == "SUC";
}

// The channel's rename does not replace an existing file, so callers must clear the target name
// first.
bool TweetDownloadActivity::renamePath(const std::string& from, const std::string& to) {
    std::string result, status, error;
    m_client.renameFile(from, to, result, status, error);
    return status == "SUC";
}

bool TweetDownloadActivity::deletePath(const std::string& devicePath) {
    std::string result, status, error;
    m_client.deleteFile(devicePath, result, status, error);
    return status == "SUC";
}

}  // namespace Kelvoda_Plugin_Twitter
