#pragma once
#include "platform/MainThread.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class KTDeviceSettings;
class PasswordScreenDelegate;
class QLabel;
class QLineEdit;
class QPushButton;

// How long the prompt waits for typing before it closes itself, and how
// long it lets a waiting backup react to a timed-out answer before it tells
// its delegate.
struct PasswordScreenTimings {
    std::chrono::milliseconds idle{30000};
    std::chrono::milliseconds settle{3000};
};

// The small window that asks for the device password of one protected drive,
// checks it against the drive's key store and either unlocks the drive or
// lets the user decline. It closes itself after the idle time without typing.
//
// The root window controller opens it (over a cover above the main window)
// for a locked drive: at start-up, when such a drive is selected, and when a
// queued backup of that drive asks for permission ("ASK_USER_PERMIT_TO_BACKUP").
// The backup request then waits until "USER_GRANTED_PERMI_TO_BACKUP" is
// posted and reads the drive's authenticated flag. The prompt posts that
// notification exactly once, whichever way it ends (right password, refusal,
// closed window, idle time-out, or the prompt going away unanswered), so a
// waiting backup is never left waiting; only the right password leaves the
// drive authenticated.
//
// Lives on the main thread. While a backup waits, the idle count runs on a
// timer thread of its own and hands its action to the main thread.
class PasswordScreenController : public QObject {
    Q_OBJECT
public:
    // The tag of the view that marks the hover area of the round OK button.
    static constexpr int kHoverAreaTag = 5551;
    static constexpr const char* kAlertTitle = "Strato Harbor\u2122 Software";
    static constexpr const char* kAlertIcon = "MAC_60-WITH-SHADE-1.png";
    static constexpr const char* kRoundButtonImage = "RoundButton.png";
    static constexpr const char* kRoundButtonHoverImage = "RoundButton_Hover.png";

    // Builds the window for the drive (as a child of parentWindow when one
    // is given) and starts the idle count. The window is not shown.
    PasswordScreenController(std::shared_ptr<KTDeviceSettings> device, PasswordScreenDelegate* delegate,
                             QWidget* parentWindow = nullptr, PasswordScreenTimings timings = {});
    ~PasswordScreenController() override;

    QWidget* window() const { return m_window; }
    // Centres the window over that widget and keeps it there: the prompt
    // cannot be moved by the user.
    void placeOver(QWidget* widget);

    std::shared_ptr<KTDeviceSettings> deviceSettings() const { return m_deviceSettings; }
    PasswordScreenDelegate* delegate() const { return m_delegate; }
    void setDelegate(PasswordScreenDelegate* delegate) { m_delegate = delegate; }

    QLineEdit* passwordField() const { return m_passwordField; }
    QLabel* infoText() const { return m_infoText; }
    QLabel* outlet_OkButtonText() const { return m_outletOkButtonText; }
    QLabel* outlet_dontBackupText() const { return m_outletDontBackupText; }
    QPushButton* okBtn() const { return m_okBtn; }
    QPushButton* dontBackupBtn() const { return m_dontBackupBtn; }
    QLabel* roundBtnImg() const { return m_roundBtnImg; }
    QWidget* trackingMouseOverArea() const { return m_trackingMouseOverArea; }

    // An idle count is running.
    bool hasDismissTimer() const;
    // The prompt has ended one of its ways; it ignores everything after that.
    bool isFinished() const { return m_finished; }

public slots:
    // OK: checks the typed password against the drive's key store.
    void okBtnPressed();
    // The no-backup link: declines the drive.
    void dontBackupLblPressed();
    // The password field changed: the idle count starts afresh.
    void controlTextDidChange();
    // The window's close button; answers whether the window may close.
    bool windowShouldClose();
    void mouseEntered();
    void mouseExited();

    // Idle count.
    void startDismissTimer();
    void startUserPermissionTimerForDevice();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TimerThread;

    void awakeFromNib();
    void buildWindow(QWidget* parentWindow);
    // Invalidates and forgets the running idle count.
    void stopDismissTimer();
    // The main-thread count ran out.
    void dismissPassowordScreen();
    // The timer thread's count ran out (on the main thread now).
    void dismissUserWaitingPassword(const std::shared_ptr<TimerThread>& timer);
    // Ends the prompt: no more actions, no idle count.
    void finish();
    // Posts "USER_GRANTED_PERMI_TO_BACKUP" for the drive, once per prompt.
    void postPermissionAnswer();
    static bool isBackupWaiting();

    std::shared_ptr<KTDeviceSettings> m_deviceSettings;
    PasswordScreenDelegate* m_delegate = nullptr;
    PasswordScreenTimings m_timings;

    QPointer<QWidget> m_window;
    QLineEdit* m_passwordField = nullptr;
    QLabel* m_infoText = nullptr;
    QLabel* m_outletOkButtonText = nullptr;
    QLabel* m_outletDontBackupText = nullptr;
    QPushButton* m_okBtn = nullptr;
    QPushButton* m_dontBackupBtn = nullptr;
    QLabel* m_roundBtnImg = nullptr;
    QWidget* m_trackingMouseOverArea = nullptr;
    std::optional<QPoint> m_anchor;

    // The idle count: a main-thread timer, or a timer thread.
    std::optional<MainThread::TimerId> m_dismissTimer;
    std::shared_ptr<TimerThread> m_dismissThread;

    bool m_finished = false;
    bool m_answerPosted = false;
};
