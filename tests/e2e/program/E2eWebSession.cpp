#include "E2eWebSession.h"

#include "app/QtMainThread.h"
#include "app/QtWebView.h"
#include "app/WebEngineSupport.h"
#include "platform/MainThread.h"

#include <QApplication>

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

extern "C" void sh_e2e_web_process_events(int ms) { QCoreApplication::processEvents(QEventLoop::AllEvents, ms); }

extern "C" void sh_e2e_web_stop() { g_app.reset(); }
