/*
 * Finds updates in an RSS feed, downloads the newest one and hands it to an installer. A check or
 * a download runs on a worker thread and posts its result to the main thread, where the found item
 * is held, the delegate is told and the next step is chosen. One busy flag covers checks and
 * downloads alike, so a request made while either runs returns without effect. A downloaded file
 * becomes installable only after its SHA-256 matched the one in the feed. Closures that may
 * outlive the updater share a small state block and look at its alive flag before they touch the
 * object.
 */
#include "appcore/SoftwareUpdater.h"

#include "appcore/KTAutoUpdater.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"
#include "device/DeviceManager.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/SafeXmlParse.h"
#include "platform/TlsClient.h"
#include "platform/UserDefaults.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// Held by shared_ptr, so that timers, workers and posted closures can still read the alive flag
// after the updater itself is gone. The mutex guards feedURL and caFile; alive is atomic and is
// read without it.
struct SoftwareUpdater::Shared {
    std::mutex mutex;
    std::string feedURL;
    fs::path caFile;
    std::atomic<bool> alive{true};
};

namespace {

const char* const kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// libxml2 hands out null for missing names and empty attribute values; both become an empty string
// here.
std::string text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : std::string(); }

// The attribute's value by local name, in the Sparkle namespace when asked.
std::optional<std::string> attribute(xmlNode* node, const char* name, bool sparkle) {
    for (xmlAttr* a = node->properties; a; a = a->next) {
        if (text(a->name) != name) continue;
        // The namespace address decides, not the prefix the feed happens to use. With sparkle set,
        // "sparkle:version" matches "version" and a plain version attribute does not.
        const bool inSparkle = a->ns && text(a->ns->href) == kSparkleNamespace;
        if (inSparkle != sparkle) continue;
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
        std::string result = text(value);
        // The string is a copy allocated by libxml2 that the caller has to free; result already
        // holds its own copy.
        if (value) xmlFree(value);
        return result;
    }
    return std::nullopt;
}

// The element's name as the feed writes it ("sparkle:version", "title").
std::string qualifiedName(xmlNode* node) {
    std::string name = text(node->name);
    // The prefix is always written as "sparkle:", even when the feed binds the namespace to
    // another one, so parseAppcast can compare with fixed names.
    if (node->ns && text(node->ns->href) == kSparkleNamespace) return "sparkle:" + name;
    return name;
}

bool isHexDigest(const std::string& digest) {
    // SHA-256 gives 32 bytes, which makes 64 hex digits. Both letter cases pass.
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Scheme and host are compared without regard to case. Poco fills in the scheme's usual port, so
// an https address without a port equals the same one with 443.
bool sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0 && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

// GETs an https address and hands the body to the sink piece by piece;
// throws with a readable reason on any failure.
void fetch(const Poco::URI& uri, const fs::path& caFile, std::uint64_t maxBytes, std::chrono::seconds timeout,
           const std::function<void(const char*, std::size_t)>& sink) {
    // Checked before a connection is opened, so nothing is sent over an unencrypted one.
    if (Poco::icompare(uri.getScheme(), "https") != 0)
        throw std::runtime_error("Refusing a non-https address: " + uri.toString());
    // Chain and name verified for the connection; a refused peer throws.
    auto connection = TlsClient::openSession(uri.getHost(), uri.getPort(), caFile.string());
    Poco::Net::HTTPClientSession& session = *connection;
    session.setTimeout(Poco::Timespan(static_cast<long>(timeout.count()), 0));
    std::string target = uri.getPathEtc();
    // The request line needs a path that starts with a slash: an empty target becomes "/", and
    // "?a=1" becomes "/?a=1".
    if (target.empty() || target[0] != '/') target = "/" + target;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("User-Agent", "Stratoharbor updater");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    // Redirects are not followed: the feed and its files come from the one
    // configured origin.
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw std::runtime_error("The server answered " + std::to_string(static_cast<int>(response.getStatus())) +
                                 " for " + uri.toString());
    // Turns an oversized answer away before its body is read. The header may be missing, so the
    // loop below counts the bytes as well.
    if (response.hasContentLength() && response.getContentLength64() > 0 &&
        static_cast<std::uint64_t>(response.getContentLength64()) > maxBytes)
        throw std::runtime_error("The answer for " + uri.toString() + " is larger than allowed");
    std::uint64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count. A body of 150,000 bytes arrives as 65,536, 65,536 and 18,928, and then the loop ends.
    while (body) {
        body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = body.gcount();
        if (got <= 0) break;
        total += static_cast<std::uint64_t>(got);
        // Tested before the sink is called, so the sink never receives more than maxBytes in
        // total.
        if (total > maxBytes) throw std::runtime_error("The answer for " + uri.toString() + " is larger than allowed");
        sink(buffer.data(), static_cast<std::size_t>(got));
    }
    // A dropped connection looks like a normal end of the stream. Only the comparison with the
    // announced length tells the two apart.
    if (response.hasContentLength() && response.getContentLength64() >= 0 &&
        total != static_cast<std::uint64_t>(response.getContentLength64()))
        throw std::runtime_error("The answer for " + uri.toString() + " ended early");
}

std::string errorText(const std::exception& e) {
    // what() of a Poco exception gives just the kind of error; displayText() adds the details.
    if (auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
    return e.what();
}

// A file name of safe characters from the address's last path segment.
std::string downloadName(const Poco::URI& uri) {
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    std::string name = segments.empty() ? std::string() : segments.back();
    // Everything outside letters, digits, ".", "-" and "_" becomes "_": "App 1.2+b.zip" turns into
    // "App_1.2_b.zip".
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    // An empty name, or one of dots alone such as "..", would point at a folder instead of a file.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "update.bin";
    return name;
}

// Hashes data piece by piece while it is being downloaded. Call update() as often as needed and
// hex() once at the end, because reading the digest finishes the context. The object owns the
// OpenSSL context, hence no copies.
class Sha256 {
public:
    Sha256() : m_ctx(EVP_MD_CTX_new()) {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, std::size_t size) {
        if (EVP_DigestUpdate(m_ctx, data, size) != 1) throw std::runtime_error("SHA-256 failed");
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(m_ctx, digest, &size) != 1) throw std::runtime_error("SHA-256 failed");
        static const char* const digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            // The high half of the byte comes first, so 0xAF gives "af". The letters are lower
            // case, which the comparison in startDownload relies on.
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 0x0F];
        }
        return out;
    }

private:
    EVP_MD_CTX* m_ctx;
};

}  // namespace

// ---------------------------------------------------------------------------

SoftwareUpdater* SoftwareUpdater::sharedUpdater() {
    // Created at the first call and never deleted, so the pointer stays valid until the process
    // ends.
    static SoftwareUpdater* updater = new SoftwareUpdater();
    return updater;
}

SoftwareUpdater::SoftwareUpdater() : m_shared(std::make_shared<Shared>()) { Poco::Net::initializeSSL(); }

SoftwareUpdater::~SoftwareUpdater() {
    // The order matters. Clearing alive first makes a running transfer give up at its next piece
    // and turns closures already posted into no-ops; then the timer goes, the worker is joined,
    // and only after that is SSL shut down, since the worker may still be using it.
    m_shared->alive = false;
    stop();
    if (m_worker.joinable()) m_worker.join();
    Poco::Net::uninitializeSSL();
}

void SoftwareUpdater::configureFromSettings() {
    auto links = KTUtilities::applicationLinks();
    // A missing setting leaves an empty address, which the next check reports as an error instead
    // of trying to connect.
    setFeedURL(links ? links->updateURL().value_or("") : std::string());
    setCAFile(UserDefaults::standardUserDefaults().stringForKey(kCAFileKey).value_or(""));
}

std::string SoftwareUpdater::feedURL() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->feedURL;
}

void SoftwareUpdater::setFeedURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // A check copies the address when it begins, so a change made meanwhile counts from the next
    // check on.
    m_shared->feedURL = url;
}

void SoftwareUpdater::setCAFile(const fs::path& file) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->caFile = file;
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
    m_automaticChecks = on;
    // Before start() the choice is only stored, and start() acts on it. Afterwards switching on
    // checks at once unless a timer is already waiting, and switching off cancels the waiting one;
    // a check already running goes on.
    if (!m_started) return;
    if (on && !m_timer) scheduleNextCheck(std::chrono::milliseconds(0));
    if (!on && m_timer) {
        MainThread::instance().cancelTimer(m_timer);
        m_timer = 0;
    }
}

void SoftwareUpdater::setUpdateCheckInterval(std::chrono::milliseconds interval) {
    // Never a busy loop against the feed.
    m_interval = std::max(interval, std::chrono::milliseconds(10));
}

std::string SoftwareUpdater::hostVersion() const {
    return m_hostVersion.value_or(DeviceManager::applicationShortVersion());
}

fs::path SoftwareUpdater::downloadFolder() const {
    // Without a folder set from outside, downloads go to "Updates" below the application's state
    // folder.
    return m_downloadFolder.empty() ? AppPaths::stateDir() / "Updates" : m_downloadFolder;
}

std::optional<SoftwareUpdateItem> SoftwareUpdater::heldUpdate() const { return m_held; }
std::optional<fs::path> SoftwareUpdater::heldUpdateFile() const { return m_heldFile; }

std::optional<SHDate> SoftwareUpdater::lastUpdateCheckDate() const {
    auto& defaults = UserDefaults::standardUserDefaults();
    // No stored time means that no feed has been read successfully so far; start() then checks at
    // once.
    if (!defaults.hasKey(kLastCheckTimeKey)) return std::nullopt;
    return SHDate(std::chrono::milliseconds(defaults.integerForKey(kLastCheckTimeKey)));
}

// ---------------------------------------------------------------------------
// Scheduling

void SoftwareUpdater::start() {
    if (m_started) return;
    // Set before the question of permission, so that a later
    // setAutomaticallyChecksForUpdates(true) finds the updater started and schedules the first
    // check.
    m_started = true;
    // m_automaticChecks has three states: on, off and not decided. The delegate is asked only
    // while it is undecided; without a delegate, or when it sees no need to ask, checks are
    // switched on.
    if (!m_automaticChecks) {
        if (m_delegate && m_delegate->updaterShouldPromptForPermissionToCheckForUpdates(this)) {
            Console::log("Software updater: automatic checks stay off until the user switches them on");
            return;
        }
        m_automaticChecks = true;
    }
    if (!*m_automaticChecks) return;
    std::chrono::milliseconds delay(0);
    if (auto last = lastUpdateCheckDate()) {
        // Waits for the rest of the interval: with an interval of 7 days and a check 2 days ago,
        // the next one comes in 5 days. A last check in the future, as after the clock was set
        // back, gives a negative span and leads to a check right away.
        auto since = DateFormat::now() - *last;
        if (since >= std::chrono::milliseconds(0) && since < m_interval)
            delay = std::chrono::duration_cast<std::chrono::milliseconds>(m_interval - since);
    }
    scheduleNextCheck(delay);
}

void SoftwareUpdater::stop() {
    m_started = false;
    if (m_timer) {
        MainThread::instance().cancelTimer(m_timer);
        m_timer = 0;
    }
}

void SoftwareUpdater::scheduleNextCheck(std::chrono::milliseconds delay) {
    // At most one timer waits at a time, so a new schedule replaces the old one.
    if (m_timer) MainThread::instance().cancelTimer(m_timer);
    auto alive = m_shared;
    m_timer = MainThread::instance().startTimer(delay, false, [this, alive] {
        if (!alive->alive) return;
        // This timer has fired, so its id is forgotten before anything else; otherwise the next
        // schedule would try to cancel it.
        m_timer = 0;
        checkForUpdatesInBackground();
        // The next check is set up even if this one returned because the updater was busy. stop()
        // or switching the checks off ends the chain.
        if (m_started && automaticallyChecksForUpdates()) scheduleNextCheck(m_interval);
    });
}

void SoftwareUpdater::runWorker(std::function<void()> work) {
    // A finished thread must still be joined before its object can be assigned again, or
    // std::thread ends the program. Callers hold m_busy, which is cleared only once the previous
    // worker has posted its result, so the wait is short.
    if (m_worker.joinable()) m_worker.join();
    m_worker = std::thread(std::move(work));
}

// ---------------------------------------------------------------------------
// Checking

void SoftwareUpdater::checkForUpdatesInBackground() {
    bool idle = false;
    // Test and set in one step, so two callers cannot both start a worker. feedLoaded clears the
    // flag again.
    if (!m_busy.compare_exchange_strong(idle, true)) return;
    std::string url;
    fs::path caFile;
    {
        // Everything the worker needs is copied first, so it does not read settings that may
        // change during the transfer.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        url = m_shared->feedURL;
        caFile = m_shared->caFile;
    }
    const std::string running = hostVersion();
    const std::size_t maxBytes = m_maxFeedBytes;
    const auto timeout = m_timeout;
    auto shared = m_shared;
    runWorker([this, shared, url, caFile, running, maxBytes, timeout] {
        std::optional<SoftwareUpdateItem> newest;
        std::string error;
        try {
            if (url.empty()) throw std::runtime_error("No update feed address is set");
            Poco::URI feed(url);
            std::string xml;
            fetch(feed, caFile, maxBytes, timeout, [&xml, &shared](const char* data, std::size_t size) {
                // An updater going away (the application quits) stops reading.
                if (!shared->alive) throw std::runtime_error("The updater stopped");
                xml.append(data, size);
            });
            for (auto& item : parseAppcast(xml)) {
                Poco::URI file;
                try {
                    // Resolves relative addresses: with the feed at /updates/feed.xml, "app.zip"
                    // becomes /updates/app.zip on the same host. Absolute addresses stay as they
                    // are.
                    file = Poco::URI(feed, item.fileURL);
                } catch (const Poco::Exception&) {
                    Console::log("Software updater: skipping an update file address that cannot be read: " +
                                 item.fileURL);
                    continue;
                }
                // One bad item is skipped without giving up the feed, so the remaining items can
                // still offer an update.
                if (!sameOrigin(file, feed)) {
                    Console::log("Software updater: skipping an update file outside the feed's origin: " +
                                 item.fileURL);
                    continue;
                }
                item.fileURL = file.toString();
                // Drops items that are equal to or older than the running version. With 2.1
                // running and 2.0, 2.2 and 2.3 in the feed, 2.3 is left; of two items with equal
                // versions the first one stays.
                if (KTAutoUpdater::compareVersion(running, item.displayVersionString) >= 0) continue;
                if (!newest ||
                    KTAutoUpdater::compareVersion(item.displayVersionString, newest->displayVersionString) > 0)
                    newest = std::move(item);
            }
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        // Posted on success and failure alike, because feedLoaded is what frees the busy flag. An
        // empty error means that the feed was read, even if newest is empty.
        MainThread::instance().post([this, shared, newest, error] {
            if (!shared->alive) return;
            feedLoaded(newest, error);
        });
    });
}

void SoftwareUpdater::feedLoaded(std::optional<SoftwareUpdateItem> newest, const std::string& error) {
    // Freed first, since startDownload further down claims the same flag and would otherwise
    // return without doing anything.
    m_busy = false;
    if (!error.empty()) {
        // An unreachable or broken feed is not an update failure: nothing was
        // found to install, and the next check tries again.
        Console::log("Software updater: the update feed could not be read: " + error);
        if (m_delegate) m_delegate->updaterDidFailToLoadAppcast(this, error);
        return;
    }
    // Only a feed that was read counts as a check: an offline start checks
    // again at the next start instead of a week later.
    UserDefaults::standardUserDefaults().setInteger(DateFormat::now().time_since_epoch().count(), kLastCheckTimeKey);
    if (m_delegate) m_delegate->updaterDidFinishLoadingAppcast(this);
    if (!newest) {
        if (m_delegate) m_delegate->updaterDidNotFindUpdate(this);
        return;
    }
    // A newer find replaces what was held.
    if (!m_held || m_held->sha256 != newest->sha256) {
        // The file belongs to the digest it was checked against. When the digest changes, the old
        // file is removed; when the same update is found again, the file is kept and need not be
        // downloaded twice.
        if (m_heldFile) {
            std::error_code ec;
            fs::remove(*m_heldFile, ec);
        }
        m_heldFile.reset();
    }
    m_held = newest;
    if (m_delegate) m_delegate->updaterDidFindValidUpdate(this, *newest);
    // With automatic downloads off, the item just stays held until installUpdatesIfAvailable is
    // called.
    if (m_automaticDownloads) {
        if (m_heldFile)
            askToInstall();
        else
            startDownload();
    }
}

// ---------------------------------------------------------------------------
// Downloading

void SoftwareUpdater::startDownload() {
    if (!m_held) return;
    bool idle = false;
    if (!m_busy.compare_exchange_strong(idle, true)) return;
    // The worker gets its own copy of the item and leaves m_held to the code outside it.
    const SoftwareUpdateItem item = *m_held;
    fs::path caFile;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        caFile = m_shared->caFile;
    }
    const fs::path folder = downloadFolder();
    // The length from the feed can only lower the limit, never raise it above m_maxDownloadBytes.
    // An unknown length is 0 and leaves the general limit in force.
    const std::uint64_t maxBytes =
        item.contentLength > 0 ? std::min(item.contentLength, m_maxDownloadBytes) : m_maxDownloadBytes;
    const auto timeout = m_timeout;
    auto shared = m_shared;
    runWorker([this, shared, item, caFile, folder, maxBytes, timeout] {
        fs::path finalFile;
        std::string error;
        fs::path part;
        try {
            Poco::URI uri(item.fileURL);
            fs::create_directories(folder);
            finalFile = folder / downloadName(uri);
            // Data is written under a ".part" name first, so an interrupted or wrong download
            // never appears under the final name.
            part = finalFile;
            part += ".part";
            Sha256 digest;
            {
                std::ofstream out(part, std::ios::binary | std::ios::trunc);
                if (!out) throw std::runtime_error("Cannot write " + part.string());
                fetch(uri, caFile, maxBytes, timeout, [&](const char* data, std::size_t size) {
                    if (!shared->alive) throw std::runtime_error("The updater stopped");
                    // Hashing the pieces as they arrive saves reading the file a second time.
                    digest.update(data, size);
                    out.write(data, static_cast<std::streamsize>(size));
                    if (!out) throw std::runtime_error("Cannot write " + part.string());
                });
                // Closing writes out what is still buffered. A full disk may show only here, so
                // the stream is tested once more before the digest is compared.
                out.close();
                if (!out) throw std::runtime_error("Cannot write " + part.string());
            }
            if (Poco::toLower(item.sha256) != digest.hex())
                throw std::runtime_error("The update file's SHA-256 does not match the update feed");
            // Reached only with a matching digest. Both names lie in the same folder, and a file
            // left there under the final name is replaced.
            fs::rename(part, finalFile);
        } catch (const std::exception& e) {
            error = errorText(e);
            std::error_code ec;
            // part is still empty when the failure came before a name was chosen, for example when
            // the folder could not be created.
            if (!part.empty()) fs::remove(part, ec);
            finalFile.clear();
        }
        MainThread::instance().post([this, shared, finalFile, error] {
            if (!shared->alive) return;
            downloadFinished(finalFile, error);
        });
    });
}

void SoftwareUpdater::downloadFinished(const fs::path& file, const std::string& error) {
    m_busy = false;
    if (!error.empty()) {
        // The item stays held, so a later installUpdatesIfAvailable call can start the download
        // again.
        if (m_delegate) m_delegate->updaterDidAbortWithError(this, error);
        return;
    }
    // The file belongs to m_held: the busy flag kept other checks from replacing the item while
    // the download ran.
    m_heldFile = file;
    askToInstall();
}

// ---------------------------------------------------------------------------
// Installing

void SoftwareUpdater::installUpdatesIfAvailable() {
    // During a check or a download the call does nothing, because the held item may be about to
    // change or its file is not complete yet.
    if (!m_held || m_busy) return;
    if (!m_heldFile)
        startDownload();
    else
        askToInstall();
}

void SoftwareUpdater::askToInstall() {
    if (!m_held || !m_heldFile) return;
    // Without a delegate the answer is yes. If it declines, item and file stay held, so the
    // question can be put again without another download.
    const bool now = m_delegate ? m_delegate->updaterShouldInstallUpdate(this, *m_held) : true;
    if (now) install();
}

void SoftwareUpdater::install() {
    // Called only by askToInstall, which has made sure that both values exist. They are copied
    // because the members are reset below while the item is still needed for the delegate.
    const SoftwareUpdateItem item = *m_held;
    const fs::path file = *m_heldFile;
    std::string error;
    bool installed = false;
    // Without an installer this ends as an error that names the file, which is kept along with the
    // held item.
    if (!m_installer) {
        error =
            "This installation is managed by the system's package manager; the checked update is at " + file.string();
    } else {
        try {
            installed = m_installer(item, file, error);
            // An installer may return false without giving a reason; the delegate still gets a
            // text.
            if (!installed && error.empty()) error = "The update could not be installed";
        } catch (const std::exception& e) {
            error = errorText(e);
        }
    }
    if (!installed) {
        if (m_delegate) m_delegate->updaterDidAbortWithError(this, error);
        return;
    }
    // Installed: the downloaded file has served its purpose.
    std::error_code ec;
    // This form of remove does not throw; a file that cannot be deleted must not turn a finished
    // installation into a failure.
    fs::remove(file, ec);
    m_held.reset();
    m_heldFile.reset();
    auto shared = m_shared;
    // Shared by all copies of the relaunch closure, including those the delegate keeps, so that
    // the relaunch happens once at most.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> relaunch = [this, shared, done] {
        // exchange returns the previous value: the first call sees false and goes on, each later
        // one sees true and returns. This covers a delegate that calls the closure itself and then
        // answers that it does not want to postpone.
        if (!shared->alive || done->exchange(true)) return;
        if (m_delegate) m_delegate->updaterWillRelaunchApplication(this);
        if (m_relauncher) m_relauncher();
    };
    // A delegate that postpones takes over the duty of calling relaunch later; nothing here calls
    // it again.
    const bool postpone = m_delegate && m_delegate->updaterShouldPostponeRelaunchForUpdate(this, item, relaunch);
    if (!postpone) relaunch();
}

// ---------------------------------------------------------------------------
// The feed

std::vector<SoftwareUpdateItem> SoftwareUpdater::parseAppcast(const std::string& xml) {
    // Reads the items in feed order without judging versions; the caller picks the newest. A
    // document that is not RSS throws, whereas a single incomplete item is only logged and left
    // out.
    SafeXmlParse::Options options;
    options.maxBytes = 4 * 1024 * 1024;
    options.requireRoot = true;
    auto doc = SafeXmlParse::readMemory(xml, options);
    if (!doc) throw std::runtime_error("The update feed is not XML");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || text(root->name) != "rss") throw std::runtime_error("The update feed is not an RSS feed");
    std::vector<SoftwareUpdateItem> items;
    for (xmlNode* channel = root->children; channel; channel = channel->next) {
        // Whitespace between the tags shows up as text nodes, so the node type is tested before
        // the name.
        if (channel->type != XML_ELEMENT_NODE || text(channel->name) != "channel") continue;
        for (xmlNode* node = channel->children; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE || text(node->name) != "item") continue;
            SoftwareUpdateItem item;
            for (xmlNode* child = node->children; child; child = child->next) {
                if (child->type != XML_ELEMENT_NODE) continue;
                const std::string name = qualifiedName(child);
                if (name == "enclosure") {
                    item.fileURL = attribute(child, "url", false).value_or("");
                    for (xmlAttr* a = child->properties; a; a = a->next) {
                        std::string key = text(a->name);
                        if (a->ns && text(a->ns->href) == kSparkleNamespace) key = "sparkle:" + key;
                        xmlChar* value = xmlNodeListGetString(child->doc, a->children, 1);
                        // Keys carry the prefix "enclosure.", as in "enclosure.url" or
                        // "enclosure.sparkle:version", so they do not mix with those of the item's
                        // child elements.
                        item.propertiesDictionary["enclosure." + key] = text(value);
                        if (value) xmlFree(value);
                    }
                    if (auto length = attribute(child, "length", false)) {
                        try {
                            item.contentLength = std::stoull(*length);
                        } catch (const std::exception&) {
                            // A length that cannot be read does not rule the item out; 0 makes
                            // startDownload use its general limit.
                            item.contentLength = 0;
                        }
                    }
                    // Values from the enclosure are always taken, while those from child elements
                    // below only fill empty fields. The enclosure therefore wins in whichever
                    // order the two appear.
                    if (auto v = attribute(child, "version", true)) item.versionString = *v;
                    if (auto v = attribute(child, "shortVersionString", true)) item.displayVersionString = *v;
                    if (auto v = attribute(child, "sha256", true)) item.sha256 = Poco::toLower(Poco::trim(*v));
                    continue;
                }
                const std::string value = Poco::trim(SafeXmlParse::textOf(child));
                item.propertiesDictionary[name] = value;
                if (name == "title") item.title = value;
                if (name == "sparkle:shortVersionString" && item.displayVersionString.empty())
                    item.displayVersionString = value;
                if (name == "sparkle:version" && item.versionString.empty()) item.versionString = value;
            }
            // Versions are compared by the display string, so an item that carries only the plain
            // version uses it for both.
            if (item.displayVersionString.empty()) item.displayVersionString = item.versionString;
            // The digest is required here because startDownload cannot accept a file without one
            // to compare with.
            if (item.displayVersionString.empty() || item.fileURL.empty() || !isHexDigest(item.sha256)) {
                Console::log("Software updater: skipping a feed item without version, file or SHA-256: " + item.title);
                continue;
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}
