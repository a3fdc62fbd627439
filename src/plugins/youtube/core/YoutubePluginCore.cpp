#include "plugins/youtube/core/YoutubePluginCore.h"

#include "plugins/youtube/core/YoutubeHttp.h"
#include "plugins/youtube/core/YoutubeNames.h"

#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"

namespace Kelvoda_Plugin_Youtube {

YoutubePluginCore::YoutubePluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {
    initialize();
}

YoutubePluginCore::~YoutubePluginCore() { endSaves(); }

YoutubeDbInterface& YoutubePluginCore::savesDatabase() {
    if (!m_saves) {
        // Within a run the run's channel serves; after it the saves open
        // their own, closed by endSaves.
        m_saves.emplace(m_dbInterface, !g_pChannelServer.load());
        if (m_saves->channelOpened) Kelvoda_Plugin_Core::HostServiceClientMac().connect();
        m_saves->database.groupInserts({});
    }
    return m_saves->database;
}

bool YoutubePluginCore::endSaves() {
    if (!m_saves) return true;
    // The rows commit while the channel still syncs the drive before them;
    // closing it then writes the catalogue and the statistics.
    const bool committed = m_saves->database.closeSession();
    if (m_saves->channelOpened) Kelvoda_Plugin_Core::HostServiceClientMac().disConnect();
    m_saves.reset();
    return committed;
}

std::string YoutubePluginCore::createDerivedNameVideoList(VideoList& videos) {
    std::string text;
    const std::string serviceName = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getServiceName();
    for (auto& [time, video] : videos) {
        (void)time;
        const std::string name =
            m_dbInterface.generateFileName(video.getVideoTitle(), serviceName, serviceName + "_ID", video.getVideoID());
        video.setVideoTitle(name);
        // The text is split at ";": a name holding one must not cut its entry.
        std::string listed = name;
        for (char& c : listed)
            if (c == ';') c = '_';
        text += YoutubeNames::listEntry(video.getVideoID(), listed);
    }
    return text;
}

Video* YoutubePluginCore::findVideo(const std::string& videoId) {
    for (auto& [time, video] : m_videoList) {
        (void)time;
        if (video.getVideoID() == videoId) return &video;
    }
    return nullptr;
}

const Video* YoutubePluginCore::videoAfter(const std::string& videoId) const {
    for (auto listed = m_videoList.begin(); listed != m_videoList.end(); ++listed) {
        if (listed->second.getVideoID() != videoId) continue;
        return ++listed == m_videoList.end() ? nullptr : &listed->second;
    }
    return nullptr;
}

void YoutubePluginCore::keepConnections() {
    if (!m_connectionsKept) m_connectionsKept.emplace(YoutubeHttp::connections());
}

}  // namespace Kelvoda_Plugin_Youtube
