#pragma once
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/WallMessageResources.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>
#include <vector>

namespace Poco::XML {
class Element;
}

namespace Kelvoda_Plugin_Facebook {

// The posts on the user's own wall: one FQL query on the stream table, each
// post cut out of the answer as a document of its own and read into a
// WallMessageResources; those updated after since are kept by post id.
// Runs as a Poco activity on the default thread pool (start, join the pool,
// stop, getWallMessageList).
class DownloadWallMessageListActivity {
public:
    DownloadWallMessageListActivity();
    ~DownloadWallMessageListActivity();
    DownloadWallMessageListActivity(const DownloadWallMessageListActivity&) = delete;
    DownloadWallMessageListActivity& operator=(const DownloadWallMessageListActivity&) = delete;

    void setData(std::string dataUrl, std::string accessToken, std::string connectionString, Poco::DateTime since);
    void start();
    void stop();
    std::map<std::string, WallMessageResources> getWallMessageList() const { return m_wallMessages; }
    std::string getWallMessageResponse() const { return m_response; }

    void runActivity();
    void tryGettingTotalWallMessageList();
    int getTotalWallMessageList(int attempt);

    // The answer cut into posts, those without media and message and those
    // with more than one link left out. A post cut off at the answer's end
    // ends the scan; the posts before it stay.
    std::vector<WallMessageResources> parseStreamPosts(const std::string& answer);
    void sortWallMessages(std::vector<WallMessageResources> posts);
    void parseData(WallMessageResources& post);
    void parseStreamPostData(WallMessageResources& post, Poco::XML::Element* element);
    void parseStreamPostAttachments(WallMessageResources& post, Poco::XML::Element* element);
    void parseStreamPostComments(WallMessageResources& post, Poco::XML::Element* element);
    void parseStreamPostLikes(WallMessageResources& post, Poco::XML::Element* element);

    // The post's own document around its stream_post text.
    static std::string postDocument(const std::string& postText);
    // Seconds since 1970 (UTC) as a local date.
    static Poco::DateTime localDate(const std::string& seconds);

private:
    Poco::Activity<DownloadWallMessageListActivity> m_activity;
    std::string m_dataUrl;
    std::string m_accessToken;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_response;
    Poco::DateTime m_since;
    std::map<std::string, WallMessageResources> m_wallMessages;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
