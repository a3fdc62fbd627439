/*
 * Drives a hidden web view through a chain of states: sign-in, the list page, a download per
 * video, and, when a download fails, a probe of its address that tells a download limit from a
 * restricted video. Page loads, script answers, timers and download callbacks each move the state
 * on, and the step counter they bump makes answers meant for an earlier step fall away. The head
 * of the video queue is the video being handled until advance drops it. A finished download moves
 * to a store on another thread, whose outcome is collected on the main thread before the next
 * store or the end. Endings go through end, which reports to the owner once.
 */
#include "plugins/youtube/facade/YoutubeWebSession.h"

#include "plugins/youtube/core/YoutubeNames.h"

#include "platform/Console.h"
#include "plugincore/ErrorCodes.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cstdio>

namespace Kelvoda_Plugin_Youtube {

namespace {

// The percent sign is in the reserved set, so text that is already encoded is encoded again:
// "next=%2F" becomes "next%3D%252F", and one decoding by the receiver gives back the exact
// original.
std::string percentEncode(const std::string& text) {
    std::string out;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\"<>\\^`{|} ", out);
    return out;
}

}  // namespace

// Nothing is loaded until start. Each pair of the list holds the video's id first and its name
// second; the name serves as title when the page gives none.
YoutubeWebSession::YoutubeWebSession(Settings settings, Owner owner,
                                     std::deque<std::pair<std::string, std::string>> videos)
    : m_settings(std::move(settings)), m_owner(std::move(owner)), m_videos(std::move(videos)) {}

// Tears the session down without reporting to the owner: the outcome of a store still under way is
// waited for but not acted on. Callbacks still queued hold a weak pointer to m_alive and do
// nothing once that member is gone.
YoutubeWebSession::~YoutubeWebSession() {
    *m_alive = false;
    // Nothing the store thread uses may go before it ends.
    if (m_storing) m_storing->stored.wait();
    if (m_timer) MainThread::instance().cancelTimer(*m_timer);
    cancelPageWait();
    m_download.reset();
    if (m_webView) m_webView->stop();
}

// Builds a single-quoted literal, so that a value such as a'b arrives as 'a\'b' and cannot close
// the string early. The bytes are read as unsigned: otherwise, where char is signed, UTF-8 bytes
// from 0x80 up would be negative, pass the test for control characters and be escaped one by one.
std::string YoutubeWebSession::jsString(const std::string& value) {
    std::string out = "'";
    for (unsigned char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            // Keeps sequences such as "</script>" or "<!--" out of the script text, while the
            // script still sees the same character.
            case '<':
                out += "\\x3C";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    // Four characters and the terminating zero, for example \x1B, fit the eight
                    // bytes.
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // U+2028 and U+2029 end a line in a script.
    for (const char* separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        std::size_t at = 0;
        while ((at = out.find(separator, at)) != std::string::npos) {
            out.replace(at, 3, separator[2] == '\xA8' ? "\\u2028" : "\\u2029");
            // Steps over the six characters just written; the separator they replaced took three
            // bytes.
            at += 6;
        }
    }
    return out + "'";
}

// The address to return to carries a query of its own, so it is encoded as a whole; otherwise its
// "&" parts would be read as parameters of the sign-in page.
std::string YoutubeWebSession::signInPage(const Settings& settings) {
    const std::string next =
        settings.siteHostOrigin + "/signin?action_handle_signin=true&nomobiletemp=1&hl=en_US&next=%2F";
    return settings.signInOrigin +
           "/ServiceLogin?uilel=3&service=youtube&passive=true&continue=" + percentEncode(next) + "&hl=en_US&ltmpl=sso";
}

// Creates the web view on the first call and then goes to the sign-in page. The handlers hold
// m_alive weakly, so an event that comes after the session is gone does not touch it.
bool YoutubeWebSession::start() {
    if (!m_webView) {
        m_webView = WebView::create(m_settings.caFile);
        if (!m_webView) {
            Console::log("YouTube: no web view available");
            end(500, "No web view is available for the video site");
            return false;
        }
        const std::weak_ptr<bool> alive = m_alive;
        m_webView->setLoadFinished([this, alive] {
            if (alive.lock()) loadFinished();
        });
        m_webView->setLoadFailed([this, alive](int code, const std::string& description) {
            if (alive.lock()) loadFailed(code, description);
        });
    }
    loadWebView();
    return true;
}

// Starts the sign-in from the beginning, both at the start and after a limit wait. The video queue
// is left as it is, so the video that met the limit is tried again.
void YoutubeWebSession::loadWebView() {
    m_webView->clear();
    m_state = SignInRequested;
    ++m_step;
    m_webView->setUserAgent(kUserAgent);
    m_webView->load(signInPage(m_settings));
    awaitPage();
}

// The step is bumped first, so that a script answer still on its way is dropped while the page and
// the download are being stopped. The code given is reported unless the store under way failed
// with a code that ends the run.
void YoutubeWebSession::stop(int code) {
    ++m_step;
    if (m_webView) m_webView->stop();
    if (m_download) m_download->forceStop();
    m_download.reset();
    if (m_timer) {
        MainThread::instance().cancelTimer(*m_timer);
        m_timer.reset();
    }
    end(code);
}

void YoutubeWebSession::end(int code, const std::string& reason) {
    if (m_ended) return;
    // The run ends once the last video is stored; a store that failed the
    // run ends it with its own code.
    settleStore(false);
    // Settling the store can itself end the session through a nested call; without this second
    // test the owner would be told twice.
    if (m_ended) return;
    m_ended = true;
    ++m_step;
    cancelPageWait();
    if (m_owner.finished) m_owner.finished(code, reason);
}

// A new wait replaces the one before, so the bound applies to a single page or script step, not to
// the session as a whole.
void YoutubeWebSession::awaitPage() {
    cancelPageWait();
    const std::weak_ptr<bool> alive = m_alive;
    m_pageTimer = MainThread::instance().startTimer(m_settings.pageWait, false, [this, alive] {
        if (!alive.lock()) return;
        // The timer has fired, so its id is forgotten before anything can try to cancel it.
        m_pageTimer.reset();
        if (!m_ended) pageWaitExpired();
    });
}

void YoutubeWebSession::cancelPageWait() {
    if (!m_pageTimer) return;
    MainThread::instance().cancelTimer(*m_pageTimer);
    m_pageTimer.reset();
}

// The reason names the limit in seconds and the state's number: with a wait of 120000 ms in
// Downloading it reads "within 120 s (step 4)".
void YoutubeWebSession::pageWaitExpired() {
    // A site that cannot be reached or never answers must not hold the run
    // (and the engine's queue behind it) for ever.
    const std::string reason = "The video site's page did not load within " +
                               std::to_string(m_settings.pageWait.count() / 1000) + " s (step " +
                               std::to_string(static_cast<int>(m_state)) + ")";
    Console::log("YouTube: " + reason);
    if (m_webView) m_webView->stop();
    m_download.reset();
    end(Kelvoda_Plugin_Core::ErrorCode::kNetTimeout, reason);
}

bool YoutubeWebSession::isOrigin(const std::string& url, const std::string& origin) const {
    try {
        const Poco::URI a(url);
        const Poco::URI b(origin);
        return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
               a.getPort() == b.getPort();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// Remembers the step number at the time of the call, so it has to be called after the step has
// been bumped. The answer is dropped if the session has moved on, ended or been destroyed; an
// exception from the step is logged and goes no further.
std::function<void(const std::string&)> YoutubeWebSession::current(std::function<void(const std::string&)> step) {
    const std::weak_ptr<bool> alive = m_alive;
    const std::uint64_t at = m_step;
    return [this, alive, at, step = std::move(step)](const std::string& result) {
        if (!alive.lock() || at != m_step || m_ended) return;
        try {
            step(result);
        } catch (const std::exception& e) {
            Console::log(std::string("YT WebView Load Exception : ") + e.what());
        }
    };
}

// Acts on a finished page according to the state. Pages that do not fit the state are ignored, and
// the page wait started earlier then goes on running and bounds how long that can last.
void YoutubeWebSession::loadFinished() {
    if (m_ended || (m_owner.stopped && m_owner.stopped())) return;
    try {
        const std::string url = m_webView->mainFrameUrl();
        switch (m_state) {
            case SignInRequested:
                // The credentials go only into a page of the configured sign-in origin.
                if (isOrigin(url, m_settings.signInOrigin)) signIn();
                break;
            case SignInSubmitted: {
                if (isOrigin(url, m_settings.siteHostOrigin)) {
                    m_webView->stop();
                    // Set before the list page is requested, so that the next finished load is
                    // taken for that page.
                    m_state = MyVideos;
                    ++m_step;
                    if (!m_videos.empty()) loadMyVideos();
                } else if (url.find("PrivacyPolicy") != std::string::npos) {
                    m_webView->stop();
                    m_webView->setUserAgent(kUserAgent);
                    m_webView->load(m_settings.siteHostOrigin + "/my_videos/");
                    awaitPage();
                } else {
                    // The target starts after the ten characters of "?continue=". The state stays
                    // SignInSubmitted, so the page it leads to is judged by the same three
                    // branches.
                    const auto at = url.find("?continue=");
                    if (at == std::string::npos) break;
                    std::string target;
                    Poco::URI::decode(url.substr(at + 10), target);
                    const auto amp = target.find('&');
                    (void)amp;
                    if (isOrigin(target, m_settings.signInOrigin) || isOrigin(target, m_settings.siteHostOrigin) ||
                        isOrigin(target, m_settings.siteDomainOrigin)) {
                        m_webView->setUserAgent(kUserAgent);
                        m_webView->load(target);
                        awaitPage();
                    } else {
                        Console::log("YouTube: a sign-in redirection to another host was not followed");
                    }
                }
                break;
            }
            case MyVideos:
                // Leaving MyVideos at once keeps a second load-finished event of the same page
                // from starting a second download; in Downloading such events fall to the default
                // case.
                m_state = Downloading;
                ++m_step;
                if (!m_videos.empty()) {
                    m_lastVideoID = m_videos.front().first;
                    awaitPage();
                    beginDownload(m_lastVideoID);
                }
                break;
            // The probe asked for the video's download address. Landing on the "my_videos" page
            // instead means that the video is restricted, unless that page reports the limit.
            case Probing:
                if (url.find("my_videos") == std::string::npos) {
                    // Neither restricted nor the limit (unless the page says so):
                    // the site would not hand this video out now.
                    checkLimit([this](bool limit) {
                        if (limit || m_state != Probing) return;
                        videoFailed("Video ID: " + m_lastVideoID + " could not be downloaded");
                    });
                    break;
                }
                checkLimit([this](bool limit) {
                    if (limit || m_state != Probing) return;
                    // The core records one video at a time.
                    settleStore();
                    // The earlier store may have ended the session, and then nothing more may be
                    // recorded.
                    if (m_ended) return;
                    Console::log("Video ID: " + m_lastVideoID + " is restricted");
                    if (m_owner.recordRestricted(m_lastVideoID) != 1) {
                        m_download.reset();
                        end(500, "The restricted video " + m_lastVideoID + " could not be recorded");
                        return;
                    }
                    advance();
                });
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        Console::log(std::string("YT WebView Load Exception : ") + e.what());
    }
}

// Only a missing connection ends the session here. Other failures are logged, and if no further
// page comes, the page wait ends the session.
void YoutubeWebSession::loadFailed(int code, const std::string& description) {
    Console::log("Warning:" + std::to_string(code) + ":" + description);
    if (code == WebView::kNotConnectedToInternet && !m_ended) {
        m_download.reset();
        end(357);
    }
}

// The state changes before the form is submitted, because the load that follows is judged by it.
// The script's answer is not used: if the form is missing nothing is submitted and the page wait
// runs out. Both values go through jsString, since a quote in a password would otherwise break the
// script.
void YoutubeWebSession::signIn() {
    m_state = SignInSubmitted;
    ++m_step;
    awaitPage();
    m_webView->setUserAgent(kUserAgent);
    m_webView->runScript(
        "(function(){var f=document.getElementById('gaia_loginform');if(!f)return '';"
        "f.elements['Email'].value=" +
            jsString(m_settings.accountId) + ";f.elements['Passwd'].value=" + jsString(m_settings.password) +
            ";f.submit();return 'submitted';})()",
        [](const std::string&) {});
}

// The caller has set the state to MyVideos, which is what makes loadFinished start the download
// when the page is there.
void YoutubeWebSession::loadMyVideos() {
    m_webView->setUserAgent(kUserAgent);
    m_webView->load(m_settings.siteDomainOrigin + "/my_videos");
    awaitPage();
}

// Looks at the first link in the page's first error alert. When it shows the limit, the wait has
// already begun by the time answer is called with true, so the caller must then leave the state
// alone.
void YoutubeWebSession::checkLimit(std::function<void(bool)> answer) {
    m_webView->runScript(
        "(function(){var e=document.getElementsByClassName('yt-alert-error')[0];if(!e)return '';"
        "var a=e.getElementsByTagName('a')[0];if(!a)return '';return a.getAttribute('href')||'';})()",
        current([this, answer](const std::string& href) {
            const bool limit = href.find("56100") != std::string::npos;
            if (limit) beginLimitWait();
            answer(limit);
        }));
}

// Walks from the video's box on the page to the first span of the third entry under the fourth
// button, and accepts it only if its text contains "download". A missing element gives an empty
// link rather than a script error. With no link and no limit, the site's plain download address
// for the id is tried.
void YoutubeWebSession::beginDownload(const std::string& videoId) {
    const std::string box = "document.getElementById(" + jsString("vm-video-" + videoId) + ")";
    const std::string linkScript =
        "(function(){var v=" + box +
        ";if(!v)return '';var g=v.getElementsByClassName('ytg-box')[0];if(!g)return '';"
        "var b=g.getElementsByClassName('yt-uix-button-group')[0];if(!b)return '';"
        "var n=b.getElementsByTagName('button')[3];if(!n)return '';var l=n.getElementsByTagName('li')[2];"
        "if(!l)return '';var s=l.getElementsByTagName('span')[0];if(!s)return '';"
        "if(s.textContent.toLowerCase().indexOf('download')<0)return '';return s.getAttribute('href')||'';})()";
    m_webView->runScript(linkScript, current([this, videoId](const std::string& link) {
                             if (!link.empty()) {
                                 startDownload(videoId, link);
                                 return;
                             }
                             checkLimit([this, videoId](bool limit) {
                                 if (!limit) startDownload(videoId, "/download_my_video?v=" + percentEncode(videoId));
                             });
                         }));
}

// Settles the address first, then asks the page for the title, and creates the download in that
// answer.
void YoutubeWebSession::startDownload(const std::string& videoId, const std::string& link) {
    // A link from the page is used only while it stays on the site.
    std::string address = m_settings.siteDomainOrigin + "/download_my_video?v=" + percentEncode(videoId);
    try {
        // A relative link such as "/download_my_video?v=abc" is resolved against the site's
        // domain. If the link cannot be parsed or leads to another origin, the address built above
        // stays in use.
        const Poco::URI resolved(Poco::URI(m_settings.siteDomainOrigin), link);
        if (isOrigin(resolved.toString(), m_settings.siteDomainOrigin)) address = resolved.toString();
    } catch (const Poco::Exception&) {
    }
    const std::string box = "document.getElementById(" + jsString("vm-video-" + videoId) + ")";
    const std::string titleScript = "(function(){var v=" + box +
                                    ";if(!v)return '';var g=v.getElementsByClassName('ytg-box')[0];if(!g)return '';"
                                    "var a=g.getElementsByTagName('a')[0];return a?a.textContent:'';})()";
    m_webView->runScript(titleScript, current([this, address](const std::string& pageTitle) {
                             std::string title = pageTitle;
                             if (title.empty() && !m_videos.empty()) title = m_videos.front().second;
                             FileDownloadHandler::Request request;
                             request.url = address;
                             request.timeoutSeconds = 600;
                             request.fileName = YoutubeNames::blankNonAlphanumerics(title);
                             // The download runs outside the web view, so it needs the view's
                             // cookies to count as signed in.
                             request.cookies = m_webView->cookies();
                             request.caFile = m_settings.caFile;
                             request.userAgent = kUserAgent;
                             request.maxBytes = m_settings.largestVideo;
                             // Hands over the memory of the last stored video, which spares a new
                             // large allocation.
                             request.buffer = std::move(m_spareBuffer);
                             m_download.reset();
                             // The transfer has a time-out of its own.
                             cancelPageWait();
                             m_download = std::make_unique<FileDownloadHandler>(std::move(request), this);
                             ++m_downloadsStarted;
                         }));
}

// A failed download does not say why, so the same address is opened in the web view, where the
// page that comes up and its alert can be examined by loadFinished.
void YoutubeWebSession::testIfDownloadLimitReached() {
    m_state = Probing;
    ++m_step;
    m_webView->setUserAgent(kUserAgent);
    m_webView->load(m_settings.siteDomainOrigin + "/download_my_video?v=" + percentEncode(m_lastVideoID));
    awaitPage();
}

// Drops the download but keeps the video at the head of the queue. A store under way goes on
// meanwhile and is settled by the call it posts.
void YoutubeWebSession::beginLimitWait() {
    m_state = LimitWait;
    ++m_step;
    m_download.reset();
    // Not held through an hour's wait.
    m_spareBuffer = std::string();
    // The page wait is much shorter than the limit wait by default and would otherwise end the
    // session in the middle of it.
    cancelPageWait();
    Console::log("Download limit reached! Please try again in 1 hour.");
    if (m_timer) MainThread::instance().cancelTimer(*m_timer);
    const std::weak_ptr<bool> alive = m_alive;
    m_timer = MainThread::instance().startTimer(m_settings.limitWait, false, [this, alive] {
        if (!alive.lock() || m_ended) return;
        m_timer.reset();
        if (m_owner.awake) m_owner.awake();
        loadWebView();
    });
    if (m_owner.waiting) m_owner.waiting();
}

// Takes the head video off the queue, whatever became of it, and goes on in one of three ways:
// read the next link from the page shown, load the page again, or finish. The Downloading test
// matters because in Probing the web view has left the list page.
void YoutubeWebSession::advance(bool pageStillShown) {
    m_download.reset();
    if (!m_videos.empty()) m_videos.pop_front();
    if (!m_videos.empty() && pageStillShown && m_state == Downloading) {
        // The "my_videos" page the last download's link came from is still
        // the one shown: the next video's link is read from it, as from a
        // fresh one, without loading it again.
        ++m_step;
        m_lastVideoID = m_videos.front().first;
        awaitPage();
        beginDownload(m_lastVideoID);
        return;
    }
    if (!m_videos.empty()) {
        m_state = MyVideos;
        ++m_step;
        loadMyVideos();
        return;
    }
    // The last video's store decides how the session ends.
    settleStore();
    if (m_ended) return;
    // Tested after the store is settled, so that a failure of the last video is counted too.
    if (m_failedVideos > 0) {
        // Those videos stay unrecorded: the next run fetches them again.
        end(Kelvoda_Plugin_Core::ErrorCode::kChannelFailure,
            std::to_string(m_failedVideos) + " video(s) not backed up; the first: " + m_failure);
    } else {
        end(0);
    }
}

// Counts the failure and keeps the first reason, which becomes part of the session's final
// message. A stop by the user is noticed here, before the next video is begun.
void YoutubeWebSession::videoFailed(const std::string& reason) {
    Console::log("YouTube: " + reason);
    if (m_failedVideos++ == 0) m_failure = reason;
    if (m_owner.stopped && m_owner.stopped()) {
        m_download.reset();
        end(501);
        return;
    }
    advance();
}

// A call from a handler that has since been replaced or dropped is ignored.
void YoutubeWebSession::downloadHandlerDidFinish(FileDownloadHandler& handler, const std::string& data,
                                                 const std::optional<std::string>& fileName,
                                                 std::int64_t /*expectedBytes*/) {
    if (m_ended || &handler != m_download.get() || m_videos.empty()) return;
    if (!fileName) {
        // An HTML reply: its failure has started the probe, which decides.
        if (m_state != Probing) advance();
        return;
    }
    const std::string videoId = m_videos.front().first;
    // One store at a time: the one before ends first.
    settleStore();
    // The earlier store ended the session, by its failure or by a stop, so the video just
    // downloaded is not stored.
    if (m_ended) return;
    // The handler (and the bytes it holds) goes with the store; settleStore
    // or a stop may not drop it while that runs.
    beginStore(videoId, std::move(m_download), data);
    // The download has been moved into the store, so the reset in advance finds nothing to drop
    // and the next download can begin while this one is being written.
    advance(true);
}

// Moving the pointer leaves the handler where it is in memory, so the address of data stays good.
// The call that settles is posted to the main thread, which is busy here, so it cannot run before
// m_storing is set.
void YoutubeWebSession::beginStore(const std::string& videoId, std::unique_ptr<FileDownloadHandler> download,
                                   const std::string& data) {
    const std::weak_ptr<bool> alive = m_alive;
    PendingStore pending;
    pending.videoId = videoId;
    pending.download = std::move(download);
    const std::string* bytes = &data;
    // The async policy forces a separate thread; a deferred task would run inside get() and hold
    // up the main thread for the whole store.
    pending.stored = std::async(std::launch::async, [this, alive, store = m_owner.storeVideo, videoId, bytes] {
        // Stays 500 if the store throws, and that ends the run, since only 0 means a failure of
        // this video alone.
        int stored = 500;
        try {
            stored = store(videoId, *bytes);
        } catch (const std::exception& e) {
            Console::log(std::string("YouTube: storing a video failed: ") + e.what());
        } catch (...) {
            Console::log("YouTube: storing a video failed");
        }
        // Acted on at once, so that a failure that ends the run stops the
        // download under way.
        MainThread::instance().post([this, alive] {
            if (alive.lock()) settleStore();
        });
        return stored;
    });
    m_storing = std::move(pending);
}

void YoutubeWebSession::settleStore(bool endWhenStopped) {
    if (!m_storing) return;
    const std::string videoId = m_storing->videoId;
    // Blocks until the thread has returned. That also covers the moment between the posted call
    // and the thread's return.
    const int stored = m_storing->stored.get();
    if (m_storing->download) m_spareBuffer = m_storing->download->takeReceivedData();
    // Emptied before the outcome is handled, because end calls this method again and must then
    // find no store.
    m_storing.reset();
    if (m_ended) return;
    if (stored == 0) {
        Console::log("YouTube: Video ID: " + videoId + " could not be recorded");
        if (m_failedVideos++ == 0) m_failure = "Video ID: " + videoId + " could not be recorded";
    } else if (stored != 1) {
        m_download.reset();
        end(stored, "Video ID: " + videoId + " could not be stored");
        return;
    }
    // A stop ends the session once a video is stored, before the next one.
    if (endWhenStopped && m_owner.stopped && m_owner.stopped()) {
        m_download.reset();
        end(501);
    }
}

// The order of the tests matters: the limit, a lost connection and an oversized file are each
// known causes with their own outcome, and only what remains is probed.
void YoutubeWebSession::downloadHandlerDidFail(FileDownloadHandler& handler,
                                               const std::optional<DownloadError>& error) {
    if (m_ended || &handler != m_download.get()) return;
    if (handler.isLimitReached()) {
        beginLimitWait();
        return;
    }
    if (error && error->code == WebView::kNotConnectedToInternet) {
        m_download.reset();
        end(357);
        return;
    }
    if (error && error->code == FileDownloadHandler::kTooLarge && !m_videos.empty()) {
        // The same answer would come again: no probe, no other attempt.
        m_download.reset();
        // A copy, not a reference: videoFailed drops the head of the queue while these names may
        // still be in use.
        const auto [videoId, fileName] = m_videos.front();
        Console::log("Warning:" + std::to_string(error->code) + ":" + error->description);
        if (m_owner.refusedAsTooLarge) m_owner.refusedAsTooLarge(videoId, fileName);
        videoFailed("Video ID: " + videoId + " is too large for the file system of the drive");
        return;
    }
    if (error) Console::log("Warning:" + std::to_string(error->code) + ":" + error->description);
    // If the probe is already under way, its page decides, and loading it again would only restart
    // it.
    if (m_state != Probing) testIfDownloadLimitReached();
}

// Progress is passed on only when the total is known; a size of 0 or less reports nothing. After a
// stop the transfer is broken off instead.
void YoutubeWebSession::downloadPercentUpdated(std::int64_t bytes, std::int64_t expectedBytes) {
    if (m_owner.stopped && m_owner.stopped()) {
        if (m_download) m_download->forceStop();
        return;
    }
    if (expectedBytes > 0 && m_owner.progress) m_owner.progress(bytes);
}

}  // namespace Kelvoda_Plugin_Youtube
