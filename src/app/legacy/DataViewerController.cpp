/*
 * Shows a service's generated pages in a web view and keeps the surrounding labels in step with
 * the page being opened. loadDataViewerWithServiceName must come first, because it sets the mount
 * point and service folder against which later pages are checked; it loads no page itself.
 * Main-frame navigation passes through pageStarted, which sends web links to the browser, refuses
 * pages outside the drive's product folder and, for the rest, refreshes counts, path and crumbs.
 * The back button and the crumbs load their pages through the same route.
 */
#include "app/legacy/DataViewerController.h"

#include "app/AppText.h"
#include "app/legacy/LegacySupport.h"
#include "app/WebEngineSupport.h"
#include "common/KTDeviceSettings.h"
#include "platform/DateFormat.h"
#include "utility/ExportData.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Shared by all viewers in the process; while it is empty, links go to the desktop's own handler.
std::function<void(const QUrl&)> g_opener;

void openExternally(const QUrl& url) {
    if (g_opener)
        g_opener(url);
    else
        QDesktopServices::openUrl(url);
}

double widthInTahoma12(const std::string& text) {
    return AppText::measure(QString::fromStdString(text), AppText::tahoma(12)).width();
}

double crumbWidth(const std::string& text) {
    QFont font;
    font.setPointSize(13);
    return AppText::measure(QString::fromStdString(text), font).width();
}

}  // namespace

void DataViewerController::setUrlOpener(std::function<void(const QUrl&)> opener) { g_opener = std::move(opener); }

DataViewerController::DataViewerController(QWidget* parent)
    : QWidget(parent),
      m_pWebView(new QWebEngineView(this)),
      m_page(nullptr),
      m_pWBackButton(new QPushButton(this)),
      m_pBreadCrumbLbl(new QLabel(this)),
      m_pFolderPath(new QLabel(this)),
      m_pOpenFolder(new QPushButton(this)),
      m_pSetupServiceBtn(new QPushButton(this)),
      m_pFolderCountLbl(new QLabel(this)),
      m_pFolderSizeLbl(new QLabel(this)),
      m_pDatedLbl(new QLabel(this)),
      m_pUpdatedDateLbl(new QLabel(this)),
      m_crumbRow(new QWidget(this)),
      m_crumbs(crumbWidth) {
    setObjectName("DataViewerController");
    resize(655, 490);
    m_page = new ShWebPage(WebEngineSupport::makePrivateProfile(this), this);
    m_pWebView->setPage(m_page);
    m_pWebView->setContextMenuPolicy(Qt::NoContextMenu);
    // Frames inside a page load without passing through pageStarted, so they add no crumb and
    // leave the counts and path alone.
    m_page->navigationFilter = [this](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        if (!isMainFrame) return true;
        return pageStarted(url);
    };
    // Only web links go to the browser; the page opens no window of its own.
    m_page->newWindowHandler = [](const QUrl& url) {
        if (url.scheme() == "http" || url.scheme() == "https") openExternally(url);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout();
    header->addWidget(m_pBreadCrumbLbl);
    header->addWidget(m_pOpenFolder);
    header->addWidget(m_pFolderPath, 1);
    header->addWidget(m_pSetupServiceBtn);
    layout->addLayout(header);
    auto* crumbs = new QHBoxLayout();
    crumbs->addWidget(m_pWBackButton);
    crumbs->addWidget(m_crumbRow, 1);
    layout->addLayout(crumbs);
    m_crumbRow->setMinimumHeight(22);
    layout->addWidget(m_pWebView, 1);
    auto* bottom = new QHBoxLayout();
    for (QLabel* label : {m_pFolderCountLbl, m_pFolderSizeLbl, m_pDatedLbl, m_pUpdatedDateLbl}) {
        label->setFont(AppText::tahoma(12));
        bottom->addWidget(label);
    }
    bottom->addStretch(1);
    layout->addLayout(bottom);
    m_pFolderPath->setFont(AppText::tahoma(12));
    m_pOpenFolder->setText(Legacy::text("DataViewerPane_lblOpen_Text"));
    m_pWBackButton->setText("<");
    connect(m_pWBackButton, &QPushButton::clicked, this, [this] { goBackBtn(); });
    connect(m_pOpenFolder, &QPushButton::clicked, this, [this] { openFolderLocatedInsideDevice(); });
    connect(m_pSetupServiceBtn, &QPushButton::clicked, this, [this] { setupServiceBtnPressed(); });
}

DataViewerController::~DataViewerController() {
    // The page goes before its profile.
    m_pWebView->setPage(nullptr);
    // The page's parent is this widget and not the view, so setPage(nullptr) only detaches it.
    // Deleting it here settles the order before QWidget's destructor clears the remaining
    // children.
    delete m_page;
}

void DataViewerController::loadDataViewerWithServiceName(const std::string& serviceName,
                                                         const std::shared_ptr<KTDeviceSettings>& device) {
    m_pServiceName = serviceName;
    // Without a device or mount point this stays empty, and pageStarted then refuses every local
    // page.
    m_mountPoint = device ? device->mountPoint().value_or("") : std::string();
    m_serviceFolder = LegacyRules::serviceFolderName(serviceName, device ? device->culture() : std::nullopt);
    AppText::setPlainText(m_pBreadCrumbLbl, QString::fromStdString(m_serviceFolder));
    m_pWBackButton->setEnabled(false);
    m_pSetupServiceBtn->setEnabled(false);
    const auto key = LegacyRules::setupServiceBackupKey(serviceName);
    m_pSetupServiceBtn->setText(key ? Legacy::text(*key) : QString());
    // The volume's name counts from the mount point.
    const std::string volume = fs::path(m_mountPoint).filename().string();
    // A text for display, not a path that can be opened: mount point "/media/USB1" and folder
    // "Gmail" give "USB1/Stratoharbor/Gmail/". openFolderLocatedInsideDevice has to allow for this
    // form.
    m_pCompletePath = volume + "/Stratoharbor/" + m_serviceFolder + "/";
    m_pURLGenerated = m_pCompletePath;
    checkPathLength(m_pCompletePath);
}

void DataViewerController::loadServiceURL(const std::string& path) {
    // The error_code overload makes a failed check count as "no such file" instead of throwing.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return;
    m_page->load(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void DataViewerController::open(const QUrl& url) { m_page->load(url); }

// Returns true to let the page load and false to stop it. The crumbs, labels and counter change
// only for pages that are let through.
bool DataViewerController::pageStarted(const QUrl& url) {
    if (url.scheme() == "http" || url.scheme() == "https") {
        // Web links in the pages leave for the browser.
        openExternally(url);
        return false;
    }
    if (!url.isLocalFile()) return false;
    const fs::path page = url.toLocalFile().toStdString();
    // Only pages of this drive's product folder are shown.
    const fs::path product = fs::path(m_mountPoint) / "Stratoharbor";
    // Normalising first resolves ".." parts before the comparison. With the mount point
    // "/media/USB1", the page "/media/USB1/Stratoharbor/../x.htm" becomes "/media/USB1/x.htm",
    // whose relative path "../x.htm" starts with ".." and is refused.
    const auto relative = page.lexically_normal().lexically_relative(product);
    if (m_mountPoint.empty() || relative.empty() || *relative.begin() == "..") return false;
    ++m_pageStarts;
    const std::string folderName = page.parent_path().filename().string();
    ServiceInfo(page.parent_path().string());
    // The service's top folder is shown by its short volume path; a deeper folder is shown by the
    // full path of its page.
    if (folderName == m_serviceFolder)
        checkPathLength(m_pCompletePath);
    else
        checkPathLength(page.string());
    m_crumbs.pageStarted(folderName, url.toString().toStdString());
    layoutCrumbs();
    return true;
}

// Rebuilds the whole row from m_crumbs, so call it after each change there. The last crumb is the
// folder on show: it is bold and disabled, while earlier ones can be clicked to return.
void DataViewerController::layoutCrumbs() {
    for (auto* button : m_pNameArray) delete button;
    m_pNameArray.clear();
    const auto& crumbs = m_crumbs.crumbs();
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        auto* button = new QPushButton(QString::fromStdString(crumbs[i].name), m_crumbRow);
        button->setFlat(true);
        // The measured width is cut to whole pixels before 30 is added for the button's margins:
        // 41.7 becomes 71.
        button->setGeometry(crumbs[i].x, 0, static_cast<int>(crumbs[i].width) + 30, 20);
        button->setProperty("tag", static_cast<int>(i));
        const bool last = i + 1 == crumbs.size();
        button->setEnabled(!last);
        QFont font = button->font();
        font.setBold(last);
        button->setFont(font);
        connect(button, &QPushButton::clicked, this, [this, i] { buttonPressed(i); });
        button->show();
        m_pNameArray.push_back(button);
    }
    m_pWBackButton->setEnabled(m_crumbs.backEnabled());
}

void DataViewerController::buttonPressed(std::size_t crumb) {
    // No address means nothing changes. Otherwise the row is redrawn at once, and the load then
    // reaches pageStarted, which reports the page to m_crumbs again.
    if (auto url = m_crumbs.returnTo(crumb)) {
        layoutCrumbs();
        open(QUrl(QString::fromStdString(*url)));
    }
}

void DataViewerController::goBackBtn() {
    if (auto url = m_crumbs.goBack()) {
        layoutCrumbs();
        open(QUrl(QString::fromStdString(*url)));
    }
}

void DataViewerController::checkPathLength(const std::string& path) {
    const std::string display = LegacyRules::cropURL(path, m_serviceFolder, m_pCompletePath, path);
    // Keeps the uncropped path, because openFolderLocatedInsideDevice starts from it and not from
    // the shortened label.
    m_pURLGenerated = path;
    // The text is measured in Tahoma 12, the font m_pFolderPath uses, so the shortening fits what
    // is drawn. A result without a tool tip clears the one left by the previous folder.
    const auto header = LegacyRules::shortenForHeader(display, m_serviceFolder, path, widthInTahoma12);
    AppText::setPlainText(m_pFolderPath, QString::fromStdString(header.text));
    m_pFolderPath->setToolTip(header.toolTip ? QString::fromStdString(*header.toolTip) : QString());
}

void DataViewerController::ServiceInfo(const std::string& folder) {
    ExportData reader;
    const MediaItems counts = reader.getNumberOfItemsByMedia(folder);
    const std::pair<std::int32_t, QString> kinds[] = {
        {counts.mediaFolder(), Legacy::text("DataViewerPane_MediaTypes_Album")},
        {counts.images(), Legacy::text("DataViewerPane_MediaTypes_Images")},
        {counts.documents(), "Document (s)"},
        {counts.folders(), "Folder (s)"},
        {counts.messages(), "Message (s)"},
        {counts.posts(), "Post (s)"},
        {counts.videos(), "Video (s)"}};
    QString countText;
    // Only the first kind with a count above zero is shown, so the order of the table matters: 3
    // albums and 40 images read as 3 albums. If all are zero the label is emptied.
    for (const auto& [count, name] : kinds)
        if (count > 0) {
            countText = QString("%1 %2").arg(count).arg(name);
            break;
        }
    AppText::setPlainText(m_pFolderCountLbl, countText);
    // 64-bit: a folder of 2 GiB or more keeps its true size.
    const std::int64_t bytes = reader.getSize(folder, std::string(), false);
    AppText::setPlainText(m_pFolderSizeLbl,
                          QString::fromStdString(LegacyRules::downloadSizeInString(static_cast<double>(bytes),
                                                                                   LegacyRules::defaultLocaliser())
                                                     .value_or("")));
    AppText::setPlainText(m_pDatedLbl, Legacy::text("DataViewerPane_lblMostUpdatedItem"));
    AppText::setPlainText(m_pUpdatedDateLbl,
                          QString::fromStdString(DateFormat::formatDate(DateFormat::now(), "LLL d, yyyy")));
}

void DataViewerController::openFolderLocatedInsideDevice() {
    fs::path folder = m_pURLGenerated;
    // A page path is reduced to its folder: ".../Gmail/Inbox/index.htm" opens "Inbox".
    if (folder.filename() == "index.htm" || folder.filename() == "clone.htm") folder = folder.parent_path();
    std::error_code error;
    // The display path set at the start, such as "USB1/Stratoharbor/Gmail/", normally names no
    // directory from the working folder, so the real one is rebuilt from the mount point.
    if (!fs::is_directory(folder, error)) folder = fs::path(m_mountPoint) / "Stratoharbor" / m_serviceFolder;
    openExternally(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void DataViewerController::setupServiceBtnPressed() {
    if (m_setupHandler) m_setupHandler(m_pServiceName, this);
}
