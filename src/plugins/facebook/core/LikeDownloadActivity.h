#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Facebook {

// The square picture of one user who liked a post, as the comment pictures
// are stored, with the post's times. The picture is fetched over verified
// TLS for https at the address's port; a redirect fails the pass.
class LikeDownloadActivity {
public:
    LikeDownloadActivity();

    void registerFactory() {}
    void setData(WallMessageResources post, WallLikes like, std::string accessToken, std::string dataUrl);
    void initialize(const std::string& connectionString);
    void runActivity();
    void tearDown();

private:
    WallMessageResources m_post;
    WallLikes m_like;
    std::string m_connectionString;
    std::string m_accessToken;
    std::string m_dataUrl;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
