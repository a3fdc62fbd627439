#include "app/StatusItem.h"

#include "app/AppImages.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {
std::function<bool()> g_trayAvailability;
}  // namespace

std::unique_ptr<StatusItem> StatusItem::create() { return std::make_unique<SystemTrayStatusItem>(); }

bool StatusItem::systemTrayAvailable() {
    return g_trayAvailability ? g_trayAvailability() : QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setSystemTrayAvailability(std::function<bool()> query) { g_trayAvailability = std::move(query); }

bool StatusItem::isStatusAreaWidget(const QWidget* widget) {
    // Qt's icon window in an XEMBED status area, and the balloon it shows
    // messages in.
    return widget && (widget->inherits("QSystemTrayIconSys") || widget->inherits("QBalloonTip"));
}

SystemTrayStatusItem::SystemTrayStatusItem() {
    // Qt's own answer decides whether an icon can be made at all.
    if (systemTrayAvailable() && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        // A click on the item opens its menu, as the status item's does;
        // the context menu covers the right button.
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_menu) m_menu->popup(QCursor::pos());
        });
    }
}

SystemTrayStatusItem::~SystemTrayStatusItem() {
    if (m_tray) m_tray->hide();
}

void SystemTrayStatusItem::setImageName(const std::string& name) {
    m_imageName = name;
    if (!m_tray) return;
    m_tray->setIcon(AppImages::icon(name));
    // A tray icon is shown only once it has an image.
    if (!m_tray->isVisible()) m_tray->show();
}

void SystemTrayStatusItem::setToolTip(const QString& text) {
    m_toolTip = text;
    if (m_tray) m_tray->setToolTip(text);
}

void SystemTrayStatusItem::setMenu(QMenu* menu) {
    m_menu = menu;
    if (m_tray) m_tray->setContextMenu(menu);
}

bool SystemTrayStatusItem::isShownInTray() const { return m_tray && m_tray->isVisible(); }
