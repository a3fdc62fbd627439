#pragma once
// The first-generation Facebook form: the access button opens the
// application's Facebook sign-in dialog over the main window, with the setup
// form host's connection pop-up showing, and the token the dialog hands back
// goes into the service settings the host saves on Done.
#include "KTFacebookOAuthWindow.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class KTRVSetupFormUI;
class KTServiceSettings;

class FacebookBackupForm : public QWidget, public KTFBOAuthDelegate {
    Q_OBJECT
public:
    using SettingsSource = std::function<std::shared_ptr<KTServiceSettings>(const std::string& serviceName)>;
    // The plug-in's settings for a service name (the host's loaded plug-in by default).
    static void setSettingsSource(SettingsSource source);

    static constexpr int kFirstSignInTag = 1111;
    static constexpr int kLastSignInTag = 1116;

    FacebookBackupForm(KTRVSetupFormUI* host, QWidget* parent = nullptr);
    ~FacebookBackupForm() override;

    void setupFormForService(bool configured);
    void authenticate();
    void fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow* dialog, const KTOAuthResult& result) override;
    void windowShouldClose(KTFacebookOAuthWindow* dialog) override;

    QPushButton* accessButton() const { return m_pGetFacebookAccessButton; }
    QLabel* facebookText() const { return m_pFacebookText; }
    KTFacebookOAuthWindow* dialog() const { return m_pDialog; }
    QWidget* overlay() const { return m_pOverlay; }
    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }

private:
    void setSignInHidden(bool hidden);
    void closeDialog();

    QPointer<KTRVSetupFormUI> m_host;
    QPushButton* m_pGetFacebookAccessButton;
    QLabel* m_pFacebookText;
    QPointer<QWidget> m_pOverlay;
    QPointer<KTFacebookOAuthWindow> m_pDialog;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    bool m_bIsServiceConfgured = false;
};
