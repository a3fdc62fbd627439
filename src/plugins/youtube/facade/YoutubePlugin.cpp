#include "plugins/youtube/facade/YoutubePlugin.h"

#include "plugins/youtube/core/YoutubeEntry.h"
#include "plugins/youtube/core/YoutubeNames.h"
#include "plugins/youtube/facade/YoutubeWebSession.h"

#include "common/BackupParameters.h"
#include "common/DriveFileSystem.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/PluginCore.h"

#include <Poco/NumberParser.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

namespace {

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

Kelvoda_Plugin_Core::CoreEntries coreEntries() {
    Kelvoda_Plugin_Core::CoreEntries entries = SH_CORE_ENTRIES(Kelvoda_Plugin_Youtube);
    entries.authenticate = &Kelvoda_Plugin_Youtube::authenticate;
    entries.keepConnections = &Kelvoda_Plugin_Youtube::keepConnections;
    entries.release = &Kelvoda_Plugin_Youtube::releaseObject;
    return entries;
}

// The saves' channel keeps the statistics in memory until it closes: a
// video is counted there, where a server of its own would be overwritten.
void countInStats(const std::string& root, const std::string& path, bool deleted) {
    if (const auto channel = g_pChannelServer.load()) {
        channel->updateStats(path, deleted);
        return;
    }
    Kelvoda_Plugin_Core::PluginChannelServer(root, std::nullopt).updateStats(path, deleted);
}

std::string setting(void* core, const std::string& key) {
    Buffer value;
    Buffer error;
    getSetting(core, key.c_str(), value.data(), error.data());
    return value.text();
}

}  // namespace

YoutubePlugin::YoutubePlugin() : BundlePlugin(coreEntries()) {}

YoutubePlugin::~YoutubePlugin() { stopUpdater(); }

void YoutubePlugin::initialize() {
    openCore(configurationFolder(), "YouTube");
    setPKEKDerivedFrom(kPKEKSalt);
}

void YoutubePlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    values["service.backupFrom"] = localMidnight(2001, 1, 1);
    values["service.autheticationId"] = std::string();
    values["service.authenticationPwd"] = std::string();
}

KTResult YoutubePlugin::authenticate(std::shared_ptr<KTServiceSettings> settings) {
    return signInTest(std::move(settings), configurationFolder(), false);
}

std::string YoutubePlugin::driveFileName(const std::string& name, bool locked) {
    std::string prepared = YoutubeNames::withoutMp4(name);
    // The extension keeps the case the entry and the row give it, so all
    // three name the same file.
    const std::string extension = prepared.size() == name.size() ? ".mp4" : name.substr(prepared.size());
    if (locked) prepared = KTSecurity::sharedInstance().pathToBase64String(prepared).value_or(prepared);
    return prepared + extension;
}

void YoutubePlugin::readProgress(double& items, double& bytes) {
    items = m_videoDownloadNumber.load();
    bytes = static_cast<double>(m_totalDownloadSize.load());
}

void YoutubePlugin::processBackup(const BackupParameters& parameters) {
    m_networkLost = false;
    m_videoDownloadNumber = 0;
    m_totalDownloadSize = 0;
    m_runActive = true;
    const Reachability::ObserverId watcher =
        Reachability::addChangeObserver([this](const Reachability& monitor) { networkChanged(monitor); });
    runBackup(parameters, {Access::Password, false, &backupFromText, [this](void* core, CoreRun& run, Buffer& error) {
                               const int answer = Kelvoda_Plugin_Youtube::backup(core, run, error.data());
                               if (m_networkLost) return 304;
                               // A listing an item of which failed (a page
                               // that could not be read, a next link not
                               // followed, a thumbnail) still names videos to
                               // store: they are stored, and the failure is
                               // the run's answer.
                               const bool partly = answer == Kelvoda_Plugin_Core::ErrorCode::kChannelFailure;
                               if ((answer != 1 && !partly) || m_bIsStopped) return answer;
                               const std::string listingFailure = error.text();
                               // The list crosses whole, however long it is.
                               std::vector<char> whole(videoListText(core, nullptr, 0) + 1, '\0');
                               videoListText(core, whole.data(), whole.size());
                               const std::string text(whole.data());
                               if (text.empty()) return answer;
                               const int ended = processVideo(core, text, run, error);
                               if (m_networkLost) return 304;
                               // A failure that ended the session speaks for itself.
                               if (ended != 1 && ended != Kelvoda_Plugin_Core::ErrorCode::kChannelFailure) return ended;
                               std::vector<std::string> failures;
                               if (partly) failures.push_back(listingFailure);
                               {
                                   std::lock_guard<std::mutex> lock(m_sessionMutex);
                                   if (m_thumbnailFailures > 0)
                                       failures.push_back(std::to_string(m_thumbnailFailures) +
                                                          " thumbnail(s) not stored; the first: " + m_thumbnailFailure);
                               }
                               if (ended != 1) failures.push_back(error.text());
                               if (failures.empty()) return 1;
                               std::string failure;
                               for (const std::string& each : failures) failure += (failure.empty() ? "" : "; ") + each;
                               Kelvoda_Plugin_Core::PluginCore::copyToBuffer(failure, error.data());
                               return Kelvoda_Plugin_Core::ErrorCode::kChannelFailure;
                           }});
    Reachability::removeChangeObserver(watcher);
    m_runActive = false;
}

void YoutubePlugin::networkChanged(const Reachability& monitor) {
    // Only the run that subscribed hears of changes, and only while it runs.
    if (!m_runActive || !monitor.isConnectionRequired()) return;
    m_networkLost = true;
    stopCore();
    MainThread::instance().post([this] {
        if (m_session) m_session->stop(304);
    });
}

void YoutubePlugin::pauseBackup() {
    PluginFacade::pauseBackup();
    auto stopSession = [this] {
        if (m_session) m_session->stop(501);
    };
    if (MainThread::instance().isMainThread())
        stopSession();
    else
        MainThread::instance().post(stopSession);
}

void YoutubePlugin::sessionEnded(int code, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_sessionCode = code;
    m_sessionReason = reason;
    m_stillRunning = false;
    m_sessionEnded.notify_all();
}

int YoutubePlugin::processVideo(void* core, const std::string& list, const CoreRun& run, Buffer& error) {
    std::deque<std::pair<std::string, std::string>> videos;
    for (auto& entry : YoutubeNames::splitList(list)) videos.push_back(std::move(entry));
    if (videos.empty()) return 1;

    {
        // A run killed while it wrote a video left its temporary file.
        HostService drive(run.cek, run.mount, run.locked,
                          (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
        drive.removeStaleTemporaries(run.root);
    }

    YoutubeWebSession::Settings settings;
    settings.signInOrigin = setting(core, "plugin.webSignInOrigin");
    settings.siteHostOrigin = setting(core, "plugin.siteHostOrigin");
    settings.siteDomainOrigin = setting(core, "plugin.siteDomainOrigin");
    settings.caFile = setting(core, "plugin.caFile");
    settings.accountId = run.service ? run.service->authID().value_or("") : std::string();
    settings.password = run.service ? run.service->authPassword().value_or("") : std::string();
    int seconds = 3600;
    if (!Poco::NumberParser::tryParse(setting(core, "plugin.limitWaitSeconds"), seconds) || seconds < 0) seconds = 3600;
    settings.limitWait = std::chrono::milliseconds(static_cast<long long>(seconds) * 1000);
    int pageSeconds = YoutubeWebSession::kDefaultPageWaitSeconds;
    if (!Poco::NumberParser::tryParse(setting(core, "plugin.webPageWaitSeconds"), pageSeconds) || pageSeconds < 1)
        pageSeconds = YoutubeWebSession::kDefaultPageWaitSeconds;
    settings.pageWait = std::chrono::milliseconds(static_cast<long long>(pageSeconds) * 1000);
    // What the channel allows the other items' files on this drive.
    if (const auto largest =
            Kelvoda_Plugin_Core::PluginChannelServer::largestFileOn(DriveFileSystem::kindAt(run.mount), run.locked))
        settings.largestVideo = static_cast<std::int64_t>(std::min<std::uint64_t>(*largest, INT64_MAX));

    YoutubeWebSession::Owner owner;
    owner.storeVideo = [this, core, &run](const std::string& id, const std::string& data) {
        return storeVideo(core, run, id, data);
    };
    owner.recordRestricted = [core](const std::string& id) {
        Buffer error;
        std::string videoId = id;
        return saveVideoBackupMetadata(core, videoId.data(), true, error.data());
    };
    owner.refusedAsTooLarge = [&run](const std::string&, const std::string& fileName) {
        // Recorded as the channel records the other items it refuses, so the
        // run's report names the code.
        const std::string error = Kelvoda_Plugin_Core::PluginChannelServer::tooLargeError(
            run.root, run.root + "/" + driveFileName(fileName, run.locked));
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setErrorDetails(
            Kelvoda_Plugin_Core::ErrorCode::kFileTooLarge, error);
    };
    owner.finished = [this](int code, const std::string& reason) { sessionEnded(code, reason); };
    owner.waiting = [this, service = run.service] {
        if (service) {
            service->setBackupStatus(5);
            service->setBackupError(std::string("Waiting for next video download.Service paused."));
        }
        if (BackupEventDelegate* target = delegate()) target->didBackupStartWaitingOnDevice(deviceSettings(), service);
    };
    owner.awake = [this, service = run.service] {
        m_totalDownloadSize = 0;
        if (service) service->setBackupStatus(3);
        if (BackupEventDelegate* target = delegate())
            target->didBackupAwakeFromWaitingOnDevice(deviceSettings(), service);
    };
    owner.progress = [this](std::int64_t bytes) {
        m_totalDownloadSize += bytes;
        if (m_session) m_videoDownloadNumber = m_session->downloadsStarted();
        if (BackupEventDelegate* target = delegate())
            target->didBackupStateUpdate(m_videoDownloadNumber.load(), static_cast<double>(m_totalDownloadSize.load()),
                                         deviceSettings());
    };
    owner.stopped = [this] { return m_bIsStopped.load(); };

    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_stillRunning = true;
        m_sessionCode = 500;
        m_sessionReason.clear();
        m_thumbnailFailures = 0;
        m_thumbnailFailure.clear();
    }
    MainThread::instance().postAndWait([&] {
        m_session = std::make_unique<YoutubeWebSession>(settings, owner, std::move(videos));
        // A stop that came before the session existed ends it at once.
        if (m_bIsStopped)
            m_session->stop(501);
        else
            m_session->start();
    });
    {
        std::unique_lock<std::mutex> lock(m_sessionMutex);
        m_sessionEnded.wait(lock, [this] { return !m_stillRunning; });
    }
    MainThread::instance().postAndWait([this] { m_session.reset(); });
    // No store is under way any more: the records still open commit.
    Buffer committed;
    const int ended = endVideoSaves(core, committed.data());
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (!m_sessionReason.empty()) Kelvoda_Plugin_Core::PluginCore::copyToBuffer(m_sessionReason, error.data());
    if (ended != 1 && (m_sessionCode == 0 || m_sessionCode == Kelvoda_Plugin_Core::ErrorCode::kChannelFailure)) {
        Kelvoda_Plugin_Core::PluginCore::copyToBuffer(committed.text(), error.data());
        return ended;
    }
    return m_sessionCode == 0 ? 1 : m_sessionCode;
}

int YoutubePlugin::storeVideo(void* core, const CoreRun& run, const std::string& videoId, const std::string& data) {
    Buffer name(kYoutubeNameBufferSize);
    Buffer oldName(kYoutubeNameBufferSize);
    Buffer error;
    // Left raised for a video the drive does not hold yet.
    bool changed = true;
    std::string id = videoId;
    if (getUniqueFileName(core, id.data(), name.data(), changed, oldName.data(), error.data()) != 1) return 500;

    HostService drive(run.cek, run.mount, run.locked,
                      (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
    const std::string path = run.root + "/" + driveFileName(name.text(), run.locked);
    const bool known = !changed || !oldName.text().empty();
    std::string oldPath;
    if (changed && !oldName.text().empty()) oldPath = run.root + "/" + driveFileName(oldName.text(), run.locked);
    if (oldPath == path) oldPath.clear();
    // Written under a temporary name and renamed into place: a failed write
    // leaves no partial file, and the older copy stays until then.
    if (drive.replaceFileContents(path, data).statusCode() != 1) return 500;
    const int recorded = saveVideoBackupMetadata(core, id.data(), false, error.data());
    if (recorded == 0) {
        // The video's thumbnail or record failed: its entry and row still
        // name what they named before (or nothing), so a file they do not
        // name goes. A known video under the same name keeps its new bytes;
        // its older record makes the next run fetch it again.
        if (!known || !oldPath.empty()) {
            if (drive.deleteFile(path).statusCode() != 1) return 500;
        }
        Console::log("YouTube: video " + videoId + " was not recorded: " + error.text());
        return 0;
    }
    if (recorded == kYoutubeRecordedWithoutThumbnail) {
        // The video stays; only its thumbnail is asked for again next run.
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (m_thumbnailFailures++ == 0) m_thumbnailFailure = error.text();
        Console::log("YouTube: " + error.text());
    } else if (recorded != 1) {
        return recorded;
    }
    // The older copy goes once the new one is recorded under its new name.
    if (!oldPath.empty() && drive.isFileExists(oldPath)) {
        countInStats(run.root, oldPath, true);
        if (drive.deleteFile(oldPath).statusCode() != 1) return 500;
    }
    countInStats(run.root, path, false);
    return 1;
}

}  // namespace Kelvoda_Plugin_Youtube
