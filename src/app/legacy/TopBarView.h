#pragma once
// The header band of the first-generation main window: the tagline while no
// service is configured; for the shown service its backup button (start
// after a network probe, stop while running), status line with the drive's
// icon and name, second line for errors, state icon and last backup.
#include "app/legacy/LegacyRules.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class IPlugin;
class KTServiceSettings;
class TopBarView;

class TopBarDelegates {
public:
    virtual ~TopBarDelegates() = default;
    virtual void topBarDidStartBackup(TopBarView*, const std::shared_ptr<KTServiceSettings>&) {}
    virtual void topBarDidStopBackup(TopBarView*, const std::shared_ptr<KTServiceSettings>&) {}
    virtual void topBarDidBackupSuccess(TopBarView*, const std::shared_ptr<KTServiceSettings>&) {}
    virtual void topBarDidBackupFail(TopBarView*, const std::shared_ptr<KTServiceSettings>&) {}
    virtual void topBarReadyForBackup(TopBarView*, bool) {}
    virtual void topBarDeviceConfigured(TopBarView*, bool) {}
    // The storage view's refresh after a failed backup.
    virtual void topBarNeedsStorageUpdate(TopBarView*) {}
    // The plug-ins of the current drive's service list (for stopping).
    virtual std::vector<std::shared_ptr<IPlugin>> topBarServicePlugins(TopBarView*) { return {}; }
};

class TopBarView : public QWidget {
    Q_OBJECT
public:
    // What both backup buttons do now.
    enum class ButtonAction { RoundBtnPressed, StopBackup };

    explicit TopBarView(QWidget* parent = nullptr);

    void setDelegate(TopBarDelegates* delegate) { m_pDelegate = delegate; }
    void initializeTopBarContents();
    void setServiceSetting(std::shared_ptr<KTServiceSettings> service) { m_pServiceSetting = std::move(service); }
    const std::shared_ptr<KTServiceSettings>& serviceSetting() const { return m_pServiceSetting; }
    void setTopBarWithStatus(const std::optional<std::string>& status);
    void setStatusBarAtStart(const std::string& status);
    std::optional<std::string> scheduleBackupDate() const;
    void setStatusToStatusLabel(const QString& text);
    void setLowerLineStatusLabel(const QString& text);
    void showDeviceImageWithName();
    void hideDeviceAndbackupDateOfTopBar();
    void updateTopBarToConfigure(bool configured, bool newlyConfigured);
    // Both buttons' action while idle: probes, then starts the backup.
    void roundBtnPressed();
    void startBackup();
    void stopBackup();
    void stopBack();
    void backupStatus(int status, const std::string& detail);
    void backupSuccessful();
    void backupUnsuccessful(const std::string& detail);
    void OpenKelvodaLink();

    // Where the logo leads (tests record instead of opening a browser).
    static void setLinkOpener(std::function<void(const QString&)> opener);

    ButtonAction buttonAction() const { return m_action; }
    QLabel* statusLabel() const { return m_pStatusLabel; }
    QLabel* lowerLineLabel() const { return m_pLowerLineLabel; }
    QLabel* deviceName() const { return m_pDeviceName; }
    QLabel* lastBackupLabel() const { return m_pLastBackupLabel; }
    QLabel* cloudLabel() const { return m_pCloudLabel; }
    QLabel* backupNowLabel() const { return m_pBackupNowLabel; }
    QLabel* roundImg() const { return m_pRoundImg; }
    QLabel* backupNowImg() const { return m_pBackupNowImg; }
    QLabel* topImages() const { return m_pTopImages; }
    QLabel* cloudImage() const { return m_pCloudImage; }
    QLabel* deviceImg() const { return m_pDeviceImg; }
    QPushButton* roundBtn() const { return m_pRoundBtn; }
    QPushButton* backupNowBtn() const { return m_pBackupNowBtn; }
    QPushButton* kelvodaLogo() const { return m_pKelvodaLogo; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buttonClicked();
    void fitLabel(QLabel* label, int x, int y, const QString& text, qreal measureSize);
    bool serviceEnabled() const;
    int serviceState() const;

    QWidget* m_pTopView = nullptr;
    QLabel* m_pRoundImg = nullptr;
    QLabel* m_pBackupNowImg = nullptr;
    QLabel* m_pTopImages = nullptr;
    QLabel* m_pCloudImage = nullptr;
    QLabel* m_pDeviceImg = nullptr;
    QLabel* m_pBackupNowLabel = nullptr;
    QLabel* m_pStatusLabel = nullptr;
    QLabel* m_pLowerLineLabel = nullptr;
    QLabel* m_pDeviceName = nullptr;
    QLabel* m_pLastBackupLabel = nullptr;
    QLabel* m_pLastBackupDate = nullptr;
    QLabel* m_pCloudLabel = nullptr;
    QPushButton* m_pBackupNowBtn = nullptr;
    QPushButton* m_pRoundBtn = nullptr;
    QPushButton* m_pKelvodaLogo = nullptr;
    std::shared_ptr<KTServiceSettings> m_pServiceSetting;
    mutable std::string the_pAMorPM;
    TopBarDelegates* m_pDelegate = nullptr;
    ButtonAction m_action = ButtonAction::RoundBtnPressed;
};
