/*
 * Turns one widget's enter and leave events into callbacks that carry the pointer's position
 * relative to the top-level window. The object works as an event filter that consumes nothing, so
 * the widget still handles its own events.
 */
#include "app/KTFirstLaunchWizardTrackingArea.h"

#include <QCursor>
#include <QEnterEvent>
#include <QWidget>

KTFirstLaunchWizardTrackingArea::KTFirstLaunchWizardTrackingArea(QWidget* view, Handler entered, Handler exited)
    : m_view(view), m_entered(std::move(entered)), m_exited(std::move(exited)) {
    m_view->setAttribute(Qt::WA_Hover, true);
    m_view->installEventFilter(this);
}

KTFirstLaunchWizardTrackingArea::~KTFirstLaunchWizardTrackingArea() = default;

QRect KTFirstLaunchWizardTrackingArea::rect() const {
    return QRect(m_view->mapTo(m_view->window(), QPoint(0, 0)), m_view->size());
}

bool KTFirstLaunchWizardTrackingArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view) {
        QWidget* content = m_view->window();
        if (event->type() == QEvent::Enter) {
            auto* enter = static_cast<QEnterEvent*>(event);
            if (m_entered) m_entered(m_view->mapTo(content, enter->position().toPoint()));
        } else if (event->type() == QEvent::Leave) {
            // A leave event carries no position, so the pointer is read from the screen and
            // converted to window coordinates.
            if (m_exited) m_exited(content->mapFromGlobal(QCursor::pos()));
        }
    }
    return QObject::eventFilter(watched, event);
}
