#pragma once
// Helpers of the GUI tests: running the Qt event loop until something holds,
// and saving a window's picture into the build tree.
#include "app/ExitSetupController.h"
#include "app/InstallSetupController.h"
#include "app/KTFirstLaunchWizard.h"
#include "app/WebEngineSupport.h"
#include "app/WelcomeSetupController.h"
#include "ScopedSeam.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QWidget>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace apptest {

// The web views show only the application's own pages (as the application
// has them when it runs as root), or everything again.
using ScopedLocalPagesOnly =
    ScopedReadableSeam<&WebEngineSupport::localPagesOnly, &WebEngineSupport::setLocalPagesOnly>;

// Processes Qt events until the predicate holds or the time-out passes;
// answers the predicate's last value.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    QDeadlineTimer deadline(timeout.count());
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Processes Qt events for the given time.
inline void pumpFor(std::chrono::milliseconds duration) {
    QDeadlineTimer deadline(duration.count());
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Saves the widget's picture as <build>/tests/screenshots/<name>.png so the
// windows can be looked at; answers whether the file was written.
inline bool saveScreenshot(QWidget* widget, const std::string& name) {
    if (!widget) return false;
    QDir().mkpath(SH_SCREENSHOT_DIR);
    return widget->grab().save(QString::fromStdString(std::string(SH_SCREENSHOT_DIR) + "/" + name + ".png"));
}

// The wizard's pages hold the wizard: deleting them lets it go.
inline void releaseWizard(std::shared_ptr<KTFirstLaunchWizard>& wizard) {
    if (!wizard) return;
    for (QObject* page : std::initializer_list<QObject*>{
             wizard->welcomeSetupController(), wizard->installSetupController(), wizard->exitSetupController()})
        delete page;
    wizard.reset();
}

}  // namespace apptest
