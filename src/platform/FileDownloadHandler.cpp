/*
 * Downloads one URL into memory on a detached thread and reports progress and outcome to a
 * delegate on the main thread. runTransfer does the network work and posts each event as a step
 * that calls the matching did... method of the handler. The two sides share a Transfer, whose
 * cancel cuts the handler off from steps still queued and aborts the connection. The steps must
 * run in the order posted: response, pieces, then the end or a failure. A stopped download can
 * resume, since the bytes received so far become the offset of the next request.
 */
#include "platform/FileDownloadHandler.h"

#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/TlsClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <mutex>
#include <thread>
#include <utility>

// What the transfer thread shares with the handler: the handler's address
// while it listens, and the session to abort.
struct FileDownloadHandler::Transfer {
    // Guards the three fields below. It is also held while the session is aborted or unshared, so
    // the session cannot be destroyed in the middle of an abort.
    std::mutex mutex;
    FileDownloadHandler* owner = nullptr;
    Poco::Net::HTTPClientSession* session = nullptr;
    bool cancelled = false;

    // Does not wait for the thread. The flag is set before the abort, so the failure that the
    // abort causes in the transfer is dropped by post. Poco exceptions are swallowed because the
    // handler's destructor calls this, and one escaping from there would end the process.
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        owner = nullptr;
        cancelled = true;
        if (session != nullptr) {
            try {
                session->abort();
            } catch (const Poco::Exception&) {
            }
        }
    }
    bool isCancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
    // Runs the step on the main thread while the handler still listens.
    void post(std::function<void(FileDownloadHandler&)> step, const std::shared_ptr<Transfer>& self) {
        // The captured self keeps the Transfer alive until the step has run, even if both the
        // handler and the thread are gone.
        MainThread::instance().post([self, step = std::move(step)] {
            FileDownloadHandler* owner = nullptr;
            {
                // The lock ends before the step runs, because steps such as didFail call cancel,
                // which takes the same non-recursive mutex. The owner pointer stays valid after
                // that only if the handler is destroyed on the main thread.
                std::lock_guard<std::mutex> lock(self->mutex);
                if (self->cancelled) return;
                owner = self->owner;
            }
            if (owner != nullptr) step(*owner);
        });
    }
};

namespace {

// An exception that fits neither case keeps the code a new DownloadError starts with. The
// unreachable network is recognised by its message text, in lower case.
DownloadError classify(const Poco::Exception& e) {
    DownloadError error;
    error.description = e.displayText();
    const std::string text = Poco::toLower(e.displayText());
    if (dynamic_cast<const Poco::Net::HostNotFoundException*>(&e) != nullptr ||
        dynamic_cast<const Poco::Net::NoAddressFoundException*>(&e) != nullptr ||
        text.find("network is unreachable") != std::string::npos) {
        error.code = WebView::kNotConnectedToInternet;
    } else if (dynamic_cast<const Poco::TimeoutException*>(&e) != nullptr) {
        error.code = -1001;
    }
    return error;
}

// Both arguments are held by value, because the detached thread may outlive the handler that
// started it.
void runTransfer(std::shared_ptr<FileDownloadHandler::Transfer> transfer, FileDownloadHandler::Request request) {
    try {
        const Poco::URI uri(request.url);
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (Poco::icompare(uri.getScheme(), "https") == 0)
            session = TlsClient::openSession(uri.getHost(), uri.getPort(), request.caFile);
        else if (Poco::icompare(uri.getScheme(), "http") == 0)
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        else
            throw Poco::Net::NetException("Unsupported scheme", uri.getScheme());
        session->setTimeout(Poco::Timespan(request.timeoutSeconds, 0));
        {
            std::lock_guard<std::mutex> lock(transfer->mutex);
            // A cancel that came before this point found no session to abort. Checking the flag
            // under the same lock that publishes the session leaves no gap in which a cancel could
            // be missed.
            if (transfer->cancelled) return;
            transfer->session = session.get();
        }
        // A cancel on the main thread aborts the shared session: it must stop
        // seeing it before the session goes, on every way out of this block
        // (a failed read throws, and unwinding destroys the session first).
        struct Unshare {
            FileDownloadHandler::Transfer& transfer;
            ~Unshare() {
                std::lock_guard<std::mutex> lock(transfer.mutex);
                transfer.session = nullptr;
            }
        } unshare{*transfer};
        // A URL without a path gives an empty target, but the request line needs at least "/".
        std::string target = uri.getPathEtc();
        if (target.empty()) target = "/";
        Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        get.setHost(uri.getHost(), uri.getPort());
        if (!request.userAgent.empty()) get.set("User-Agent", request.userAgent);
        std::string cookieHeader;
        for (const WebView::Cookie& cookie : request.cookies) {
            // Cookies that do not match this scheme, host and path are left out; the rest are
            // joined as "a=1; b=2".
            if (!WebView::cookieMatches(cookie, uri.getScheme(), uri.getHost(), uri.getPath())) continue;
            if (!cookieHeader.empty()) cookieHeader += "; ";
            cookieHeader += cookie.name + "=" + cookie.value;
        }
        if (!cookieHeader.empty()) get.set("Cookie", cookieHeader);
        // An offset of 500 asks for "bytes=500-", that is, everything from byte 500 to the end.
        if (request.offset > 0) get.set("Range", "bytes=" + std::to_string(request.offset) + "-");
        session->sendRequest(get);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        std::map<std::string, std::string> headers;
        // A header name sent twice in the same spelling keeps its last value.
        for (const auto& [name, value] : response) headers[name] = value;
        const int status = static_cast<int>(response.getStatus());
        transfer->post([status, headers](FileDownloadHandler& h) { h.didReceiveResponse(status, headers); }, transfer);
        // Only a file reply is held to the caller's bound: an error page or an
        // HTML reply is never stored.
        const bool bounded = request.maxBytes && FileDownloadHandler::isSuccessStatus(status) &&
                             !FileDownloadHandler::isHtmlContentType(response.getContentType());
        // A file the caller cannot take ends the transfer here: the rest of
        // its body is left unread and the connection dropped.
        auto refuse = [&](std::int64_t bytes, const std::string& how) {
            {
                // A cancel on the main thread may abort the same session at this moment, so the
                // abort needs the lock.
                std::lock_guard<std::mutex> lock(transfer->mutex);
                try {
                    session->abort();
                } catch (const Poco::Exception&) {
                }
            }
            DownloadError error;
            error.code = FileDownloadHandler::kTooLarge;
            error.description = "The file " + how + " " + std::to_string(bytes) + " bytes, more than the " +
                                std::to_string(*request.maxBytes) + " that can be taken";
            transfer->post([error](FileDownloadHandler& h) { h.didFail(error); }, transfer);
        };
        if (bounded) {
            // An undeclared length comes back as -1 and passes this test; the count in the read
            // loop then enforces the bound.
            const std::int64_t declared = FileDownloadHandler::expectedLength(headers);
            if (declared > *request.maxBytes) {
                refuse(declared, "declares");
                return;
            }
        }
        // Counting starts at the offset, so the bound applies to the whole file and not just to
        // this part. With an offset of 600 and a bound of 1000, the transfer is refused once 401
        // more bytes have come.
        std::int64_t received = request.offset;
        std::string buffer(256 * 1024, '\0');
        while (!transfer->isCancelled()) {
            body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = body.gcount();
            if (got <= 0) break;
            received += got;
            // Checked before the piece is posted, so the handler is not given bytes beyond the
            // bound.
            if (bounded && received > *request.maxBytes) {
                refuse(received, "brings at least");
                return;
            }
            std::string piece(buffer.data(), static_cast<std::size_t>(got));
            transfer->post([piece = std::move(piece)](FileDownloadHandler& h) { h.didReceiveData(piece); }, transfer);
        }
        // A read error inside the stream sets badbit, while a normal end sets only eofbit and
        // failbit. Without this test a broken connection would look like the end of the body.
        if (body.bad()) throw Poco::IOException("The reply ended with a read error");
        // This says only that the body ended; didFinishLoading decides by the byte counts whether
        // the file is complete. After a cancel the step is dropped.
        transfer->post([](FileDownloadHandler& h) { h.didFinishLoading(); }, transfer);
    } catch (const Poco::Exception& e) {
        const DownloadError error = classify(e);
        transfer->post([error](FileDownloadHandler& h) { h.didFail(error); }, transfer);
    }
}

}  // namespace

// The caller's buffer is moved out of m_request, so the copy of the request made in start does not
// carry it. This relies on m_request being declared before m_receivedData, as members are
// initialised in declaration order. The transfer starts before the constructor returns.
FileDownloadHandler::FileDownloadHandler(Request request, FileDownloadHandlerDelegate* delegate)
    : m_request(std::move(request)),
      m_delegate(delegate),
      m_receivedData(std::exchange(m_request.buffer, std::string())) {
    m_receivedData.clear();
    Console::log("Downloading from " + m_request.url);
    m_localFilename = m_request.fileName;
    if (!m_localFilename) {
        const auto slash = m_request.url.rfind('/');
        m_localFilename = slash == std::string::npos ? m_request.url : m_request.url.substr(slash + 1);
    }
    start();
}

FileDownloadHandler::~FileDownloadHandler() {
    if (m_transfer) m_transfer->cancel();
}

// Each start makes a new Transfer, so a cancelled one stays cancelled for the old thread. The
// owner is set before the thread exists, and the offset is the number of bytes already kept.
void FileDownloadHandler::start() {
    m_transfer = std::make_shared<Transfer>();
    m_transfer->owner = this;
    Request request = m_request;
    request.offset = m_bytesReceived;
    std::thread(runTransfer, m_transfer, std::move(request)).detach();
}

// Only sets a flag. The transfer runs on until the next piece arrives, and didReceiveData then
// cancels it.
void FileDownloadHandler::forceStop() { m_operationBreaked = true; }

void FileDownloadHandler::forceContinue() {
    m_operationBreaked = false;
    // The old transfer is cut off first. A late piece from it would otherwise be appended
    // alongside the same bytes requested again by the new one.
    if (m_transfer) m_transfer->cancel();
    start();
}

// Gives the size of the whole file, or -1 when unknown. Content-Range comes first because the
// Content-Length of a partial reply counts just the part: "bytes 500-999/1000" gives 1000, where
// Content-Length would say 500.
std::int64_t FileDownloadHandler::expectedLength(const std::map<std::string, std::string>& headers) {
    auto find = [&headers](const std::string& name) -> const std::string* {
        for (const auto& [key, value] : headers)
            if (Poco::icompare(key, name) == 0) return &value;
        return nullptr;
    };
    Poco::Int64 value = -1;
    if (const std::string* range = find("Content-Range")) {
        const auto slash = range->find('/');
        if (slash != std::string::npos && Poco::NumberParser::tryParse64(Poco::trim(range->substr(slash + 1)), value))
            return value;
        // A total such as "*" is unknown. Falling through to Content-Length would report the
        // part's size as the file's.
        return -1;
    }
    if (const std::string* length = find("Content-Length")) {
        if (Poco::NumberParser::tryParse64(Poco::trim(*length), value)) return value;
    }
    return -1;
}

bool FileDownloadHandler::isHtmlContentType(const std::string& contentType) {
    // Parameters are cut off first, so "text/html; charset=utf-8" still counts as HTML.
    const std::string type = Poco::trim(contentType.substr(0, contentType.find(';')));
    return Poco::icompare(type, "text/html") == 0;
}

bool FileDownloadHandler::looksLikeLimitPage(const std::string& body) {
    const std::string text = Poco::toLower(body);
    return text.find("</html>") != std::string::npos && text.find("download mp4") == std::string::npos;
}

bool FileDownloadHandler::isSuccessStatus(int status) { return status >= 200 && status <= 299; }

void FileDownloadHandler::didReceiveResponse(int status, const std::map<std::string, std::string>& headers) {
    if (!isSuccessStatus(status)) {
        // An error page (or a redirection) is never the file, whatever its
        // length or type: the transfer stops and fails once.
        m_localFilename.reset();
        // Cancelling before the delegate is told drops the steps still to come, so no second
        // outcome follows.
        if (m_transfer) m_transfer->cancel();
        DownloadError error;
        error.code = -1;
        error.httpStatus = status;
        error.description = "The server answered status " + std::to_string(status);
        Console::log("Download refused: " + error.description);
        m_delegate->downloadHandlerDidFail(*this, error);
        return;
    }
    const std::int64_t expected = expectedLength(headers);
    // May be -1, and the delegate receives it as such in its progress calls. On a resumed transfer
    // it is the full size, which matches m_bytesReceived counting from the file's first byte.
    m_expectedBytes = expected;
    // The whole file is kept: one allocation instead of a doubling per piece.
    // Not for a file over the caller's bound, which is refused unread.
    if (expected > 0 && expected <= (std::int64_t{1} << 30) && m_bytesReceived == 0 &&
        (!m_request.maxBytes || expected <= *m_request.maxBytes))
        m_receivedData.reserve(static_cast<std::size_t>(expected));
    std::string contentType;
    for (const auto& [key, value] : headers)
        if (Poco::icompare(key, "Content-Type") == 0) contentType = value;
    // Unlike a bad status, this does not cancel the transfer: the body still arrives, and
    // didFinishLoading can examine it with looksLikeLimitPage.
    if (isHtmlContentType(contentType)) {
        m_localFilename.reset();
        m_htmlReply = true;
        Console::log(
            "Your internet proxy denied access to video or there're protocol changes from the file "
            "download site!");
        m_delegate->downloadHandlerDidFail(*this, std::nullopt);
    }
}

void FileDownloadHandler::didReceiveData(const std::string& piece) {
    // The piece that meets the flag is neither stored nor counted, so forceContinue requests those
    // bytes again.
    if (m_operationBreaked) {
        if (m_transfer) m_transfer->cancel();
        Console::log(" STOP !!!!  Receiving data was stoped");
        return;
    }
    m_receivedData += piece;
    m_bytesReceived += static_cast<std::int64_t>(piece.size());
    // The delegate gets the size of this piece, not the running total.
    m_delegate->downloadPercentUpdated(static_cast<std::int64_t>(piece.size()), m_expectedBytes);
}

void FileDownloadHandler::didFinishLoading() {
    Console::log("Total received data length:" + std::to_string(m_receivedData.size()) +
                 " of expectedBytes: " + std::to_string(m_expectedBytes));
    // Completeness needs a declared length. With 1000 bytes expected, 999 received is a failure,
    // and so is a body of any size whose length was not declared.
    const bool complete = m_expectedBytes > 0 && m_bytesReceived >= m_expectedBytes;
    if (complete) {
        m_delegate->downloadHandlerDidFinish(*this, m_receivedData, m_localFilename, m_expectedBytes);
        Console::log("Finished downloading...");
        return;
    }
    if (m_expectedBytes <= 0) m_isLimitReached = looksLikeLimitPage(m_receivedData);
    m_delegate->downloadHandlerDidFail(*this, std::nullopt);
}

void FileDownloadHandler::didFail(const DownloadError& error) {
    // The bytes received and their count are kept, so forceContinue can resume after a failure.
    if (m_transfer) m_transfer->cancel();
    m_delegate->downloadHandlerDidFail(*this, error);
}
