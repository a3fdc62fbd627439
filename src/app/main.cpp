// The application's entry point: the Qt application, the main-thread and
// alert back-ends, and the application delegate that orders the launch.
#include "app/AppFonts.h"
#include "app/AppImages.h"
#include "app/Kelvoda_Tidestorage_UIAppDelegate.h"
#include "app/QtAlertPresenter.h"
#include "app/QtMainThread.h"
#include "app/QtReachability.h"
#include "app/QtWebView.h"
#include "app/SingleInstance.h"
#include "app/WebEngineSupport.h"
#include "exception/KTExceptionHandler.h"
#include "host/HostController.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// An exception that escapes an event handler is reported like one that
// nothing catches (and ends the application), instead of unwinding through
// Qt, which does not support it.
class StratoharborApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            KTExceptionHandler::reportException();
        }
    }
};

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Set while the application object connects to the graphical session: a
// fatal message from Qt then means that the session named does not answer
// (Qt would abort). What Qt and the application say meanwhile is held, so
// that when the session does not answer, the user reads why first.
bool g_connectingToDisplay = false;
QtMessageHandler g_qtMessageHandler = nullptr;
std::vector<std::function<void()>> g_held;

std::string sessionNamed() {
    std::string named;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (!named.empty()) named += ", ";
        named += std::string(name) + "=" + value;
    }
    return named;
}

// Says what was held, in the order it came, where it would have gone.
void releaseHeld() {
    Console::setSink({});
    const auto held = std::move(g_held);
    g_held.clear();
    for (const auto& say : held) say();
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_connectingToDisplay) {
        if (type == QtFatalMsg) {
            // Qt's own text would suggest reinstalling; the display is what is wrong.
            std::cerr << "Stratoharbor is a desktop application and needs a graphical session: " << sessionNamed()
                      << " does not answer. Start it from a desktop session (or set QT_QPA_PLATFORM).\n";
            std::cerr.flush();
            releaseHeld();
            std::cerr.flush();
            std::_Exit(2);
        }
        // The context's texts are Qt's static ones; the message is copied.
        g_held.push_back([type, file = context.file, line = context.line, function = context.function,
                          category = context.category, message] {
            const QMessageLogContext kept(file, line, function, category);
            if (g_qtMessageHandler) g_qtMessageHandler(type, kept, message);
        });
        return;
    }
    if (g_qtMessageHandler) g_qtMessageHandler(type, context, message);
}

const char* const kUsage =
    "Usage: stratoharbor [--hidden] [--help] [--version]\n"
    "Copies what you keep at online services onto a removable drive, and lets you browse and export it.\n"
    "\n"
    "  --hidden   start without showing the main window (the start at login uses it)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Only one Stratoharbor runs per user: a second start brings the running one's window forward.\n";

}  // namespace

int main(int argc, char** argv) {
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "Stratoharbor " << SH_VERSION << "\n";
            return 0;
        }
    }

    if (!hasDisplay()) {
        std::cerr << "Stratoharbor is a desktop application and needs a graphical session: neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set. Start it from a desktop session (or set QT_QPA_PLATFORM).\n";
        return 2;
    }
    if (!std::filesystem::is_directory(AppPaths::resourcesDir())) {
        std::cerr << "Stratoharbor: the application folder has no Resources: " << AppPaths::resourcesDir() << "\n";
        return 1;
    }

    g_qtMessageHandler = qInstallMessageHandler(onQtMessage);
    g_connectingToDisplay = true;
    Console::setSink([](const std::string& line) { g_held.push_back([line] { Console::log(line); }); });
    WebEngineSupport::prepareApplication();
    // As root the web engine runs without its sandbox: it is given only the
    // application's own pages.
    if (::geteuid() == 0) WebEngineSupport::setLocalPagesOnly(true);
    StratoharborApplication app(argc, argv);
    g_connectingToDisplay = false;
    releaseHeld();
    QApplication::setApplicationName("Stratoharbor");
    QApplication::setDesktopFileName("stratoharbor");
    QApplication::setWindowIcon(AppImages::applicationIcon());

    // One engine per user: a second start hands over to the running one.
    SingleInstance instance(SingleInstance::defaultFolder());
    if (instance.claim() == SingleInstance::Role::Secondary) {
        if (!instance.activatePrimary(std::chrono::seconds(5)))
            std::cerr << "Stratoharbor is already running but did not answer; it was left alone.\n";
        return 0;
    }
    // The application lives in the tray: closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    AppFonts::loadApplicationFonts();
    MainThread::install(std::make_shared<QtMainThread>());
    // The YouTube plug-in's web session and its network watcher.
    QtWebView::install();
    QtReachability::install();
    AlertPresenter::install(std::make_shared<QtAlertPresenter>());

    Kelvoda_Tidestorage_UIAppDelegate delegate(hidden);
    instance.setActivationHandler([&delegate] { delegate.activateFromAnotherLaunch(); });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationInactive) delegate.applicationWillResignActive();
                     });
    // Logging out asks the quit gate like any other quit.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &delegate, [&delegate](QSessionManager& manager) {
        if (delegate.applicationShouldTerminate() != Kelvoda_Tidestorage_UIAppDelegate::TerminateReply::Now)
            manager.cancel();
    });
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    int rc = app.exec();
    HostController::sharedInstance()->waitForStatusWrites();
    return rc;
}
