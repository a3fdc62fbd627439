#pragma once
#include "platform/WebView.h"

#include <memory>
#include <string>
#include <vector>

class QWebEngineProfile;
class ShWebPage;

// The hidden web view of code below the application, on Qt WebEngine: a
// page of its own off-the-record profile (clearing it signs nothing else
// out) that refuses certificate errors unless the chain verifies against
// the CA file. Main-frame loads only.
class QtWebView : public WebView {
public:
    explicit QtWebView(const std::string& caFile);
    ~QtWebView() override;

    void setUserAgent(const std::string& userAgent) override;
    void load(const std::string& url) override;
    void runScript(const std::string& script, std::function<void(const std::string&)> result) override;
    std::string mainFrameUrl() const override;
    std::string mainFrameDomain() const override;
    void stop() override;
    void setLoadFinished(std::function<void()> handler) override;
    void setLoadFailed(std::function<void(int code, const std::string& description)> handler) override;
    std::vector<Cookie> cookies() const override;
    void clear() override;

    // Makes WebView::create answer QtWebViews.
    static void install();

private:
    struct State;
    std::shared_ptr<State> m_state;
    QWebEngineProfile* m_profile = nullptr;
    ShWebPage* m_page = nullptr;
};
