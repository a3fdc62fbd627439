#pragma once
#include "app/KTAdvanceOptionsController.h"
#include "app/KTAuthenticationManager.h"
#include "app/KTServiceSettingsController.h"
#include "app/SettingsAdvancePanel.h"

#include <memory>
#include <string>

class KTTransparentContainer;
class QLineEdit;
class QPushButton;

// The settings page of a service that signs in with a user name and a
// password (Picasa Web Albums here; Google Docs, Gmail and YouTube derive
// from it and differ only in name, page kind and help link). Done tests new
// or changed credentials with the service's plug-in, then saves the
// service's settings to the current drive and tells the main window; Cancel
// restores the credentials held before; the advanced options fold out under
// the fields.
class KTPicasaSettingsViewController : public KTServiceSettingsController,
                                       public KTAuthenticationDelegate,
                                       public KTAdvanceOptionsDelegate {
    Q_OBJECT
public:
    struct Kind {
        std::string serviceName;
        int pageKind;
        std::string whyLinkKey;  // key of the help address in the application links
    };
    static constexpr int kPageWidth = 655;
    // The part of the window below the header band.
    static constexpr int kPageHeight = 468;

    KTPicasaSettingsViewController();
    ~KTPicasaSettingsViewController() override;

    const Kind& kind() const { return m_kind; }
    // Setting the record loads the page from it (the creator does this once).
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) override;

    QPushButton* outlet_doneButton() const { return m_doneButton; }
    QPushButton* outlet_cancelButton() const { return m_cancelButton; }
    QPushButton* outlet_advanceButton() const { return m_advanceButton; }
    QLineEdit* outlet_userName() const { return m_userName; }
    QLineEdit* outlet_password() const { return m_password; }
    QPushButton* outlet_whyLink() const { return m_whyLink; }
    bool isCredentialsChanged() const { return m_bIsCredentialsChanged; }
    KTAdvanceOptionsController* advanceController() const { return m_advancePanel->controller(); }
    KTTransparentContainer* transparentContainer() const { return m_pTransparentContainer; }
    KTAuthConnectionController* connectionPopup() const { return m_connectionPopup.get(); }

    void onDone();
    void onCancel();
    void onAdvance();
    void whyAmIAskedForAccountDetailsButton();
    void controlTextDidChange();

    // Verdicts of the sign-in test (main thread).
    void managerHasInternet(KTAuthenticationManager* manager, bool hasInternet) override;
    void managerDidAuthenticate(KTAuthenticationManager* manager, bool accepted) override;
    // The panel's termination answer.
    void advanceController(KTAdvanceOptionsController* panel, bool shouldTerminateBackup) override;

    void organizeUIElements();
    void populateServiceSettings();
    void showConnectionTestingPopup(bool show);

    // Pointer over Done (page coordinates, origin bottom left).
    void mouseEntered(const QPoint& point);
    void mouseExited();

protected:
    explicit KTPicasaSettingsViewController(Kind kind);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Writes the record to the drive, then tells everyone; on a failed write
    // it shows the drive-write error and tells no one. Answers success.
    bool saveService();

private:
    void build();
    void awakeFromNib();
    void setDoneEnabled(bool enabled);

    Kind m_kind;
    QPushButton* m_doneButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_advanceButton = nullptr;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_whyLink = nullptr;
    bool m_bIsCredentialsChanged = false;
    std::unique_ptr<SettingsAdvancePanel> m_advancePanel;
    KTTransparentContainer* m_pTransparentContainer = nullptr;
    std::unique_ptr<KTAuthConnectionController> m_connectionPopup;

protected:
    // The test under way, so the page can detach from it when it goes.
    std::shared_ptr<KTAuthenticationManager> m_runningTest;
};

class KTGdocSettingsViewController : public KTPicasaSettingsViewController {
    Q_OBJECT
public:
    KTGdocSettingsViewController();
};

class KTGmailSettingsViewController : public KTPicasaSettingsViewController {
    Q_OBJECT
public:
    KTGmailSettingsViewController();
    // The account signs in but IMAP access is off: the alert offers the help page.
    void didIMAPDisbaled(KTAuthenticationManager* manager) override;
};

class KTYouTubeSettingsViewController : public KTPicasaSettingsViewController {
    Q_OBJECT
public:
    KTYouTubeSettingsViewController();
};
