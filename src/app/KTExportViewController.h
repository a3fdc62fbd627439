#pragma once
#include "app/KTExportActivityViewController.h"
#include "app/KTTransparentContainer.h"
#include "app/MainWindowPages.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KTServiceSettings;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
struct MediaSummary;

// The main window's page for a service backed up onto a drive protected by
// a device password: a summary of the backup, the device password, a
// destination folder, and the export, which decodes and decrypts the
// service's folder into the destination on a worker thread while a
// progress panel covers the main window. At the end the exported index.htm
// opens with the desktop's default application, and the panel says how many
// files went into which folder, with a button that opens the folder, until
// the user closes it (whatever the desktop's openers do).
//
// Main thread only; the worker reaches the page only by waiting calls on
// the main thread, and a page that goes away first is simply not called.
class KTExportViewController : public KTMainWindowPage, public KTExportActivityDelegate {
public:
    KTExportViewController(std::shared_ptr<KTServiceSettings> service, KTExportDelegate* delegate);
    ~KTExportViewController() override;
    KTExportViewController(const KTExportViewController&) = delete;
    KTExportViewController& operator=(const KTExportViewController&) = delete;

    QWidget* view() override { return m_view; }

    const std::shared_ptr<KTServiceSettings>& service() const { return m_pService; }
    KTExportDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTExportDelegate* delegate) { m_pDelegate = delegate; }

    QPushButton* exportButton() const { return m_pExportButton; }
    QLineEdit* backupDrivePassword() const { return m_pBackupDrivePassword; }
    QLineEdit* exportPath() const { return m_pExportPath; }
    QLabel* settingImage() const { return m_pSettingImage; }
    QPushButton* setupServiceBtn() const { return m_pSetupServiceBtn; }
    QTextEdit* dataInformation() const { return m_pDataInformation; }
    QLabel* serviceNameField() const { return m_pServiceNameField; }
    QLabel* setupLinkField() const { return m_pSetupLinkField; }
    QLabel* yourBackedupDataText() const { return m_pYourBackedupDataText; }
    QPushButton* selectFolderButton() const { return m_pSelectFolderButton; }
    QLabel* outlet_exportDrivePass() const { return m_outletExportDrivePass; }
    QLabel* outlet_exportTo() const { return m_outletExportTo; }
    const std::string& totalMediaSize() const { return m_pTotalMediaSize; }
    int totalMediaItems() const { return m_iTotalMediaItems; }
    // The progress panel of the running export, or the end of the last one
    // until it is closed, or null.
    KTExportActivityViewController* exportActivityController() const { return m_pExportActivityController.get(); }
    KTTransparentContainer* transparentContainer() const { return m_pTransparentContainer; }
    // An export's worker is running.
    bool exporting() const { return static_cast<bool>(m_session); }
    bool cancelExport() const;

    // How each drive file is decrypted into the export (the security
    // service's file decryption when unset).
    void setFileDecryptor(
        std::function<bool(const std::filesystem::path&, const std::filesystem::path&, const std::string&)> decryptor) {
        m_decryptor = std::move(decryptor);
    }

    // The service folder's data description, decrypted; nothing without one.
    std::optional<std::string> getDecryptedDataFromFile(const std::string& cek) const;
    void setDataToScreenWithMediaInfo(const MediaSummary& info);
    void setLengthOfSetupLink(const std::string& link);
    QSizeF sizeOfString(const QString& text);
    void enableServiceSetupButton(bool enable);
    void controlTextDidChange();
    void checkingTextFeilds();
    void selectAFolderButton();
    void setupBtnPressed();
    void exportButtonClicked();
    void updateExportPopup(int fileNumber, const std::string& downloadSize);
    // The export has ended: `files` exported into the destination folder;
    // `finished` when the whole folder was exported.
    void closePopup(const std::string& destinationPath, int files, bool finished);
    void didCancelExportActivity(KTExportActivityViewController* panel) override;
    void didAskToOpenExportFolder(KTExportActivityViewController* panel) override;
    void didCloseExportEnd(KTExportActivityViewController* panel) override;
    void updateBackupInfo();

private:
    struct Session;
    void awakeFromNib();
    void initializeAllStaticStrings();
    void fillSummary();
    void showExportEnd(bool finished, int files, const QString& folder);
    void dismissPanel();
    void didBackupStop(const std::shared_ptr<KTServiceSettings>& finished);
    std::string serviceFolderName(const std::optional<std::string>& culture, bool useAppCulture) const;

    QWidget* m_view = nullptr;
    QSizeF m_tStringSize;
    QPushButton* m_pExportButton = nullptr;
    QLineEdit* m_pBackupDrivePassword = nullptr;
    QLineEdit* m_pExportPath = nullptr;
    QLabel* m_pSettingImage = nullptr;
    QPushButton* m_pSetupServiceBtn = nullptr;
    QTextEdit* m_pDataInformation = nullptr;
    QLabel* m_pServiceNameField = nullptr;
    QLabel* m_pSetupLinkField = nullptr;
    int m_iTotalMediaItems = 0;
    std::string m_pTotalMediaSize;
    QLabel* m_pYourBackedupDataText = nullptr;
    std::shared_ptr<KTServiceSettings> m_pService;
    KTExportDelegate* m_pDelegate = nullptr;
    QPointer<KTTransparentContainer> m_pTransparentContainer;
    std::unique_ptr<KTExportActivityViewController> m_pExportActivityController;
    QPushButton* m_pSelectFolderButton = nullptr;
    QLabel* m_outletExportDrivePass = nullptr;
    QLabel* m_outletExportTo = nullptr;
    std::shared_ptr<Session> m_session;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&, const std::string&)> m_decryptor;
};
