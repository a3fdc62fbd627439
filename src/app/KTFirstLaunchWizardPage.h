#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QCloseEvent;

// What the wizard's three pages share as window controllers: the page's
// window is made on first use (showWindow), set up once by awakeFromNib,
// and belongs to the page. The interface-file name the page was made with
// becomes the window's object name. Pages are QObjects so that the wizard can
// drop a page with deleteLater() while the page's own button handler is
// still on the stack.
class KTFirstLaunchWizardPage : public QObject {
    Q_OBJECT
public:
    explicit KTFirstLaunchWizardPage(const QString& windowNibName);
    ~KTFirstLaunchWizardPage() override;

    // The page's window, made and set up on first use.
    QWidget* window();
    bool isWindowLoaded() const { return m_window != nullptr; }
    void showWindow();
    // Hides the window without the close notice.
    void hideWindow();
    // The wizard's one window, which shows the page's window inside it
    // (set before the page's window is made); without one the page's window
    // is a window of its own.
    void setHost(QWidget* host) { m_host = host; }
    QWidget* host() const { return m_host; }
    const QString& windowNibName() const { return m_windowNibName; }

    // The child of the window whose "tag" property has the value; nullptr
    // when there is none.
    QWidget* viewWithTag(int tag);

    // The "tag" property that identifies a control among the window's children.
    static void setTag(QWidget* view, int tag);
    static int tag(const QWidget* view);

    // The application table's text for the key; the key itself when no
    // table is set yet (AppText's WithoutTable::Key).
    static QString localized(const std::string& key);
    // Gives the window the wizard's white background.
    static void makeBackgroundWhite(QWidget* window);

protected:
    // Builds the window's controls (the interface file's content).
    virtual void loadWindowContent(QWidget* window) = 0;
    virtual void awakeFromNib() = 0;
    // The user closes the window with its close button; the default lets it close.
    virtual void windowCloseRequested(QCloseEvent* event);
    // A mouse click on the window's background.
    virtual void windowMousePressed() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_windowNibName;
    QPointer<QWidget> m_host;
    std::unique_ptr<QWidget> m_window;
};
