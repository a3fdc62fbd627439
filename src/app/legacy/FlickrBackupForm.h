#pragma once
// The first-generation Flickr form: the access button starts the
// application's Flickr grant (a frob authorised in the browser, the token
// polled for) and shows a completion window over the main window. The grant
// is kept when it arrives; the user's Complete hands its token and frob to
// the setup form host, or says the sign-in failed when none has come.
#include "KTAuthenticationManager.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class KTOAuthManager;
class KTRVSetupFormUI;
class KTServiceSettings;

class FlickrBackupForm : public QWidget, public KTOAuthDelegate {
    Q_OBJECT
public:
    using SettingsSource = std::function<std::shared_ptr<KTServiceSettings>(const std::string& serviceName)>;
    // The plug-in's settings for a service name (the host's loaded plug-in by default).
    static void setSettingsSource(SettingsSource source);

    static constexpr int kFirstSignInTag = 1111;
    static constexpr int kLastSignInTag = 1116;

    FlickrBackupForm(KTRVSetupFormUI* host, QWidget* parent = nullptr);
    ~FlickrBackupForm() override;

    void setupFormForService(bool configured);
    void authenticate();
    void oAuthController(KTOAuthFlowStarter* manager, const KTOAuthResult& result) override;
    void completeAuthorization();
    void cancelAuthorization();

    QPushButton* accessButton() const { return m_pGetTwitterAccessButton; }
    QLabel* flickrText() const { return m_pFlickrText; }
    QWidget* flickrWindow() const { return m_pFlickrWindow; }
    QWidget* overlay() const { return m_pOverlay; }
    QPushButton* completeButton() const { return m_pCompleteButton; }
    QPushButton* cancelButton() const { return m_pCancelButton; }
    const std::map<std::string, std::string>& tokenDict() const { return m_tokenDict; }
    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }

private:
    void setSignInHidden(bool hidden);
    void setHostDoneEnabled(bool enabled);
    void closeWindows();

    QPointer<KTRVSetupFormUI> m_host;
    QPushButton* m_pGetTwitterAccessButton;  // the access button
    QLabel* m_pFlickrText;
    QPointer<QWidget> m_pOverlay;
    QWidget* m_pFlickrWindow = nullptr;
    QPushButton* m_pCompleteButton = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    std::unique_ptr<KTOAuthManager> m_pOAuthController;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::map<std::string, std::string> m_tokenDict;
    bool m_bIsServiceConfgured = false;
};
