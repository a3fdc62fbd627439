#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A hidden web view as code below the application uses it (the YouTube
// plug-in's web session): an unshown page of 320 by 480 with its own
// off-the-record session, so clearing it never signs anything else out.
// The application installs the implementation (Qt WebEngine); every
// operation and callback runs on the main thread. Loads are reported for the
// main frame only.
class WebView {
public:
    // A cookie of the view's session, as a request to it must carry it.
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;   // with a leading "." when it covers subdomains
        std::string path;     // "/" when unset
        bool secure = false;  // https only
    };
    // The load error for a missing internet connection.
    static constexpr int kNotConnectedToInternet = -1009;

    using Factory = std::function<std::unique_ptr<WebView>(const std::string& caFile)>;

    virtual ~WebView() = default;

    virtual void setUserAgent(const std::string& userAgent) = 0;
    virtual void load(const std::string& url) = 0;
    // Evaluates the script in the main frame; the result as text ("" for
    // none), through the callback on the main thread.
    virtual void runScript(const std::string& script, std::function<void(const std::string&)> result) = 0;
    // The main frame's address and its host.
    virtual std::string mainFrameUrl() const = 0;
    virtual std::string mainFrameDomain() const = 0;
    virtual void stop() = 0;
    // A main-frame load that finished, or failed (code, description).
    virtual void setLoadFinished(std::function<void()> handler) = 0;
    virtual void setLoadFailed(std::function<void(int code, const std::string& description)> handler) = 0;
    // The session's cookies now.
    virtual std::vector<Cookie> cookies() const = 0;
    // Deletes the session's cookies and cached responses.
    virtual void clear() = 0;

    // A new view from the installed factory, whose certificate check trusts
    // caFile's authorities where the system's refuse (empty: none); null
    // when none is installed.
    static std::unique_ptr<WebView> create(const std::string& caFile);
    static void installFactory(Factory factory);
    static bool hasFactory();

    // Whether the cookie goes with a request to that scheme, host and path.
    static bool cookieMatches(const Cookie& cookie, const std::string& scheme, const std::string& host,
                              const std::string& path);
};
