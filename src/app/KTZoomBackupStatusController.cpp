/*
 * Shows how the backup on the current drive divides by service or by media type, as a coloured bar
 * with a legend of percentages. The service view measures folders, the media view adds up what
 * StatsData gives per folder; both write into the bar's USBZoomDoc, whose isZoomForService flag
 * decides which figures are drawn at the next update. The media legend is five fixed pairs of
 * swatch and label that are hidden and shown again, while the service legend is built from the
 * folder list once the sizes are known and is found again by its tags for removal.
 */
#include "app/KTZoomBackupStatusController.h"

#include "app/AppText.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "utility/ExportData.h"
#include "utility/StatsData.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using AppText::text;

struct ServiceColour {
    const char* keyword;
    QColor colour;
};
// In the bar's order.
const ServiceColour kServices[] = {
    {"facebook", QColor(0, 0, 204)},  {"flickr", QColor(0, 204, 255)},   {"google docs", QColor(0, 164, 69)},
    {"gmail", QColor(191, 215, 48)},  {"picasa", QColor(153, 102, 204)}, {"twitter", QColor(255, 153, 255)},
    {"youtube", QColor(205, 28, 33)},
};

// Gives an invalid QColor for a keyword outside the table; getColorForService asks only for the
// seven in it.
QColor serviceColour(const char* keyword) {
    for (const auto& s : kServices)
        if (QLatin1String(s.keyword) == QLatin1String(keyword)) return s.colour;
    return QColor();
}

// One index serves this array, kMediaKeys, the media sizes in segments and
// setPercentValueForMediaTypes, and the members m_swatches and m_values, so a change of order has
// to be made in all of them.
const QColor kMediaColours[5] = {QColor(72, 52, 143), QColor(114, 191, 68), QColor(204, 29, 141), QColor(0, 174, 239),
                                 QColor(255, 204, 102)};
const char* const kMediaKeys[5] = {"ZoominForm_lblImages_Text", "ZoominForm_lblVideos_Text",
                                   "ZoominForm_lblMessages_Text", "ZoominForm_lblContacts_Text",
                                   "ZoominForm_lblDocs_Text"};

// The colour comes from the palette and needs autoFillBackground to show. The fixed media swatches
// have tag 0, while service swatches count up from kSwatchTag, which is how cleanPreviousView
// finds them.
QLabel* swatch(QWidget* parent, const QRect& frame, const QColor& colour, int tag) {
    auto* s = new QLabel(parent);
    s->setGeometry(frame);
    s->setAutoFillBackground(true);
    QPalette palette = s->palette();
    palette.setColor(QPalette::Window, colour);
    s->setPalette(palette);
    s->setProperty("tag", tag);
    s->setProperty("colour", colour);
    return s;
}

// The legend's grid: columns, their stride and the room of a text.
constexpr int kLegendColumns = 2;
// The first text runs from 29 to 189 and the second swatch starts at 194; the second text runs
// from 209 to 369, within the legend's 375.
constexpr int kLegendStride = 180;
constexpr int kLegendTextWidth = 160;

QLabel* legendText(QWidget* parent, const QRect& frame, const QString& shown, int tag) {
    auto* t = new QLabel(parent);
    t->setGeometry(frame);
    t->setFont(AppText::tahoma(11));
    AppText::setPlainText(t, shown);
    t->setProperty("tag", tag);
    return t;
}

// A whole of zero gives 0 instead of a division by zero, so a drive without data shows 0.00%.
double percent(double part, double total) { return total > 0 ? part * 100 / total : 0; }

}  // namespace

// --- The bar ------------------------------------------------------------------------------------

std::vector<std::pair<double, QColor>> KTFillDocZoomView::segments() const {
    std::vector<std::pair<double, QColor>> out;
    const USBZoomDoc& d = m_pUSBZoomDoc;
    if (d.isZoomForService) {
        // Has to keep the order of kServices, because index i picks the colour below.
        const float sizes[] = {d.facebookDataSize, d.flickrDataSize,  d.gdocDataSize,   d.gmailDataSize,
                               d.picasaDataSize,   d.twitterDataSize, d.youTubeDataSize};
        float sum = 0;
        for (float s : sizes) sum += s;
        // Without data there are no segments, and paintEvent then shows only its grey ground. The
        // negated test also catches NaN.
        if (!(sum > 0)) return out;
        // Each width is a share of 375: two services of 30 and 10 get 281.25 and 93.75. Services
        // without data stay in the list with width 0.
        for (int i = 0; i < 7; ++i) out.emplace_back(sizes[i] * 375.0f / sum, kServices[i].colour);
    } else {
        // Posts are counted with documents and foldersSize is left out, just as in
        // setPercentValueForMediaTypes, so the bar and the legend divide the same whole.
        const double sizes[] = {d.imageSize, d.videoSize, d.messagesSize, d.contactSize, d.docSize + d.postsSize};
        double total = 0;
        for (double s : sizes) total += s;
        if (!(total > 0)) return out;
        for (int i = 0; i < 5; ++i) out.emplace_back(sizes[i] * 375.0 / total, kMediaColours[i]);
    }
    return out;
}

void KTFillDocZoomView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 5, 5);
    // Set before the fills, as it rounds the corners only of what is painted after it.
    painter.setClipPath(clip);
    painter.fillRect(rect(), QColor(230, 230, 230));
    double x = 0;
    // The widths stay fractional and x adds them up unrounded, so neighbouring segments meet and
    // together fill the 375.
    for (const auto& [width, colour] : segments()) {
        painter.fillRect(QRectF(x, 0, width, 45), colour);
        x += width;
    }
}

// --- The panel ----------------------------------------------------------------------------------

namespace {
// The panel's width unless its title row needs more, and the width of its
// bar and legend.
constexpr int kPanelWidth = 395;
constexpr int kContentWidth = 375;
constexpr int kPanelMargin = 10;
constexpr int kCloseMargin = 7;
constexpr int kCaptionGap = 4;
constexpr int kTabMinWidth = 80;
// What a tab keeps free at each end of its title.
constexpr int kTabTitleRoom = 12;
}  // namespace

KTZoomBackupStatusController::KTZoomBackupStatusController(bool enlarge, KTZoomViewDelegates* delegate,
                                                           int configuredServices)
    : m_pDelegate(delegate), m_bEnlarge(enlarge), m_iServices(configuredServices) {
    m_view = new QWidget;
    m_view->setObjectName("KTZoomBackupStatusController");
    m_view->setAutoFillBackground(true);
    m_view->resize(395, 200);
    m_caption = new QLabel(m_view);
    m_caption->setGeometry(10, 6, 200, 22);
    m_caption->setFont(AppText::tahoma(13));
    m_mediaButton = new QPushButton(m_view);
    m_mediaButton->setGeometry(200, 6, 80, 22);
    m_mediaButton->setProperty("tag", kMediaTypesTag);
    m_serviceButton = new QPushButton(m_view);
    m_serviceButton->setGeometry(282, 6, 80, 22);
    m_serviceButton->setProperty("tag", kServicesTag);
    m_cancelButton = new QPushButton(QStringLiteral("\u00d7"), m_view);
    m_cancelButton->setGeometry(366, 6, 22, 22);
    m_cancelButton->setFlat(true);
    QObject::connect(m_mediaButton, &QPushButton::clicked, m_view, [this] { serviceMediaButtonClick(kMediaTypesTag); });
    QObject::connect(m_serviceButton, &QPushButton::clicked, m_view, [this] { serviceMediaButtonClick(kServicesTag); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, m_view, [this] { onCancel(); });
    m_fillDocZoomView = new KTFillDocZoomView(m_view);
    m_fillDocZoomView->setGeometry(10, 36, 375, 45);
    m_legend = new QWidget(m_view);
    m_legend->setObjectName("TypeListView");
    m_legend->setStyleSheet("#TypeListView { background: white; border: 1px solid gray; border-radius: 3px; }");
    // Two columns: three did not fit the legend's 375 points.
    for (int i = 0; i < 5; ++i) {
        const int col = i % kLegendColumns;
        const int row = i / kLegendColumns;
        m_swatches[i] = swatch(m_legend, QRect(14 + col * kLegendStride, 11 + row * 25, 10, 10), kMediaColours[i], 0);
        m_values[i] =
            legendText(m_legend, QRect(29 + col * kLegendStride, 8 + row * 25, kLegendTextWidth, 17), QString(), 0);
    }
    // The strings come first: through layoutTitleRow they fix the panel's width, and
    // initializeStaticData then centres the legend by that width.
    initializeAllStaticStrings();
    initializeStaticData();
}

// Deleting the view takes its child widgets with it and ends the click connections, which have the
// view as their context and whose lambdas hold this controller.
KTZoomBackupStatusController::~KTZoomBackupStatusController() { delete m_view.data(); }

void KTZoomBackupStatusController::initializeAllStaticStrings() {
    AppText::setPlainText(m_caption, text("ZoominForm_lblCaption_Text"));
    m_mediaButton->setText(text("ZoominForm_btnMediaTypes_Text"));
    m_serviceButton->setText(text("ZoominForm_btnServices_Text"));
    layoutTitleRow();
}

void KTZoomBackupStatusController::layoutTitleRow() {
    // The tabs are 80 wide at least and as wide as their titles need, just
    // before the close button; the caption has the rest of the row. Where
    // that is too little (the longer languages), the panel widens and its
    // bar and legend stay in its middle.
    auto tabWidth = [](const QPushButton* tab) {
        return std::max(kTabMinWidth, tab->fontMetrics().horizontalAdvance(tab->text()) + 2 * kTabTitleRoom);
    };
    const int media = tabWidth(m_mediaButton);
    const int services = tabWidth(m_serviceButton);
    const int caption =
        static_cast<int>(std::ceil(AppText::measure(m_caption->text(), m_caption->font()).width())) + kCaptionGap;
    const int close = m_cancelButton->width();
    // For a caption measuring 100 (104 with its gap) and two tabs of 80 this gives 313, so the
    // panel keeps its 395. With two tabs of 134 it gives 421: the panel widens to that, and
    // contentLeft moves from 10 to 23.
    const int needs = kPanelMargin + caption + kCaptionGap + media + 2 + services + 4 + close + kCloseMargin;
    m_view->resize(std::max(kPanelWidth, needs), m_view->height());
    // The row is placed from right to left, each piece by the one after it. At a width of 421 the
    // close button lands at 392, the services tab at 254 and the media tab at 118, which leaves
    // the caption exactly its 104.
    const int closeLeft = m_view->width() - kCloseMargin - close;
    m_cancelButton->move(closeLeft, m_cancelButton->y());
    m_serviceButton->setGeometry(closeLeft - 4 - services, m_cancelButton->y(), services, m_cancelButton->height());
    m_mediaButton->setGeometry(m_serviceButton->x() - 2 - media, m_cancelButton->y(), media, m_cancelButton->height());
    m_caption->setGeometry(kPanelMargin, m_caption->y(), m_mediaButton->x() - kCaptionGap - kPanelMargin,
                           m_caption->height());
    m_fillDocZoomView->move(contentLeft(), m_fillDocZoomView->y());
}

int KTZoomBackupStatusController::contentLeft() const { return (m_view->width() - kContentWidth) / 2; }

// White doubles as the sign of the chosen tab. Any other colour puts back the application's button
// colour and drops the style sheet, so a change of choice needs one call for each tab.
void KTZoomBackupStatusController::setTabTitleColour(QPushButton* tab, const QColor& colour) {
    ButtonTextColor::setTextColor(tab, colour);
    // The chosen tab's white title stands on a face of its own, dark enough
    // for it whatever the style draws for a button.
    const bool chosen = colour == QColor(Qt::white);
    QPalette palette = tab->palette();
    palette.setColor(QPalette::Button, chosen ? QColor(205, 28, 33) : QApplication::palette().color(QPalette::Button));
    tab->setPalette(palette);
    tab->setStyleSheet(chosen ? "QPushButton { background-color: rgb(205, 28, 33); color: white;"
                                " border: 1px solid rgb(150, 20, 24); border-radius: 3px; }"
                              : QString());
}

void KTZoomBackupStatusController::initializeStaticData() {
    // At 200 the legend is 104 high. Seven services take four rows, the last text ending at 8 + 75
    // + 17 = 100, so they still fit.
    const int height = m_bEnlarge ? 230 : 200;
    m_view->resize(m_view->width(), height);
    m_legend->setGeometry(contentLeft(), 88, kContentWidth, height - 96);
    // Starts from a fresh document. The service branch below sets isZoomForService, while the
    // media branch relies on the default of a new USBZoomDoc.
    m_fillDocZoomView->setUsbZoomDoc(USBZoomDoc());
    const auto tab = m_pDelegate ? m_pDelegate->returnSelectedType() : std::nullopt;
    // Any reported choice other than "MediaTypes" opens the service view; without a delegate or a
    // choice the media types are shown.
    if (tab && *tab != "MediaTypes") {
        m_fillDocZoomView->usbZoomDoc().isZoomForService = true;
        hideAllView();
        getServiceFolderSize();
        ServiceNameAndColor();
        m_fillDocZoomView->update();
        setTabTitleColour(m_serviceButton, Qt::white);
        m_serviceButton->setProperty("imageName", "B-chosen-tab.png");
        m_mediaButton->setProperty("imageName", "b-tab.png");
    } else {
        mediaTypesFromStats();
        showAllView();
        m_fillDocZoomView->update();
        setTabTitleColour(m_mediaButton, Qt::white);
    }
}

void KTZoomBackupStatusController::initializeAllControls() {
    for (int i = 0; i < 5; ++i) {
        QPalette palette = m_swatches[i]->palette();
        palette.setColor(QPalette::Window, kMediaColours[i]);
        m_swatches[i]->setPalette(palette);
    }
    setTabTitleColour(m_mediaButton, Qt::white);
}

// The five media entries are only hidden, because showAllView uses the same widgets again; the
// service entries take their places on the same grid.
void KTZoomBackupStatusController::hideAllView() {
    for (int i = 0; i < 5; ++i) {
        m_swatches[i]->hide();
        m_values[i]->hide();
    }
}

// Restores the titles, the row layout and the swatch colours, but not the percentages: those come
// from mediaTypesFromStats, which both callers run before this.
void KTZoomBackupStatusController::showAllView() {
    for (int i = 0; i < 5; ++i) {
        m_swatches[i]->show();
        m_values[i]->show();
    }
    initializeAllStaticStrings();
    initializeAllControls();
}

void KTZoomBackupStatusController::serviceMediaButtonClick(int tag) {
    if (tag == kServicesTag) {
        if (m_pDelegate) m_pDelegate->selectedType("Services");
        m_fillDocZoomView->usbZoomDoc().isZoomForService = true;
        m_serviceButton->setProperty("imageName", "B-chosen-tab.png");
        m_mediaButton->setProperty("imageName", "b-tab.png");
        hideAllView();
        // The sizes have to be taken before the legend is built, since ServiceNameAndColor works
        // out its percentages from the members filled here.
        getServiceFolderSize();
        ServiceNameAndColor();
        setTabTitleColour(m_serviceButton, Qt::white);
        setTabTitleColour(m_mediaButton, Qt::black);
        m_fillDocZoomView->update();
    } else if (tag == kMediaTypesTag) {
        m_serviceButton->setProperty("imageName", "b-tab.png");
        m_mediaButton->setProperty("imageName", "B-chosen-tab.png");
        // The service entries go before the fixed ones return, as both occupy the same places in
        // the legend.
        cleanPreviousView();
        if (m_pDelegate) m_pDelegate->selectedType("MediaTypes");
        setTabTitleColour(m_mediaButton, Qt::white);
        setTabTitleColour(m_serviceButton, Qt::black);
        m_fillDocZoomView->usbZoomDoc().isZoomForService = false;
        mediaTypesFromStats();
        showAllView();
        initializeAllControls();
        m_fillDocZoomView->update();
    }
}

void KTZoomBackupStatusController::onCancel() {
    // The panel does not close itself; it only tells the delegate, and without one the button has
    // no effect.
    if (m_pDelegate) m_pDelegate->zoomViewCanceledZoomView(this);
}

// Removes the entries made by ServiceNameAndColor. Each counter waits for the next tag of its
// kind, which works because the children come in the order of their creation and the tags were
// given out in that same order. Whatever has another tag stays.
void KTZoomBackupStatusController::cleanPreviousView() {
    int swatchTag = kSwatchTag;
    int textTag = kTextTag;
    // findChildren returns a list of its own, so taking children out of the legend inside the loop
    // does not disturb the walk.
    for (QWidget* child : m_legend->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int tag = child->property("tag").toInt();
        if (tag == swatchTag) {
            ++swatchTag;
        } else if (tag == textTag) {
            ++textTag;
        } else {
            continue;
        }
        // deleteLater waits for the event loop, so the child is first unparented: it leaves the
        // legend at once, and a later findChildren no longer meets it.
        child->setParent(nullptr);
        child->deleteLater();
    }
}

QStringList KTZoomBackupStatusController::serviceLegendTexts() const {
    QStringList out;
    // Swatches are QLabels as well; the tag range from kTextTag up to kSwatchTag picks out the
    // texts alone.
    for (QLabel* label : m_legend->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->property("tag").toInt() >= kTextTag && label->property("tag").toInt() < kSwatchTag)
            out << label->text();
    return out;
}

// --- Sizes --------------------------------------------------------------------------------------

QString KTZoomBackupStatusController::productFolder() const {
    auto device = HostController::sharedInstance()->currentDevice();
    // Ends in a slash, so callers append a folder name directly.
    return QString::fromStdString(device ? device->mountPoint().value_or("") : "") + "/Stratoharbor/";
}

// Expects a name already trimmed and lower-cased, as both callers pass it. Containing the keyword
// is enough, so "my gmail" counts as gmail.
bool KTZoomBackupStatusController::matches(const QString& lowerName, const char* keyword) const {
    // The drive's folder may be named without the keyword's blank ("GoogleDocs").
    return lowerName.contains(QLatin1String(keyword)) || lowerName == folderName(keyword).toLower();
}

QString KTZoomBackupStatusController::folderName(const char* service) const {
    auto device = HostController::sharedInstance()->currentDevice();
    return QString::fromStdString(
        KTLanguage::localizedServiceFolderName(service, device ? device->culture() : std::nullopt, false).value_or(""));
}

QStringList KTZoomBackupStatusController::getSortedServiceNames(QStringList names) const {
    names.sort(Qt::CaseInsensitive);
    const int docs = static_cast<int>(names.indexOf(folderName("google docs")));
    const int gmail = static_cast<int>(names.indexOf(folderName("gmail")));
    // Sorting puts Gmail before Google Docs; the swap gives the bar's order. Facebook, Gmail,
    // Google Docs, Picasa becomes Facebook, Google Docs, Gmail, Picasa. With only one of the two
    // present nothing is swapped.
    if (docs >= 0 && gmail >= 0) names.swapItemsAt(docs, gmail);
    names.removeAll("Settings");
    return names;
}

QStringList KTZoomBackupStatusController::sortedFolders() const {
    QDir product(productFolder());
    // Only folders hold a service's backup: the drive's lock files and other
    // hidden entries beside them take no place in the legend.
    return getSortedServiceNames(product.entryList(QDir::Dirs | QDir::NoDotAndDotDot));
}

void KTZoomBackupStatusController::getServiceFolderSize() {
    m_iGmailFolderSize = m_iGdocFolderSize = m_iYouTubeFolderSize = m_iPicasaFolderSize = 0;
    m_iFacebookFolderSize = m_iFlickrFolderSize = m_iTwitterFolderSize = 0;
    // Runs parallel to keywords below: the same index ties a keyword to the member that takes its
    // size.
    float* targets[] = {&m_iGmailFolderSize,    &m_iGdocFolderSize,   &m_iYouTubeFolderSize, &m_iPicasaFolderSize,
                        &m_iFacebookFolderSize, &m_iFlickrFolderSize, &m_iTwitterFolderSize};
    const char* const keywords[] = {"gmail", "google docs", "youtube", "picasa", "facebook", "flickr", "twitter"};
    for (const QString& name : sortedFolders()) {
        const QString key = name.trimmed().toLower();
        // Measured under the name the listing gave: drives may be case-sensitive.
        const auto size = static_cast<float>(
            ExportData().getSize(std::filesystem::path((productFolder() + name).toStdString()), "", true));
        // The first keyword that matches takes the folder. A folder matching none is left out of
        // the sum, and a second folder for the same keyword replaces the size of the first.
        for (int i = 0; i < 7; ++i) {
            if (!matches(key, keywords[i])) continue;
            *targets[i] = size;
            break;
        }
    }
    // Writing through this reference does not repaint the bar; both callers follow with update().
    USBZoomDoc& doc = m_fillDocZoomView->usbZoomDoc();
    doc.picasaDataSize = m_iPicasaFolderSize;
    doc.gdocDataSize = m_iGdocFolderSize;
    doc.gmailDataSize = m_iGmailFolderSize;
    doc.youTubeDataSize = m_iYouTubeFolderSize;
    doc.twitterDataSize = m_iTwitterFolderSize;
    doc.flickrDataSize = m_iFlickrFolderSize;
    doc.facebookDataSize = m_iFacebookFolderSize;
}

// Compares the whole name, case included, with the drive's folder name for each service;
// setPercentValuesForServices goes through the looser matches instead.
std::optional<QColor> KTZoomBackupStatusController::getColorForService(const QString& name) const {
    for (const char* service : {"gmail", "google docs", "picasa", "youtube", "facebook", "flickr", "twitter"})
        if (name == folderName(service)) return serviceColour(service);
    return std::nullopt;
}

std::optional<QString> KTZoomBackupStatusController::setPercentValuesForServices(const QString& name) const {
    const QString key = name.trimmed().toLower();
    const float sum = m_iGmailFolderSize + m_iGdocFolderSize + m_iPicasaFolderSize + m_iYouTubeFolderSize +
                      m_iFacebookFolderSize + m_iFlickrFolderSize + m_iTwitterFolderSize;
    const std::pair<const char*, std::pair<float, const char*>> entries[] = {
        {"gmail", {m_iGmailFolderSize, "Gmail"}},          {"google docs", {m_iGdocFolderSize, "Google Docs"}},
        {"picasa", {m_iPicasaFolderSize, "Picasa"}},       {"youtube", {m_iYouTubeFolderSize, "YouTube"}},
        {"facebook", {m_iFacebookFolderSize, "Facebook"}}, {"flickr", {m_iFlickrFolderSize, "Flickr"}},
        {"twitter", {m_iTwitterFolderSize, "Twitter"}},
    };
    // With Gmail at 30 of a sum of 40 the text is "75.00% Gmail". The share is taken of all seven
    // sizes, even when the legend lists fewer services.
    for (const auto& [keyword, value] : entries)
        if (matches(key, keyword)) return QString::asprintf("%.2f%% ", percent(value.first, sum)) + value.second;
    return std::nullopt;
}

void KTZoomBackupStatusController::ServiceNameAndColor() {
    if (m_iServices == 0) return;
    try {
        // Takes as many folders as there are configured services, from the start of the sorted
        // list; a count beyond its length gives the whole list.
        const QStringList list = sortedFolders().mid(0, m_iServices);
        const int startY = 8;
        int x = 14;
        int y = startY;
        int tag = kSwatchTag;
        for (int i = 0; i < list.size(); ++i) {
            if (auto colour = getColorForService(list.at(i))) {
                // Needs show() because a child added to a parent that is already visible stays
                // hidden otherwise.
                swatch(m_legend, QRect(x, y + 3, 10, 10), *colour, tag++)->show();
                x += kLegendStride;
            }
            // The row ends by folder index, not by entries drawn: a folder without a colour leaves
            // x where it is but still counts. The third folder (i = 2) opens the second row, with
            // its swatch at 14, 36 and its text at 29, 33.
            if (i % kLegendColumns == kLegendColumns - 1) {
                x = 14;
                y += 25;
            }
        }
        // The second pass repeats the steps of the first, 15 further right, so that each text
        // stands beside its swatch. Its tags count up separately from kTextTag.
        x = 29;
        y = startY;
        tag = kTextTag;
        for (int i = 0; i < list.size(); ++i) {
            if (auto shown = setPercentValuesForServices(list.at(i))) {
                legendText(m_legend, QRect(x, y, kLegendTextWidth, 17), *shown, tag++)->show();
                x += kLegendStride;
            }
            if (i % kLegendColumns == kLegendColumns - 1) {
                x = 29;
                y += 25;
            }
        }
    } catch (const std::exception& e) {
        // Entries made before the exception stay in the legend.
        Console::log(std::string("EXCEPTION : ") + e.what());
    }
}

void KTZoomBackupStatusController::mediaTypesFromStats() {
    // Cleared first, because the loop adds to these members and would otherwise count an earlier
    // visit again.
    m_iImagesSize = m_iVideoSize = m_iMessagesSize = m_iContactSize = m_iDocSize = m_iFoldersSize = m_iPostsSize = 0;
    for (const QString& name : sortedFolders()) {
        if (name == "Settings") continue;
        const auto stats = StatsData::sharedStatsData().mediaTypesFiles((productFolder() + name).toStdString(), false);
        // A folder without statistics adds nothing. All the folders are visited here, whatever the
        // number of configured services.
        if (!stats) continue;
        m_iImagesSize += stats->imagesSizeValue();
        m_iContactSize += stats->contactsSizeValue();
        m_iMessagesSize += stats->messagesSizeValue();
        m_iDocSize += stats->docsSizeValue();
        m_iPostsSize += stats->postsSizeValue();
        m_iVideoSize += stats->videosSizeValue();
        m_iFoldersSize += stats->foldersSizeValue();
    }
    USBZoomDoc& doc = m_fillDocZoomView->usbZoomDoc();
    doc.imageSize = m_iImagesSize;
    doc.contactSize = m_iContactSize;
    doc.postsSize = m_iPostsSize;
    doc.messagesSize = m_iMessagesSize;
    doc.foldersSize = m_iFoldersSize;
    doc.videoSize = m_iVideoSize;
    doc.docSize = m_iDocSize;
    // Comes after the loop, as it writes the finished sums into the five labels.
    setPercentValueForMediaTypes();
}

void KTZoomBackupStatusController::setPercentValueForMediaTypes() {
    // The folders' own size is left out of the whole.
    const double total = m_iImagesSize + m_iMessagesSize + m_iDocSize + m_iPostsSize + m_iContactSize + m_iVideoSize;
    // Posts go under documents: with images at 50, documents at 20 and posts at 30, images and
    // documents both show 50.00%.
    const double sizes[5] = {m_iImagesSize, m_iVideoSize, m_iMessagesSize, m_iContactSize, m_iDocSize + m_iPostsSize};
    for (int i = 0; i < 5; ++i)
        AppText::setPlainText(m_values[i],
                              QString::asprintf("%.2f%% ", percent(sizes[i], total)) + text(kMediaKeys[i]));
}
