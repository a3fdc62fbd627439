#pragma once
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;
class QWidget;

// The application's item in the desktop's status area: an image (by its
// resource name), a tooltip and a menu. The item keeps what it was given
// whether or not the desktop has a status area, so the rest of the
// application (and its tests) can always read back what the user would see.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    virtual void setImageName(const std::string& name) = 0;
    virtual std::string imageName() const = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual QString toolTip() const = 0;
    // The menu shown from the item; not owned.
    virtual void setMenu(QMenu* menu) = 0;
    virtual QMenu* menu() const = 0;
    // Whether the item is actually shown in a status area.
    virtual bool isShownInTray() const = 0;

    // The item of this desktop: a SystemTrayStatusItem.
    static std::unique_ptr<StatusItem> create();

    // Whether the desktop has a status area to show the item in (Debian's
    // default GNOME has none): without one, the main window stands in for
    // it. The question is Qt's unless replaced (empty restores Qt's).
    static bool systemTrayAvailable();
    static void setSystemTrayAvailability(std::function<bool()> query);

    // Whether the top-level widget is the status area's own: Qt docks the
    // item into an XEMBED status area as a window of its own, which the
    // status area drops for good once it is unmapped. Hiding or raising the
    // application's windows leaves such a widget alone.
    static bool isStatusAreaWidget(const QWidget* widget);
};

// The item in the freedesktop status area through QSystemTrayIcon; without
// a status area (offscreen, some desktops) only the model is kept.
class SystemTrayStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    SystemTrayStatusItem();
    ~SystemTrayStatusItem() override;

    void setImageName(const std::string& name) override;
    std::string imageName() const override { return m_imageName; }
    void setToolTip(const QString& text) override;
    QString toolTip() const override { return m_toolTip; }
    void setMenu(QMenu* menu) override;
    QMenu* menu() const override { return m_menu; }
    bool isShownInTray() const override;

private:
    std::string m_imageName;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
