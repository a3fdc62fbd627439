#pragma once
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <string>

class KTTwitterPinWindow;
class QLabel;
class QLineEdit;
class QPushButton;

// Hears the PIN the user typed, or the cancel.
class KTTwitterPinDelegate {
public:
    virtual ~KTTwitterPinDelegate() = default;
    virtual void twitterPinReceivedTwitterPin(KTTwitterPinWindow* window, const std::string& pin) = 0;
    virtual void twitterPinCanceledTwitterPin(KTTwitterPinWindow* window) = 0;
};

// The small window the user types the PIN from the authorisation page into.
// It stays open after either button; its delegate takes it down.
class KTTwitterPinWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 295;
    static constexpr int kHeight = 150;

    KTTwitterPinWindow();

    KTTwitterPinDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTTwitterPinDelegate* delegate) { m_pDelegate = delegate; }
    QLineEdit* pinTextField() const { return m_pPinTextField; }
    QPushButton* doneButton() const { return m_pDoneButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    static QSizeF stringSize(const QString& text);
    // 30 high; the measured title + 40 wide when that + 20 exceeds 80, else 80.
    static int buttonWidth(const QString& title);

    void onDone();
    void onCancel();
    void controlTextDidChange();

private:
    KTTwitterPinDelegate* m_pDelegate = nullptr;
    QLineEdit* m_pPinTextField = nullptr;
    QPushButton* m_pDoneButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
