#include "GoogleDocsStandIn.h"

#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "SampleMedia.h"
#include "StandInServer.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace Poco::Net;

namespace {

using sample::filler;
using sample::formDecode;
using sample::isoTime;
using sample::xmlEscape;

// Serves both URL queries and posted forms. The first '=' splits a field, so "a=b=c" gives a the
// value "b=c"; a field without '=' gets an empty value, and of two fields with the same name the
// later one wins.
std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    std::istringstream fields(query);
    std::string field;
    while (std::getline(fields, field, '&')) {
        const auto eq = field.find('=');
        // A field whose decoding throws is left out and the others are still read, so one bad
        // escape does not lose the whole query.
        try {
            if (eq == std::string::npos)
                out[formDecode(field)] = "";
            else
                out[formDecode(field.substr(0, eq))] = formDecode(field.substr(eq + 1));
        } catch (const Poco::Exception&) {
        }
    }
    return out;
}

// The length has to be set before resp.send(), which writes the headers out; after that only body
// bytes can follow.
void send(HTTPServerResponse& resp, HTTPResponse::HTTPStatus status, const std::string& type, const std::string& body) {
    resp.setStatus(status);
    resp.setContentType(type);
    resp.setContentLength(static_cast<std::streamsize>(body.size()));
    resp.send().write(body.data(), static_cast<std::streamsize>(body.size())).flush();
}

}  // namespace

// Names match without regard to case, as HTTP header names do, and the first match wins. A missing
// header and an empty one both give "".
std::string GoogleDocsStandIn::Request::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (Poco::icompare(n, name) == 0) return v;
    return {};
}

// Parses the stored query afresh on each call. A missing parameter cannot be told from an empty
// one.
std::string GoogleDocsStandIn::Request::param(const std::string& name) const {
    const auto values = parseQuery(query);
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

// Holds three locks with separate jobs: mutex for data, switches and log, serverMutex for the two
// server pointers, stopperMutex for the stopper thread. Request handlers take mutex and, through
// stopSoon(), stopperMutex, but not serverMutex, which stop() holds while it shuts the servers
// down.
class GoogleDocsStandIn::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {
        makeData();
        Poco::Net::initializeSSL();
        // Process id plus object address keeps the directories of test processes running side by
        // side, and of several live instances in one process, apart.
        certDir = fs::temp_directory_path() / ("gdocs-standin-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(certDir);
    }

    // The order matters: the servers go first, then the stopper thread is joined because it uses
    // this object, and the TLS context is released before uninitializeSSL() gives back the library
    // set up in the constructor. remove_all() takes an error code so that a failed clean-up does
    // not throw out of the destructor.
    ~Impl() {
        stop();
        {
            std::lock_guard<std::mutex> lock(stopperMutex);
            if (stopper.joinable()) stopper.join();
        }
        context.reset();
        std::error_code ec;
        fs::remove_all(certDir, ec);
        Poco::Net::uninitializeSSL();
    }

    void makeData() {
        const Poco::DateTime published(2011, 6, 1, 9, 0, 0);
        const Poco::DateTime updated(2012, 2, 1, 10, 0, 0);
        auto doc = [&](const std::string& id, const std::string& kind, const std::string& title,
                       const std::string& type, std::vector<std::string> parents) {
            Document d;
            d.id = id;
            d.kind = kind;
            d.title = title;
            d.contentType = type;
            d.parents = std::move(parents);
            // The number of documents so far becomes minutes on both base times, so each document
            // has its own time. The third one (n = 2) is published at 09:02 and updated at 10:02,
            // which lets an updated-min value fall between two neighbours.
            const int n = static_cast<int>(docs.size());
            d.published = isoTime(published + Poco::Timespan(0, 0, n, 0, 0));
            d.updated = isoTime(updated + Poco::Timespan(0, 0, n, 0, 0));
            docs.push_back(d);
        };
        if (options.realisticData) {
            folderData = {{"fWork", "Work", {}},
                          {"fReports", "Reports", {"fWork"}},
                          {"f2012", "2012", {"fReports"}},
                          {"fPrive", "Priv\xC3\xA9", {}}};
            doc("dMinutes", "document", "Minutes", "text/html", {"fWork"});
            doc("dBudget", "spreadsheet", "Budget.final", "text/html", {"fReports"});
            doc("dScan", "file", "scan.PDF", "application/pdf", {});
            doc("dNotes", "file", "notes.txt", "text/plain", {"fPrive"});
            doc("dPlan", "drawing", "Plan", "image/png", {"f2012"});
            doc("dReportA", "document", "Report", "text/html", {"fWork"});
            doc("dReportB", "document", "Report", "text/html", {"fPrive"});
            // The repeated piece is 9 bytes but 7 characters in UTF-8. The loop stops after 34
            // rounds at 306 bytes, and with "end" the title has 309 bytes but only 241 characters,
            // so a limit counted in bytes and one counted in characters treat it differently.
            std::string longTitle;
            while (longTitle.size() < 300) longTitle += "R\xC3\xA9sum\xC3\xA9 ";
            doc("dLong", "document", longTitle + "end", "text/html", {"fWork", "fPrive"});
            doc("dReadme", "file", "README", "text/plain", {});
            // The title is split into two literals because a hex escape takes in every hex digit
            // after it: written as one, the "be" of "bersicht" would become part of \x9C.
            doc("dDeck", "presentation",
                "Quarterly \xC3\x9C"
                "bersicht",
                "text/html", {"fReports"});
            doc("dGuide", "pdf", "Guide", "application/pdf", {});
            // A title differing from another only in case, two whose Base64
            // (their stored form on a protected drive) does, and the
            // characters FAT and exFAT refuse.
            doc("dMinutesCaps", "document", "MINUTES", "text/html", {"fPrive"});
            doc("dParis", "document", "Paris", "text/html", {});
            doc("dPaXis", "document", "PaXis", "text/html", {"fWork"});
            doc("dHostile", "document", "Q3: \"Plan\" <draft>?*|", "text/html", {"fReports"});
            // Titles that would name hidden files: a path up and out, a
            // leading dot, an extension alone.
            doc("dEscape", "document", "../../escape", "text/html", {});
            doc("dHidden", "file", ".hidden.txt", "text/plain", {"fWork"});
            doc("dExtOnly", "file", ".txt", "text/plain", {});
        }
        for (int f = 0; f < options.generatedFolders; ++f)
            folderData.push_back({"gf" + std::to_string(f), "Folder " + std::to_string(f), {}});
        // Documents are dealt to the generated folders in turn: with 3 folders, document 4 goes to
        // gf1 (4 % 3). With no generated folders the parent list stays empty, and the test also
        // keeps the remainder from dividing by zero.
        for (int d = 0; d < options.generatedDocuments; ++d) {
            std::vector<std::string> parents;
            if (options.generatedFolders > 0) parents.push_back("gf" + std::to_string(d % options.generatedFolders));
            doc("gd" + std::to_string(d), "document", "Document " + std::to_string(d), "text/html", parents);
        }
    }

    // Does nothing when already running. It can be called again after stop(): data, switches, log,
    // certificates and port numbers all outlive a stop.
    void start() {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (server) return;
        // The certificates are made on the first start only. A client that has loaded the CA file
        // can therefore still verify the server after a restart.
        if (!context) {
            makeTestCertificates(certDir, "Google Docs Stand-in Test CA");
            context =
                new Context(Context::SERVER_USE, (certDir / "server.key").string(), (certDir / "server.pem").string(),
                            "", Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        }
        // boundPort is 0 the first time, which lets the system pick a free port. The number is
        // then kept, so a restart binds the same port and addresses given out earlier work again.
        SecureServerSocket socket(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(boundPort)), 64, context);
        boundPort = socket.address().port();
        server = makeStandInServer([this](HTTPServerRequest& req, HTTPServerResponse& resp) { handle(req, resp); },
                                   pool, socket, 16, 128);
        server->start();
        // Another origin that answers like this one: what a client must not
        // follow to reaches a real server, so a fault shows as a request.
        SecureServerSocket other(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(foreignPort)), 64, context);
        // Kept for the next start in the same way as boundPort.
        foreignPort = other.address().port();
        foreignServer = makeStandInServer(
            [this](HTTPServerRequest& req, HTTPServerResponse& resp) { handle(req, resp); }, pool, other, 8, 64);
        foreignServer->start();
        // After a stop set off by stopSoon() the flag is still true, and handle() would go on
        // answering 503 if it were not cleared here. Clearing it also lets stopSoon() act once
        // more.
        stopRequested = false;
    }

    // May run on a test's thread or on the stopper thread. serverMutex makes the second caller
    // wait, and it then finds server empty and returns.
    void stop() {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (!server) return;
        stopStandInServer(*server);
        server.reset();
        stopStandInServer(*foreignServer);
        foreignServer.reset();
    }

    // Called at the end of an export, on a thread that serves requests for the very server to be
    // stopped, so the stop is handed to a thread of its own. The flag lets only the first caller
    // through until start() clears it; handlers already running finish, while new requests are
    // turned away in handle().
    void stopSoon() {
        bool expected = false;
        if (!stopRequested.compare_exchange_strong(expected, true)) return;
        std::lock_guard<std::mutex> lock(stopperMutex);
        // A thread from an earlier run may have finished without being joined, and assigning to a
        // joinable std::thread ends the program. The join cannot wait on itself, because stop()
        // does not take stopperMutex.
        if (stopper.joinable()) stopper.join();
        stopper = std::thread([this] { stop(); });
    }

    // The port is 0 before the first start(), so an address built then leads nowhere. After a stop
    // it still names the last port.
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(boundPort); }
    std::string foreignOrigin() const { return "https://127.0.0.1:" + std::to_string(foreignPort); }
    // The service's content servers: another host name than the feeds'.
    std::string contentOrigin() const { return "https://localhost:" + std::to_string(boundPort); }
    // Uploaded files' content lives on the content servers; exports of the
    // service's own formats on the feeds' host.
    std::string contentAddressOf(const Document& d) const {
        const bool uploaded = d.kind == "file" || d.kind == "pdf";
        const std::string own = uploaded && options.contentOnSecondHost ? contentOrigin() : origin();
        const auto dead = deadLinks.find(d.id);
        return dead_links::origin(dead == deadLinks.end() ? DeadLink::None : dead->second, own) + kExportPath +
               "?id=" + d.id;
    }

    // The body depends only on the document and the options, so exportBody() can work out what a
    // client should have received. A new version or title changes it.
    std::string bodyOf(const Document& d) const {
        std::string body = "Stand-in export of " + d.id + " (" + d.kind + ") version " + std::to_string(d.version) +
                           "\n" + d.title + "\n";
        // Pads up to bodyBytes: a 60-byte head with bodyBytes at 1000 asks filler() for 940 more.
        // A head that is already long enough is not shortened.
        if (body.size() < options.bodyBytes)
            body += filler(d.id + std::to_string(d.version), options.bodyBytes - body.size());
        return body;
    }

    void handle(HTTPServerRequest& req, HTTPServerResponse& resp);
    void signIn(const Request& r, HTTPServerResponse& resp);
    void feed(const Request& r, Feed which, HTTPServerResponse& resp);
    void exportDocument(const Request& r, bool redirected, HTTPServerResponse& resp);
    std::string entryOf(const Document& d) const;
    std::string folderEntryOf(const Folder& f) const;
    std::string parentLinks(const std::vector<std::string>& parents) const;

    // Not changed after construction, so handlers read it without a lock.
    Options options;
    // Guards the data, log and switches below, apart from the atomics, which guard themselves, and
    // oversized, which is used without this lock.
    mutable std::mutex mutex;
    std::vector<Folder> folderData;
    std::vector<Document> docs;
    std::vector<std::string> hidden;
    std::vector<Request> log;
    // Number of edits so far; laterTime() turns it into the next update time.
    int edits = 0;
    bool rejectSignIn = false;
    // Index 0 is the folder feed and 1 the document feed, here and in the other two-element
    // switches. Pages count from 0, so -1 matches none.
    int failPage[2] = {-1, -1};
    int cutPage[2] = {-1, -1};
    std::string failExport;
    std::map<std::string, DeadLink> deadLinks;  // by document id
    bool truncate = false;
    bool selfNext[2] = {false, false};
    bool foreignNext[2] = {false, false};
    bool redirect = false;
    bool foreignRedirect = false;
    // Number of exports after which the server stops itself; a negative value means no limit.
    std::atomic<int> stopAfter{-1};
    std::atomic<int> exportsServed{0};
    GoogleDocsStandIn::ExportProgress exportProgress;
    // Counts the exports sent in pieces since the progress callback was last set, to number them
    // for it.
    int pacedExports = 0;
    OversizedBodies oversized;
    std::atomic<bool> stopRequested{false};

    std::mutex serverMutex;
    // Both servers draw their threads from this pool. It is declared before them so that it is
    // destroyed after them.
    Poco::ThreadPool pool{2, 32};
    std::unique_ptr<HTTPServer> server;
    std::unique_ptr<HTTPServer> foreignServer;
    Context::Ptr context;
    // Atomic because origin() reads it from handlers and test threads without taking serverMutex.
    std::atomic<int> boundPort{0};
    std::atomic<int> foreignPort{0};
    fs::path certDir;
    std::mutex stopperMutex;
    std::thread stopper;
};

void GoogleDocsStandIn::Impl::handle(HTTPServerRequest& req, HTTPServerResponse& resp) {
    // While a self-made stop is under way, requests get an empty 503 on a closing connection. They
    // return before the log, so requests() does not show them.
    if (stopRequested) {
        resp.setKeepAlive(false);
        return send(resp, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "text/plain", "");
    }
    Request r;
    r.method = req.getMethod();
    r.target = req.getURI();
    std::string target = r.target;
    // A client may send the whole URL as its target, as it does to a proxy. Scheme and host are
    // cut off for routing only; r.target keeps the text as received.
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) target = Poco::URI(target).getPathEtc();
    const auto q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto& [name, value] : req) r.headers.emplace_back(name, value);
    if (r.method == "POST") {
        std::ostringstream body;
        Poco::StreamCopier::copyStream(req.stream(), body);
        r.body = body.str();
    }
    {
        // Logged before any check, so requests later refused for a wrong token, path or host are
        // recorded too.
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(r);
    }
    resp.setKeepAlive(req.getKeepAlive());
    // Both host names reach the same port, so only the Host header tells them apart. It may carry
    // a port, as in "localhost:4433", hence the test on the start of the text.
    const bool onContentHost = Poco::toLower(req.getHost()).rfind("localhost", 0) == 0;
    // The content host knows only the export and download paths; sign-in and feeds asked for there
    // get a 404.
    if (onContentHost && r.path != kExportPath && r.path != kDownloadPath)
        send(resp, HTTPResponse::HTTP_NOT_FOUND, "text/plain", "Not found\n");
    else if (r.path == kSignInPath || r.path == kSecondSignInPath)
        signIn(r, resp);
    else if (r.path == kFolderFeedPath)
        feed(r, Feed::Folders, resp);
    else if (r.path == kDocumentFeedPath)
        feed(r, Feed::Documents, resp);
    else if (r.path == kExportPath)
        exportDocument(r, false, resp);
    else if (r.path == kDownloadPath)
        exportDocument(r, true, resp);
    else
        send(resp, HTTPResponse::HTTP_NOT_FOUND, "text/plain", "Not found\n");
}

// Reads the form from the body and answers with a token for the service named in it. Each kind of
// refusal gives the same 403, so the reply does not tell which field was wrong.
void GoogleDocsStandIn::Impl::signIn(const Request& r, HTTPServerResponse& resp) {
    const auto form = parseQuery(r.body);
    auto value = [&form](const char* key) {
        const auto it = form.find(key);
        return it == form.end() ? std::string() : it->second;
    };
    bool reject;
    {
        std::lock_guard<std::mutex> lock(mutex);
        reject = rejectSignIn;
    }
    const std::string service = value("service");
    if (reject || r.method != "POST" || value("Email") != options.accountId || value("Passwd") != options.password ||
        (service != "writely" && service != "wise")) {
        return send(resp, HTTPResponse::HTTP_FORBIDDEN, "text/plain", "Error=BadAuthentication\n");
    }
    // The two services have separate tokens, and the difference counts later: feed() accepts only
    // options.token, while exporting a spreadsheet asks for spreadsheetToken.
    const std::string token = service == "wise" ? options.spreadsheetToken : options.token;
    const std::string end = options.authLineEnd ? "\n" : "";
    const std::string ids = "SID=DQAAAStandInSid\nLSID=DQAAAStandInLsid\n";
    // With authLast the token line comes after SID and LSID, and authLineEnd decides whether a
    // newline follows it, so a reply can end right after the token. Without authLast the token
    // line comes first and always has its newline.
    const std::string body = options.authLast ? ids + "Auth=" + token + end : "Auth=" + token + "\n" + ids;
    send(resp, HTTPResponse::HTTP_OK, "text/plain", body);
}

// Looks the titles up in folderData, so the caller must hold mutex. Hidden folders are not
// skipped: a document can name a parent that the folder feed leaves out. An id that matches no
// folder serves as its own title.
std::string GoogleDocsStandIn::Impl::parentLinks(const std::vector<std::string>& parents) const {
    std::string out;
    for (const auto& id : parents) {
        std::string title = id;
        for (const auto& f : folderData)
            if (f.id == id) title = f.title;
        out += "<link rel='http://schemas.google.com/docs/2007#parent' type='application/atom+xml' href='" +
               xmlEscape(origin() + "/feeds/default/private/full/folder%3A" + id) + "' title='" + xmlEscape(title) +
               "'/>\n";
    }
    return out;
}

// The caller must hold mutex for the link and parent lookups. The id writes the colon escaped
// ("document%3AdMinutes") and the resourceId writes it plain ("document:dMinutes"). Kind and id go
// into the resourceId without escaping, so they must hold no XML markup characters. The etag
// follows the version, so it changes only when the version does.
std::string GoogleDocsStandIn::Impl::entryOf(const Document& d) const {
    return "<entry gd:etag='\"v" + std::to_string(d.version) + "\"'>\n<id>" +
           xmlEscape(origin() + "/feeds/id/" + d.kind + "%3A" + d.id) + "</id>\n<published>" + d.published +
           "</published>\n<updated>" + d.updated + "</updated>\n" +
           "<category scheme='http://schemas.google.com/g/2005#kind' term='http://schemas.google.com/docs/2007#" +
           d.kind + "' label='" + d.kind + "'/>\n<title>" + xmlEscape(d.title) + "</title>\n<content type='" +
           xmlEscape(d.contentType) + "' src='" + xmlEscape(contentAddressOf(d)) + "'/>\n" + parentLinks(d.parents) +
           "<link rel='alternate' type='text/html' href='" + xmlEscape(origin() + "/doc?id=" + d.id) +
           "'/>\n<author><name>Stand In</name><email>" + xmlEscape(options.accountId) +
           "</email></author>\n<gd:resourceId>" + d.kind + ":" + d.id +
           "</gd:resourceId>\n<gd:lastModifiedBy><name>Someone Else</name><email>else@example.com</email>"
           "</gd:lastModifiedBy>\n</entry>\n";
}

// Folders have fixed times and no etag, so nothing but title and parents shows that one has
// changed. The caller must hold mutex, as for entryOf().
std::string GoogleDocsStandIn::Impl::folderEntryOf(const Folder& f) const {
    return "<entry>\n<id>" + xmlEscape(origin() + "/feeds/id/folder%3A" + f.id) +
           "</id>\n<published>2011-01-01T00:00:00.000Z</published>\n<updated>2011-01-02T00:00:00.000Z</updated>\n"
           "<title>" +
           xmlEscape(f.title) + "</title>\n<content type='application/atom+xml;type=feed' src='" +
           xmlEscape(origin() + "/feeds/default/private/full/folder%3A" + f.id + "/contents") + "'/>\n" +
           parentLinks(f.parents) + "<author><name>Stand In</name><email>" + xmlEscape(options.accountId) +
           "</email></author>\n<gd:resourceId>folder:" + f.id + "</gd:resourceId>\n</entry>\n";
}

// Checks the token, picks the page's entries under the lock, then works out the next link and
// writes the page after releasing it.
void GoogleDocsStandIn::Impl::feed(const Request& r, Feed which, HTTPServerResponse& resp) {
    const int index = which == Feed::Folders ? 0 : 1;
    const std::string auth = r.header("Authorization");
    if (auth != "GoogleLogin auth=" + options.token) {
        return send(resp, HTTPResponse::HTTP_UNAUTHORIZED, "text/plain", "Token invalid\n");
    }
    // A copy that can be changed: it is used again for the next link. Looking up a missing key
    // with [] adds it with an empty value.
    auto params = parseQuery(r.query);
    // A missing or non-numeric start-index gives 0 and is raised to 1, the first entry. With a
    // page size of 2, start 3 is page 1 and covers positions 2 and 3, counted from 0; end is one
    // past the last.
    const int start = std::max(1, std::atoi(params["start-index"].c_str()));
    const int pageSize = std::max(1, options.pageSize);
    const int page = (start - 1) / pageSize;
    const std::size_t first = static_cast<std::size_t>(start - 1);
    const std::size_t end = first + static_cast<std::size_t>(pageSize);
    // Only the page's own entries are written out: a page costs the same
    // whatever its place in a long feed.
    std::vector<std::string> entries;
    // Counts all matching entries, not just those on this page, so that the code below can tell
    // whether more follow.
    std::size_t listed = 0;
    bool self = false, foreign = false, cut = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // This failure stays until the switch is changed, whereas the cut below is used up by one
        // request, so asking again for that page gets it whole.
        if (failPage[index] == page) {
            return send(resp, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "Internal error\n");
        }
        if (cutPage[index] == page) {
            cut = true;
            cutPage[index] = -1;
        }
        self = selfNext[index];
        foreign = foreignNext[index];
        if (which == Feed::Folders) {
            for (const auto& f : folderData)
                if (std::find(hidden.begin(), hidden.end(), f.id) == hidden.end()) {
                    if (listed >= first && listed < end) entries.push_back(folderEntryOf(f));
                    ++listed;
                }
        } else {
            // Times of the same layout sort as text, so a plain comparison is enough. Only as many
            // characters as min has are compared: "2012-05-01" keeps a document updated at
            // "2012-05-01T08:00:00.000Z". The bound itself is included.
            const std::string min = params["updated-min"];
            for (const auto& d : docs)
                if (min.empty() || d.updated.compare(0, min.size(), min) >= 0) {
                    if (listed >= first && listed < end) entries.push_back(entryOf(d));
                    ++listed;
                }
        }
    }
    // With 5 matches and a page size of 2, start 1 gives last = 2 and a link to start 3; start 5
    // gives last = 5, which is all of them, so no link is written.
    const std::size_t last = std::min(listed, end);
    std::string next;
    if (last < listed) {
        // The other parameters are carried over, so a filter such as updated-min holds on later
        // pages as well.
        params["start-index"] = std::to_string(start + pageSize);
        std::string query;
        for (const auto& [k, v] : params) {
            // Leaves out the empty entries that the lookups above may have added, along with
            // parameters the client sent empty.
            if (v.empty() && k != "start-index") continue;
            std::string encoded;
            // parseQuery() has decoded the values, so they are encoded again; the listed
            // characters would otherwise be taken for separators when the link is read back.
            Poco::URI::encode(v, "&=+?#", encoded);
            query += (query.empty() ? "" : "&") + k + "=" + encoded;
        }
        next = origin() + r.path + "?" + query;
    }
    // The first page names itself as the next one, even when the feed has a single page. A client
    // that follows links without remembering them would go round for ever.
    if (page == 0 && self) next = origin() + r.path + (r.query.empty() ? "" : "?" + r.query);
    // Swaps only the origin and keeps path and query. It needs a next link to change, so a feed of
    // one page is unaffected unless the self link is on too.
    if (page == 0 && foreign && !next.empty()) next = foreignOrigin() + next.substr(origin().size());
    std::string body =
        "<?xml version='1.0' encoding='UTF-8'?>\n<feed xmlns='http://www.w3.org/2005/Atom' "
        "xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/' xmlns:docs='http://schemas.google.com/docs/2007' "
        "xmlns:gd='http://schemas.google.com/g/2005' gd:etag='W/\"feed\"'>\n<id>" +
        xmlEscape(origin() + r.path) +
        "</id>\n<updated>2013-06-01T00:00:00.000Z</updated>\n<title>Available "
        "Documents - " +
        xmlEscape(options.accountId) +
        "</title>\n<link rel='http://schemas.google.com/g/2005#feed' "
        "type='application/atom+xml' href='" +
        xmlEscape(origin() + r.path) + "'/>\n";
    if (!next.empty()) body += "<link rel='next' type='application/atom+xml' href='" + xmlEscape(next) + "'/>\n";
    body += "<author><name>Stand In</name><email>" + xmlEscape(options.accountId) + "</email></author>\n";
    for (const std::string& entry : entries) body += entry;
    body += "</feed>\n";
    // Declares the full length, sends half and closes the connection, so the client can tell the
    // body is short by its length and not only by the broken XML.
    if (cut) {
        resp.setStatus(HTTPResponse::HTTP_OK);
        resp.setContentType("application/atom+xml; charset=UTF-8");
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        resp.setKeepAlive(false);
        resp.send().write(body.data(), static_cast<std::streamsize>(body.size() / 2)).flush();
        return;
    }
    send(resp, HTTPResponse::HTTP_OK, "application/atom+xml; charset=UTF-8", body);
}

// redirected means that the request came in on the download path. Such a request is not redirected
// again, which keeps the chain at one step.
void GoogleDocsStandIn::Impl::exportDocument(const Request& r, bool redirected, HTTPServerResponse& resp) {
    const std::string id = r.param("id");
    // The document is copied under the lock, so that sending, which may be slow, does not hold up
    // other requests or the test's own calls.
    Document found;
    bool exists = false, fail = false, cut = false, toRedirect = false, toForeign = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& d : docs)
            if (d.id == id) {
                found = d;
                exists = true;
            }
        fail = !failExport.empty() && failExport == id;
        cut = truncate;
        toRedirect = redirect && !redirected;
        toForeign = foreignRedirect && !redirected;
    }
    // A spreadsheet needs the spreadsheet token on the export path but the ordinary one on the
    // download path; other kinds use the ordinary token on both.
    const std::string expected =
        "GoogleLogin auth=" + (found.kind == "spreadsheet" && !redirected ? options.spreadsheetToken : options.token);
    // The order decides the answer: an unknown id is a 404 even without a token, and a wrong token
    // is a 401 even for an export set to fail.
    if (!exists) return send(resp, HTTPResponse::HTTP_NOT_FOUND, "text/plain", "No such document\n");
    if (r.header("Authorization") != expected)
        return send(resp, HTTPResponse::HTTP_UNAUTHORIZED, "text/plain", "Token invalid\n");
    if (fail) return send(resp, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "Internal error\n");
    // If both switches are on, the foreign origin wins. The return skips the counter at the end,
    // so a redirect does not count as an export served.
    if (toRedirect || toForeign) {
        resp.set("Location", (toForeign ? foreignOrigin() : origin()) + kDownloadPath + "?id=" + id);
        return send(resp, HTTPResponse::HTTP_FOUND, "text/plain", "");
    }
    const std::string body = bodyOf(found);
    // A declared length comes before truncation, and truncation before the paced sending, so a
    // document with several of these set shows only the first.
    if (oversized.declared(id)) {
        oversized.send(id, resp, "application/octet-stream", body);
    } else if (cut) {
        // The headers promise the whole body and half of it follows; closing the connection keeps
        // the client from waiting for the rest.
        resp.setStatus(HTTPResponse::HTTP_OK);
        resp.setContentType("application/octet-stream");
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        resp.setKeepAlive(false);
        auto& out = resp.send();
        out.write(body.data(), static_cast<std::streamsize>(body.size() / 2));
        out.flush();
    } else if (options.exportPause.count() == 0) {
        send(resp, HTTPResponse::HTTP_OK, "application/octet-stream", body);
    } else {
        resp.setStatus(HTTPResponse::HTTP_OK);
        resp.setContentType("application/octet-stream");
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        // Copied so that the callback runs without the lock and may itself call methods of this
        // class that take it.
        ExportProgress heard;
        int answer = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard = exportProgress;
            answer = ++pacedExports;
        }
        auto& out = resp.send();
        constexpr std::size_t piece = 4096;
        // A 10000-byte body goes out as 4096, 4096 and 1808 bytes. The callback hears 0, 4096 and
        // 8192, the bytes sent before each piece, and not the full size at the end. The loop stops
        // early once the stream fails, for instance because the client has gone.
        for (std::size_t sent = 0; sent < body.size() && out.good(); sent += piece) {
            if (heard) heard(answer, sent, body.size());
            std::this_thread::sleep_for(options.exportPause);
            out.write(body.data() + sent, static_cast<std::streamsize>(std::min(piece, body.size() - sent)));
            out.flush();
        }
    }
    // Counts each export whose body was sent, truncated and oversized ones included. With a limit
    // of 2 the second export is still answered before the stop begins; a limit of 0 stops after
    // the first one.
    const int served = exportsServed.fetch_add(1) + 1;
    const int limit = stopAfter.load();
    if (limit >= 0 && served >= limit) stopSoon();
}

// --- Public face ----------------------------------------------------------

GoogleDocsStandIn::GoogleDocsStandIn(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}
GoogleDocsStandIn::GoogleDocsStandIn() : GoogleDocsStandIn(Options{}) {}
GoogleDocsStandIn::~GoogleDocsStandIn() = default;

void GoogleDocsStandIn::start() { m_impl->start(); }
void GoogleDocsStandIn::stop() { m_impl->stop(); }
// stop() holds the same lock until both servers are down, so false means that a stop is complete
// and not merely begun.
bool GoogleDocsStandIn::running() const {
    std::lock_guard<std::mutex> lock(m_impl->serverMutex);
    return m_impl->server != nullptr;
}
int GoogleDocsStandIn::port() const { return m_impl->boundPort; }
std::string GoogleDocsStandIn::origin() const { return m_impl->origin(); }
std::string GoogleDocsStandIn::contentOrigin() const { return m_impl->contentOrigin(); }
std::string GoogleDocsStandIn::foreignOrigin() const { return m_impl->foreignOrigin(); }
std::string GoogleDocsStandIn::authUrl() const { return origin() + kSignInPath; }
std::string GoogleDocsStandIn::clientLoginUrl() const { return origin() + kSecondSignInPath; }
// feed() does not act on v or showfolders; it only carries them over into its next links.
std::string GoogleDocsStandIn::dataUrl() const { return origin() + kDocumentFeedPath + "?v=3&showfolders=false"; }
std::string GoogleDocsStandIn::labelDataUrl() const { return origin() + kFolderFeedPath + "?v=3&showfolders=true"; }
// The directory is empty until the first start() and is removed with the object, so read the file
// in between.
fs::path GoogleDocsStandIn::caFile() const { return m_impl->certDir / "ca.pem"; }

std::vector<GoogleDocsStandIn::Folder> GoogleDocsStandIn::folders() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->folderData;
}
std::vector<GoogleDocsStandIn::Document> GoogleDocsStandIn::documents() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->docs;
}
// Returns a copy, which later edits do not change. An unknown id throws, so a mistyped one in a
// test does not pass unnoticed.
GoogleDocsStandIn::Document GoogleDocsStandIn::document(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& d : m_impl->docs)
        if (d.id == id) return d;
    throw std::out_of_range("no stand-in document " + id);
}
// document() takes and releases the lock; bodyOf() then works on the copy. Holding the lock around
// both would deadlock, as the mutex is not recursive.
std::string GoogleDocsStandIn::exportBody(const std::string& id) const { return m_impl->bodyOf(document(id)); }

std::vector<GoogleDocsStandIn::Request> GoogleDocsStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->log;
}
void GoogleDocsStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->log.clear();
}
// Compares with the path alone, without host or query. requests() does the locking and hands over
// a copy to filter.
std::vector<GoogleDocsStandIn::Request> GoogleDocsStandIn::requestsUnder(const std::string& pathPrefix) const {
    std::vector<Request> out;
    for (const auto& r : requests())
        if (r.path.rfind(pathPrefix, 0) == 0) out.push_back(r);
    return out;
}

namespace {
// Changes the first document with that id and throws if there is none. The caller must already
// hold mutex.
template <typename F>
void withDocument(std::vector<GoogleDocsStandIn::Document>& docs, const std::string& id, F change) {
    for (auto& d : docs)
        if (d.id == id) return change(d);
    throw std::out_of_range("no stand-in document " + id);
}
}  // namespace

// Replaces the whole list, generated folders included. Ids hidden earlier stay hidden and apply to
// the new folders too.
void GoogleDocsStandIn::setFolders(std::vector<Folder> folders) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->folderData = std::move(folders);
}
void GoogleDocsStandIn::setDocuments(std::vector<Document> documents) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->docs = std::move(documents);
}
void GoogleDocsStandIn::addDocument(Document document) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Only missing times are filled in. The id is not checked against the existing ones.
    if (document.published.empty()) document.published = "2012-05-01T08:00:00.000Z";
    if (document.updated.empty()) document.updated = "2012-05-01T08:00:00.000Z";
    m_impl->docs.push_back(std::move(document));
}
// Each change gets its own minute: stored times keep no seconds.
static std::string laterTime(int& edits) {
    // The steps are 5 minutes: the first change is dated 00:05 on 2013-01-01, the second 00:10.
    // The counter is shared by all documents, so the caller must hold mutex.
    ++edits;
    return isoTime(Poco::DateTime(2013, 1, 1, 0, 0, 0) + Poco::Timespan(0, 0, 5 * edits, 0, 0));
}
// Raises version and time together, so the etag, the exported body and an updated-min query all
// show the edit.
void GoogleDocsStandIn::editDocument(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    withDocument(m_impl->docs, id, [&](Document& d) {
        ++d.version;
        d.updated = laterTime(m_impl->edits);
    });
}
// The version stays, so the etag does too, but the time moves on and the exported body changes
// because it contains the title.
void GoogleDocsStandIn::renameDocument(const std::string& id, const std::string& title) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    withDocument(m_impl->docs, id, [&](Document& d) {
        d.title = title;
        d.updated = laterTime(m_impl->edits);
    });
}
// Touches neither version nor time: a client asking with updated-min for recent changes is not
// told of the move.
void GoogleDocsStandIn::moveDocument(const std::string& id, std::vector<std::string> parents) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    withDocument(m_impl->docs, id, [&](Document& d) { d.parents = std::move(parents); });
}
// The kind also decides which token the export needs and which host the content link names, so
// both may change here.
void GoogleDocsStandIn::changeKind(const std::string& id, const std::string& kind, const std::string& contentType) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    withDocument(m_impl->docs, id, [&](Document& d) {
        d.kind = kind;
        d.contentType = contentType;
        ++d.version;
        d.updated = laterTime(m_impl->edits);
    });
}
// Unlike the document methods, an unknown id is ignored without an error. The list is copied and
// not moved because the loop may match more than one folder.
void GoogleDocsStandIn::setFolderParents(const std::string& id, std::vector<std::string> parents) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto& f : m_impl->folderData)
        if (f.id == id) f.parents = parents;
}
// The folder stays in folderData and is only left out of the folder feed; documents in it still
// link to it by title.
void GoogleDocsStandIn::hideFolder(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->hidden.push_back(id);
}
void GoogleDocsStandIn::setRejectSignIn(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->rejectSignIn = on;
}
// The page counts from 0, and -1 turns the failure off.
void GoogleDocsStandIn::setFailPage(Feed feed, int page) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->failPage[feed == Feed::Folders ? 0 : 1] = page;
}
void GoogleDocsStandIn::setCutPage(Feed feed, int page) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->cutPage[feed == Feed::Folders ? 0 : 1] = page;
}
// An empty id turns the failure off; only one document can fail at a time.
void GoogleDocsStandIn::setFailExport(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->failExport = id;
}
void GoogleDocsStandIn::setDeadLink(const std::string& id, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link == DeadLink::None)
        m_impl->deadLinks.erase(id);
    else
        m_impl->deadLinks[id] = link;
}
// Applies to exports from the next request on and takes precedence over truncation and pausing.
void GoogleDocsStandIn::setDeclaredLength(const std::string& id, std::uint64_t bytes) {
    m_impl->oversized.declare(id, bytes);
}
std::uint64_t GoogleDocsStandIn::bodyBytesSent(const std::string& id) const { return m_impl->oversized.sent(id); }
void GoogleDocsStandIn::setTruncateExports(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->truncate = on;
}
void GoogleDocsStandIn::setSelfNextLink(Feed feed, bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->selfNext[feed == Feed::Folders ? 0 : 1] = on;
}
// Has an effect only on the first page, and only if that page has a next link.
void GoogleDocsStandIn::setForeignNextLink(Feed feed, bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->foreignNext[feed == Feed::Folders ? 0 : 1] = on;
}
void GoogleDocsStandIn::setRedirectExports(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->redirect = on;
}
void GoogleDocsStandIn::setForeignRedirect(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->foreignRedirect = on;
}
// Numbering starts again at 1 for the next export. An export already being sent keeps the callback
// it copied. The callback is used only when options.exportPause is not zero.
void GoogleDocsStandIn::setExportProgress(ExportProgress heard) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->exportProgress = std::move(heard);
    m_impl->pacedExports = 0;
}
// Counting starts from this call: 3 means the third export served from now on. The count is
// cleared first so that the new limit is not measured against exports served earlier. A negative
// count turns the limit off.
void GoogleDocsStandIn::setStopAfterExports(int count) {
    m_impl->exportsServed = 0;
    m_impl->stopAfter = count;
}
