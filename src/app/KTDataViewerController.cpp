/*
 * Builds the page's widgets once, loads the service's index page, and then lets page loads drive
 * the rest. The web view reports a starting load to didStartProvisionalLoad, which takes the
 * folder from the address and refreshes the bottom bar, the breadcrumb and the header. The
 * breadcrumb and the reload methods ask for a load and leave the bar to follow once it begins. The
 * bar's labels form a chain: the count label's position and width place the size and the date, so
 * it is laid out first.
 */
#include "app/KTDataViewerController.h"

#include "app/AppText.h"
#include "app/DeviceViewsDesktop.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"
#include "app/WebEngineSupport.h"
#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "utility/ExportData.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace {

// The room between the folder's item count and its size on the bottom bar.
constexpr int kCountSizeGap = 12;
// The bar's date: the month's short name, the day and the year, as the
// pages' own cards write their dates.
constexpr const char* kBarDatePattern = "LLL d, yyyy";
// A folder of messages shows no size.
constexpr const char* kMessagesCount = "DataViewerPane_Count_Messages";

using AppText::text;

// The view is a child of the page's widget but is deleted here too, so it is held in a QPointer,
// which turns null if the parent deletes it first. The profile has no parent and belongs to this
// class alone.
class DefaultWebView : public DataViewerWebView {
public:
    explicit DefaultWebView(QWidget* parent) {
        m_profile = WebEngineSupport::makePrivateProfile(nullptr);
        m_view = new QWebEngineView(parent);
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        auto* page = new ShWebPage(m_profile, m_view);
        page->navigationFilter = [this](const QUrl& url, QWebEnginePage::NavigationType type, bool) {
            // Web links leave for the desktop's browser; the viewer stays put.
            const QString scheme = url.scheme();
            // Only a clicked link counts; a redirect or a script has another navigation type and
            // goes on to loadStarted. Returning before loadStarted keeps the bar and breadcrumb on
            // the page still shown.
            if (type == QWebEnginePage::NavigationTypeLinkClicked && (scheme == "http" || scheme == "https")) {
                DeviceViewsDesktop::openUrl(url);
                return false;
            }
            if (loadStarted) loadStarted(url);
            return true;
        };
        page->newWindowHandler = [this](const QUrl& url) {
            if (newWindowRequested) newWindowRequested(url);
        };
        m_view->setPage(page);
    }
    ~DefaultWebView() override {
        // The page goes before its profile.
        delete m_view.data();
        delete m_profile;
    }
    QWidget* widget() override { return m_view; }
    void load(const QUrl& url) override {
        if (m_view) m_view->load(url);
    }
    void reload() override {
        if (m_view) m_view->page()->triggerAction(QWebEnginePage::ReloadAndBypassCache);
    }

private:
    QWebEngineProfile* m_profile = nullptr;
    QPointer<QWebEngineView> m_view;
};

// An empty size collapses the label to nothing; otherwise the width is cut to whole pixels and 3
// are added to the height, so 40.6 by 16 becomes 40 by 19.
void placeLabel(QLabel* label, int x, int y, const QSizeF& size, const QString& shown) {
    label->setGeometry(x, y, static_cast<int>(size.width()), size.isEmpty() ? 0 : static_cast<int>(size.height() + 3));
    AppText::setPlainText(label, shown);
}

}  // namespace

std::unique_ptr<DataViewerWebView> DataViewerWebView::makeDefault(QWidget* parent) {
    return std::make_unique<DefaultWebView>(parent);
}

KTDataViewerController::KTDataViewerController(std::string serviceName, std::string serviceID, int backupStatus,
                                               KTDataViewerDelegate* delegate,
                                               std::shared_ptr<KTServiceSettings> service, WebViewFactory webView)
    : m_pServiceName(std::move(serviceName)),
      m_pServiceID(std::move(serviceID)),
      m_pDelegate(delegate),
      m_iBackupStatus(backupStatus),
      m_service(std::move(service)) {
    m_view = new QWidget;
    m_view->setObjectName("KTDataViewerController");
    m_view->resize(680, 468);
    m_pDataHeader = new KTDataHeader(m_view);
    m_pDataHeader->setGeometry(0, 0, 680, 64);
    m_pBreadcrumb = new KTBreadcrumb(m_view);
    m_pBreadcrumb->setGeometry(0, 64, 680, 30);
    m_pBreadcrumb->setDelegate(this);
    m_pWebView = webView ? webView(m_view) : DataViewerWebView::makeDefault(m_view);
    m_pWebView->widget()->setParent(m_view);
    m_pWebView->widget()->setGeometry(0, 96, 680, 342);
    // Both callbacks must be set before the first load at the end of this constructor, or the bar
    // would miss that page.
    m_pWebView->loadStarted = [this](const QUrl& url) { didStartProvisionalLoad(url); };
    m_pWebView->newWindowRequested = [](const QUrl& url) { DeviceViewsDesktop::openUrl(url); };
    for (QLabel** label : {&m_pFolderCountLbl, &m_pFolderSizeLbl, &m_pDatedLbl}) {
        *label = new QLabel(m_view);
        (*label)->setFont(AppText::tahoma(13));
    }
    // Only the origin matters here: the size and date labels take their y from this label and
    // count their x from it.
    m_pFolderCountLbl->setGeometry(10, 444, 0, 0);
    // In the web view's place while the drive holds no page of the service
    // yet (a first backup failed or has not run): say so, as the schedule
    // page does, rather than show an empty area.
    m_pNoDataImage = new QLabel(m_view);
    m_pNoDataImage->setGeometry(20, 110, 64, 64);
    ImageNames::setImage(m_pNoDataImage, "NoData.png");
    m_pNoDataText = new QLabel(m_view);
    m_pNoDataText->setGeometry(100, 110, 560, 64);
    m_pNoDataText->setWordWrap(true);
    m_pNoDataText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pNoDataText->setFont(AppText::tahoma(12));
    AppText::setPlainText(m_pNoDataText, QString::fromStdString(SettingsPage::replaceAll(
                                             AppText::textStd("AppMessage_NoDataAvilableMsg"), "{0}", m_pServiceName)));

    // Waking: the service's trail and header, then its index page.
    loadDataViewerWithServiceName(m_pServiceName);
    loadDataViewerWithPath(pagePath());
    if (KTBackupManager::sharedManager()->backInPrgress())
        m_pDataHeader->disableSetupServiceButton();
    else
        m_pDataHeader->enableSetupServiceButton();
}

KTDataViewerController::~KTDataViewerController() {
    Console::log("Data Viewer dealloc called");
    m_pDelegate = nullptr;
    // The web view goes while its parent still exists, which also drops the callbacks that capture
    // this object; deleting m_view then takes the remaining child widgets.
    m_pWebView.reset();
    delete m_view;
}

// A drive at /media/d with a folder named Gmail gives /media/d/Stratoharbor/Gmail/index.htm.
// Without a device the mount is empty, and the result is still a path, so callers must check that
// the file exists.
QString KTDataViewerController::pagePath() const {
    auto device = HostController::sharedInstance()->currentDevice();
    const std::string mount = device ? device->mountPoint().value_or("") : "";
    const std::string folder =
        KTLanguage::localizedServiceFolderName(m_pServiceName, device ? device->culture() : std::nullopt, false)
            .value_or("");
    return QString::fromStdString(mount + "/Stratoharbor/" + folder + "/index.htm");
}

void KTDataViewerController::loadDataViewerWithServiceName(const std::string& serviceName) {
    auto device = HostController::sharedInstance()->currentDevice();
    const std::string folder =
        KTLanguage::localizedServiceFolderName(serviceName, device ? device->culture() : std::nullopt, false)
            .value_or("");
    m_pBreadcrumb->updateBreadcrumbWithServiceName(QString::fromStdString(folder));
    m_pDataHeader->updateServiceSetupLink(QString::fromStdString(serviceName));
    m_pDataHeader->setDelegate(this);
}

// The header and m_loadedPath take the path even when no such file exists. In that case the web
// view is only hidden, not navigated, and the no-data picture and text show instead.
void KTDataViewerController::loadDataViewerWithPath(const QString& path) {
    m_pDataHeader->updateHeaderWithPath(path);
    m_loadedPath = path;
    const bool page = QFileInfo(path).isFile();
    m_pNoDataImage->setVisible(!page);
    m_pNoDataText->setVisible(!page);
    if (page) {
        m_pWebView->widget()->show();
        m_pWebView->load(QUrl::fromLocalFile(path));
    } else {
        m_pWebView->widget()->hide();
    }
}

// Goes back to the index page, working out its path again from the current device and checking
// again whether it exists; reloadDataViewer repeats whatever page the web view holds.
void KTDataViewerController::reloadWebView() { loadDataViewerWithPath(pagePath()); }

void KTDataViewerController::reloadDataViewer() { m_pWebView->reload(); }

void KTDataViewerController::breadcrumbDidNavigate(KTBreadcrumb*, const QString& path) {
    // A query the trail carries survives the trip through a file address.
    QString address = QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
    // fromLocalFile treats the whole text as a file path and encodes its question mark, so
    // list.htm?totItems=5 would become list.htm%3FtotItems=5 and name no such file. Header and bar
    // are updated when the load starts.
    address.replace("%3F", "?");
    const QUrl url = QUrl::fromEncoded(address.toUtf8());
    m_loadedPath = path;
    m_pNoDataImage->hide();
    m_pNoDataText->hide();
    m_pWebView->widget()->show();
    m_pWebView->load(url);
}

void KTDataViewerController::dataHeaderSetupService(KTDataHeader*, const QString&) {
    if (m_pDelegate) m_pDelegate->shouldNavigateToServiceSettings(m_service);
}

bool KTDataViewerController::isGDocORGmailService() const {
    return m_pServiceName.find("Gmail") != std::string::npos || m_pServiceName.find("Google Docs") != std::string::npos;
}

void KTDataViewerController::didStartProvisionalLoad(const QUrl& url) {
    try {
        const QString path = url.path();
        // Cuts the 10 characters of "/index.htm" or "/clone.htm" by length: /d/Gmail/index.htm
        // leaves /d/Gmail. url.path() holds no query, so one cannot shift the cut, and a shorter
        // path gives an empty folder.
        const QString folder = path.left(std::max<qsizetype>(0, path.size() - 10));
        QString decoded = QUrl::fromPercentEncoding(url.toEncoded());
        if (decoded.startsWith("file://")) decoded = decoded.mid(7);
        updateBottomBarV2(folder);
        // Runs after the general bar because it overwrites that bar's labels and builds on the
        // count label's frame. An exception from it lands in the catch below, so the breadcrumb
        // and header then keep their former content.
        if (isGDocORGmailService()) UpdateBottomBarForGmailOrGDoc(decoded);
        m_pBreadcrumb->updateBreadcrumb(decoded);
        m_pDataHeader->updateHeaderWithPath(decoded);
    } catch (const std::exception&) {
        Console::log("EXCEPTION : didStartProvisionalLoad");
    }
}

// Measures with the font the constructor gives the bar's labels; the two must stay the same, or
// texts are cut or overlap.
QSizeF KTDataViewerController::stringSize(const QString& string) const {
    if (string.isEmpty()) return QSizeF(0, 0);
    return AppText::measure(string, AppText::tahoma(13));
}

void KTDataViewerController::updateBottomBarV2(const QString& folder) {
    try {
        ExportData data;
        const MediaItems items = data.getNumberOfItemsByMedia(folder.toStdString());
        // The order is the priority: the first kind with a nonzero number is the only one shown,
        // so 12 images and 3 documents read as images alone.
        const std::pair<int, const char*> kinds[] = {
            {items.mediaFolder(), "DataViewerPane_Count_Album"},
            {items.images(), "DataViewerPane_Count_Images"},
            {items.documents(), "DataViewerPane_Count_Docs"},
            {items.folders(), "DataViewerPane_Count_Folder"},
            {items.messages(), kMessagesCount},
            {items.posts(), "DataViewerPane_Count_Posts"},
            {items.videos(), "DataViewerPane_Count_Videos"},
            {items.contacts(), "DataViewerPane_Count_Contacts"},
        };
        QString count;
        bool messages = false;
        for (const auto& [number, key] : kinds) {
            if (number == 0) continue;
            count = AppText::countText(key, number);
            messages = std::string_view(key) == kMessagesCount;
            break;
        }
        const QSizeF countSize = stringSize(count);
        placeLabel(m_pFolderCountLbl, m_pFolderCountLbl->x(), m_pFolderCountLbl->y(), countSize, count);

        QString size;
        if (!messages) {
            size =
                downloadSizeInString(static_cast<double>(data.getSize(folder.toStdString(), "", false))).value_or("");
            // Apart from the count, so that "2 albums" and "11.0 KB" read as two texts.
            placeLabel(m_pFolderSizeLbl, m_pFolderCountLbl->x() + static_cast<int>(countSize.width()) + kCountSizeGap,
                       m_pFolderCountLbl->y(), stringSize(size), size);
        } else {
            AppText::setPlainText(m_pFolderSizeLbl, QString());
        }

        QString dated;
        if (auto date = data.getModifiedDateForPath(folder.toStdString(), false, std::nullopt, m_pServiceName)) {
            dated = text("DataViewerPane_lblMostUpdatedItem").replace("{0}", AppText::dateText(*date, kBarDatePattern));
        }
        // With a count 60 wide and a size 50 wide the date starts at 10 + 60 + 12 + 50 + 30 = 162.
        // For messages the size is empty and adds nothing, but the gap of 12 stays, giving 112.
        placeLabel(m_pDatedLbl,
                   m_pFolderCountLbl->x() + static_cast<int>(countSize.width()) + kCountSizeGap +
                       static_cast<int>(stringSize(size).width()) + 30,
                   m_pFolderCountLbl->y(), stringSize(dated), dated);
    } catch (const std::exception&) {
        // The bar keeps what it had reached.
    }
}

void KTDataViewerController::UpdateBottomBarForGmailOrGDoc(const QString& decoded) {
    const QString last = decoded.mid(decoded.lastIndexOf('/') + 1);
    // Index and clone pages keep the general bar. An address that ends in a date passes this test,
    // as its last slash is the one before the year.
    if (last.contains("clone.htm") || last.contains("index.htm")) return;
    const int total = static_cast<int>(decoded.indexOf("totItems="));
    if (total < 0) throw std::runtime_error("no totItems");
    // From "42&lastUpdate=3/14/2012" the split gives two pieces, and dropping the last leaves
    // "42". The count must therefore be followed by an ampersand; without one nothing is left and
    // the call throws.
    QStringList pieces = decoded.mid(total + 9).split('&');
    pieces.removeLast();
    if (pieces.isEmpty()) throw std::runtime_error("no count");
    const QString count = pieces.first();
    const int update = static_cast<int>(decoded.indexOf("lastUpdate="));
    if (update < 0) throw std::runtime_error("no lastUpdate");
    // "3/14/2012" gives month, day and year in that order. The year must end the text or be
    // followed by a slash, since toInt refuses trailing characters.
    const QStringList parts = decoded.mid(update + 11).split('/');
    if (parts.size() < 3) throw std::runtime_error("no date");
    bool okMonth = false, okDay = false, okYear = false;
    const int month = parts.at(0).toInt(&okMonth);
    const int day = parts.at(1).toInt(&okDay);
    const int year = parts.at(2).toInt(&okYear);
    if (!okMonth || !okDay || !okYear) throw std::runtime_error("bad date");
    const auto updated = DateFormat::parseDate(
        std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year), "M/d/yyyy");
    if (!updated) throw std::runtime_error("bad date");
    // Written as the folder bar writes its date, so every page of the viewer
    // shows one form.
    const QString dated =
        text("DataViewerPane_lblMostUpdatedItem").replace("{0}", AppText::dateText(*updated, kBarDatePattern));
    // Each check that can throw by design lies above this point, before a label is touched, so a
    // malformed address leaves the general bar as it was.
    const bool gmail = m_pServiceName.find("Gmail") != std::string::npos;
    // The address carries the count as text; a number reads as one.
    bool isNumber = false;
    const long long number = count.toLongLong(&isNumber);
    const char* const key = gmail ? kMessagesCount : "DataViewerPane_Count_Files";
    const QString counted = isNumber ? AppText::countText(key, number) : text(key).replace("{0}", count);
    // The label keeps the general bar's frame unless its text needs more.
    const QSizeF countedSize = stringSize(counted);
    // The width is rounded up here, and the label only ever grows, from the frame
    // updateBottomBarV2 has just set for its own count.
    if (countedSize.width() > m_pFolderCountLbl->width())
        m_pFolderCountLbl->resize(static_cast<int>(std::ceil(countedSize.width())),
                                  std::max(m_pFolderCountLbl->height(), static_cast<int>(countedSize.height() + 3)));
    AppText::setPlainText(m_pFolderCountLbl, counted);
    AppText::setPlainText(m_pFolderSizeLbl, QString());
    // Placed by the label's width rather than the text's, because the kept frame may be wider than
    // the new count. The size is blank, so its gap is left out.
    placeLabel(m_pDatedLbl, m_pFolderCountLbl->x() + m_pFolderCountLbl->width() + 30, m_pFolderCountLbl->y(),
               stringSize(dated), dated);
}

// Units step by 1000 and a value of exactly 1000 stays in the lower one: 1000 gives "1000 B", 1500
// gives "1.5 KB" and 1000000 gives "1000.0 KB". Above 1000 GB there is no text, and the bar shows
// an empty size.
std::optional<QString> KTDataViewerController::downloadSizeInString(double bytes) {
    if (bytes <= 1000) {
        // A table without the byte unit keeps the "B" the bar always had.
        QString unit = text("B_TEXT");
        if (unit.isEmpty() || unit == "B_TEXT") unit = "B";
        return QString("%1 ").arg(static_cast<long long>(bytes)) + unit;
    }
    const char* const units[] = {"KB_TEXT", "MB_TEXT", "GB_TEXT"};
    double value = bytes;
    for (const char* unit : units) {
        value /= 1000;
        if (value <= 1000) return QString::asprintf("%0.1f ", value) + text(unit);
    }
    return std::nullopt;
}

// Months are tried in calendar order, not in the order of the text, and only one is replaced: in
// "Mar 3, Jan 5" Jan changes and Mar stays. A text without a match comes back unchanged.
QString KTDataViewerController::getLocalizedMonthName(const QString& string) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const char* month : months) {
        if (!string.contains(QLatin1String(month))) continue;
        QString out = string;
        out.replace(QLatin1String(month), text(std::string(month) + "_Text"));
        return out;
    }
    return string;
}
