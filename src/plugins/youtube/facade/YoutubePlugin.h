#pragma once

#include "platform/Reachability.h"
#include "plugincore/PluginFacade.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Youtube {

class YoutubeWebSession;

// The principal class of the YouTube bundle. The run itself is the frame
// every facade shares (PluginFacade::runBackup); its steps are the core's
// sign-in and listing, then the listed videos fetched through the site's web
// session on the main thread while the engine's worker waits. Each video is
// stored on the drive (under a temporary name renamed into place; the older
// copy goes afterwards) and the core records it with its thumbnail. A video
// larger than the drive's file system holds is refused from its download's
// declared length, as the channel refuses the other items (code 156 for
// that video alone). A network lost during the run ends it with "304".
class YoutubePlugin : public Kelvoda_Plugin_Core::BundlePlugin<YoutubePlugin> {
public:
    static constexpr const char* kPKEKSalt = "9f0d7a24-c6b1-4e83-a5f2-6b8e0d4c1a97";

    YoutubePlugin();
    ~YoutubePlugin() override;

    std::string getPKEKSaltValue() override { return kPKEKSalt; }
    void initialize() override;
    void stopBackup() override { stopRun(coreExists()); }
    // While a backup of this plug-in runs, the test has a core and record of its own.
    KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) override;
    void processBackup(const BackupParameters& parameters) override;
    // Also stops the web session and its download (on the main thread).
    void pauseBackup() override;

    static std::string backupFromText(const std::optional<SHDate>& date) { return monthDayYear(date, "1/1/1970"); }

    // The name a video file gets on the drive: the name's part before a
    // final ".mp4" (any case), Base64 of it on a protected drive, then that
    // extension as the name writes it (".mp4" when it has none).
    static std::string driveFileName(const std::string& name, bool locked);

protected:
    void addPluginSettings(SettingsDictionary& values) override;
    void readProgress(double& items, double& bytes) override;

private:
    // Runs the web session for the list and waits for its end; the run's
    // answer, and why it failed in error.
    int processVideo(void* core, const std::string& list, const CoreRun& run, Kelvoda_Plugin_Core::EntryBuffer& error);
    // 1 stored and recorded (also without its thumbnail, which is noted as a
    // failure of the run); 0 the video failed and its new file is gone (it
    // stays unrecorded for the next run); else the code that ends the run.
    int storeVideo(void* core, const CoreRun& run, const std::string& videoId, const std::string& data);
    void sessionEnded(int code, const std::string& reason);
    void networkChanged(const Reachability& monitor);

    std::mutex m_sessionMutex;
    std::condition_variable m_sessionEnded;
    bool m_stillRunning = false;
    int m_sessionCode = 0;
    std::string m_sessionReason;
    // Videos of the run stored without their thumbnail, and the first one's text.
    int m_thumbnailFailures = 0;
    std::string m_thumbnailFailure;
    // Lives on the main thread.
    std::unique_ptr<YoutubeWebSession> m_session;
    std::atomic<bool> m_networkLost{false};
    std::atomic<bool> m_runActive{false};
    std::atomic<int> m_videoDownloadNumber{0};
    std::atomic<std::int64_t> m_totalDownloadSize{0};
};

}  // namespace Kelvoda_Plugin_Youtube
