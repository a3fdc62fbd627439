// The application binary as users start it: its command-line answers and one
// running instance per user, with real processes on Qt's offscreen platform.
#include "app/AppImages.h"
#include "AppTestSupport.h"
#include "LoopbackTls.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <QFile>
#include <QIcon>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A user of their own: home, configuration, state and runtime folders.
class FreshUser {
public:
    FreshUser() {
        for (const char* dir : {"config", "state", "data", "runtime"})
            std::filesystem::create_directories(m_home.path() / dir);
        std::filesystem::permissions(m_home.path() / "runtime", std::filesystem::perms::owner_all);
    }
    QProcessEnvironment environment(bool display = true) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        auto home = QString::fromStdString(m_home.path().string());
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_STATE_HOME", home + "/state");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    QString lockFile() const { return file("stratoharbor.lock"); }
    QString socketFile() const { return file("stratoharbor.socket"); }

private:
    QString file(const char* name) const {
        return QString::fromStdString((m_home.path() / "runtime" / "Stratoharbor" / name).string());
    }
    TempDir m_home;
};

// The process id written in the instance lock, or 0.
qint64 lockHolder(const QString& lockFile) {
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readLine().trimmed().toLongLong();
}

// A started application process and everything it printed so far.
struct Started {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;
    QByteArray read() {
        output += process->readAll();
        return output;
    }
    ~Started() {
        if (process->state() == QProcess::NotRunning) return;
        process->kill();
        process->waitForFinished(5000);
    }
};

std::unique_ptr<Started> start(const QProcessEnvironment& environment, const QString& program,
                               const QStringList& arguments) {
    auto started = std::make_unique<Started>();
    started->process->setProcessEnvironment(environment);
    started->process->setProcessChannelMode(QProcess::MergedChannels);
    started->process->start(program, arguments);
    return started;
}

std::unique_ptr<Started> start(const FreshUser& user, const QStringList& arguments = {}, bool display = true) {
    return start(user.environment(display), SH_APP_BINARY, arguments);
}

// How often the output holds the text.
int occurrences(const QByteArray& output, const QByteArray& text) {
    int count = 0;
    for (qsizetype at = output.indexOf(text); at >= 0; at = output.indexOf(text, at + 1)) ++count;
    return count;
}

TEST(LaunchProcessTest, HelpAndVersionAnswerWithoutAGraphicalSession) {
    FreshUser user;
    struct Case {
        QString option;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"--help", "Usage: stratoharbor [--hidden] [--help] [--version]"},
        {"--version", "Stratoharbor " SH_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        auto run = start(user, {c.option}, /*display*/ false);
        ASSERT_TRUE(run->process->waitForFinished(10000));
        EXPECT_EQ(run->process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run->process->exitCode(), 0);
        EXPECT_NE(run->read().toStdString().find(c.expected), std::string::npos) << run->output.toStdString();
    }
    // Without an option and without a session the start still refuses.
    auto run = start(user, {}, /*display*/ false);
    ASSERT_TRUE(run->process->waitForFinished(10000));
    EXPECT_EQ(run->process->exitCode(), 2);
}

TEST(LaunchProcessTest, ADisplayThatDoesNotAnswerIsSaidAndEndsWithStatusTwo) {
    FreshUser user;
    const QString display = ":97";
    // Nothing may serve it: neither a local socket nor an abstract one.
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X97"));
    QProcessEnvironment env = user.environment(/*display*/ false);
    env.insert("DISPLAY", display);
    auto run = start(env, SH_APP_BINARY, {});
    ASSERT_TRUE(run->process->waitForFinished(30000)) << run->read().toStdString();
    const std::string output = run->read().toStdString();
    EXPECT_EQ(run->process->exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(run->process->exitCode(), 2) << output;
    EXPECT_NE(output.find("DISPLAY=:97 does not answer"), std::string::npos) << output;
    // Its line is the first the user reads: what Qt and the application said
    // while connecting (Qt's "qt.qpa" lines, the root note) come after it.
    EXPECT_EQ(output.rfind("Stratoharbor is a desktop application and needs a graphical session: DISPLAY=:97", 0), 0u)
        << output;
    const std::size_t qtSays = output.find("qt.qpa");
    if (qtSays != std::string::npos) {
        EXPECT_GT(qtSays, output.find("does not answer")) << output;
    }
}

// CI runs as root: the web engine's sandbox refuses to start for root, and
// the application's first web view must open all the same.
TEST(LaunchProcessTest, AsRootTheFirstWebViewOpensAndTheLogSaysWhyOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "not started as root";
    FreshUser user;
    TempDir drive;
    const auto page = drive.path() / "Stratoharbor" / "index.htm";
    std::filesystem::create_directories(page.parent_path());
    {
        QFile file(QString::fromStdString(page.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><title>On the drive</title></head><body>Backed-up data</body></html>");
    }
    const QByteArray said = "Running as root: the web views run without the web engine's sandbox.";
    const QByteArray onlyOwnPages = "Running as root: the web views show only the pages this application generated";
    // A page from the network, on a loopback server that counts what it is asked.
    std::atomic<int> asked{0};
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::HTTPServer server(
        new CallbackRequestHandlerFactory([&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
            ++asked;
            response.setContentType("text/html");
            response.send() << "<html><head><title>from the network</title></head></html>";
        }),
        socket, new Poco::Net::HTTPServerParams);
    server.start();
    const QString remote = QString("http://127.0.0.1:%1/sign-in").arg(socket.address().port());
    QProcessEnvironment env = user.environment();
    // The tests' own setting is not the application's.
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    auto probe = start(env, SH_WEBVIEW_PROBE, {QString::fromStdString(page.string()), remote});
    ASSERT_TRUE(probe->process->waitForFinished(90000)) << probe->read().toStdString();
    const QByteArray output = probe->read();
    server.stop();
    EXPECT_EQ(probe->process->exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(probe->process->exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("title: On the drive")) << output.toStdString();
    EXPECT_EQ(occurrences(output, said), 1) << output.toStdString();
    // The drive's page shows; the network's does not, and is not even asked for.
    EXPECT_EQ(occurrences(output, onlyOwnPages), 1) << output.toStdString();
    EXPECT_TRUE(output.contains("remote: refused")) << output.toStdString();
    EXPECT_EQ(asked.load(), 0);

    // The application itself says so once at its start, and keeps running.
    auto app = start(env, SH_APP_BINARY, {});
    ASSERT_TRUE(app->process->waitForStarted(10000));
    ASSERT_TRUE(apptest::waitUntil([&] { return QFile::exists(user.socketFile()); }, 20000ms))
        << app->read().toStdString();
    EXPECT_EQ(app->process->state(), QProcess::Running);
    EXPECT_EQ(occurrences(app->read(), said), 1) << app->output.toStdString();
    EXPECT_EQ(occurrences(app->output, onlyOwnPages), 1) << app->output.toStdString();
}

TEST(LaunchProcessTest, ASecondLaunchBringsTheFirstForwardAndEndsWhileTheFirstRunsOn) {
    FreshUser user;
    auto first = start(user);
    ASSERT_TRUE(first->process->waitForStarted(10000));
    ASSERT_TRUE(apptest::waitUntil([&] { return QFile::exists(user.socketFile()); }, 20000ms))
        << first->read().toStdString();
    EXPECT_EQ(lockHolder(user.lockFile()), first->process->processId());

    auto second = start(user);
    ASSERT_TRUE(second->process->waitForFinished(15000)) << second->read().toStdString();
    EXPECT_EQ(second->process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->process->exitCode(), 0) << second->read().toStdString();
    EXPECT_TRUE(
        apptest::waitUntil([&] { return first->read().contains("Another launch asked for the window"); }, 10000ms))
        << first->output.toStdString();
    EXPECT_EQ(first->process->state(), QProcess::Running);
    EXPECT_EQ(lockHolder(user.lockFile()), first->process->processId());

    // An instance that died leaves its lock and socket behind: the next
    // launch takes both over instead of deferring to a dead process.
    first.reset();
    auto third = start(user);
    ASSERT_TRUE(third->process->waitForStarted(10000));
    EXPECT_TRUE(apptest::waitUntil([&] { return lockHolder(user.lockFile()) == third->process->processId(); }, 20000ms))
        << third->read().toStdString();
    auto fourth = start(user);
    ASSERT_TRUE(fourth->process->waitForFinished(15000));
    EXPECT_EQ(fourth->process->exitCode(), 0);
    EXPECT_TRUE(
        apptest::waitUntil([&] { return third->read().contains("Another launch asked for the window"); }, 10000ms))
        << third->output.toStdString();
}

TEST(LaunchProcessTest, TheApplicationMenuEntryAndTheWindowIconComeInTheSizesDesktopsAskFor) {
    QIcon icon = AppImages::applicationIcon();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
    }
    // The menu entry starts the command the install puts on the PATH and
    // names the icon the install puts in the icon theme.
    QSettings entry(QString::fromStdString((AppPaths::resourcesDir() / "stratoharbor.desktop").string()),
                    QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    EXPECT_EQ(entry.value("Type").toString(), "Application");
    EXPECT_EQ(entry.value("Exec").toString(), "stratoharbor");
    EXPECT_EQ(entry.value("Icon").toString(), "stratoharbor");
    EXPECT_TRUE(std::filesystem::is_regular_file(AppPaths::resourcesDir() / "icons" / "hicolor" / "48x48" / "apps" /
                                                 "stratoharbor.png"));
}

}  // namespace
