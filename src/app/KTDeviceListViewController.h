/*
 * Declares a drive list widget that is its own list's data source and the delegate of its
 * overwrite prompt. Drives come in through deviceAdded and deviceRemoved, the list asks back for
 * rows and reports selection changes, and the outcome leaves through KTDeviceListViewDelegate. The
 * mode given to the constructor has no setter, so it holds for the widget's whole life. The
 * password entries and the selected index are kept as state between these calls.
 */
#pragma once
#include "app/DeviceViews.h"
#include "app/KTCellListView.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KTDeviceListViewController;
class KTDeviceSettings;
class KTTransparentContainer;
class QFrame;
class QLabel;
class QPushButton;

// Both calls hand over a shared pointer, so an implementer can keep the drive's settings beyond
// the call and beyond the drive's stay in the list.
class KTDeviceListViewDelegate {
public:
    virtual ~KTDeviceListViewDelegate() = default;
    // Selection mode: the user chose the drive.
    virtual void controller(KTDeviceListViewController* list, const std::shared_ptr<KTDeviceSettings>& device) = 0;
    // Set-up mode: the drive was configured and its settings written.
    virtual void controllerDidConfigureDevice(KTDeviceListViewController* list,
                                              const std::shared_ptr<KTDeviceSettings>& device) = 0;
};

// The drive list: lists the drives and either lets the user choose a
// configured one (selection mode) or configures the chosen one, optionally
// with a device password (set-up mode). The mode is fixed at creation.
class KTDeviceListViewController : public QWidget, public KTCellListDataSource, public KTDeviceOverwriteDelegate {
    Q_OBJECT
public:
    static constexpr int kWidth = 980;
    static constexpr int kHeight = 650;
    static constexpr int kRowHeight = 31;
    static constexpr int kChooseButtonTag = 9991;

    // `mainWindow` is what the overwrite prompt's container covers.
    KTDeviceListViewController(bool deviceSelection, KTDeviceListViewDelegate* delegate, QWidget* mainWindow,
                               QWidget* parent = nullptr);
    ~KTDeviceListViewController() override;

    bool deviceSelection() const { return m_bDeviceSelection; }
    // A reference to the live vector, not a snapshot: copy it before doing anything that may add
    // or remove drives.
    const std::vector<std::shared_ptr<KTDeviceSettings>>& devices() const { return m_pDevices; }
    // No value and an empty string are different states, so test for a value before reading.
    const std::optional<std::string>& devicePassword() const { return m_pDevicePassword; }
    const std::optional<std::string>& deviceRePassword() const { return m_pDeviceRePassword; }
    // The raw pointer is stored without taking ownership. The delegate must outlive this widget or
    // be replaced before it goes.
    void setDelegate(KTDeviceListViewDelegate* delegate) { m_pDelegate = delegate; }
    // The index is initialised to 0 while the vector starts empty, so compare it with
    // devices().size() before indexing.
    int selectedIndex() const { return m_iSelectedIndex; }

    QPushButton* outlet_advanceButton() const { return m_advanceButton; }
    KTCellListView* outlet_listView() const { return m_listView; }
    QLabel* outlet_listBackground() const { return m_listBackground; }
    QPushButton* outlet_nextButton() const { return m_nextButton; }
    QLabel* outlet_insertDeviceLabel() const { return m_insertDeviceLabel; }
    QFrame* outlet_horizonatalLine() const { return m_horizontalLine; }
    QLabel* outlet_deviceListLabel() const { return m_deviceListLabel; }
    QLabel* outlet_topbarTitle() const { return m_topbarTitle; }
    QPushButton* chooseButton() const;
    // A borrowed pointer: null while no such view exists, and dangling once the owning unique_ptr
    // lets go.
    KTDeviceAdvanceOptionsView* advanceOptions() const { return m_pDeviceAdvanceController.get(); }
    KTDeviceOverwriteView* overwritePrompt() const { return m_pDeviceOverwriteController.get(); }
    KTTransparentContainer* transparentContainer() const { return m_pTransparentContainer; }

    void deviceAdded(const std::shared_ptr<KTDeviceSettings>& device);
    // Takes only the name, so a caller needs no settings object for a drive that is already gone.
    void deviceRemoved(const std::string& bsdName);
    void manageUICustomControls();
    void showOverWritePopup(bool show);
    // KTDeviceOverwriteViewController calls this from its buttons' click handlers, true for
    // overwrite and false for cancel. Destroying the prompt inside the call would delete the
    // button whose click is still being delivered.
    void controller(KTDeviceOverwriteView* prompt, bool shouldOverwrite) override;
    void onNext();
    void onAdvance();
    void onDeviceSelect();
    void onKelvodaLogo();

    // How long a re-configuration waits for a stopped backup: at least the
    // first, at most the second.
    static void setStopWait(std::chrono::milliseconds least, std::chrono::milliseconds most);

    int numberOfRowsInListView(KTCellListView* list) override;
    QWidget* listViewCellForRow(KTCellListView* list, int row) override;
    int listViewHeightOfRow(KTCellListView* list, int row) override;
    void listViewSelectionDidChange(KTCellListView* list) override;

private:
    void organizeUIElements();
    void manageListLayout();
    void showAdvanceOptions(bool show);
    void readPasswordFields();
    // The shared pointer keeps the settings alive for the caller even if the drive leaves
    // m_pDevices meanwhile.
    std::shared_ptr<KTDeviceSettings> targetDevice() const;
    // Not const, so it may change members; use passwordFieldsAcceptable for a mere check, such as
    // enabling a button.
    std::optional<std::string> getAKEKForcurrentDevice();
    // Whether getAKEKForcurrentDevice would give a key, without changing anything.
    bool passwordFieldsAcceptable() const;
    void reConfigureDevice();
    bool waitForStoppedBackup(const std::shared_ptr<KTDeviceSettings>& device);
    void showDeviceFullErrorMessage();
    static void showAlert(const std::string& key);
    void placeNextButtonUnderLine();

    QPushButton* m_advanceButton = nullptr;
    KTCellListView* m_listView = nullptr;
    QLabel* m_listBackground = nullptr;
    QPushButton* m_nextButton = nullptr;
    QLabel* m_insertDeviceLabel = nullptr;
    QFrame* m_horizontalLine = nullptr;
    std::vector<std::shared_ptr<KTDeviceSettings>> m_pDevices;
    // Not owned, and replaceable at any time through setDelegate.
    KTDeviceListViewDelegate* m_pDelegate = nullptr;
    int m_iSelectedIndex = 0;
    std::unique_ptr<KTDeviceAdvanceOptionsView> m_pDeviceAdvanceController;
    std::optional<std::string> m_pDevicePassword;
    std::optional<std::string> m_pDeviceRePassword;
    QPushButton* m_yesButton = nullptr;
    QLabel* m_deviceListLabel = nullptr;
    KTTransparentContainer* m_pTransparentContainer = nullptr;
    std::unique_ptr<KTDeviceOverwriteView> m_pDeviceOverwriteController;
    bool m_bDeviceSelection = false;
    QLabel* m_topbarTitle = nullptr;
    QWidget* m_mainWindow = nullptr;
    // Owns the cells, so clearing or shrinking the vector destroys them at once. Members die in
    // reverse order of declaration, so the cells go before the two controllers above.
    std::vector<std::unique_ptr<KTDeviceListCellView>> m_cells;
    // Shared rather than a plain bool, because a copy held elsewhere stays readable after this
    // widget is gone.
    std::shared_ptr<bool> m_alive;
};
