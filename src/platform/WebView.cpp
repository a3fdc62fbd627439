/*
 * Creates web views through a factory installed at run time and decides whether a cookie goes with
 * a request. The factory is shared state behind a mutex, and until installFactory has set one,
 * create gives null. cookieMatches uses none of that state.
 */
#include "platform/WebView.h"

#include <Poco/String.h>

#include <mutex>

namespace {
std::mutex g_mutex;
WebView::Factory g_factory;
}  // namespace

std::unique_ptr<WebView> WebView::create(const std::string& caFile) {
    Factory factory;
    {
        // The lock covers only the copy; the factory is called outside it, so it may use
        // hasFactory or installFactory without deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        factory = g_factory;
    }
    return factory ? factory(caFile) : nullptr;
}

void WebView::installFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_factory = std::move(factory);
}

bool WebView::hasFactory() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<bool>(g_factory);
}

bool WebView::cookieMatches(const Cookie& cookie, const std::string& scheme, const std::string& host,
                            const std::string& path) {
    if (cookie.secure && Poco::icompare(scheme, "https") != 0) return false;
    const std::string requestHost = Poco::toLower(host);
    std::string domain = Poco::toLower(cookie.domain);
    if (domain.empty()) return false;
    if (domain[0] == '.') {
        domain.erase(0, 1);
        // The dot before the suffix matters: ".example.com" covers "a.example.com" but not
        // "badexample.com", where a "d" stands in its place.
        const bool sub = requestHost.size() > domain.size() &&
                         requestHost.compare(requestHost.size() - domain.size(), domain.size(), domain) == 0 &&
                         requestHost[requestHost.size() - domain.size() - 1] == '.';
        if (requestHost != domain && !sub) return false;
    } else if (requestHost != domain) {
        return false;
    }
    const std::string cookiePath = cookie.path.empty() ? "/" : cookie.path;
    const std::string requestPath = path.empty() ? "/" : path;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // A prefix counts only at a segment border: "/docs" covers "/docs" and "/docs/a", not
    // "/docsold".
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}
