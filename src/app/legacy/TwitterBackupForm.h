#pragma once
// The first-generation Twitter form: instead of a user name and password it
// gets an OAuth grant through the application's Twitter flow. The access
// button starts the grant and opens a PIN window over the main window; the
// PIN the service showed in the browser completes it, and the token and its
// secret go into the service settings the form hands to its setup form host,
// which saves them when the user presses Done.
#include "KTAuthenticationManager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class KTOAuthManager;
class KTRVSetupFormUI;
class KTServiceSettings;

class TwitterBackupForm : public QWidget, public KTOAuthDelegate {
    Q_OBJECT
public:
    // The plug-in's settings for a service name (the host's loaded plug-in by default).
    using SettingsSource = std::function<std::shared_ptr<KTServiceSettings>(const std::string& serviceName)>;
    static void setSettingsSource(SettingsSource source);

    // The views of the sign-in part carry these tags (property "tag").
    static constexpr int kFirstSignInTag = 1111;
    static constexpr int kLastSignInTag = 1116;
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

    QPushButton* accessButton() const { return m_pGetTwitterAccessButton; }
    QLabel* twitterText() const { return m_pTwitterText; }
    // The PIN window and the overlay under it while the PIN is asked for.
    QWidget* pinWindow() const { return m_pPinWindow; }
    QWidget* overlay() const { return m_pOverlay; }
    QLineEdit* pinText() const { return m_pPinText; }
    QPushButton* pinDoneButton() const { return m_pDoneButton; }
    QPushButton* pinCancelButton() const { return m_pCancelButton; }
    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }

private:
    void setTaggedHidden(int first, int last, bool hidden);
    void setHostDoneEnabled(bool enabled);
    void closePinWindow();
    void showStatus();

    QPointer<KTRVSetupFormUI> m_host;
    QPushButton* m_pGetTwitterAccessButton;
    QLabel* m_pTwitterText;
    QPointer<QWidget> m_pOverlay;
    QWidget* m_pPinWindow = nullptr;
    QLineEdit* m_pPinText = nullptr;
    QPushButton* m_pDoneButton = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    std::unique_ptr<KTOAuthManager> m_pOAuthController;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
};
