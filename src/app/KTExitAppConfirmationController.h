#pragma once
#include <QObject>
#include <QPointer>

class KTExitConfirmDelegate;
class QLabel;
class QPushButton;
class QWidget;

// The small window that asks whether to quit while a backup runs: a
// two-line note, a cancel button and a red quit button. The root window
// controller makes one per quit request, shows its window above the main
// window and drops the controller once answered.
class KTExitAppConfirmationController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 150;

    // Builds the window (a tool window of the parent when one is given) and
    // fills in its texts; it is not shown.
    explicit KTExitAppConfirmationController(QWidget* parentWindow = nullptr);
    ~KTExitAppConfirmationController() override;

    QWidget* window() const { return m_window; }

    KTExitConfirmDelegate* delegate() const { return m_delegate; }
    void setDelegate(KTExitConfirmDelegate* delegate) { m_delegate = delegate; }

    QLabel* outlet_exitNote() const { return m_exitNote; }
    QPushButton* outlet_quitButton() const { return m_quitButton; }
    QPushButton* outlet_cancelButton() const { return m_cancelButton; }

public slots:
    // Tell the delegate: keep running (false) or quit (true).
    void onCancel();
    void onQuit();

private:
    void windowDidLoad();

    QPointer<QWidget> m_window;
    QLabel* m_exitNote = nullptr;
    QPushButton* m_quitButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    KTExitConfirmDelegate* m_delegate = nullptr;
};
