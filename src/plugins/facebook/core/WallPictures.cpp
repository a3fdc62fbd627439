/*
 * Works out where wall pictures are stored, builds their Data.xml entries and looks up the address
 * of a user's square picture. The class keeps no state: folder names are read from the shared
 * HostServiceUsageParams on each call, so a path follows the values held at that moment. The
 * lookup sends an FQL query through FqlRequest and reads the reply with parsePhotoSourceInfo.
 */
#include "plugins/facebook/core/WallPictures.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaTemplate.h"

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Already percent-encoded (%20 space, %2C comma, %3D equals sign), so it must not go through
// encode again. It ends inside an open quote, which tryGettingPhotoSource closes after the user
// id.
const char* const kPictureQuery = "?query=SELECT%20uid%2C%20pic_square%20FROM%20user%20WHERE%20uid%20%20%3D%20'";

}  // namespace

std::string WallPictures::resourcesFolder() {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    return params->getValue("WallMessagesKey") + "/" + params->getValue("ResourcesKey");
}

bool WallPictures::createResourcesFolder(Kelvoda_Plugin_Core::HostServiceClientMac& client) {
    std::string result, status, error;
    client.createDirectory(resourcesFolder(), result, status, error);
    // The status text alone decides; result and error are received but do not change the answer.
    return status == "SUC";
}

std::string WallPictures::picturePath(const std::string& id, const std::string& suffix) {
    return resourcesFolder() + "/" + safeItemName(id) + suffix + ".jpg";
}

std::string WallPictures::pictureEntry(const std::string& id, const std::string& storedPath, Poco::DateTime taken,
                                       Poco::DateTime updated) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    FacebookDbInterface dates;
    // "a/b/7.png" gives "7.png". Without a slash rfind returns npos, and npos + 1 wraps to 0, so
    // the whole string is the name.
    const std::string name = storedPath.substr(storedPath.rfind('/') + 1);
    Kelvoda_Plugin_Core::MediaTemplate media;
    media.setID(id);
    media.setPhysicalFileName(name);
    media.setDataXMLPath(params->getValue("FacebookKey") + "/" + resourcesFolder() + "/");
    media.setFileName(name);
    media.setMediaType("Image");
    media.setThumbnailName("");
    media.setDescription("");
    media.setDateTaken(dates.createFormattedDate(taken));
    media.setDateUpdated(dates.createLatestUpdatedItemDate(updated));
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&media);
}

std::string WallPictures::storedExtension(const std::string& storedPath, const std::string& sniffed) {
    const std::string extension = pathExtension(storedPath);
    return extension.empty() ? sniffed : extension;
}

std::string WallPictures::tryGettingPhotoSource(const std::string& dataUrl, const std::string& token,
                                                const std::string& userId, const std::string& reportPrefix,
                                                Kelvoda_Plugin_Core::ExceptionHandlerMac& handler) {
    std::string url;
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD PHOTO FOR WALL LIKES. Response Status : ";
    site.reportPrefix = reportPrefix;
    site.keepAlive = false;
    site.pause = false;
    // An empty answer is a malformed one here: reported like any other.
    site.bodyTests = false;
    const std::string query = kPictureQuery + FqlRequest::encode(userId) + "'";
    // The lambda fills url by reference and returns 0 while it is still empty, which asks for
    // another attempt. A reply that parses but names no address therefore counts as a failed
    // attempt too.
    FqlRequest::retry([&](int attempt) {
        FqlRequest::send(dataUrl, query, token, site, attempt, handler,
                         [&](const std::string& body) { url = parsePhotoSourceInfo(body); });
        return url.empty() ? 0 : 1;
    });
    return url;
}

std::string WallPictures::parsePhotoSourceInfo(const std::string& body) {
    const FqlDocument document(body);
    std::string url;
    for (Poco::XML::Element* user : document.elements("user")) {
        bool present = false;
        const std::string text = FqlDocument::childText(user, "pic_square", &present);
        // A user without the element leaves the address found earlier in place; each later one
        // that has it replaces the earlier.
        if (present) url = text;
    }
    return url;
}

}  // namespace Kelvoda_Plugin_Facebook
