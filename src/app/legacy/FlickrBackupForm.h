#pragma once
// The first-generation Flickr form: the access button starts the
// application's Flickr grant (a frob authorised in the browser, the token
// polled for) and shows a completion window over the main window. The grant
// is kept when it arrives; the user's Complete hands its token and frob to
// the setup form host, or says the sign-in failed when none has come.
#include "app/KTAuthenticationManager.h"
#include "app/legacy/OAuthServiceForm.h"

#include <map>
#include <memory>
#include <string>

class KTOAuthManager;

class FlickrBackupForm : public OAuthServiceForm, public KTOAuthDelegate {
    Q_OBJECT
public:
    FlickrBackupForm(KTRVSetupFormUI* host, QWidget* parent = nullptr);
    ~FlickrBackupForm() override;

    void setupFormForService(bool configured);
    void authenticate();
    void oAuthController(KTOAuthFlowStarter* manager, const KTOAuthResult& result) override;
    void completeAuthorization();
    void cancelAuthorization();

    QLabel* flickrText() const { return statusLine(); }
    QWidget* flickrWindow() const { return m_pFlickrWindow; }
    QPushButton* completeButton() const { return m_pCompleteButton; }
    QPushButton* cancelButton() const { return m_pCancelButton; }
    const std::map<std::string, std::string>& tokenDict() const { return m_tokenDict; }

private:
    void closeWindows();

    QWidget* m_pFlickrWindow = nullptr;
    QPushButton* m_pCompleteButton = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    std::unique_ptr<KTOAuthManager> m_pOAuthController;
    std::map<std::string, std::string> m_tokenDict;
    bool m_bIsServiceConfgured = false;
};
