#pragma once
// The first-generation Twitter form: instead of a user name and password it
// gets an OAuth grant through the application's Twitter flow. The access
// button starts the grant and opens a PIN window over the main window; the
// PIN the service showed in the browser completes it, and the token and its
// secret go into the service settings the form hands to its setup form host,
// which saves them when the user presses Done.
#include "app/KTAuthenticationManager.h"
#include "app/legacy/OAuthServiceForm.h"

#include <QLineEdit>

#include <memory>

class KTOAuthManager;

class TwitterBackupForm : public OAuthServiceForm, public KTOAuthDelegate {
    Q_OBJECT
public:
    // The PIN step's views carry this tag after the sign-in part's.
    static constexpr int kPinStepTag = 1117;

    TwitterBackupForm(KTRVSetupFormUI* host, QWidget* parent = nullptr);
    ~TwitterBackupForm() override;

    // Shows the form as configured (sign-in part hidden, host's Done on) or not.
    void setupFormForService(bool configured);
    void getPinPopupView();
    void pinTextChanged();
    void clickDoneButtonOnEnteringPin();
    void cancelPinPopupView();
    void oAuthController(KTOAuthFlowStarter* manager, const KTOAuthResult& result) override;

    QLabel* twitterText() const { return statusLine(); }
    // The PIN window on the overlay while the PIN is asked for.
    QWidget* pinWindow() const { return m_pPinWindow; }
    QLineEdit* pinText() const { return m_pPinText; }
    QPushButton* pinDoneButton() const { return m_pDoneButton; }
    QPushButton* pinCancelButton() const { return m_pCancelButton; }

private:
    void closePinWindow();

    QWidget* m_pPinWindow = nullptr;
    QLineEdit* m_pPinText = nullptr;
    QPushButton* m_pDoneButton = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    std::unique_ptr<KTOAuthManager> m_pOAuthController;
};
