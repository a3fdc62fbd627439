#pragma once
// The first-generation Facebook form: the access button opens the
// application's Facebook sign-in dialog over the main window, with the setup
// form host's connection pop-up showing, and the token the dialog hands back
// goes into the service settings the host saves on Done.
#include "app/KTFacebookOAuthWindow.h"
#include "app/legacy/OAuthServiceForm.h"

#include <QPointer>

class FacebookBackupForm : public OAuthServiceForm, public KTFBOAuthDelegate {
    Q_OBJECT
public:
    FacebookBackupForm(KTRVSetupFormUI* host, QWidget* parent = nullptr);
    ~FacebookBackupForm() override;

    void setupFormForService(bool configured);
    void authenticate();
    void fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow* dialog, const KTOAuthResult& result) override;
    void windowShouldClose(KTFacebookOAuthWindow* dialog) override;

    QLabel* facebookText() const { return statusLine(); }
    KTFacebookOAuthWindow* dialog() const { return m_pDialog; }

private:
    void closeDialog();

    QPointer<KTFacebookOAuthWindow> m_pDialog;
    bool m_bIsServiceConfgured = false;
};
