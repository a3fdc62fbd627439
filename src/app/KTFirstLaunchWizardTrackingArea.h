#pragma once
#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>

class QWidget;

// A hover area of a wizard page: a rectangle of the window's content (the
// frame of one tagged subview) that reports the pointer entering and leaving
// it, with the pointer's position in content coordinates.
class KTFirstLaunchWizardTrackingArea : public QObject {
    Q_OBJECT
public:
    // Mouse entered and exited, active in the active application, assume inside.
    static constexpr unsigned kOptions = 0x141;

    using Handler = std::function<void(const QPoint& contentPosition)>;

    // Watches the view; rect is its frame in the content view.
    KTFirstLaunchWizardTrackingArea(QWidget* view, Handler entered, Handler exited);
    ~KTFirstLaunchWizardTrackingArea() override;

    QRect rect() const;
    unsigned options() const { return kOptions; }
    QWidget* view() const { return m_view; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_view;
    Handler m_entered;
    Handler m_exited;
};
