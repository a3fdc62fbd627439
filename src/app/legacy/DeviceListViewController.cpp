/*
 * Lists the connected drives and sets up the chosen one, with or without a password. Selecting a
 * row makes that drive the host controller's current device, and the later steps read it from
 * there and not from the list. The Next button leads through next and nextButtonAction to
 * configure; a drive already configured first gets a confirmation overlay, whose "yes" runs
 * reConfigureDevice. The password fields are read only when configure runs, and the delegate, if
 * set, is told of the result.
 */
#include "app/legacy/DeviceListViewController.h"

#include "app/AppText.h"
#include "app/legacy/LegacyListClicks.h"
#include "app/legacy/LegacyRules.h"
#include "app/legacy/LegacySupport.h"
#include "common/KTDeviceSettings.h"
#include "device/DeviceManager.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "platform/AlertPresenter.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <filesystem>

namespace {

HostController* hostController() { return HostController::sharedInstance(); }

// A null device and one without a mount point both give an empty string.
std::string mountPointOf(const std::shared_ptr<KTDeviceSettings>& device) {
    return device ? device->mountPoint().value_or("") : std::string();
}

}  // namespace

// Picks the largest unit that reaches 1, dividing by 1024 cubed for gigabytes and multiplying back
// by 1024 for each smaller unit. 1610612736 bytes give "1.50" with the GB text, 5242880 give
// "5.00" with the MB text, and 1536 give "2" with the KB text, as kilobytes are rounded to whole
// numbers.
std::string DeviceListViewController::sizeText(std::int64_t totalBytes) {
    const double gigabytes = static_cast<double>(totalBytes) / 1073741824.0;
    const auto text = LegacyRules::defaultLocaliser();
    char buffer[64];
    if (gigabytes >= 1) {
        std::snprintf(buffer, sizeof buffer, "%0.2f", gigabytes);
        return std::string(buffer) + " " + text("GB_TEXT");
    }
    const double megabytes = gigabytes * 1024;
    if (megabytes >= 1) {
        std::snprintf(buffer, sizeof buffer, "%0.2f", megabytes);
        return std::string(buffer) + " " + text("MB_TEXT");
    }
    const double kilobytes = megabytes * 1024;
    if (kilobytes >= 1) {
        std::snprintf(buffer, sizeof buffer, "%0.0f", kilobytes);
        return std::string(buffer) + " " + text("KB_TEXT");
    }
    // Reached for anything under 1024 bytes, including a drive of unknown size, which the list
    // passes as 0.
    return "0 B";
}

DeviceListViewController::DeviceListViewController(QWidget* parent)
    : QWidget(parent),
      m_pListView(new KTCellListView(this)),
      m_clicks(new LegacyListClicks(m_pListView)),
      m_pProtectDataButton(new QCheckBox(this)),
      m_pEnterPassword(new QLineEdit(this)),
      m_pReEnterPassword(new QLineEdit(this)),
      m_pNextBtn(new QPushButton(this)) {
    setObjectName("DeviceListViewController");
    resize(981, 505);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(Legacy::text("DeviceViewerPane_lblSelectDeviceMessage_UnConfigured_Single"), this);
    message->setWordWrap(true);
    layout->addWidget(message);
    layout->addWidget(m_pListView, 1);
    m_pProtectDataButton->setText(Legacy::text("DeviceViewer_lblPasswordProtect_Text"));
    layout->addWidget(m_pProtectDataButton);
    m_pEnterPassword->setEchoMode(QLineEdit::Password);
    m_pReEnterPassword->setEchoMode(QLineEdit::Password);
    m_pEnterPassword->setPlaceholderText(Legacy::text("DeviceViewer_txtPassword_Hint"));
    m_pReEnterPassword->setPlaceholderText(Legacy::text("DeviceViewer_txtRePassword_Hint"));
    layout->addWidget(m_pEnterPassword);
    layout->addWidget(m_pReEnterPassword);
    m_pNextBtn->setText(Legacy::text("DeviceViewerPane_btnNext_Text"));
    layout->addWidget(m_pNextBtn, 0, Qt::AlignRight);
    m_pListView->setRowSpacing(2);
    m_pListView->setDataSource(this);
    connect(m_pProtectDataButton, &QCheckBox::toggled, this, [this](bool on) { protectDataSetting(on); });
    connect(m_pNextBtn, &QPushButton::clicked, this, [this] { next(); });
    // Puts the form in its starting state: box unticked, both fields empty and disabled.
    protectDataSetting(false);
}

void DeviceListViewController::setDeviceList(std::vector<std::shared_ptr<KTDeviceSettings>> devices) {
    m_pListItems = std::move(devices);
    // Rows are indexes into m_pListItems, so the new devices must be in place before the list asks
    // for its cells again.
    m_pListView->reloadData();
    // One row is always selected.
    if (!m_pListItems.empty() && m_pListView->selectedRow() < 0) m_pListView->selectRow(0);
}

// Reuses a cell when the list has one to spare. Such a cell still carries another drive's texts,
// so all three labels are written every time, the note even when it is empty.
QWidget* DeviceListViewController::listViewCellForRow(KTCellListView* list, int row) {
    QWidget* cell = list->dequeueReusableCell("DeviceListViewCell");
    if (!cell) {
        cell = new QWidget();
        auto* layout = new QHBoxLayout(cell);
        for (const char* name : {"name", "size", "note"}) {
            auto* label = new QLabel(cell);
            label->setObjectName(name);
            label->setTextFormat(Qt::PlainText);
            layout->addWidget(label, 1);
        }
        list->addCell(cell, "DeviceListViewCell");
        // Done only for a new cell; a reused one has been watched since it was made.
        m_clicks->watchCell(cell);
    }
    // The entry must not be null, since its size and configured state are read directly.
    const auto& device = m_pListItems[static_cast<std::size_t>(row)];
    // The last part of the mount point serves as the name: "/media/USB1" shows as "USB1".
    cell->findChild<QLabel*>("name")->setText(
        QString::fromStdString(std::filesystem::path(mountPointOf(device)).filename().string()));
    cell->findChild<QLabel*>("size")->setText(QString::fromStdString(sizeText(device->totalSpace().value_or(0))));
    cell->findChild<QLabel*>("note")->setText(device->configured() ? Legacy::text("DeviceControl_lblDeviceBackup_Text")
                                                                   : QString());
    return cell;
}

void DeviceListViewController::listViewSelectionDidChange(KTCellListView* list) {
    const int row = list->selectedRow();
    // With no row selected (-1) the host keeps the device it had.
    if (row >= 0 && row < static_cast<int>(m_pListItems.size()))
        hostController()->setCurrentDevice(m_pListItems[static_cast<std::size_t>(row)]);
}

void DeviceListViewController::protectDataSetting(bool on) {
    // setChecked fires toggled, which calls this method again; by then the box already matches, so
    // the nested call stops at this test and the recursion ends.
    if (m_pProtectDataButton->isChecked() != on) m_pProtectDataButton->setChecked(on);
    for (QLineEdit* field : {m_pEnterPassword, m_pReEnterPassword}) {
        field->setEnabled(on);
        // Clearing matters because configure looks at the text and not at the check box: an empty
        // field is what means "no password".
        if (!on) field->clear();
    }
}

// Checks only that both fields are filled in when protection is ticked; whether they match is
// tested later, in configure.
void DeviceListViewController::next() {
    if (m_pProtectDataButton->isChecked() &&
        (m_pEnterPassword->text().isEmpty() || m_pReEnterPassword->text().isEmpty())) {
        Legacy::alert("Password do not match, please re-enter them");
        return;
    }
    nextButtonAction();
}

void DeviceListViewController::nextButtonAction() {
    if (m_pListItems.empty()) return;
    const auto device = hostController()->currentDevice();
    if (!device) return;
    // Nothing is written to a configured drive here. The overlay is shown and the method returns
    // without waiting; the work goes on from the "yes" or "no" click.
    if (device->configured()) {
        // The overwrite confirmation, in an overlay over the main window.
        QWidget* window = this->window();
        auto* overlay = new QWidget(window);
        overlay->setObjectName("BlurWindow");
        // The lowest 20 pixels of the window stay uncovered, and the max keeps the height from
        // going negative. For a window of 981 by 505 the overlay is 981 by 485 and the panel below
        // lands at (290, 172).
        overlay->setGeometry(0, 0, window->width(), std::max(0, window->height() - 20));
        overlay->setAttribute(Qt::WA_StyledBackground);
        // The selector goes by object name, so the dark tint applies to the overlay and isn't
        // inherited by the panel's labels and buttons.
        overlay->setStyleSheet("#BlurWindow { background-color: rgba(0, 0, 0, 128); }");
        auto* panel = new QWidget(overlay);
        panel->setObjectName("validatationWindow");
        panel->setAttribute(Qt::WA_StyledBackground);
        panel->setStyleSheet("#validatationWindow { background-color: rgb(128, 128, 128); }");
        panel->setGeometry(overlay->width() / 2 - 200, overlay->height() / 2 - 70, 400, 140);
        auto* layout = new QVBoxLayout(panel);
        auto* text = new QLabel(Legacy::text("LockModeConfirmation_lblMessage_Text"), panel);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto* yes = new QPushButton(Legacy::text("LockModeConfirmation_lblYes_Text"), panel);
        yes->setObjectName("yes");
        auto* no = new QPushButton(Legacy::text("LockModeConfirmation_btnNo_Text"), panel);
        no->setObjectName("no");
        layout->addWidget(yes);
        layout->addWidget(no);
        connect(yes, &QPushButton::clicked, this, [this] { reConfigureDevice(); });
        connect(no, &QPushButton::clicked, this, [this] { resumeDevice(); });
        overlay->show();
        overlay->raise();
        m_pValidatationWindow = overlay;
        return;
    }
    configure(true);
}

void DeviceListViewController::configure(bool handPasswordToHost) {
    const auto device = hostController()->currentDevice();
    if (!device) return;
    const std::string password = m_pEnterPassword->text().toStdString();
    // This test comes before any change, so on a mismatch this method leaves the device's settings
    // and the host's password as they were.
    if (!password.empty() && m_pEnterPassword->text() != m_pReEnterPassword->text()) {
        AlertRequest request;
        request.title = "Error!";
        request.messageText = "Both the password should be correct.";
        request.buttons = {"OK"};
        AlertPresenter::instance().runModal(request);
        return;
    }
    // The host gets the password before it is asked for the drive's key below.
    if (!password.empty() && handPasswordToHost) hostController()->setUserPassword(password);
    const std::string mountPoint = mountPointOf(device);
    device->setConfigured(true);
    // The mode is true for a drive without a password and false for one with. Both flags are set
    // ahead of saveDeviceSettings, so that the saved settings include them.
    device->setMode(password.empty());
    hostController()->saveDeviceSettings(mountPoint);
    // The key store is made only after the settings have been written to the drive successfully.
    if (DeviceManager::sharedManager()->setDeviceSettings(device, hostController()->getAKEKWithDriveLetter(mountPoint)))
        createKeyStoreXML(password, mountPoint);
    if (m_pDelegate) m_pDelegate->deviceListViewDeviceConfigured(this, true);
}

void DeviceListViewController::createKeyStoreXML(const std::string& password, const std::string& mountPoint) {
    // A drive without a password has no key store, and one that exists is kept.
    if (password.empty()) return;
    std::error_code error;
    // If the check itself fails, exists returns false and creation is attempted.
    if (std::filesystem::exists(KTKeyStoreManager::keyStorePath(mountPoint), error)) return;
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mountPoint, password);
}

void DeviceListViewController::closeConfirmation() {
    // Both callers run from a click on a button inside this overlay, so deletion waits for the
    // event loop; deleting at once would destroy the button during its own signal. Clearing the
    // pointer makes a second call do nothing.
    if (m_pValidatationWindow) m_pValidatationWindow->deleteLater();
    m_pValidatationWindow = nullptr;
}

// The "no" answer: only the overlay goes, and the drive and the typed password stay as they are.
void DeviceListViewController::resumeDevice() { closeConfirmation(); }

// The "yes" answer. The stored data is deleted, the delegate hears that the drive isn't ready, and
// the device is saved as unconfigured with no last backup date. Only then does configure run,
// marking it configured again.
void DeviceListViewController::reConfigureDevice() {
    closeConfirmation();
    const auto device = hostController()->currentDevice();
    if (!device) return;
    const std::string mountPoint = mountPointOf(device);
    DeviceManager::sharedManager()->deleteTidestorage(mountPoint);
    if (m_pDelegate) m_pDelegate->deviceListViewReadyForBackup(this, false);
    device->setConfigured(false);
    device->setLastSuccessfullBackupDate(std::nullopt);
    hostController()->saveDeviceSettings(mountPoint);
    DeviceManager::sharedManager()->setDeviceSettings(device, hostController()->getAKEKWithDriveLetter(mountPoint));
    // The drive is keyed with the password the user chose now.
    configure(true);
}
