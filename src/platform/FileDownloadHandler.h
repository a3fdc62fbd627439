#pragma once
#include "platform/WebView.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileDownloadHandler;

// A failed transfer: the platform's code (WebView::kNotConnectedToInternet
// for a missing network, -1001 for a time-out, FileDownloadHandler::kTooLarge
// for a reply over the request's bound, -1 otherwise) and text.
struct DownloadError {
    int code = -1;
    std::string description;
    // The reply's HTTP status when the server answered one other than 2xx; 0 otherwise.
    int httpStatus = 0;
};

// Who hears of one download; called on the main thread.
class FileDownloadHandlerDelegate {
public:
    virtual ~FileDownloadHandlerDelegate() = default;
    // The whole reply; fileName empty after an HTML reply.
    virtual void downloadHandlerDidFinish(FileDownloadHandler& handler, const std::string& data,
                                          const std::optional<std::string>& fileName, std::int64_t expectedBytes) = 0;
    // A failure; no error for an HTML or incomplete reply. A reply whose
    // status is not 2xx fails once, with the status in the error, and
    // nothing more is reported of it.
    virtual void downloadHandlerDidFail(FileDownloadHandler& handler, const std::optional<DownloadError>& error) = 0;
    virtual void downloadPercentUpdated(std::int64_t bytes, std::int64_t expectedBytes) = 0;
};

// Downloads one file into memory over HTTP(S) (TLS verified against the CA
// file's or the system's authorities) on a thread of its own, and tells the
// delegate on the main thread (MainThread) of the reply, each piece, the end
// and failures. It sends only the given cookies that match the request's
// scheme, host and path. An HTML reply (its content type compared without
// parameters and case) is no file; an unknown-length reply that is an HTML
// page without a download offer marks the site's download limit. A file
// larger than the caller can take (Request::maxBytes) is refused from its
// declared length, before its body is read, or as soon as more of it arrives:
// the transfer ends at once and its connection is dropped, not drained.
//
// Made and destroyed on the main thread; once destroyed or stopped, the
// delegate hears nothing more of it.
class FileDownloadHandler {
public:
    struct Request {
        std::string url;
        int timeoutSeconds = 600;
        std::optional<std::string> fileName;
        std::vector<WebView::Cookie> cookies;
        std::string caFile;
        std::string userAgent;
        // The byte to start at (a Range request), 0 for the whole file.
        std::int64_t offset = 0;
        // The largest file the caller can take; none: no bound. A file reply
        // (2xx, not HTML) whose expected length is larger, or that brings
        // more, fails once with kTooLarge and nothing more is reported of it.
        std::optional<std::int64_t> maxBytes;
        // Memory a finished download gave back (takeReceivedData): its
        // content is dropped and its capacity kept, so that a run of large
        // files writes into pages it already has instead of new ones.
        std::string buffer;
    };

    // The platform's code of a reply larger than the request's bound.
    static constexpr int kTooLarge = -1103;

    // Starts at once.
    FileDownloadHandler(Request request, FileDownloadHandlerDelegate* delegate);
    ~FileDownloadHandler();
    FileDownloadHandler(const FileDownloadHandler&) = delete;
    FileDownloadHandler& operator=(const FileDownloadHandler&) = delete;

    // Stops receiving: the next piece cancels the transfer, nothing more is reported.
    void forceStop();
    // Continues a stopped download from the byte where it stopped.
    void forceContinue();

    bool isLimitReached() const { return m_isLimitReached; }
    std::int64_t bytesReceived() const { return m_bytesReceived; }
    std::int64_t expectedBytes() const { return m_expectedBytes; }
    // The bytes received so far, moved out, for the next download's Request::buffer.
    std::string takeReceivedData() { return std::move(m_receivedData); }

    // The reply's expected length from its header fields: the number after
    // "/" of Content-Range, else Content-Length, else -1.
    static std::int64_t expectedLength(const std::map<std::string, std::string>& headers);
    // Whether the reply's status is one of success (2xx).
    static bool isSuccessStatus(int status);
    // Whether the content type names an HTML page (parameters and case ignored).
    static bool isHtmlContentType(const std::string& contentType);
    // Whether an unknown-length reply's body is the site's limit page.
    static bool looksLikeLimitPage(const std::string& body);

    struct Transfer;

    // The transfer's events, on the main thread, as its thread posts them.
    void didReceiveResponse(int status, const std::map<std::string, std::string>& headers);
    void didReceiveData(const std::string& piece);
    void didFinishLoading();
    void didFail(const DownloadError& error);

private:
    void start();

    Request m_request;
    FileDownloadHandlerDelegate* m_delegate;
    std::shared_ptr<Transfer> m_transfer;
    std::string m_receivedData;
    std::optional<std::string> m_localFilename;
    std::int64_t m_bytesReceived = 0;
    std::int64_t m_expectedBytes = -1;
    bool m_operationBreaked = false;
    bool m_isLimitReached = false;
    bool m_htmlReply = false;
};
