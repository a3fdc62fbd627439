#pragma once
#include "app/KTBreadcrumb.h"
#include "app/KTDataHeader.h"
#include "app/MainWindowPages.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KTServiceSettings;
class QLabel;
class QWidget;

// The embedded browser of the data viewer as the page uses it: load a page,
// reload it, and hear of every load that starts in any frame and of every
// request for a new window.
class DataViewerWebView {
public:
    virtual ~DataViewerWebView() = default;
    virtual QWidget* widget() = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void reload() = 0;
    std::function<void(const QUrl& url)> loadStarted;
    std::function<void(const QUrl& url)> newWindowRequested;

    // The real one: a private profile without HTTP cache, no context menu,
    // new windows and web links handed on instead of opened.
    static std::unique_ptr<DataViewerWebView> makeDefault(QWidget* parent);
};

// The page on which the user browses what a service backed up onto an
// unprotected drive: the generated index pages in the web view, with the
// header and breadcrumb above and a bottom bar giving the folder's item
// count, size and most recent update. It never writes to the drive; links
// that would leave it open in the desktop's browser.
class KTDataViewerController : public KTMainWindowPage, public KTBreadcrumbDelegate, public KTDataHeaderDelegate {
public:
    using WebViewFactory = std::function<std::unique_ptr<DataViewerWebView>(QWidget* parent)>;

    // The service's display name, id and backup status as the presenter
    // found them; `service` is handed back when the user asks for settings.
    KTDataViewerController(std::string serviceName, std::string serviceID, int backupStatus,
                           KTDataViewerDelegate* delegate, std::shared_ptr<KTServiceSettings> service = nullptr,
                           WebViewFactory webView = {});
    ~KTDataViewerController() override;
    KTDataViewerController(const KTDataViewerController&) = delete;
    KTDataViewerController& operator=(const KTDataViewerController&) = delete;

    QWidget* view() override { return m_view; }
    bool answersReloadDataViewer() const override { return true; }
    void reloadDataViewer() override;
    void reloadWebView() override;
    void closePopupForServiceWhenBackupStarts() override {}

    DataViewerWebView* webView() const { return m_pWebView.get(); }
    KTBreadcrumb* breadcrumb() const { return m_pBreadcrumb; }
    KTDataHeader* dataHeader() const { return m_pDataHeader; }
    QLabel* folderCountLbl() const { return m_pFolderCountLbl; }
    QLabel* folderSizeLbl() const { return m_pFolderSizeLbl; }
    QLabel* datedLbl() const { return m_pDatedLbl; }
    // Shown in the web view's place while the drive holds no page of the service.
    QLabel* noDataText() const { return m_pNoDataText; }
    const std::string& serviceName() const { return m_pServiceName; }
    const std::string& serviceID() const { return m_pServiceID; }
    int backupStatus() const { return m_iBackupStatus; }
    KTDataViewerDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTDataViewerDelegate* delegate) { m_pDelegate = delegate; }
    // The page file last asked to load, as a path.
    const QString& loadedPath() const { return m_loadedPath; }

    void loadDataViewerWithServiceName(const std::string& serviceName);
    void loadDataViewerWithPath(const QString& path);
    void breadcrumbDidNavigate(KTBreadcrumb* breadcrumb, const QString& path) override;
    void dataHeaderSetupService(KTDataHeader* header, const QString& serviceName) override;
    // A load starting in any frame of the web view.
    void didStartProvisionalLoad(const QUrl& url);
    bool isGDocORGmailService() const;
    void updateBottomBarV2(const QString& folder);
    void UpdateBottomBarForGmailOrGDoc(const QString& decodedAddress);

    // Text helpers of the bottom bar.
    static std::optional<QString> downloadSizeInString(double bytes);
    // The first English month abbreviation in the text, every time it
    // occurs, replaced by the table's. Only for texts written in English: the
    // bar itself names its months from the table as it writes the date.
    static QString getLocalizedMonthName(const QString& text);
    QSizeF stringSize(const QString& text) const;

private:
    QString pagePath() const;

    QWidget* m_view = nullptr;
    std::unique_ptr<DataViewerWebView> m_pWebView;
    KTBreadcrumb* m_pBreadcrumb = nullptr;
    KTDataHeader* m_pDataHeader = nullptr;
    QLabel* m_pFolderCountLbl = nullptr;
    QLabel* m_pFolderSizeLbl = nullptr;
    QLabel* m_pDatedLbl = nullptr;
    QLabel* m_pNoDataImage = nullptr;
    QLabel* m_pNoDataText = nullptr;
    std::string m_pServiceName;
    std::string m_pServiceID;
    KTDataViewerDelegate* m_pDelegate = nullptr;
    int m_iBackupStatus = 0;
    std::shared_ptr<KTServiceSettings> m_service;
    QString m_loadedPath;
};
