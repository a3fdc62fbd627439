/*
 * Declares the wizard page that asks whether to abandon set-up and tells an ExitSetupDelegates
 * object the answer. The widget pointers are null until loadWindowContent has run, so the
 * accessors and the text and hover methods are of use only after that.
 */
#pragma once
#include "app/ExitSetupDelegates.h"
#include "app/KTFirstLaunchWizardPage.h"

#include <memory>

class QLabel;
class QPushButton;
class KTFirstLaunchWizardTrackingArea;

// The wizard's question whether to give up set-up: Quit ends set-up and
// the application, Back returns to the page that was left.
class ExitSetupController : public KTFirstLaunchWizardPage {
    Q_OBJECT
public:
    explicit ExitSetupController(const QString& windowNibName = QStringLiteral("ExitSetupScreen"));
    ~ExitSetupController() override;

    // Writes to the labels and buttons directly, without null checks; it can be called again to
    // take up changed texts.
    void initializeAllStaticStrings();
    void updateTrackingAreas();
    void quitButtonPressed();
    void backButtonPressed();
    void mouseEntered(const QPoint& position);
    void mouseExited(const QPoint& position);

    QPushButton* quitBtn() const { return m_pQuitBtn; }
    QPushButton* backBtn() const { return m_pBackBtn; }
    QLabel* quitBtnImage() const { return m_pQuitBtnImage; }
    // Null until updateTrackingAreas has found the quit area.
    KTFirstLaunchWizardTrackingArea* trackingMouseOverArea() const { return m_pTrackingMouseOverArea; }
    const std::shared_ptr<ExitSetupDelegates>& delegate() const { return m_pDelegate; }
    // The page shares ownership of the delegate. Null is allowed and leaves both buttons without
    // effect.
    void setDelegate(std::shared_ptr<ExitSetupDelegates> delegate) { m_pDelegate = std::move(delegate); }
    QLabel* areYouSureQiutText() const { return m_pAreYouSureQiutText; }
    QLabel* quitText() const { return m_pQuitText; }
    QLabel* noBackText() const { return m_pNoBackText; }
    QLabel* stratharborSetup() const { return m_pStratharborSetup; }

protected:
    void loadWindowContent(QWidget* window) override;
    void awakeFromNib() override;
    // Ignores the request, so closing the window is no way round the question.
    void windowCloseRequested(QCloseEvent* event) override;

private:
    void setQuitImage(const char* name);

    QPushButton* m_pQuitBtn = nullptr;
    QPushButton* m_pBackBtn = nullptr;
    QLabel* m_pQuitBtnImage = nullptr;
    // Deleted first in the destructor, because its callbacks hold a pointer to this page.
    KTFirstLaunchWizardTrackingArea* m_pTrackingMouseOverArea = nullptr;
    std::shared_ptr<ExitSetupDelegates> m_pDelegate;
    QLabel* m_pAreYouSureQiutText = nullptr;
    QLabel* m_pQuitText = nullptr;
    QLabel* m_pNoBackText = nullptr;
    QLabel* m_pStratharborSetup = nullptr;
};
