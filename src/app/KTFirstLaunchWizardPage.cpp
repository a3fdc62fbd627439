/*
 * Creates a page's window on demand and turns that window's events into calls to the page's
 * virtual hooks. window() makes the widget, puts the page's event filter on it and then lets the
 * subclass fill it, so showing a page or looking up a tag also builds the page. The host matters
 * at that moment: it decides whether the widget becomes a child or a top-level window.
 */
#include "app/KTFirstLaunchWizardPage.h"

#include "app/AppText.h"

#include <QCloseEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
const char* const kTagProperty = "tag";
}

KTFirstLaunchWizardPage::KTFirstLaunchWizardPage(const QString& windowNibName) : m_windowNibName(windowNibName) {}

KTFirstLaunchWizardPage::~KTFirstLaunchWizardPage() {
    // The filter comes off first, so hiding the window sends no events into a page whose subclass
    // part is already destroyed.
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->hide();
    }
}

QWidget* KTFirstLaunchWizardPage::window() {
    if (!m_window) {
        m_window = m_host ? std::make_unique<QWidget>(m_host.data()) : std::make_unique<QWidget>(nullptr, Qt::Window);
        m_window->setObjectName(m_windowNibName);
        m_window->installEventFilter(this);
        // m_window is already set here, so a subclass that calls window() or viewWithTag() while
        // building gets this widget instead of starting a second build.
        loadWindowContent(m_window.get());
        awakeFromNib();
    }
    return m_window.get();
}

void KTFirstLaunchWizardPage::showWindow() {
    QWidget* w = window();
    if (m_host) {
        // The page takes the middle of the wizard's window, which keeps its
        // place and size from page to page.
        w->move((m_host->width() - w->width()) / 2, (m_host->height() - w->height()) / 2);
        // Copied by hand because the event filter passes on title changes only while the page's
        // window is visible.
        m_host->setWindowTitle(w->windowTitle());
        w->show();
        w->raise();
        m_host->show();
        m_host->activateWindow();
        return;
    }
    w->show();
    w->activateWindow();
}

void KTFirstLaunchWizardPage::hideWindow() {
    if (m_window) m_window->hide();
}

QWidget* KTFirstLaunchWizardPage::viewWithTag(int tag) {
    // Nested children are searched too. tag() gives 0 for an untagged widget, so looking for 0 can
    // return one that was given no tag.
    for (QWidget* child : window()->findChildren<QWidget*>()) {
        if (KTFirstLaunchWizardPage::tag(child) == tag) return child;
    }
    return nullptr;
}

void KTFirstLaunchWizardPage::setTag(QWidget* view, int tag) {
    if (view) view->setProperty(kTagProperty, tag);
}

int KTFirstLaunchWizardPage::tag(const QWidget* view) {
    if (!view) return 0;
    QVariant value = view->property(kTagProperty);
    return value.isValid() ? value.toInt() : 0;
}

QString KTFirstLaunchWizardPage::localized(const std::string& key) {
    return AppText::text(key, AppText::WithoutTable::Key);
}

void KTFirstLaunchWizardPage::makeBackgroundWhite(QWidget* window) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

void KTFirstLaunchWizardPage::windowCloseRequested(QCloseEvent*) {}

bool KTFirstLaunchWizardPage::eventFilter(QObject* watched, QEvent* event) {
    if (m_window && watched == m_window.get() && event->type() == QEvent::Close) {
        auto* close = static_cast<QCloseEvent*>(event);
        // Accepted beforehand, so a hook that leaves the event alone lets the window close; a page
        // refuses by calling ignore() on it.
        close->accept();
        windowCloseRequested(close);
        // A page that ignored the event keeps its window open.
        if (!close->isAccepted()) return true;
    } else if (m_window && watched == m_window.get() && event->type() == QEvent::MouseButtonPress) {
        windowMousePressed();
    } else if (m_window && watched == m_window.get() && event->type() == QEvent::WindowTitleChange && m_host &&
               m_window->isVisible()) {
        // The wizard's window bears the title of the page it shows.
        m_host->setWindowTitle(m_window->windowTitle());
    }
    return QObject::eventFilter(watched, event);
}
