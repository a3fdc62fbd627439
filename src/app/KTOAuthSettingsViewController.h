#pragma once
#include "app/KTAdvanceOptionsController.h"
#include "app/KTAuthenticationManager.h"
#include "app/KTFacebookOAuthWindow.h"
#include "app/KTFlickrOAuthViewController.h"
#include "app/KTServiceSettingsController.h"
#include "app/KTTwitterPinWindow.h"
#include "app/SettingsAdvancePanel.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class KTTransparentContainer;
class QLabel;
class QPushButton;

// The settings page of a service that grants access by OAuth (Twitter and
// Flickr here). The big access button runs the service's grant; a grant puts
// the token values into the record and enables Done, which saves the record
// to the drive without a further test. The page shows one of two groups of
// controls by tag: 1..10 before a grant (sign-in), 12..14 after one.
class KTOAuthSettingsViewController : public KTServiceSettingsController,
                                      public KTAuthenticationDelegate,
                                      public KTAdvanceOptionsDelegate {
    Q_OBJECT
public:
    static constexpr int kPageWidth = 655;
    // The part of the window below the header band.
    static constexpr int kPageHeight = 468;
    static constexpr int kAccessTag = 1;
    static constexpr int kWhyTag = 2;
    static constexpr int kGrantedTag = 12;
    static constexpr int kFreshGrantHiddenTag = 13;
    static constexpr int kRenewTag = 14;

    ~KTOAuthSettingsViewController() override;

    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) override;
    bool answersClosePopupForServiceWhenBackupStarts() const override { return true; }
    void closePopupForServiceWhenBackupStarts() override { showConnectionTestingPopup(false); }

    QPushButton* outlet_doneButton() const { return m_doneButton; }
    QPushButton* outlet_cancelButton() const { return m_cancelButton; }
    QPushButton* outlet_advanceButton() const { return m_advanceButton; }
    QPushButton* accessButton() const { return m_accessButton; }
    QPushButton* renewButton() const { return m_renewButton; }
    QPushButton* outlet_whyLink() const { return m_whyLink; }
    KTTransparentContainer* transparentContainer() const { return m_pTransparentContainer; }
    KTAdvanceOptionsController* advanceController() const { return m_advancePanel->controller(); }
    KTAuthenticationManager* authManager() const { return m_pAuthManager.get(); }
    // Whether the sign-in group (true) or the signed-in group is shown.
    bool showingSignIn() const;

    // The access button (tag 1) or the renew control (tag 14).
    void onGetOAuthToken(int senderTag);
    void onDone();
    void onCancel();
    void onWhy();
    void onAdvance();
    void organizeUIElements();
    void showOAuthView(bool signIn);
    virtual void showConnectionTestingPopup(bool show) = 0;
    void advanceController(KTAdvanceOptionsController* panel, bool shouldTerminateBackup) override;

protected:
    KTOAuthSettingsViewController(std::string serviceName, std::string whyLinkKey);
    // After a grant: a content key when needed, the signed-in group, Done on.
    void grantArrived();
    void setDoneEnabled(bool enabled);
    // Wraps the view in a container over the page's window.
    void showInContainer(QWidget* view);
    void closeContainer();
    void startSignIn(const std::shared_ptr<KTServiceSettings>& settings);

    std::string m_serviceName;
    std::string m_whyLinkKey;
    std::shared_ptr<KTAuthenticationManager> m_pAuthManager;

private:
    void build();
    bool configureService();

    QPushButton* m_doneButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_advanceButton = nullptr;
    QPushButton* m_accessButton = nullptr;
    QPushButton* m_whyLink = nullptr;
    QLabel* m_grantedText = nullptr;
    QLabel* m_freshHint = nullptr;
    QPushButton* m_renewButton = nullptr;
    std::unique_ptr<SettingsAdvancePanel> m_advancePanel;
    KTTransparentContainer* m_pTransparentContainer = nullptr;
};

class KTTwitterSettingsViewController : public KTOAuthSettingsViewController, public KTTwitterPinDelegate {
    Q_OBJECT
public:
    KTTwitterSettingsViewController();
    ~KTTwitterSettingsViewController() override;

    KTTwitterPinWindow* pinWindow() const { return m_pPinWindow; }
    void showConnectionTestingPopup(bool show) override;
    void twitterPinReceivedTwitterPin(KTTwitterPinWindow* window, const std::string& pin) override;
    void twitterPinCanceledTwitterPin(KTTwitterPinWindow* window) override;
    void managerDidAuthenticateWith(KTAuthenticationManager* manager, const KTOAuthResult& result) override;

private:
    KTTwitterPinWindow* m_pPinWindow = nullptr;
};

class KTFlickrSettingsViewController : public KTOAuthSettingsViewController, public KTFlickrOAuthDelegate {
    Q_OBJECT
public:
    KTFlickrSettingsViewController();
    ~KTFlickrSettingsViewController() override;

    KTFlickrOAuthViewController* flickrPanel() const { return m_pFlickrViewController.get(); }
    const KTOAuthResult& tokenDict() const { return m_pTokenDict; }
    void showConnectionTestingPopup(bool show) override;
    void managerDidAuthenticateWith(KTAuthenticationManager* manager, const KTOAuthResult& result) override;
    void flickrOAuthReceivedToken(KTFlickrOAuthViewController* panel) override;
    void flickrOAuthCanceledToken(KTFlickrOAuthViewController* panel) override;

private:
    std::unique_ptr<KTFlickrOAuthViewController> m_pFlickrViewController;
    KTOAuthResult m_pTokenDict;
};

class KTFacebookSettingsViewController : public KTOAuthSettingsViewController, public KTFBOAuthDelegate {
    Q_OBJECT
public:
    KTFacebookSettingsViewController();
    ~KTFacebookSettingsViewController() override;

    KTFacebookOAuthWindow* oAuthWindow() const { return m_pFacebookOAuthWindow; }
    void showConnectionTestingPopup(bool show) override;
    void fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow* dialog, const KTOAuthResult& result) override;
    void windowShouldClose(KTFacebookOAuthWindow* dialog) override;

private:
    KTFacebookOAuthWindow* m_pFacebookOAuthWindow = nullptr;
};
