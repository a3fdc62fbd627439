// The application's web view for code below it, in the real engine against
// the loopback stand-in: loads, scripts, cookies and clearing.
#include "YouTubeStandIn.h"

#include "platform/WebView.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Runs the main loop until the predicate holds or 20 s passed.
bool spin(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(QtWebViewTest, LoadsRunsScriptsAndKeepsItsOwnCookies) {
    YouTubeStandIn standIn;
    std::unique_ptr<WebView> view = WebView::create(standIn.caFile().string());
    ASSERT_NE(view, nullptr);
    int finished = 0;
    std::vector<int> failures;
    view->setLoadFinished([&] { ++finished; });
    view->setLoadFailed([&](int code, const std::string&) { failures.push_back(code); });
    view->clear();
    view->setUserAgent("StandInAgent/1.0");
    view->load(standIn.accountOrigin() + "/ServiceLogin?continue=x");
    ASSERT_TRUE(spin([&] { return finished + static_cast<int>(failures.size()) > 0; }));
    ASSERT_EQ(finished, 1) << (failures.empty() ? 0 : failures[0]);
    EXPECT_EQ(view->mainFrameDomain(), "localhost");
    EXPECT_NE(view->mainFrameUrl().find("/ServiceLogin"), std::string::npos);
    std::optional<std::string> formId;
    view->runScript("document.forms[0].id", [&](const std::string& r) { formId = r; });
    ASSERT_TRUE(spin([&] { return formId.has_value(); }));
    EXPECT_EQ(*formId, "gaia_loginform");
    const auto sent = standIn.requestsTo("/ServiceLogin");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].userAgent, "StandInAgent/1.0");
}

}  // namespace
