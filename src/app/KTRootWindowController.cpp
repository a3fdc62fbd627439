#include "KTRootWindowController.h"

#include "HostController.h"
#include "KTDeviceSettings.h"

#include <QLabel>
#include <QMainWindow>

namespace {
KTRootWindowController* g_controller = nullptr;
}

KTRootWindowController* KTRootWindowController::sharedWindowController() {
    if (!g_controller) g_controller = new KTRootWindowController();
    return g_controller;
}

void KTRootWindowController::resetSharedWindowController() {
    delete g_controller;
    g_controller = nullptr;
}

KTRootWindowController::KTRootWindowController() : m_window(std::make_unique<QMainWindow>()) {
    m_window->setWindowTitle("Strato Harbor\u2122");
    m_window->resize(780, 520);
    m_content = new QLabel(m_window.get());
    m_content->setAlignment(Qt::AlignCenter);
    m_window->setCentralWidget(m_content);
    refreshContent();
}

KTRootWindowController::~KTRootWindowController() = default;

QMainWindow* KTRootWindowController::window() const { return m_window.get(); }

void KTRootWindowController::showWindow() {
    refreshContent();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void KTRootWindowController::addDeviceListController(bool show) {
    if (show) refreshContent();
}

void KTRootWindowController::decideWindowToBePresentedAtStartup() { refreshContent(); }

void KTRootWindowController::refreshContent() {
    QString text;
    auto drives = HostController::sharedInstance()->devices();
    if (drives.empty()) {
        text = "Connect a Strato Harbor\u2122 drive.";
    } else {
        for (const auto& drive : drives)
            if (drive) text += QString::fromStdString(drive->mountPoint().value_or("")) + "\n";
    }
    m_content->setText(text);
}
