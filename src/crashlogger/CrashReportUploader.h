#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Carries crash report requests to the report server, one at a time, each
// on a thread of its own; the answer is handed back on the main thread.
// Whether a request may go at all (the user's consent) is the caller's
// decision; this class only builds, sends and reads.
class CrashReportUploader {
public:
    struct Request {
        std::string scheme;  // "https" (verified TLS) or "http"
        std::string host;
        std::uint16_t port = 0;
        std::string method;
        std::string target;  // path and query
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> body;
    };
    // failed: no whole answer (not sent, no reply, a body that ended before
    // its declared length or ran past 1 MiB), with the reason in error.
    struct Response {
        bool failed = false;
        std::string error;
        int status = 0;
        std::string body;
    };
    using Completion = std::function<void(const Response&)>;

    // caFile: authorities an https server is verified against; empty: the system's.
    explicit CrashReportUploader(std::string caFile);
    // Waits for a running request; its answer is then dropped.
    ~CrashReportUploader();
    CrashReportUploader(const CrashReportUploader&) = delete;
    CrashReportUploader& operator=(const CrashReportUploader&) = delete;

    // The upload of a gzip report body to the address (POST); none when the
    // address is not http or https with a host.
    static std::optional<Request> reportUpload(const std::string& url, std::string body);
    // The feedback status request of an uploaded report (GET
    // <origin>/api/2/apps/<app>/crashes/<request id>) at the https origin of
    // the configured server; none when the server is not https with a host.
    static std::optional<Request> feedbackStatus(const std::string& server, const std::string& appIdentifier,
                                                 const std::string& requestID);
    // The numbers of the answer's "result" elements (no namespace), in
    // document order; a result whose text is not a whole number in int range
    // is left out.
    static std::vector<int> results(std::string_view body);

    // From start until the answer has been handed to the completion.
    bool running() const { return m_connection.joinable() && !m_finished; }
    // Sends the request; done runs on the main thread with the answer.
    void start(Request request, Completion done);
    // Waits for the thread of the last request to end.
    void wait();

private:
    std::string m_caFile;
    std::thread m_connection;
    bool m_finished = true;
    // Answers of an uploader that is gone find this expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
