#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

class KTFlickrOAuthViewController;
class QLabel;
class QPushButton;

// Hears the completion panel's two buttons; the panel carries no token.
class KTFlickrOAuthDelegate {
public:
    virtual ~KTFlickrOAuthDelegate() = default;
    virtual void flickrOAuthReceivedToken(KTFlickrOAuthViewController* panel) = 0;
    virtual void flickrOAuthCanceledToken(KTFlickrOAuthViewController* panel) = 0;
};

// The panel shown while the user authorises in the browser: two notes, a
// complete button (enabled by the page once the token has come) and cancel.
class KTFlickrOAuthViewController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 160;

    KTFlickrOAuthViewController();
    ~KTFlickrOAuthViewController() override;

    QWidget* view() const { return m_view; }
    KTFlickrOAuthDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTFlickrOAuthDelegate* delegate) { m_pDelegate = delegate; }
    QPushButton* outlet_completeOathButton() const { return m_complete; }
    QPushButton* outlet_cancelButton() const { return m_cancel; }

    void onCompleteAuthorization();
    void onCancel();

private:
    QPointer<QWidget> m_view;
    QLabel* m_note = nullptr;
    QLabel* m_clickNote = nullptr;
    QPushButton* m_complete = nullptr;
    QPushButton* m_cancel = nullptr;
    KTFlickrOAuthDelegate* m_pDelegate = nullptr;
};
