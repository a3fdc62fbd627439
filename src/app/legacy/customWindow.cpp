/*
 * Measures the backup folders on a drive and shows how their bytes divide, either by service or by
 * media type. The two tab buttons lead to ServiceMediaButtonClick, which discards the old bar,
 * measures the folders anew and builds a ZoomBar from the totals. The media view uses five
 * permanent labels that are hidden and shown, while the service view creates its legend each time
 * and finds it again by tag ranges. The mount point has to be set before a view is filled, and the
 * number of services before the service legend is built.
 */
#include "app/legacy/customWindow.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/legacy/LegacySupport.h"
#include "utility/ExportData.h"

#include <QPainter>
#include <QPainterPath>

namespace fs = std::filesystem;

ZoomBar::ZoomBar(std::vector<LegacyRules::Segment> segments, QWidget* parent)
    : QWidget(parent), m_segments(std::move(segments)) {
    setGeometry(0, 0, 375, 42);
}

// The rounded clip shapes the ends of the whole bar, so segments can be plain rectangles. It also
// cuts their height of 45 down to the widget's 42.
void ZoomBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 5, 5);
    painter.setClipPath(clip);
    for (const auto& s : m_segments) painter.fillRect(QRectF(s.x, 0, s.width, 45), QColor(s.red, s.green, s.blue));
}

customWindow::customWindow(QWidget* parent)
    : QWidget(parent),
      m_pProcessorViewBig(new QWidget(this)),
      m_pServiceButton(new QPushButton(this)),
      m_pMediaButton(new QPushButton(this)),
      m_pYourBackupStatsTEXT(new QLabel(this)) {
    setObjectName("customWindow");
    resize(445, 200);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    m_pProcessorViewBig->setGeometry(35, 60, 375, 42);
    // The order is relied on elsewhere: dataFromFile fills the labels by position, and imageValue
    // and docsValue use indexes 0 and 4.
    const char* keys[] = {"ZoominForm_lblImages_Text", "ZoominForm_lblVideos_Text", "ZoominForm_lblMessages_Text",
                          "ZoominForm_lblContacts_Text", "ZoominForm_lblDocs_Text"};
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel(this);
        label->setProperty("key", keys[i]);
        label->setFont(AppText::tahoma(11));
        // Three labels to a row, with the second row above the first: label 0 is at 44, 130 and
        // label 4 at 182, 105.
        label->setGeometry(44 + (i % 3) * 138, 130 - (i / 3) * 25, 130, 17);
        m_labels.push_back(label);
    }
    AppText::setPlainText(m_pYourBackupStatsTEXT, Legacy::text("ZoominForm_lblCaption_Text"));
    m_pYourBackupStatsTEXT->setFont(AppText::tahoma(13));
    m_pYourBackupStatsTEXT->setProperty("tag", 1003);
    m_pYourBackupStatsTEXT->setGeometry(35, 12, 180, 20);
    m_pServiceButton->setProperty("tag", 1001);
    m_pMediaButton->setProperty("tag", 1002);
    m_pServiceButton->setGeometry(230, 10, 90, 24);
    m_pMediaButton->setGeometry(320, 10, 90, 24);
    // Titles and colours come first because setTabImage builds the style from the button's current
    // text colour.
    setButtonTitleFor(m_pServiceButton, Legacy::text("ZoominForm_btnServices_Text"), Qt::black);
    setButtonTitleFor(m_pMediaButton, Legacy::text("ZoominForm_btnMediaTypes_Text"), Qt::white);
    setTabImage(m_pServiceButton, "b-tab.png");
    setTabImage(m_pMediaButton, "B-chosen-tab.png");
    connect(m_pServiceButton, &QPushButton::clicked, this, [this] { ServiceMediaButtonClick(1001); });
    connect(m_pMediaButton, &QPushButton::clicked, this, [this] { ServiceMediaButtonClick(1002); });
}

void customWindow::setButtonTitleFor(QPushButton* button, const QString& title, const QColor& colour) {
    if (!button) return;
    button->setText(title);
    ButtonTextColor::setTextColor(button, colour);
    // The colour is written into the style sheet, so the sheet is rebuilt with the picture the
    // button already has.
    setTabImage(button, button->property("imageName").toString().toStdString());
}

void customWindow::setTabImage(QPushButton* button, const std::string& imageName) {
    if (!button) return;
    // Remembered so that setButtonTitleFor can apply the same picture again after a colour change.
    button->setProperty("imageName", QString::fromStdString(imageName));
    const QString file = AppImages::path(imageName);
    const QColor colour = ButtonTextColor::textColor(button);
    // The picture stretches behind the title; the title keeps its colour. Without
    // the picture a plain background keeps the title readable.
    const QString background = !file.isEmpty()            ? "border-image: url(" + file + ");"
                               : colour.lightness() > 127 ? QString("background-color: rgb(96, 96, 96);")
                                                          : QString("background-color: rgb(226, 226, 226);");
    // Both values go in with one arg call, so a percent sign followed by a digit in the picture's
    // path is not taken for a place marker.
    button->setStyleSheet(QString("QPushButton { border: none; color: %1; %2 }").arg(colour.name(), background));
}

// Only stores where to look. What is on screen changes when a tab is next filled.
void customWindow::setMountPoint(const fs::path& mountPoint, std::optional<std::string> culture) {
    m_product = mountPoint / "Stratoharbor";
    m_culture = std::move(culture);
}

double customWindow::folderBytes(const fs::path& folder) const {
    ExportData reader;
    return static_cast<double>(reader.getSize(folder, std::string(), true));
}

// Credits the whole folder to a single type, the first in this chain with a count above zero: a
// folder with both contacts and images adds all its bytes to contacts. A folder of folders is
// instead divided among its entries, one level down only, because those calls pass descend as
// false.
void customWindow::addToType(const fs::path& folder, bool descend) {
    ExportData reader;
    const MediaItems counts = reader.getNumberOfItemsByMedia(folder);
    if (counts.contacts() > 0) {
        m_media.contacts += folderBytes(folder);
    } else if (counts.images() > 0) {
        m_media.images += folderBytes(folder);
    } else if (counts.documents() > 0) {
        m_media.docs += folderBytes(folder);
    } else if (counts.folders() > 0) {
        if (!descend) return;
        std::error_code error;
        // The error code form keeps a folder that cannot be opened, or a listing that breaks off,
        // from throwing; the loop ends and what was added so far stays.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto name = it->path().filename();
            if (name == "index.htm" || name == "Data.xml" || name == "stats.txt") continue;
            addToType(it->path(), false);
        }
    } else if (counts.messages() > 0) {
        m_media.messages += folderBytes(folder);
    } else if (counts.posts() > 0) {
        m_media.posts += folderBytes(folder);
    } else if (counts.videos() > 0) {
        m_media.videos += folderBytes(folder);
    } else if (counts.mediaFolder() > 0 && descend) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            addToType(it->path(), false);
    }
}

void customWindow::dataFromFile() {
    // addToType only adds, so without this reset a second visit to the tab would double the
    // totals.
    m_media = {};
    std::error_code error;
    for (fs::directory_iterator it(m_product, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != "Settings") addToType(it->path(), true);
    const double total =
        m_media.images + m_media.messages + m_media.docs + m_media.posts + m_media.contacts + m_media.videos;
    // Same order as the label keys in the constructor. Posts have no label of their own and are
    // counted with the documents.
    const double parts[] = {m_media.images, m_media.videos, m_media.messages, m_media.contacts,
                            m_media.docs + m_media.posts};
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        // An empty or unreadable backup gives 0.00% everywhere instead of a division by zero. With
        // images 30, videos 50, documents 15 and posts 5, the labels read 30.00%, 50.00%, 0.00%,
        // 0.00% and 20.00%.
        const double share = total > 0 ? parts[i] * 100 / total : 0;
        AppText::setPlainText(m_labels[i], QString::asprintf("%.2f%% ", share) +
                                               Legacy::text(m_labels[i]->property("key").toString().toStdString()));
    }
}

// Fills one total per service at a fixed index, whatever order the directory lists them in. A
// service without a folder stays at 0, and a folder whose name matches none of the seven under the
// current culture is left out.
void customWindow::getServiceFolderSize() {
    static const char* order[] = {"Facebook", "Flickr", "Google Docs", "Gmail", "Picasa", "Twitter", "YouTube"};
    m_serviceSizes.assign(7, 0);
    std::error_code error;
    for (fs::directory_iterator it(m_product, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == "Settings") continue;
        for (std::size_t i = 0; i < 7; ++i)
            if (name == LegacyRules::serviceFolderName(order[i], m_culture))
                m_serviceSizes[i] = folderBytes(it->path());
    }
}

// Labels without a tag read as 0 and the caption has 1003, so only the legend texts, tagged from
// 8001, fall in this range.
std::vector<QLabel*> customWindow::legendLabels() const {
    std::vector<QLabel*> labels;
    for (auto* child : findChildren<QLabel*>())
        if (child->property("tag").toInt() > 8000 && child->property("tag").toInt() < 9000) labels.push_back(child);
    return labels;
}

// The range takes in both the texts from 8001 and the swatches from 9001. findChildren returns a
// separate list, so deleting while looping is fine, and legend widgets have no children that could
// appear in the list after being deleted with their parent.
void customWindow::cleanPreviousView() {
    for (auto* child : findChildren<QWidget*>()) {
        const int tag = child->property("tag").toInt();
        if (tag > 8000 && tag < 10000) delete child;
    }
}

void customWindow::ServiceMediaButtonClick(int tag) {
    delete m_bar;
    // Cleared because the code below may not make a new bar: an unknown tag ends with none, and
    // showMediaTypes deletes this pointer again.
    m_bar = nullptr;
    if (tag == 1001) {
        // With seven or more services the delegate is told true here and false on the way back to
        // the media tab; with fewer it is not called.
        if (m_services > 6 && m_pDelegate) m_pDelegate->customWindowEnlargeView(this, true);
        m_pButtonValue = "1001";
        for (auto* label : m_labels) label->hide();
        getServiceFolderSize();
        // Needs the sizes measured just above. The bar is a new child of a view that may already
        // be visible, so it stays hidden until the show call at the end.
        m_bar = new ZoomBar(LegacyRules::serviceBarSegments(m_serviceSizes), m_pProcessorViewBig);
        // Pressing the Services tab twice would otherwise stack a second legend on the first.
        cleanPreviousView();
        // The legend: the service folders of the product folder in listing order.
        double all = 0;
        for (double size : m_serviceSizes) all += size;
        std::vector<fs::path> entries;
        std::error_code error;
        for (fs::directory_iterator it(m_product, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() != "Settings" &&
                LegacyRules::serviceColour(it->path().filename().string(), m_culture))
                entries.push_back(it->path());
        // Bounded by both the announced number of services and the folders found, so that
        // positions do not outrun entries: 5 announced with 3 folders asks for 3.
        const auto positions =
            LegacyRules::serviceLegendPositions(std::min<int>(m_services, static_cast<int>(entries.size())));
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const std::string name = entries[i].filename().string();
            // Dereferenced without a check because entries holds only folders for which
            // serviceColour gave a value.
            const auto colour = *LegacyRules::serviceColour(name, m_culture);
            auto* swatch = new QWidget(this);
            swatch->setProperty("tag", 9001 + static_cast<int>(i));
            swatch->setAutoFillBackground(true);
            QPalette palette = swatch->palette();
            palette.setColor(QPalette::Window, QColor(colour[0], colour[1], colour[2]));
            swatch->setPalette(palette);
            Legacy::place(swatch, positions[i].swatchX, positions[i].swatchY, 10, 10);
            swatch->show();
            auto* label = new QLabel(this);
            label->setProperty("tag", 8001 + static_cast<int>(i));
            label->setFont(AppText::tahoma(11));
            // The folder is measured again here because entries follow the directory listing while
            // m_serviceSizes follows the bar's fixed order, so the indexes do not correspond.
            AppText::setPlainText(label, QString::fromStdString(
                                             LegacyRules::serviceLabel(name, folderBytes(entries[i]), all, m_culture)));
            Legacy::place(label, positions[i].labelX, positions[i].labelY, 100, 17);
            label->show();
        }
        setTabImage(m_pServiceButton, "B-chosen-tab.png");
        setTabImage(m_pMediaButton, "b-tab.png");
        // Passes the existing title back in to change just its colour, white on the chosen tab and
        // black on the other; this also rebuilds the style around the picture set above.
        setButtonTitleFor(m_pServiceButton, m_pServiceButton->text(), Qt::white);
        setButtonTitleFor(m_pMediaButton, m_pMediaButton->text(), Qt::black);
    } else if (tag == 1002) {
        // Has to happen here, as showMediaTypes leaves the service legend in place and its own
        // labels would appear among it.
        cleanPreviousView();
        if (m_services > 6 && m_pDelegate) m_pDelegate->customWindowEnlargeView(this, false);
        showMediaTypes();
        return;
    }
    if (m_bar) m_bar->show();
}

void customWindow::showMediaTypes() {
    delete m_bar;
    setTabImage(m_pServiceButton, "b-tab.png");
    setTabImage(m_pMediaButton, "B-chosen-tab.png");
    setButtonTitleFor(m_pMediaButton, m_pMediaButton->text(), Qt::white);
    setButtonTitleFor(m_pServiceButton, m_pServiceButton->text(), Qt::black);
    m_pButtonValue = "1002";
    // Must run before the bar is built, since the segments are computed from the totals it leaves
    // in m_media.
    dataFromFile();
    m_bar = new ZoomBar(LegacyRules::mediaBarSegments(m_media), m_pProcessorViewBig);
    for (auto* label : m_labels) label->show();
    m_bar->show();
}
