#pragma once
#include "app/KTCellListView.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class KTBubbleView;
class KTNotification;
class KTServiceListViewController;
class KTServiceSettings;
class QLabel;
class QPushButton;

class ServiceListCellDelegate {
public:
    virtual ~ServiceListCellDelegate() = default;
    // A row's status bubble is to be shown over the window's content.
    virtual void serviceListViewCellWithBubbleViewController(KTBubbleView*) {}
};

class KTServiceListViewDelegate : public ServiceListCellDelegate {
public:
    // Show the service's data; null when no configured service is left.
    virtual void controller(KTServiceListViewController* list, const std::shared_ptr<KTServiceSettings>& service) = 0;
    // Open the service's set-up.
    virtual void controllerShouldConfigureService(KTServiceListViewController* list,
                                                  const std::shared_ptr<KTServiceSettings>& service) = 0;
};

// A row of the service list: icon, title and either the backup status
// icon (configured service) or a set-up button.
class KTServiceListViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 265;
    explicit KTServiceListViewCell(QWidget* parent = nullptr);
    ~KTServiceListViewCell() override;

    QLabel* outlet_title() const { return m_title; }
    QPushButton* outlet_backupIndicator() const { return m_backupIndicator; }
    QLabel* outlet_serviceIcon() const { return m_serviceIcon; }
    QLabel* outlet_statusIcon() const { return m_statusIcon; }

    bool cellSelected() const { return m_bCellSelected; }
    void setCellSelected(bool selected);
    // 0 unconfigured, 1 unconfigured and being set up, 2 configured.
    int status() const { return m_iStatus; }
    void setStatus(int status);
    int backupStatus() const { return m_iBackupStatus; }
    void setBackupStatus(int status);
    bool mouseEntered() const { return m_bMouseEntered; }
    const std::string& serviceID() const { return m_pServiceID; }
    void setServiceID(const std::string& id) { m_pServiceID = id; }
    void setServiceDelegate(ServiceListCellDelegate* delegate) { m_pServiceDelegate = delegate; }
    // The background image of the row as drawn now.
    const std::string& backgroundImage() const { return m_background; }
    // Whether the status icon runs its animation.
    bool statusIconAnimates() const { return m_animates; }
    KTBubbleView* bubbleView() const { return m_pBubbleView.get(); }
    // A reused row starts without a title.
    void prepareForReuse();

    void displayServiceBackupStatus();
    void serviceIconMouseHovers();
    void showErrorBubbleOrMouseHoverImage();
    void checkAndRemoveImage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshLook();

    QLabel* m_title = nullptr;
    QPushButton* m_backupIndicator = nullptr;
    QLabel* m_serviceIcon = nullptr;
    QLabel* m_statusIcon = nullptr;
    bool m_bCellSelected = false;
    int m_iStatus = 0;
    bool m_bMouseEntered = false;
    int m_iBackupStatus = 0;
    std::unique_ptr<KTBubbleView> m_pBubbleView;
    ServiceListCellDelegate* m_pServiceDelegate = nullptr;
    std::string m_pServiceID;
    std::string m_background;
    bool m_animates = false;
};

// The column of the drive page that lists the shown drive's services:
// configured ones with their backup state, then the others with a set-up
// button. It follows the backup and set-up notifications by itself.
class KTServiceListViewController : public QWidget, public KTCellListDataSource {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 31;
    using ServiceList = std::vector<std::shared_ptr<KTServiceSettings>>;

    KTServiceListViewController(ServiceList services, KTServiceListViewDelegate* delegate, QWidget* parent = nullptr);
    ~KTServiceListViewController() override;

    const ServiceList& services() const { return m_pServices; }
    KTCellListView* outlet_listView() const { return m_listView; }
    int selectedIndex() const { return m_iSelectedIndex; }
    int prevConfiguringIndex() const { return m_iPrevConfiguringIndex; }
    int prevSelectedIndex() const { return m_iPrevSelectedIndex; }
    KTServiceListViewCell* cellForRow(int row) const;

    void backupStartForService(const std::shared_ptr<KTServiceSettings>& service);
    // A row's set-up button.
    void onServiceConfig(int row);

    int numberOfRowsInListView(KTCellListView* list) override;
    QWidget* listViewCellForRow(KTCellListView* list, int row) override;
    int listViewHeightOfRow(KTCellListView* list, int row) override;
    void listViewSelectionDidChange(KTCellListView* list) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reload();
    int rowOfService(const std::string& serviceID) const;
    void resort();
    void tellShow(int row);
    void onMainThread(const std::function<void()>& task);

    void didTerminateService(const KTNotification& note);
    void didConfigureService(const KTNotification& note);
    void didCancelConfiguringService(const KTNotification& note);
    void didBackupStart(const KTNotification& note);
    void didBackupStop(const KTNotification& note);
    void didBackupFinishForAllServices(const KTNotification& note);
    void didBackupStartWaiting(const KTNotification& note);
    void didBackupAwakeFromWaiting(const KTNotification& note);

    KTCellListView* m_listView = nullptr;
    ServiceList m_pServices;
    KTServiceListViewDelegate* m_pDelegate = nullptr;
    int m_iSelectedIndex = -1;
    int m_iPrevConfiguringIndex = -1;
    int m_iPrevSelectedIndex = -1;
    std::shared_ptr<bool> m_alive;
};
