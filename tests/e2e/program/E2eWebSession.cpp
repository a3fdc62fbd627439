#include "E2eWebSession.h"

#include "app/QtMainThread.h"
#include "app/QtWebView.h"
#include "app/WebEngineSupport.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {
std::unique_ptr<QApplication> g_app;
}

extern "C" bool sh_e2e_web_start(int* argc, char** argv) {
    if (g_app) return true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The web engine's sandbox refuses to start as root, which CI runs as.
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    WebEngineSupport::prepareApplication();
    g_app = std::make_unique<QApplication>(*argc, argv);
    MainThread::install(std::make_shared<QtMainThread>());
    QtWebView::install();
    return true;
}

extern "C" void sh_e2e_web_process_events(int ms) {
    // Sleeps until the next event (a post, a timer, the web engine's) or
    // for ms at most, as the application's own loop sleeps: a loop that
    // polls would take a core from the backup it runs and count in its CPU.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

extern "C" void sh_e2e_web_stop() { g_app.reset(); }
