/*
 * Stores the picture of one medium of a wall post on the drive and records it in the database.
 * setData and initialize only keep their values; runActivity then fetches either one picture or a
 * large and a small variant, and writes the row after the files it describes. readAhead is the
 * optional earlier step: it builds its addresses with the same variantUrl calls, so the requests
 * it announces are the ones runActivity makes later.
 */
#include "plugins/facebook/core/AttachmentDownloadActivity.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/WallPictures.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

AttachmentDownloadActivity::AttachmentDownloadActivity() : m_exceptionHandler("Facebook") {}

void AttachmentDownloadActivity::setData(WallMessageResources post, WallMessageStreamMedia media,
                                         std::string accessToken, bool singlePicture) {
    m_post = std::move(post);
    m_media = std::move(media);
    m_accessToken = std::move(accessToken);
    m_singlePicture = singlePicture;
}

void AttachmentDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void AttachmentDownloadActivity::tearDown() {}

// Changes one character and leaves the rest of the address alone. With 't', "12_34_n.jpg" has its
// last "_" at index 5, so index 6 is replaced and the result is "12_34_t.jpg"; "pic_" becomes
// "pic_t". Without any "_" both variants end up with the same address.
std::string AttachmentDownloadActivity::variantUrl(const std::string& source, char letter) {
    const auto underscore = source.rfind('_');
    if (underscore == std::string::npos) return source;
    std::string url = source;
    if (underscore + 1 < url.size()) {
        url[underscore + 1] = letter;
    } else {
        url.push_back(letter);
    }
    return url;
}

// Has to choose by singlePicture exactly as runActivity does, with the same letters. An address
// that differs in one character would be requested ahead and then not asked for.
void AttachmentDownloadActivity::readAhead(const std::string& source, bool singlePicture) {
    // MediaFetch asks with the plain GET of the address.
    if (singlePicture) {
        FacebookHttp::connections().expectGet(source);
        return;
    }
    FacebookHttp::connections().expectGet(variantUrl(source, 'b'));
    FacebookHttp::connections().expectGet(variantUrl(source, 't'));
}

void AttachmentDownloadActivity::runActivity() {
    try {
        const std::string resources = HostServiceUsageParams::getInstance()->getValue("ResourcesKey");
        const std::string photoId = m_media.getPhotoID();
        const std::string resourceId = m_media.getResourcePhotoID();
        // A callback rather than a finished text, because the entry names the path the picture was
        // stored under, which is known only once the drive has it.
        const auto entry = [&](const std::string& storedPath) {
            return WallPictures::pictureEntry(photoId, storedPath, m_post.getCreatedDateTime(),
                                              m_post.getUpdatedDateTime());
        };
        DriveDownload drive(m_exceptionHandler, "The picture " + photoId + " of wall post " + m_post.getPostID());
        if (m_singlePicture) {
            std::string stored, sniffed;
            if (drive.tryDownload(m_media.getSource(), WallPictures::picturePath(photoId), stored, sniffed, entry)) {
                // The extension comes from the stored name and the sniffed content, so it is set
                // after the download and before the row that carries it.
                m_media.setImageExtension(WallPictures::storedExtension(stored, sniffed));
                m_dbInterface.createEntryV2(photoId, "NA", resources, "NA", resources, resourceId, resources + "_ID",
                                            m_post.getCreatedDateTime(), m_post.getUpdatedDateTime(),
                                            "FacebookWallPhoto", "true", m_post.getPostID(), "",
                                            m_media.getImageExtension());
            }
        } else if (WallPictures::createResourcesFolder(m_hostServiceClient)) {
            std::string large, largeSniffed;
            std::string small, smallSniffed;
            // The large variant is stored without an entry. The entry is passed with the small
            // one, so a post's picture appears in Data.xml only when the second download is
            // reached.
            if (drive.tryDownload(variantUrl(m_media.getSource(), 'b'), WallPictures::picturePath(photoId, "_b"), large,
                                  largeSniffed)) {
                m_media.setImageExtension(WallPictures::storedExtension(large, largeSniffed));
                if (drive.tryDownload(variantUrl(m_media.getSource(), 't'), WallPictures::picturePath(photoId, "_t"),
                                      small, smallSniffed, entry)) {
                    // Replaces the extension taken from the large variant: the row records that of
                    // the small one.
                    m_media.setImageExtension(WallPictures::storedExtension(small, smallSniffed));
                    const int inserted = m_dbInterface.createEntryV2(
                        photoId, resourceId, resources, resourceId, resources, resourceId, resources + "_ID",
                        m_post.getCreatedDateTime(), m_post.getUpdatedDateTime(), "FacebookWallPhoto", "true",
                        m_post.getPostID(), "", m_media.getImageExtension());
                    // Without the row both variants go, by the names they were stored under.
                    if (inserted != 1) {
                        drive.deleteFile(large);
                        drive.deleteFile(small);
                    }
                }
            }
        }
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Attachment Download Activity : " + e.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
