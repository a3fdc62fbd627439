#pragma once
// The first-generation page for a service's data on a drive in lock mode: the
// data cannot be viewed there, so the page offers to export it with the drive
// password into a chosen folder, with a progress window that counts the
// exported files and a Cancel that stops the export.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ExportScreen : public QWidget {
    Q_OBJECT
public:
    struct ExportRequest {
        std::string serviceFolder;  // the service's folder on the drive (mount point, product folder, folder name)
        std::string mountPoint;     // the drive
        std::string folderName;     // the service's folder name on the drive
        std::string serviceName;
        std::string target;    // the chosen folder
        std::string password;  // the typed drive password
        std::string cek;       // the service's content key text
    };
    // The export walk: copies the service folder's items into the target,
    // reporting each count; stops early when `stop` is set; answers the
    // number of files exported. Runs on a worker thread.
    using ExportWalk = std::function<int(const ExportRequest&, const std::function<void(int)>& progress,
                                         const std::atomic<bool>& stop)>;
    // The export walk (the application's until another is set); without one
    // the page offers no export.
    static void setExportWalk(ExportWalk walk);
    static ExportWalk applicationExportWalk();

    explicit ExportScreen(QWidget* parent = nullptr);
    ~ExportScreen() override;

    void setDataToScreen(const std::string& serviceName, const std::string& items, const std::string& date,
                         const std::string& folderPath);
    // The drive and folder name the export reads (the folder path given to setDataToScreen otherwise).
    void setExportSource(const std::string& mountPoint, const std::string& folderName, const std::string& cek = {});
    void exportButtonClicked();
    void cancelButtonClicked();
    void checkingTextFeilds();
    void setSetupHandler(std::function<void(const std::string&, QWidget*)> handler) {
        m_setupHandler = std::move(handler);
    }
    void setupBtnPressed();

    QLineEdit* backupDrivePassword() const { return m_pBackupDrivePassword; }
    QLineEdit* exportToText() const { return m_pExportToText; }
    QPushButton* exportButton() const { return m_pExportButton; }
    QTextEdit* dataInformation() const { return m_pDataInformation; }
    QLabel* setupLinkField() const { return m_pSetupLinkField; }
    // The progress window while an export runs.
    QWidget* exportingDataView() const { return m_pExportingDataView; }
    QLabel* noOfFilesExported() const { return m_pNoOfFilesExported; }
    // The count of the export that ended last, or -1.
    int lastExported() const { return m_lastExported; }

private:
    void endProgress();

    QLineEdit* m_pBackupDrivePassword;
    QLineEdit* m_pExportToText;
    QPushButton* m_pExportButton;
    QTextEdit* m_pDataInformation;
    QLabel* m_pServiceNameField;
    QLabel* m_pFolderPathField;
    QLabel* m_pSetupLinkField;
    QPointer<QWidget> m_pExportingDataView;
    QLabel* m_pNoOfFilesExported = nullptr;
    std::string m_pServiceName;
    std::string m_serviceFolder;
    std::string m_mountPoint;
    std::string m_folderName;
    std::string m_cek;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::function<void(const std::string&, QWidget*)> m_setupHandler;
    int m_lastExported = -1;
};
