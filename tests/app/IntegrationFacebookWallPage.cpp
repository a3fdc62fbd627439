// The wall folder's page as a Facebook backup writes it: the e2e program
// (host engine, the real Facebook module) against the loopback FQL
// stand-in fills a temp drive, and the page, opened in the headless web
// engine, shows every stored post, with its text as text.
#include "app/WebEngineSupport.h"
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "FacebookStandIn.h"
#include "SettingsPageTestSupport.h"
#include "TempDir.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The page's text once its script has filled the content.
std::optional<std::string> shownText(ShWebPage& page, const QUrl& address) {
    std::optional<bool> loaded;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page.load(address);
    if (!apptest::waitUntil([&] { return loaded.has_value(); }, 30000ms) || !*loaded) return std::nullopt;
    std::optional<std::string> text;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::optional<QVariant> answer;
        page.runJavaScript(
            "(function(){ var c = document.getElementById('content');"
            " return c && c.innerText.trim().length > 0 ? document.body.innerText : ''; })()",
            [&](const QVariant& v) { answer = v; });
        apptest::waitUntil([&] { return answer.has_value(); }, 5000ms);
        if (answer && !answer->toString().isEmpty()) return answer->toString().toStdString();
        apptest::pumpFor(50ms);
    }
    return text;
}

}  // namespace

TEST(IntegrationFacebookWallPage, TheWallPageShowsEveryStoredPost) {
    e2e::AppCopy app;
    const fs::path config = app.path() / "PlugIns/Facebook.bundle/Facebook_plugin_config.xml";
    ASSERT_TRUE(fs::exists(config)) << "the Facebook bundle is not in the built application folder";
    FacebookStandIn::Options options;
    options.albums = 1;
    options.photosPerAlbum = 2;
    options.videos = 1;
    options.wall = true;
    FacebookStandIn standIn(options);
    standIn.start();
    // The channel's network check answers on 127.0.0.1.
    settingstest::InternetProbe networkCheck;
    e2e::setPluginSetting(config, "plugin.dataURL", standIn.dataUrl());
    e2e::setPluginSetting(config, "plugin.caFile", standIn.caFile().string());
    e2e::setPluginSetting(config, "plugin.retryAttempts", "2");
    e2e::setPluginSetting(config, "plugin.queryPauseMs", "10");
    e2e::writeAll(app.path() / "Resources/KTH/ChannelSettings.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KtrvSettings><Configuration><appSettings>"
                  "<setting name=\"channel.networkCheckURL\" type=\"string\"><value>" +
                      networkCheck.url() + "</value></setting></appSettings></Configuration></KtrvSettings>\n");
    TempDir work;
    const fs::path drive = work.path() / "drive";
    fs::create_directories(drive);
    e2e::writeAll(work.path() / "services.txt", "service\tFacebook\tfb-user\tunused\t" + standIn.token() + "\n");
    setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    const int rc =
        runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()},
                   work.path() / "out.txt");
    ASSERT_EQ(rc, 0) << e2e::readAll(work.path() / "out.txt");

    const fs::path wall = drive / "Stratoharbor/Facebook/Wall Posts";
    ASSERT_TRUE(fs::exists(wall / "index.htm"));
    std::unique_ptr<QWebEngineProfile> profile(WebEngineSupport::makePrivateProfile(nullptr));
    ShWebPage page(profile.get(), nullptr);
    const auto text = shownText(page, QUrl::fromLocalFile(QString::fromStdString((wall / "index.htm").string())));
    ASSERT_TRUE(text.has_value()) << "the wall page did not load or showed nothing";

    // Each stored post shows its text, or its attachment's name when it has no text.
    std::size_t posts = 0;
    for (const auto& post : standIn.wallPosts()) {
        if (!fs::exists(wall / (post.postId + ".xml"))) continue;
        ++posts;
        const std::string shown =
            post.message.empty() ? post.attachmentName : post.message.substr(0, post.message.find('\n'));
        ASSERT_FALSE(shown.empty()) << post.postId;
        EXPECT_NE(text->find(shown), std::string::npos) << post.postId << " \"" << shown << "\" not in:\n" << *text;
    }
    EXPECT_GE(posts, 5u);
    // Markup in a post is shown as text, never run.
    EXPECT_NE(text->find("<script>x</script>"), std::string::npos) << *text;
}
