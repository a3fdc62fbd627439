#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Facebook {

// The square picture of one commenter (or of a post's actor or target), once
// per user in the wall's resources folder, with its Data.xml entry and a
// "FacebookWallPhoto" row under the user id. Order: setData, initialize,
// runActivity, tearDown; it writes through the run's open channel.
class CommentDownloadActivity {
public:
    CommentDownloadActivity();

    void registerFactory() {}
    void setData(WallMessageResources post, WallComments comment, std::string accessToken, std::string dataUrl);
    void initialize(const std::string& connectionString);
    void runActivity();
    void tearDown();
    std::string getImageExtension() const { return m_comment.getImageExtension(); }

private:
    WallMessageResources m_post;
    WallComments m_comment;
    std::string m_connectionString;
    std::string m_accessToken;
    std::string m_dataUrl;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
