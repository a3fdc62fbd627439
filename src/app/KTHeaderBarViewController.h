#pragma once
#include <QWidget>

#include <functional>
#include <string>

class KTNotification;
class QLabel;
class QPushButton;
class QUrl;

// The strip across the top of the drive page: the backup button (start a
// backup of the shown drive or stop the one under way), the drive's backup
// state (status icon, title, sub-status, drive name, last success) and the
// maker's logo links. A start-up panel stands in while the drive has no
// configured service. It follows the backup notifications by itself.
class KTHeaderBarViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 993;
    static constexpr int kHeight = 217;
    // Tags of the labels made at run time.
    static constexpr int kStatusTitleTag = 500;
    static constexpr int kSubStatusTag = 600;
    static constexpr int kVolumeNameTag = 700;
    static constexpr int kDriveIconTag = 800;
    static constexpr int kLastSuccessTag = 900;

    explicit KTHeaderBarViewController(QWidget* parent = nullptr);
    ~KTHeaderBarViewController() override;

    QLabel* outlet_backupImage() const { return m_backupImage; }
    QWidget* outlet_startupView() const { return m_startupView; }
    QWidget* outlet_backupView() const { return m_backupView; }
    QPushButton* outlet_backupActionButton() const { return m_backupActionButton; }
    QLabel* outlet_backupAlternateImage() const { return m_backupAlternateImage; }
    QPushButton* outlet_backupAlternateButton() const { return m_backupAlternateButton; }
    QLabel* outlet_backupStatusIndicator() const { return m_backupStatusIndicator; }
    QPushButton* outlet_KelvodaLogoButton() const { return m_logoButton; }
    QPushButton* outlet_KelvodaLogoButton1() const { return m_logoButton1; }
    QLabel* outlet_topbarTitle() const { return m_topbarTitle; }
    bool isBackupStarted() const { return m_bIsBackupStarted; }
    // Whether the status icon runs its animation.
    bool statusIconAnimates() const { return m_animates; }

    // The label of that tag in the backup panel; null when there is none.
    QLabel* viewWithTag(int tag) const;

    void onBackupAction();
    void openKelvodaLink();
    // Where the logo links go instead of the desktop's browser (tests).
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void setUrlOpener(UrlOpener opener);

    // The first English month abbreviation in the text, every time it
    // occurs, replaced by the table's. Only for texts written in English: the
    // last success line names its month from the table as it writes the date.
    static std::string getLocalizedMonthName(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void registerNotifications();
    void onMainThread(const std::function<void()>& task);

    void decideViewToBeDisplayed();
    void showBackupView(bool show);
    void randerUIElements();
    void updateControlsForDeviceStatus();
    void enableBackupControls(bool enable);
    void updateControlsForDisableBackupWithService();
    void updateBackupActionControlWithServiceStatus(bool enable);
    void showBackupStatusTitle(const std::string& title);
    // The line under the status title; a failure's reason (`wraps`) that is
    // wider than the panel goes on over the lines it needs below.
    void showBackupSubStatusTitle(const std::string& text, bool show, bool wraps = false);
    void showDeviceIconWithName(bool show);
    void showLastSuccessFullBackupTitle(bool show);
    void setAlternateImage(const std::string& name);
    // The titled button's title, with the button as wide as it needs.
    void setAlternateTitle(const QString& title);
    void setStatusIcon(const std::string& name, bool animates);
    QLabel* makeLabel(int tag, const QString& text, qreal fontSize);
    void removeLabel(int tag);

    void didConfigureService(const KTNotification& note);
    void didTerminateService(const KTNotification& note);
    void didBackupStart(const KTNotification& note);
    void didBackupStop(const KTNotification& note);
    void didBackupFinishForAllServices(const KTNotification& note);
    void didBackupFileSizeUpdate(const KTNotification& note);
    void didPreferenceScheduled(const KTNotification& note);
    void didBackupStartWaiting(const KTNotification& note);
    void deviceRenamed(const KTNotification& note);
    void didBackupAwakeFromWaiting(const KTNotification& note);

    QLabel* m_backupImage = nullptr;
    QWidget* m_startupView = nullptr;
    QWidget* m_backupView = nullptr;
    QPushButton* m_backupActionButton = nullptr;
    QLabel* m_backupAlternateImage = nullptr;
    QPushButton* m_backupAlternateButton = nullptr;
    QLabel* m_backupStatusIndicator = nullptr;
    QPushButton* m_logoButton = nullptr;
    QPushButton* m_logoButton1 = nullptr;
    QLabel* m_topbarTitle = nullptr;
    bool m_bIsBackupStarted = false;
    bool m_animates = false;
    // Cleared when the header bar goes, so queued work finds it gone.
    std::shared_ptr<bool> m_alive;
};
