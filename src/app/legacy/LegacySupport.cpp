/*
 * Converts between bottom-left frames and Qt's top-left geometry, swaps pictures in labels, raises
 * alerts and runs a connectivity probe off the calling thread. Frames are worked out from the
 * parent's height at the moment of the call, so a later parent resize needs a new placing. The
 * installed probe is kept behind a mutex, and each run works on its own copy.
 */
#include "app/legacy/LegacySupport.h"

#include "app/AppImages.h"
#include "app/legacy/LegacyRules.h"
#include "platform/AlertPresenter.h"
#include "utility/Utilities.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMovie>

#include <mutex>
#include <thread>

namespace Legacy {

void place(QWidget* widget, int x, int y, int width, int height) {
    if (!widget) return;
    const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : height + y;
    widget->setGeometry(x, parentHeight - y - height, width, height);
}

void place(QWidget* widget, const QRect& frame) { place(widget, frame.x(), frame.y(), frame.width(), frame.height()); }

QRect frameOf(const QWidget* widget) {
    const QRect g = widget->geometry();
    // bottom() is y + height - 1, so the + 1 gives a parentless widget a y of 0.
    const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : g.bottom() + 1;
    return QRect(g.x(), parentHeight - g.y() - g.height(), g.width(), g.height());
}

void setImage(QLabel* label, const std::string& name) {
    if (!label) return;
    // Stored before the lookup, so imageName answers the requested name even when no file is
    // found.
    label->setProperty("imageName", QString::fromStdString(name));
    if (auto* old = label->movie()) {
        // Movies are children of the label, so without the deletion replaced ones would pile up
        // until the label goes.
        label->setMovie(nullptr);
        old->deleteLater();
    }
    QString file = AppImages::path(name);
    if (file.isEmpty()) file = AppImages::path(name + ".png");
    if (file.endsWith(".gif", Qt::CaseInsensitive)) {
        auto* movie = new QMovie(file, QByteArray(), label);
        label->setMovie(movie);
        movie->start();
        return;
    }
    label->setPixmap(file.isEmpty() ? QPixmap() : QPixmap(file));
    label->setScaledContents(true);
}

std::string imageName(const QWidget* label) {
    return label ? label->property("imageName").toString().toStdString() : std::string();
}

void alert(const std::string& message, const std::string& titleKey) {
    AlertRequest request;
    request.title = titleKey.empty() ? std::string("Strato Harbor\u2122 Software") : LegacyRules::localized(titleKey);
    request.iconName = "MAC_60-WITH-SHADE-1.png";
    request.messageText = message;
    request.buttons = {"OK"};
    AlertPresenter::instance().runModal(request);
}

void alertOnMainThread(const std::string& message) {
    AlertRequest request;
    request.title = "Strato Harbor\u2122 Software";
    request.iconName = "MAC_60-WITH-SHADE-1.png";
    request.messageText = message;
    request.buttons = {"OK"};
    AlertPresenter::showOnMainThread(request);
}

namespace {
std::mutex probeMutex;
Probe& installedProbe() {
    static Probe probe;
    return probe;
}
}  // namespace

void setProbe(Probe probe) {
    std::lock_guard<std::mutex> lock(probeMutex);
    installedProbe() = std::move(probe);
}

void probeThen(QObject* receiver, std::function<void(bool)> done) {
    Probe probe;
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        // Copied so that the lock is not held while the probe runs.
        probe = installedProbe();
    }
    if (!probe) probe = [] { return Utilities::hasInternet(); };
    QPointer<QObject> guard(receiver);
    // The window stays responsive while the page loads.
    std::thread([probe, guard, done = std::move(done)]() mutable {
        const bool reachable = probe();
        QObject* target = guard.data();
        if (!target) return;
        // Queued to the receiver's thread, where guard is tested again before done is called.
        QMetaObject::invokeMethod(
            target,
            [guard, done = std::move(done), reachable] {
                if (guard) done(reachable);
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace Legacy
