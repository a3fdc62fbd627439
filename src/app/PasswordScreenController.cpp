/*
 * Asks for a device's password in a small dialog, checks it with the key store manager and reports
 * how the prompt ended. A right password, the no-backup link, the close button and an idle count
 * that runs out all pass through finish() and postPermissionAnswer() before the delegate hears of
 * the end. Whether a backup is waiting decides which kind of idle count runs and, for a right
 * password or the close button, which delegate method is called. m_finished and m_answerPosted
 * keep a second end or a second answer from happening.
 */
#include "app/PasswordScreenController.h"

#include "app/AppText.h"
#include "platform/Console.h"

#include "app/AppImages.h"
#include "app/PasswordScreenDelegate.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "host/BackupEngine.h"
#include "host/KTKeyStoreManager.h"
#include "platform/AlertPresenter.h"
#include "platform/PlatformException.h"
#include "utility/KTNotificationController.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {
constexpr int kKeySize = 256;
constexpr int kKeyType = 0;

using AppText::text;
using AppText::textStd;

// The volume name: the last component of the mount point.
QString volumeName(const std::optional<std::string>& mountPoint) {
    std::filesystem::path path(mountPoint.value_or(std::string()));
    std::string name = path.filename().string();
    // A trailing slash leaves filename() empty, so "/media/usb/" takes its name from the parent
    // path "/media/usb" and gives "usb". No mount point gives an empty name.
    if (name.empty()) name = path.parent_path().filename().string();
    return QString::fromStdString(name);
}
}  // namespace

// One idle count on a thread of its own: it waits for the interval unless
// cancelled first, then hands the prompt's action to the main thread.
struct PasswordScreenController::TimerThread {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::thread thread;

    bool isCancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }
    void cancel() {
        {
            // Set under the mutex, so the timer thread cannot test the flag, miss the change and
            // sleep through the notification.
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
        // The thread uses a raw pointer to this object, so it must end first. A thread cannot join
        // itself; the main thread can wait here because the timer thread posts its action without
        // waiting for it.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }
    ~TimerThread() { cancel(); }
};

PasswordScreenController::PasswordScreenController(std::shared_ptr<KTDeviceSettings> device,
                                                   PasswordScreenDelegate* delegate, QWidget* parentWindow,
                                                   PasswordScreenTimings timings)
    : m_deviceSettings(std::move(device)), m_delegate(delegate), m_timings(timings) {
    // The views must exist before awakeFromNib() fills them. That call also starts the idle count,
    // which therefore runs from construction and not from the first showing.
    buildWindow(parentWindow);
    awakeFromNib();
}

PasswordScreenController::~PasswordScreenController() {
    stopDismissTimer();
    // Going away unanswered counts as a refusal: a waiting backup must not
    // wait for an answer that can no longer come.
    if (!m_answerPosted) {
        try {
            postPermissionAnswer();
        } catch (...) {
            // Nothing may leave a destructor.
            Console::log("The waiting backup could not be told that its password prompt went away.");
        }
    }
    // The parent window may have deleted the window already. Taking the filter off first keeps the
    // window's events during deletion out of eventFilter().
    if (m_window) {
        m_window->removeEventFilter(this);
        delete m_window.data();
    }
}

void PasswordScreenController::buildWindow(QWidget* parentWindow) {
    auto* window = new QWidget(parentWindow,
                               Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window = window;
    window->setObjectName("PasswordScreenController");
    window->setWindowTitle(QString::fromUtf8("Strato Harbor\u2122"));
    window->setFixedSize(420, 200);

    m_infoText = new QLabel(window);
    m_infoText->setObjectName("infoText");
    // Room for three lines: the longer cultures need them.
    m_infoText->setGeometry(24, 14, 372, 66);
    m_infoText->setWordWrap(true);
    QFont infoFont = m_infoText->font();
    infoFont.setPointSize(11);
    infoFont.setBold(true);
    m_infoText->setFont(infoFont);

    m_passwordField = new QLineEdit(window);
    m_passwordField->setObjectName("passwordField");
    m_passwordField->setGeometry(24, 86, 280, 30);
    m_passwordField->setEchoMode(QLineEdit::Password);

    // The round OK button: its image, its label and a flat button on top,
    // inside the view that marks the hover area.
    m_trackingMouseOverArea = new QWidget(window);
    m_trackingMouseOverArea->setObjectName("trackingMouseOverArea");
    m_trackingMouseOverArea->setProperty("tag", kHoverAreaTag);
    m_trackingMouseOverArea->setGeometry(328, 72, 60, 60);
    m_roundBtnImg = new QLabel(m_trackingMouseOverArea);
    m_roundBtnImg->setObjectName("roundBtnImg");
    m_roundBtnImg->setGeometry(0, 0, 60, 60);
    m_roundBtnImg->setScaledContents(true);
    m_outletOkButtonText = new QLabel(m_trackingMouseOverArea);
    m_outletOkButtonText->setObjectName("outlet_OkButtonText");
    m_outletOkButtonText->setGeometry(0, 0, 60, 60);
    m_outletOkButtonText->setAlignment(Qt::AlignCenter);
    m_outletOkButtonText->setStyleSheet("color: white; font-weight: bold;");
    m_okBtn = new QPushButton(m_trackingMouseOverArea);
    m_okBtn->setObjectName("okBtn");
    m_okBtn->setGeometry(0, 0, 60, 60);
    m_okBtn->setFlat(true);
    m_okBtn->setStyleSheet("background: transparent; border: none;");
    m_okBtn->setCursor(Qt::PointingHandCursor);
    // The button shares its rectangle with the image and the label, so it must lie on top to get
    // the clicks.
    m_okBtn->raise();

    // The no-backup link.
    m_dontBackupBtn = new QPushButton(window);
    m_dontBackupBtn->setObjectName("dontBackupBtn");
    m_dontBackupBtn->setGeometry(24, 150, 280, 24);
    m_dontBackupBtn->setFlat(true);
    m_dontBackupBtn->setStyleSheet("background: transparent; border: none;");
    m_dontBackupBtn->setCursor(Qt::PointingHandCursor);
    m_outletDontBackupText = new QLabel(m_dontBackupBtn);
    m_outletDontBackupText->setObjectName("outlet_dontBackupText");
    m_outletDontBackupText->setGeometry(0, 0, 280, 24);
    m_outletDontBackupText->setStyleSheet("color: #1a5fb4; text-decoration: underline;");
    m_outletDontBackupText->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(m_okBtn, &QPushButton::clicked, this, [this] { okBtnPressed(); });
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] { okBtnPressed(); });
    connect(m_dontBackupBtn, &QPushButton::clicked, this, [this] { dontBackupLblPressed(); });
    connect(m_passwordField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    // The window belongs to its parent window when it has one; should that
    // go first, the prompt forgets the views.
    connect(window, &QObject::destroyed, this, [this] {
        m_passwordField = nullptr;
        m_infoText = nullptr;
        m_outletOkButtonText = nullptr;
        m_outletDontBackupText = nullptr;
        m_okBtn = nullptr;
        m_dontBackupBtn = nullptr;
        m_roundBtnImg = nullptr;
        m_trackingMouseOverArea = nullptr;
    });
}

void PasswordScreenController::awakeFromNib() {
    m_outletDontBackupText->setText(text("LockModePasswordForm_lnkNoBackup"));
    m_outletOkButtonText->setText(text("LockModePasswordForm_Ok_Text"));

    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);

    m_roundBtnImg->setPixmap(AppImages::pixmap(kRoundButtonImage));
    m_trackingMouseOverArea->installEventFilter(this);

    startDismissTimer();

    QString request = text("LockModePasswordForm_lblEnterPassword");
    // The volume name replaces {0} in capitals: a device mounted at "/media/usb" is asked for as
    // "USB".
    request.replace("{0}", volumeName(m_deviceSettings ? m_deviceSettings->mountPoint() : std::nullopt).toUpper());
    m_infoText->setText(request);

    m_window->installEventFilter(this);
}

// Centres the prompt on the widget and pins it there. For a frame of 1000 by 700 at (100, 50) the
// centre is (599, 399); less half of the prompt's 420 by 200, the top left becomes (389, 299).
void PasswordScreenController::placeOver(QWidget* widget) {
    if (!m_window || !widget) return;
    QRect area = widget->frameGeometry();
    QPoint topLeft = area.center() - QPoint(m_window->width() / 2, m_window->height() / 2);
    // The old anchor goes first, or eventFilter() would answer this move by putting the window
    // back.
    m_anchor.reset();
    m_window->move(topLeft);
    // Read back from the window, since the place it got may differ from the one asked for and
    // eventFilter() compares with pos().
    m_anchor = m_window->pos();
}

bool PasswordScreenController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_trackingMouseOverArea) {
        if (event->type() == QEvent::Enter) mouseEntered();
        if (event->type() == QEvent::Leave) mouseExited();
    } else if (watched == m_window) {
        if (event->type() == QEvent::Close && event->spontaneous()) {
            // Only the window's own close button asks; a close by code (the
            // delegate putting the prompt away) just closes.
            if (!windowShouldClose()) event->ignore();
        } else if (event->type() == QEvent::Move && m_anchor && m_window->pos() != *m_anchor) {
            // Once the window is back, pos() equals the anchor, so the Move event raised by this
            // call asks for no further move.
            m_window->move(*m_anchor);
        }
    }
    return QObject::eventFilter(watched, event);
}

void PasswordScreenController::mouseEntered() {
    if (m_roundBtnImg) m_roundBtnImg->setPixmap(AppImages::pixmap(kRoundButtonHoverImage));
}

void PasswordScreenController::mouseExited() {
    if (m_roundBtnImg) m_roundBtnImg->setPixmap(AppImages::pixmap(kRoundButtonImage));
}

bool PasswordScreenController::isBackupWaiting() {
    return BackupEngine::sharedBackupEngine()->isBackupWaitingForUserAuthentication();
}

bool PasswordScreenController::hasDismissTimer() const { return m_dismissTimer || m_dismissThread; }

void PasswordScreenController::stopDismissTimer() {
    if (m_dismissTimer) {
        MainThread::instance().cancelTimer(*m_dismissTimer);
        m_dismissTimer.reset();
    }
    if (m_dismissThread) {
        // Waits for the thread to end. An action it has already posted may still arrive;
        // dismissUserWaitingPassword() turns it away, if the weak pointer still finds the count at
        // all.
        m_dismissThread->cancel();
        m_dismissThread.reset();
    }
}

// Starts the idle count afresh: on its own thread while a backup waits, otherwise as a main-thread
// timer, both for m_timings.idle. The choice is made anew at each restart, so the next keystroke
// takes account of a backup that has begun to wait.
void PasswordScreenController::startDismissTimer() {
    if (m_finished) return;
    stopDismissTimer();
    if (isBackupWaiting()) {
        startUserPermissionTimerForDevice();
        return;
    }
    QPointer<PasswordScreenController> self(this);
    // The id is known only after the action has been built, so the action reads it through a
    // shared value. If timer 7 was replaced by 8, a late call of 7 finds 8 in m_dismissTimer and
    // returns.
    auto id = std::make_shared<MainThread::TimerId>(0);
    *id = MainThread::instance().startTimer(m_timings.idle, false, [self, id] {
        // A count that was cancelled or replaced meanwhile does nothing.
        if (!self || self->m_dismissTimer != *id) return;
        self->m_dismissTimer.reset();
        self->dismissPassowordScreen();
    });
    m_dismissTimer = *id;
}

void PasswordScreenController::startUserPermissionTimerForDevice() {
    if (m_finished) return;
    stopDismissTimer();
    auto timer = std::make_shared<TimerThread>();
    std::weak_ptr<TimerThread> weak = timer;
    QPointer<PasswordScreenController> self(this);
    TimerThread* state = timer.get();  // outlives the thread: cancel() joins it
    const auto interval = m_timings.idle;
    timer->thread = std::thread([state, weak, self, interval] {
        try {
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                // The predicate catches a cancel that came before the wait and ignores spurious
                // wake-ups. True means cancelled, false that the whole interval passed.
                if (state->wake.wait_for(lock, interval, [state] { return state->cancelled; })) return;
            }
            // Handed to the main thread without waiting.
            MainThread::instance().post([self, weak] {
                auto running = weak.lock();
                if (self && running) self->dismissUserWaitingPassword(running);
            });
        } catch (...) {
            // Nothing may leave the timer thread.
        }
    });
    m_dismissThread = timer;
}

void PasswordScreenController::dismissPassowordScreen() {
    if (m_finished) return;
    // The prompt is marked finished before anyone is told, so nothing that listeners or the
    // delegate set off can end it a second time.
    finish();
    postPermissionAnswer();
    if (m_delegate) m_delegate->controllerShouldDismissAuthDialogBox(this, true);
}

void PasswordScreenController::dismissUserWaitingPassword(const std::shared_ptr<TimerThread>& timer) {
    // Cancelled once the action was on its way: nothing happens.
    if (m_finished || timer != m_dismissThread || timer->isCancelled()) return;
    finish();
    postPermissionAnswer();
    // Let the waiting request take the answer before the prompt goes.
    QPointer<PasswordScreenController> self(this);
    // Other main-thread work may delete the prompt during this pause, hence the check after it.
    // With m_finished set, typing, OK and the no-backup link do nothing meanwhile.
    MainThread::instance().runFor(m_timings.settle);
    if (!self) return;
    if (m_delegate) m_delegate->controllerShouldDismissAuthDialogBox(this, true);
}

void PasswordScreenController::controlTextDidChange() {
    if (m_finished) return;
    // Typing puts a running count back to its start; when none is running, none is started.
    if (hasDismissTimer()) startDismissTimer();
}

void PasswordScreenController::okBtnPressed() {
    if (m_finished || !m_passwordField || !m_deviceSettings) return;
    try {
        const std::string typed = m_passwordField->text().toStdString();
        // The key is derived before the check but stored only when the password is right; a wrong
        // one leaves the AKEK as it was.
        const auto key = KTSecurity::sharedInstance().generateKey(typed, kKeySize, kKeyType);
        const bool right = KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(
            m_deviceSettings->mountPoint().value_or(std::string()), typed);
        if (right) {
            m_deviceSettings->setAKEK(key);
            m_deviceSettings->setPassword(typed);
            stopDismissTimer();
        } else {
            AlertRequest alert;
            alert.title = kAlertTitle;
            alert.messageText = kAlertTitle;
            alert.iconName = kAlertIcon;
            alert.informativeText = textStd("Error_213");
            alert.buttons = {"OK"};
            QPointer<PasswordScreenController> self(this);
            AlertPresenter::instance().runModal(alert);
            // The idle count keeps running under the alert and may have
            // ended the prompt meanwhile.
            if (!self || m_finished) return;
            startDismissTimer();
            m_deviceSettings->setPassword(std::nullopt);
        }

        // Asked after the alert, so it reflects the backup's state now and not at the press. With
        // no backup waiting the delegate hears both outcomes, but a wrong password does not finish
        // the prompt here.
        if (!isBackupWaiting()) {
            m_deviceSettings->setAuthenticated(right);
            if (right) {
                finish();
                postPermissionAnswer();
            }
            if (m_delegate) m_delegate->controller(this, right);
        } else if (right) {
            // The flag is set before the notification goes out, because that carries the device
            // settings and no yes or no of its own.
            m_deviceSettings->setAuthenticated(true);
            finish();
            postPermissionAnswer();
            if (m_delegate) m_delegate->closeAuthenticationWindowIfOpenedWhileBackup(this);
        }
        // A wrong password while a backup waits: the prompt stays open and
        // the backup keeps waiting.
    } catch (const std::exception& e) {
        // Nothing may leave a button's handler; the prompt stays as it was.
        Console::log(std::string("Checking the device password failed: ") + e.what());
    }
}

void PasswordScreenController::dontBackupLblPressed() {
    if (m_finished) return;
    // The device settings stay as they are; the answer still goes out, so that a waiting backup is
    // not left without one.
    finish();
    postPermissionAnswer();
    if (m_delegate) m_delegate->decideWindowToPresentOnCancelingAuthController(this);
}

bool PasswordScreenController::windowShouldClose() {
    if (m_finished) return true;
    // Read before the answer is posted, because the answer may end the wait and the choice of
    // delegate method depends on how things stood at the close.
    const bool waiting = isBackupWaiting();
    finish();
    postPermissionAnswer();
    if (m_delegate) {
        if (waiting)
            m_delegate->closeAuthenticationWindowIfOpenedWhileBackup(this);
        else
            m_delegate->decideWindowToPresentOnCancelingAuthController(this);
    }
    return true;
}

// The flag goes up first: from then on startDismissTimer() returns at once, so no new count can
// follow the one stopped here.
void PasswordScreenController::finish() {
    m_finished = true;
    stopDismissTimer();
}

// Posts the one answer of this prompt; the first call wins and later ones, the destructor's
// included, do nothing. The flag is set before posting, so a listener that leads back here cannot
// cause a second notification. A grant, a refusal and a count that ran out all send the same one.
void PasswordScreenController::postPermissionAnswer() {
    if (m_answerPosted) return;
    m_answerPosted = true;
    KTNotificationController::postServiceNotification(kUserGrantedPermissionToBackupLockedDevice, this,
                                                      NotificationInfo(m_deviceSettings));
}
