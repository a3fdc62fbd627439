/*
 * Fetches the picture of one user who liked a post and records it in the item database. The caller
 * passes in the post, the like and the token with setData and the connection with initialize, and
 * both must come before runActivity. That method looks up the photo source, stores the picture
 * through the host service and writes the row only after the picture is stored. A Poco exception
 * on the way ends in the handler and does not reach the caller.
 */
#include "plugins/facebook/core/LikeDownloadActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/WallPictures.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

LikeDownloadActivity::LikeDownloadActivity() : m_exceptionHandler("Facebook") {}

void LikeDownloadActivity::setData(WallMessageResources post, WallLikes like, std::string accessToken,
                                   std::string dataUrl) {
    m_post = std::move(post);
    m_like = std::move(like);
    m_accessToken = std::move(accessToken);
    m_dataUrl = std::move(dataUrl);
}

void LikeDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void LikeDownloadActivity::tearDown() {}

void LikeDownloadActivity::runActivity() {
    try {
        const std::string userId = m_like.getUID();
        // Without the folder the run ends here, before a photo source is asked for.
        if (!WallPictures::createResourcesFolder(m_hostServiceClient)) return;
        const std::string url = WallPictures::tryGettingPhotoSource(
            m_dataUrl, m_accessToken, userId,
            "Exception in getting photo source for comments in wall message: ", m_exceptionHandler);
        if (!url.empty()) {
            DriveDownload drive(m_exceptionHandler,
                                "The picture of user " + userId + " (who liked wall post " + m_post.getPostID() + ")");
            drive.setFollowRedirects(false);
            std::string stored, sniffed;
            // The entry needs the path the picture was stored under, so it is built from the
            // download's argument. Both of its times are the post's created time, while the row
            // below also carries the updated time.
            const auto entry = [&](const std::string& storedPath) {
                return WallPictures::pictureEntry(userId, storedPath, m_post.getCreatedDateTime(),
                                                  m_post.getCreatedDateTime());
            };
            if (drive.tryDownload(url, WallPictures::picturePath(userId), stored, sniffed, entry)) {
                // Must come before the row is written, which reads the extension back from m_like
                // as its last value.
                m_like.setImageExtension(WallPictures::storedExtension(stored, sniffed));
                const std::string resources = HostServiceUsageParams::getInstance()->getValue("ResourcesKey");
                // A row that is not inserted leaves the picture: the next post
                // or run fetches it again into the same file.
                m_dbInterface.createEntryV2(userId, userId, resources, userId, resources, userId, resources + "_ID",
                                            m_post.getCreatedDateTime(), m_post.getUpdatedDateTime(),
                                            "FacebookWallPhoto", "false", m_post.getPostID(), "",
                                            m_like.getImageExtension());
            }
        }
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Like Download Activity : " + e.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
