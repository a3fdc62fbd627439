#pragma once
// A loopback stand-in for the Google Docs list feeds: HTTPS on 127.0.0.1 with
// a throw-away CA made at start (and on a second port: another origin),
// serving ClientLogin (the "writely" and "wise"
// services), the folder feed and the document feed as Atom pages in the
// service's version 3.0 form (paged by "next" links, honouring
// "updated-min"), and each document's export by "exportFormat", optionally
// through one 302; uploaded files' content on the content host "localhost". Absolute-form request targets are accepted.
// Every request is recorded (target, headers, sign-in form) so tests can check tokens, paging and the origin rule.
#include "DeadLinks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GoogleDocsStandIn {
public:
    struct Folder {
        std::string id;
        std::string title;
        std::vector<std::string> parents;  // folder ids; the last one is named by the entry's last link
    };
    struct Document {
        std::string id;
        std::string kind;         // "document", "spreadsheet", "presentation", "drawing", "pdf", "file"
        std::string title;        // as the service shows it
        std::string contentType;  // of the "content" element
        std::vector<std::string> parents;
        int version = 1;        // changes the export body and the updated time
        std::string published;  // RFC 3339
        std::string updated;    // RFC 3339
    };

    struct Options {
        std::string accountId = "docs.user@example.com";
        std::string password = "p&ss=w+rd%1";
        std::string token = "DQAAAGdocsWritelyToken0123456789";
        std::string spreadsheetToken = "DQAAAGdocsWiseToken9876543210";
        int pageSize = 2;           // entries per feed page (both feeds)
        bool authLineEnd = true;    // "Auth=" line followed by a line end
        bool authLast = true;       // "Auth=" after "SID=" and "LSID="
        std::size_t bodyBytes = 0;  // pad export bodies to this size
        // The data users leave: titles without an extension, with an
        // upper-case one, non-ASCII, over 255 bytes, two documents of one
        // title in two folders, titles differing only in case (also in
        // their Base64: "Paris", "PaXis"), one with the characters
        // FAT and exFAT refuse, titles that would name hidden files
        // ("../../escape", ".hidden.txt", ".txt"), nested folders, a
        // spreadsheet, a drawing.
        bool realisticData = true;
        // Generated data instead (for the benchmark): documents in folders.
        int generatedDocuments = 0;
        int generatedFolders = 0;
        // Export bodies go out in 4 KiB pieces with this pause before each.
        std::chrono::milliseconds exportPause{0};
        // Uploaded files ("file", "pdf") name their content on the content
        // servers (contentOrigin()), as the service does.
        bool contentOnSecondHost = true;
    };

    struct Request {
        std::string method;
        std::string target;  // as sent (absolute form or origin form)
        std::string path;    // without the query
        std::string query;   // without "?"
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;                                   // the sign-in form only
        std::string header(const std::string& name) const;  // empty when absent
        std::string param(const std::string& name) const;   // a query value, decoded; empty when absent
    };

    enum class Feed { Folders, Documents };

    explicit GoogleDocsStandIn(Options options);
    GoogleDocsStandIn();
    ~GoogleDocsStandIn();
    GoogleDocsStandIn(const GoogleDocsStandIn&) = delete;
    GoogleDocsStandIn& operator=(const GoogleDocsStandIn&) = delete;

    // Makes the CA (first start only) and listens; a restart keeps the port.
    void start();
    // Stops listening: later connections are refused.
    void stop();
    bool running() const;

    int port() const;
    std::string origin() const;          // "https://127.0.0.1:<port>"
    std::string contentOrigin() const;   // "https://localhost:<port>": the content servers
    std::string foreignOrigin() const;   // "https://127.0.0.1:<other port>": an origin nothing trusts
    std::string authUrl() const;         // the first sign-in address
    std::string clientLoginUrl() const;  // the downloads' sign-in address
    std::string dataUrl() const;         // document feed (carries a query)
    std::string labelDataUrl() const;    // folder feed (carries a query)
    std::filesystem::path caFile() const;

    std::vector<Folder> folders() const;
    std::vector<Document> documents() const;
    Document document(const std::string& id) const;
    // The bytes the export of a document answers now.
    std::string exportBody(const std::string& id) const;

    std::vector<Request> requests() const;
    void clearRequests();
    std::vector<Request> requestsUnder(const std::string& pathPrefix) const;
    static constexpr const char* kSignInPath = "/accounts/ClientLogin";
    static constexpr const char* kSecondSignInPath = "/o/accounts/ClientLogin";
    static constexpr const char* kDocumentFeedPath = "/feeds/default/private/full";
    static constexpr const char* kFolderFeedPath = "/feeds/default/private/full/-/folder";
    static constexpr const char* kExportPath = "/export";
    static constexpr const char* kDownloadPath = "/download";

    // --- Data -------------------------------------------------------------
    void setFolders(std::vector<Folder> folders);
    void setDocuments(std::vector<Document> documents);
    void addDocument(Document document);
    // A new version: new export body and a later updated time.
    void editDocument(const std::string& id);
    // A new title (and a later updated time, as the service gives it).
    void renameDocument(const std::string& id, const std::string& title);
    // Other folders; the updated time stays (a move is no edit).
    void moveDocument(const std::string& id, std::vector<std::string> parents);
    // Another kind and content type (and a later updated time).
    void changeKind(const std::string& id, const std::string& kind, const std::string& contentType);
    void setFolderParents(const std::string& id, std::vector<std::string> parents);
    // The folder is listed by documents but not served in the folder feed.
    void hideFolder(const std::string& id);

    // --- Switches ---------------------------------------------------------
    void setRejectSignIn(bool on);  // 403 "Error=BadAuthentication"
    // That page (0-based) of that feed answers 500; a negative page: none.
    void setFailPage(Feed feed, int page);
    // The next answer of that page (0-based) of that feed declares its whole
    // length but stops half-way; later answers are whole.
    void setCutPage(Feed feed, int page);
    // The export of that document answers 500 (empty id: none).
    void setFailExport(const std::string& id);
    // The document's content is listed at a dead address, as an uploaded
    // file on a content server that is gone: on a host that does not resolve
    // or a port that refuses (they are content servers only where the
    // plug-in's settings name them so). DeadLink::None serves it here again.
    void setDeadLink(const std::string& id, DeadLink link);
    // Exports declare their full length but stop half-way.
    void setTruncateExports(bool on);
    // The export of that document declares that many bytes (its real bytes
    // first, then padding); they are sent until the client goes away, at
    // most OversizedBodies::kCap of them (then the body is cut).
    void setDeclaredLength(const std::string& id, std::uint64_t bytes);
    // Body bytes of the document's declared-length answers that went out.
    std::uint64_t bodyBytesSent(const std::string& id) const;
    // The feed's first page names itself as its next page.
    void setSelfNextLink(Feed feed, bool on);
    // The feed's first page names a next page on foreignOrigin().
    void setForeignNextLink(Feed feed, bool on);
    // Exports answer 302 to the download address of the same origin.
    void setRedirectExports(bool on);
    // Exports answer 302 to foreignOrigin().
    void setForeignRedirect(bool on);
    // After this many export answers the server stops listening (negative: off).
    void setStopAfterExports(int count);
    // Told before each piece of a paced export body (exportPause above zero)
    // goes out: the number of the paced answer (1 for the first, counted
    // again from each call), the body bytes already sent and its size.
    // Called on a server thread.
    using ExportProgress = std::function<void(int answer, std::size_t sent, std::size_t size)>;
    void setExportProgress(ExportProgress heard);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
