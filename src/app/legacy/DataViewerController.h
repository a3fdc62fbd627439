#pragma once
// The first-generation viewer of one service's backed-up data: the drive's
// generated index pages in an embedded web view, framed by a breadcrumb of
// the folders opened since the service's top page, a header with the
// folder's path on the drive (shortened below 210 points) and a bottom bar
// with the folder's item count, size and the date.
#include "app/legacy/LegacyRules.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KTDeviceSettings;
class QWebEngineView;
class ShWebPage;

class DataViewerController : public QWidget {
    Q_OBJECT
public:
    explicit DataViewerController(QWidget* parent = nullptr);
    ~DataViewerController() override;

    // Where links for a new window and the folder button go (the desktop's
    // browser and file manager unless a test sets another).
    static void setUrlOpener(std::function<void(const QUrl&)> opener);

    void loadDataViewerWithServiceName(const std::string& serviceName, const std::shared_ptr<KTDeviceSettings>& device);
    // Loads the page file when it exists; nothing otherwise.
    void loadServiceURL(const std::string& path);
    void goBackBtn();
    void buttonPressed(std::size_t crumb);
    void openFolderLocatedInsideDevice();
    // The set-up link hands the service to whoever opens setup forms.
    void setSetupHandler(std::function<void(const std::string&, QWidget*)> handler) {
        m_setupHandler = std::move(handler);
    }
    void setupServiceBtnPressed();

    QWebEngineView* webView() const { return m_pWebView; }
    ShWebPage* page() const { return m_page; }
    const LegacyRules::Breadcrumb& breadcrumb() const { return m_crumbs; }
    const std::vector<QPushButton*>& crumbButtons() const { return m_pNameArray; }
    QPushButton* backButton() const { return m_pWBackButton; }
    QLabel* folderPath() const { return m_pFolderPath; }
    QLabel* breadCrumbLbl() const { return m_pBreadCrumbLbl; }
    QLabel* folderCountLbl() const { return m_pFolderCountLbl; }
    QLabel* folderSizeLbl() const { return m_pFolderSizeLbl; }
    QLabel* updatedDateLbl() const { return m_pUpdatedDateLbl; }
    // How many page starts the viewer has seen.
    int pageStarts() const { return m_pageStarts; }

private:
    bool pageStarted(const QUrl& url);
    void checkPathLength(const std::string& path);
    void ServiceInfo(const std::string& folder);
    void layoutCrumbs();
    void open(const QUrl& url);

    QWebEngineView* m_pWebView;
    ShWebPage* m_page;
    QPushButton* m_pWBackButton;
    QLabel* m_pBreadCrumbLbl;
    QLabel* m_pFolderPath;
    QPushButton* m_pOpenFolder;
    QPushButton* m_pSetupServiceBtn;
    QLabel* m_pFolderCountLbl;
    QLabel* m_pFolderSizeLbl;
    QLabel* m_pDatedLbl;
    QLabel* m_pUpdatedDateLbl;
    QWidget* m_crumbRow;
    std::vector<QPushButton*> m_pNameArray;
    LegacyRules::Breadcrumb m_crumbs;
    std::string m_pServiceName;
    std::string m_serviceFolder;
    std::string m_mountPoint;
    std::string m_pCompletePath;
    std::string m_pURLGenerated;
    std::function<void(const std::string&, QWidget*)> m_setupHandler;
    int m_pageStarts = 0;
};
