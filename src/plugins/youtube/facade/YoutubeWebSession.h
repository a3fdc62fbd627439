#pragma once
#include "platform/FileDownloadHandler.h"
#include "platform/MainThread.h"
#include "platform/WebView.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Kelvoda_Plugin_Youtube {

// The video site's web session: signs in to the site in a hidden web view,
// opens the user's "my_videos" page, finds each listed video's download link
// on it (the page is loaded again only after a video that could not be
// fetched), downloads the file and hands it to the owner to store and
// record. A downloaded video is stored on a thread of its own while the
// session goes on to the next video's page and download; the next video is
// stored only once the one before is (at most one store under way, so at
// most two videos are held), and the session ends only once no store is.
// Recognises the site's download limit (waits, then signs in again)
// and restricted videos (recorded and skipped). A video that cannot be
// fetched or recorded is that video's failure only: it is left unrecorded
// for the next run, the others go on and the session ends as failed. So is
// a video larger than the drive takes, refused from its download's declared
// length before its body is read (or as soon as more arrives) and not asked
// for again in the session. Every wait for the site's pages is bounded; a
// session whose pages do not come ends as failed. Lives and runs on the
// main thread; every step that evaluates a script continues in its callback.
class YoutubeWebSession : public FileDownloadHandlerDelegate {
public:
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.7; rv:8.0.1) Gecko/20100101 Firefox/8.0.1";

    struct Settings {
        std::string signInOrigin;      // the account pages, e.g. https://accounts.example
        std::string siteHostOrigin;    // the video site's host
        std::string siteDomainOrigin;  // its bare domain
        std::string caFile;
        std::string accountId;
        std::string password;
        std::chrono::milliseconds limitWait{3600 * 1000};
        // How long one page of the site (with its scripts) may take.
        std::chrono::milliseconds pageWait{kDefaultPageWaitSeconds * 1000};
        // The largest video file the drive takes; none: no limit.
        std::optional<std::int64_t> largestVideo;
    };
    static constexpr int kDefaultPageWaitSeconds = 120;

    // What the session needs of its owner (the plug-in object).
    struct Owner {
        // Stores one downloaded video; 1 stored, 0 this video failed (it is
        // left for the next run), else the code of a failure that ends the run.
        std::function<int(const std::string& videoId, const std::string& data)> storeVideo;
        // Records a restricted video; 1 recorded.
        std::function<int(const std::string& videoId)> recordRestricted;
        // Records the refusal of a video too large for the drive (named by
        // its entry's file name); the video fails, the others go on.
        std::function<void(const std::string& videoId, const std::string& fileName)> refusedAsTooLarge;
        // The session ended: 0 every video handled; else the detail code and why.
        std::function<void(int code, const std::string& reason)> finished;
        std::function<void()> waiting;
        std::function<void()> awake;
        std::function<void(std::int64_t bytes)> progress;
        std::function<bool()> stopped;
    };

    enum State { SignInRequested = 0, SignInSubmitted = 1, MyVideos = 3, Downloading = 4, Probing = 5, LimitWait = 6 };

    YoutubeWebSession(Settings settings, Owner owner, std::deque<std::pair<std::string, std::string>> videos);
    ~YoutubeWebSession() override;

    // Starts at the sign-in page; false (and finished(500)) without a web view.
    bool start();
    // Ends the session with the code (501 the user's stop, 304 the network
    // lost): stops the page and the download, cancels the wait.
    void stop(int code);

    State state() const { return m_state; }
    int downloadsStarted() const { return m_downloadsStarted; }

    // The script text of a JavaScript string literal holding the value.
    static std::string jsString(const std::string& value);
    // The sign-in page address for the settings.
    static std::string signInPage(const Settings& settings);

    // FileDownloadHandlerDelegate
    void downloadHandlerDidFinish(FileDownloadHandler& handler, const std::string& data,
                                  const std::optional<std::string>& fileName, std::int64_t expectedBytes) override;
    void downloadHandlerDidFail(FileDownloadHandler& handler, const std::optional<DownloadError>& error) override;
    void downloadPercentUpdated(std::int64_t bytes, std::int64_t expectedBytes) override;

private:
    void loadWebView();
    void loadFinished();
    void loadFailed(int code, const std::string& description);
    void signIn();
    void loadMyVideos();
    void beginDownload(const std::string& videoId);
    void startDownload(const std::string& videoId, const std::string& link);
    void testIfDownloadLimitReached();
    void checkLimit(std::function<void(bool)> answer);
    void beginLimitWait();
    // On to the next video: its link is read from the "my_videos" page,
    // loaded again unless pageStillShown (after a video fetched from it).
    void advance(bool pageStillShown = false);
    // The head video could not be fetched or recorded: the others go on.
    void videoFailed(const std::string& reason);
    // Stores the video on a thread of its own; its outcome is taken by
    // settleStore (on the main thread, when it ends or when the session
    // needs it). The store reads the bytes where the finished download
    // holds them, which lives until then: a video is never copied.
    void beginStore(const std::string& videoId, std::unique_ptr<FileDownloadHandler> download, const std::string& data);
    // Waits for the store under way, if any, and acts on its outcome: a
    // video that failed counts as failed, a failure that ends the run ends
    // the session, and so does a stop (when endWhenStopped), as after every
    // stored video.
    void settleStore(bool endWhenStopped = true);
    void end(int code, const std::string& reason = {});
    // (Re)starts the bound of the wait for the next page or script answer.
    void awaitPage();
    void cancelPageWait();
    void pageWaitExpired();
    bool isOrigin(const std::string& url, const std::string& origin) const;
    // A callback that runs only while this session step is current.
    std::function<void(const std::string&)> current(std::function<void(const std::string&)> step);

    Settings m_settings;
    Owner m_owner;
    std::deque<std::pair<std::string, std::string>> m_videos;
    std::unique_ptr<WebView> m_webView;
    std::unique_ptr<FileDownloadHandler> m_download;
    std::optional<MainThread::TimerId> m_timer;
    std::optional<MainThread::TimerId> m_pageTimer;
    int m_failedVideos = 0;
    std::string m_failure;
    State m_state = SignInRequested;
    std::string m_lastVideoID;
    int m_downloadsStarted = 0;
    bool m_ended = false;
    // Bumped at every step change; a script answer of an older step is dropped.
    std::uint64_t m_step = 0;
    struct PendingStore {
        std::string videoId;
        std::future<int> stored;
        // Holds the bytes being stored; made and dropped on the main thread.
        std::unique_ptr<FileDownloadHandler> download;
    };
    std::optional<PendingStore> m_storing;
    // The memory of the last stored video, for the next download to fill.
    std::string m_spareBuffer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace Kelvoda_Plugin_Youtube
