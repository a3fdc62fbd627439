#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Facebook {

// The picture of one medium of a wall post in the wall's resources folder:
// the source as one picture (links, icons, other people's video
// thumbnails), or a photo's large ("_b") and small ("_t") variants; with
// the Data.xml entry and a "FacebookWallPhoto" row.
class AttachmentDownloadActivity {
public:
    AttachmentDownloadActivity();

    void registerFactory() {}
    void setData(WallMessageResources post, WallMessageStreamMedia media, std::string accessToken, bool singlePicture);
    void initialize(const std::string& connectionString);
    void runActivity();
    void tearDown();
    std::string getImageExtension() const { return m_media.getImageExtension(); }

    // The source with the letter after its last "_" replaced (a source
    // without "_" stays as it is; one ending in "_" gets the letter).
    static std::string variantUrl(const std::string& source, char letter);
    // Sends the requests of the picture (or both variants) of the source
    // ahead of their turn.
    static void readAhead(const std::string& source, bool singlePicture);

private:
    WallMessageResources m_post;
    WallMessageStreamMedia m_media;
    std::string m_connectionString;
    std::string m_accessToken;
    bool m_singlePicture = false;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
