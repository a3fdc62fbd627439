#pragma once
#include <QObject>

#include <memory>

class QMainWindow;
class QLabel;
class QWidget;

// The application's main window controller: the window the status item,
// the start-up and the prompts bring forward. It is the delegate of the
// shell's small windows (status item, password prompt, notices, newer-version
// drive window, quit confirmation).
class KTRootWindowController : public QObject {
    Q_OBJECT
public:
    // The single controller, made (with its window) on first use.
    static KTRootWindowController* sharedWindowController();
    // Tests: drops the controller so the next call makes a fresh one.
    static void resetSharedWindowController();

    ~KTRootWindowController() override;

    QMainWindow* window() const;
    void showWindow();

    bool showingBackupWindow() const { return m_showingBackupWindow; }
    void setShowingBackupWindow(bool value) { m_showingBackupWindow = value; }
    bool hiddenWhileBackup() const { return m_hiddenWhileBackup; }
    void setHiddenWhileBackup(bool value) { m_hiddenWhileBackup = value; }

    // Shows the drive list.
    void addDeviceListController(bool show);
    // Shows the page that fits the drives and their state.
    void decideWindowToBePresentedAtStartup();

private:
    KTRootWindowController();
    void refreshContent();

    std::unique_ptr<QMainWindow> m_window;
    QLabel* m_content = nullptr;
    bool m_showingBackupWindow = false;
    bool m_hiddenWhileBackup = false;
};
