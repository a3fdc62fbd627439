#pragma once
// The first-generation drive page: the attached drives, lock mode (a device
// password) and Next, which configures the chosen drive for backup or, for
// a drive already configured, asks in an overlay whether its backed-up data
// is to be deleted and the drive configured anew.
#include "app/KTCellListView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class KTDeviceSettings;
class DeviceListViewController;
class LegacyListClicks;

class DeviceListViewDelegates {
public:
    virtual ~DeviceListViewDelegates() = default;
    virtual void deviceListViewDeviceConfigured(DeviceListViewController*, bool) {}
    virtual void deviceListViewReadyForBackup(DeviceListViewController*, bool) {}
};

class DeviceListViewController : public QWidget, public KTCellListDataSource {
    Q_OBJECT
public:
    explicit DeviceListViewController(QWidget* parent = nullptr);

    void setDelegate(DeviceListViewDelegates* delegate) { m_pDelegate = delegate; }
    void setDeviceList(std::vector<std::shared_ptr<KTDeviceSettings>> devices);
    void protectDataSetting(bool on);
    void next();
    void reConfigureDevice();
    void resumeDevice();

    KTCellListView* listView() const { return m_pListView; }
    QCheckBox* protectDataButton() const { return m_pProtectDataButton; }
    QLineEdit* enterPassword() const { return m_pEnterPassword; }
    QLineEdit* reEnterPassword() const { return m_pReEnterPassword; }
    QPushButton* nextBtn() const { return m_pNextBtn; }
    // The overwrite confirmation over the main window while it is asked.
    QWidget* validatationWindow() const { return m_pValidatationWindow; }
    // The size text of a row for the drive's total bytes.
    static std::string sizeText(std::int64_t totalBytes);

    int numberOfRowsInListView(KTCellListView*) override { return static_cast<int>(m_pListItems.size()); }
    QWidget* listViewCellForRow(KTCellListView* list, int row) override;
    int listViewHeightOfRow(KTCellListView*, int) override { return 31; }
    void listViewSelectionDidChange(KTCellListView* list) override;

private:
    void nextButtonAction();
    // Configures the current drive (mode by the typed password); handing the
    // password to the host when told to.
    void configure(bool handPasswordToHost);
    void createKeyStoreXML(const std::string& password, const std::string& mountPoint);
    void closeConfirmation();

    KTCellListView* m_pListView;
    LegacyListClicks* m_clicks;
    std::vector<std::shared_ptr<KTDeviceSettings>> m_pListItems;
    QCheckBox* m_pProtectDataButton;
    QLineEdit* m_pEnterPassword;
    QLineEdit* m_pReEnterPassword;
    QPushButton* m_pNextBtn;
    QPointer<QWidget> m_pValidatationWindow;
    DeviceListViewDelegates* m_pDelegate = nullptr;
};
