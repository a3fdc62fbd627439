/*
 * Fetches the profile picture of the user behind a comment and stores it in the wall's resources
 * folder. setData and initialize supply the post, the comment and the connection, and runActivity
 * does all the work with them. File and row are both named by the user id, not the comment id,
 * which is what lets a later comment by the same user reuse them.
 */
#include "plugins/facebook/core/CommentDownloadActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/WallPictures.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

// The string given to the handler is the plugin's name, the same as in the other activities.
CommentDownloadActivity::CommentDownloadActivity() : m_exceptionHandler("Facebook") {}

void CommentDownloadActivity::setData(WallMessageResources post, WallComments comment, std::string accessToken,
                                      std::string dataUrl) {
    m_post = std::move(post);
    m_comment = std::move(comment);
    m_accessToken = std::move(accessToken);
    m_dataUrl = std::move(dataUrl);
}

void CommentDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void CommentDownloadActivity::tearDown() {}

// Stores the picture under the user id, so several comments by one user share a single file and a
// single row. The photo source is asked for first, then the file is stored with its entry, and the
// row comes last. An empty address or a failed download ends the run without a row.
void CommentDownloadActivity::runActivity() {
    try {
        const std::string userId = m_comment.getFromID();
        // The folder must be there before anything is written into it; when it cannot be made, no
        // request for the photo source is sent.
        if (!WallPictures::createResourcesFolder(m_hostServiceClient)) return;
        const std::string url = WallPictures::tryGettingPhotoSource(
            m_dataUrl, m_accessToken, userId, "Exception occurred in getPhotoSource() : ", m_exceptionHandler);
        if (!url.empty()) {
            DriveDownload drive(m_exceptionHandler, "The picture of user " + userId + " (who commented on wall post " +
                                                        m_post.getPostID() + ")");
            std::string stored, sniffed;
            // A commenter's picture has no dates of its own here, so the comment's date serves as
            // both the created and the updated date, in the entry as in the row below.
            const auto entry = [&](const std::string& storedPath) {
                return WallPictures::pictureEntry(userId, storedPath, m_comment.getCommentDateTime(),
                                                  m_comment.getCommentDateTime());
            };
            if (drive.tryDownload(url, WallPictures::picturePath(userId), stored, sniffed, entry)) {
                m_comment.setImageExtension(WallPictures::storedExtension(stored, sniffed));
                // The user's row is there already: the new file replaced the picture.
                if (m_dbInterface.isIdExists(userId)) return;
                const std::string resources = HostServiceUsageParams::getInstance()->getValue("ResourcesKey");
                const int inserted = m_dbInterface.createEntryV2(
                    userId, m_comment.getCommentID(), resources, userId, resources, userId, resources + "_ID",
                    m_comment.getCommentDateTime(), m_comment.getCommentDateTime(), "FacebookWallPhoto", "false",
                    m_post.getPostID(), "", m_comment.getImageExtension());
                // A picture without its row would not be found by isIdExists, so it is removed
                // again, by the name it was stored under and not the one that was asked for.
                if (inserted == 0) drive.deleteFile(stored);
            }
        }
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Comment Download Activity : " + e.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
