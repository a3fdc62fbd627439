/*
 * Shows a title, a link to a service's settings and a line of the form "Open <folder> in your
 * browser", whose folder part is clickable. updateServiceSetupLink stores the service name, which
 * checkPathLength later compares with folder names, so it has to come before the path.
 * checkPathLength shortens the path in steps until it fits between the two fixed texts, then hands
 * it to formA or formB, which move everything that depends on its width. Clicks go to the delegate
 * or open the folder; hover effects run through the event filter.
 */
#include "app/KTDataHeader.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/DeviceViewsDesktop.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "host/HostController.h"
#include "platform/Console.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace {

const QColor kDeviceRed(205, 28, 33);

// "Open <folder> in your file browser": the two texts around the folder are
// at least this wide, and as wide as their language needs.
constexpr int kOpenMinWidth = 60;
constexpr int kInBrowserMinWidth = 160;
// Added to the measured width so that a text does not touch the label to its right.
constexpr int kTextGap = 6;

int neededWidth(const QLabel* label) {
    return static_cast<int>(std::ceil(AppText::measure(label->text(), label->font()).width())) + kTextGap;
}

using AppText::text;

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an
// empty string.
QString deletingLastPathComponent(const QString& path) {
    const int slash = path.lastIndexOf('/');
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

QString lastPathComponent(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

// A path with too few parts throws here, and checkPathLength catches that and gives up the layout
// instead of reading past the list.
const QString& at(const QStringList& list, int i) {
    if (i < 0 || i >= list.size()) throw std::out_of_range("path component");
    return list.at(i);
}

// The property keeps the image's name because eventFilter reads it back to tell which state the
// settings link is in.
void setImage(QLabel* view, const char* name) {
    view->setProperty("imageName", QString::fromLatin1(name));
    view->setPixmap(AppImages::pixmap(name));
}

// Labels draw their text with WindowText, while the underline frame fills itself with Window;
// setting both lets one function serve either.
void setColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// The folder above the drives' mount points: what the header leaves out so
// that a path starts with the drive's name.
QString mountParent() {
    auto device = HostController::sharedInstance()->currentDevice();
    if (!device || !device->mountPoint()) return QString();
    const std::filesystem::path mount(*device->mountPoint());
    QString parent = QString::fromStdString(mount.parent_path().string());
    if (!parent.endsWith('/')) parent += '/';
    return parent;
}

}  // namespace

KTDataHeader::KTDataHeader(QWidget* parent) : QWidget(parent) {
    setObjectName("KTDataHeader");
    resize(680, 64);
    m_pYourBackedupDataTEXT = new QLabel(this);
    m_pYourBackedupDataTEXT->setGeometry(10, 6, 300, 22);
    m_pYourBackedupDataTEXT->setFont(AppText::tahoma(15));

    m_pSettingImage = new QLabel(this);
    m_pSettingImage->setGeometry(525, 10, 16, 16);
    m_pSetupLabel = new QLabel(this);
    m_pSetupLabel->setGeometry(540, 8, 120, 20);
    m_pSetupLabel->setFont(AppText::tahoma(12));
    // Created after the icon and the label, so it lies above both and makes them one click area.
    m_pSetupServiceBtn = new QPushButton(this);
    m_pSetupServiceBtn->setFlat(true);
    m_pSetupServiceBtn->setStyleSheet("background: transparent; border: none;");
    m_pSetupServiceBtn->setGeometry(520, 6, 136, 24);
    connect(m_pSetupServiceBtn, &QPushButton::clicked, this, [this] { setupServiceBtnPressed(); });

    m_pFolderImage = new QLabel(this);
    m_pFolderImage->setGeometry(10, 38, 20, 16);
    setImage(m_pFolderImage, "B-Folder-N.png");
    m_pOpenTEXT = new QLabel(this);
    m_pOpenTEXT->setGeometry(34, 36, 60, 20);
    m_pOpenTEXT->setFont(AppText::tahoma(12));
    m_pFolderPath = new QLabel(this);
    m_pFolderPath->setGeometry(94, 36, 200, 20);
    m_pFolderPath->setFont(AppText::tahoma(12));
    m_pInBrowserText = new QLabel(this);
    m_pInBrowserText->setGeometry(294, 36, 160, 20);
    m_pInBrowserText->setFont(AppText::tahoma(12));
    m_pUnderLineText = new QFrame(this);
    m_pUnderLineText->setGeometry(94, 55, 200, 1);
    m_pUnderLineText->setAutoFillBackground(true);
    // Lies over the path label and takes its clicks, so whatever moves or resizes that label must
    // copy the geometry to this button too.
    m_pOpenFolder = new QPushButton(this);
    m_pOpenFolder->setFlat(true);
    m_pOpenFolder->setStyleSheet("background: transparent; border: none;");
    m_pOpenFolder->setGeometry(m_pFolderPath->geometry());
    m_pOpenFolder->setCursor(Qt::PointingHandCursor);
    connect(m_pOpenFolder, &QPushButton::clicked, this, [this] { OpenFolderLocatedInStratoharbor(); });
    setPathColour(Qt::black);

    for (QWidget* watched : {static_cast<QWidget*>(m_pSetupServiceBtn), static_cast<QWidget*>(m_pFolderImage),
                             static_cast<QWidget*>(m_pOpenFolder)})
        watched->installEventFilter(this);
    m_pFolderImage->setAttribute(Qt::WA_Hover);
    initializeAllStaticStrings();
}

KTDataHeader::~KTDataHeader() {
    Console::log("Data header dealloc");
    m_pDelegate = nullptr;
}

// Places the lower line from left to right, each item starting where the one before it ends. An
// "Open" text measured at 70.2 gets 71 + 6 = 77 pixels, so with its left edge at 34 the path
// starts at 111. The path label keeps its width here; formA and formB set it later.
void KTDataHeader::initializeAllStaticStrings() {
    AppText::setPlainText(m_pOpenTEXT, text("DataViewerPane_lblOpen_Text"));
    AppText::setPlainText(m_pYourBackedupDataTEXT, text("DataViewerPane_lblBackedUpData"));
    AppText::setPlainText(m_pInBrowserText, text("DataViewerPane_lblInYourBrowser_Text"));
    m_pOpenTEXT->resize(std::max(kOpenMinWidth, neededWidth(m_pOpenTEXT)), m_pOpenTEXT->height());
    const int pathLeft = m_pOpenTEXT->x() + m_pOpenTEXT->width();
    m_pFolderPath->move(pathLeft, m_pFolderPath->y());
    m_pUnderLineText->move(pathLeft, m_pUnderLineText->y());
    m_pOpenFolder->setGeometry(m_pFolderPath->geometry());
    m_pInBrowserText->setGeometry(m_pFolderPath->x() + m_pFolderPath->width(), m_pInBrowserText->y(),
                                  std::max(kInBrowserMinWidth, neededWidth(m_pInBrowserText)),
                                  m_pInBrowserText->height());
}

// Also leaves the result in m_pStringSize, so each call overwrites the size measured before.
QSizeF KTDataHeader::sizeOfString(const QString& string) {
    m_pStringSize = AppText::measure(string, AppText::tahoma(12));
    return m_pStringSize;
}

// Reads the property rather than the label, whose own text may have been cut with an ellipsis by
// formB.
QString KTDataHeader::folderPathText() const { return m_pFolderPath->property("fullText").toString(); }

void KTDataHeader::updateServiceSetupLink(const QString& serviceName) {
    m_pServiceName = serviceName;
    const QString link = text("DataViewerPane_linkServiceSettings_Text").replace("{0}", serviceName);
    setLengthOfSetupLink(link);
    AppText::setPlainText(m_pSetupLabel, link);
}

void KTDataHeader::setLengthOfSetupLink(const QString& link) {
    const qreal w = sizeOfString(link).width();
    // A text wider than 118 moves the link left so that its right edge stays near 668 inside the
    // 680 wide header. For a width of 150 the label starts at 530 - 32 = 498 and is 170 wide, the
    // icon goes to 483 and the button to 478. Narrower texts start at 540.
    const int x = w > 118 ? 530 - static_cast<int>(w - 118) : 540;
    m_pSetupLabel->setGeometry(x, m_pSetupLabel->y(), static_cast<int>(w + 20), m_pSetupLabel->height());
    m_pSettingImage->move(x - 15, m_pSettingImage->y());
    m_pSetupServiceBtn->setGeometry(m_pSettingImage->x() - 5, m_pSetupServiceBtn->y(), m_pSetupLabel->width() + 16,
                                    m_pSetupServiceBtn->height());
}

void KTDataHeader::enableSetupServiceButton() {
    // This image name is also what eventFilter takes as the sign of an enabled link.
    setImage(m_pSettingImage, "B-Setup-N.png");
    setColour(m_pSetupLabel, kDeviceRed);
    m_pSetupServiceBtn->setEnabled(true);
}

void KTDataHeader::disableSetupServiceButton() {
    setImage(m_pSettingImage, "B-Setup-D.png");
    setColour(m_pSetupLabel, Qt::black);
    m_pSetupServiceBtn->setEnabled(false);
}

void KTDataHeader::setupServiceBtnPressed() {
    if (m_pDelegate) m_pDelegate->dataHeaderSetupService(this, m_pServiceName);
}

void KTDataHeader::setPathColour(const QColor& colour) {
    setColour(m_pFolderPath, colour);
    setColour(m_pUnderLineText, colour);
}

// For a text that fits whole. The label gets 10 pixels more than the text and the underline 5, so
// a width of 120 gives 130 and 125, and the browser text moves up to the label's new right edge.
void KTDataHeader::formA(const QString& shown, qreal width) {
    m_pFolderPath->setProperty("fullText", shown);
    m_pFolderPath->setProperty("truncatesTail", false);
    m_pFolderPath->setText(shown);
    m_pFolderPath->resize(static_cast<int>(width + 10), m_pFolderPath->height());
    m_pInBrowserText->move(m_pFolderPath->x() + m_pFolderPath->width(), m_pInBrowserText->y());
    m_pUnderLineText->resize(static_cast<int>(width + 5), m_pUnderLineText->height());
    m_pOpenFolder->setGeometry(m_pFolderPath->geometry());
}

// For a text that is still too long: the label gets the given width plus 5 and the text is cut at
// its end to match.
void KTDataHeader::formB(const QString& shown, qreal width) {
    m_pFolderPath->setProperty("fullText", shown);
    m_pFolderPath->setProperty("truncatesTail", true);
    m_pFolderPath->resize(static_cast<int>(width + 5), m_pFolderPath->height());
    // The label must already have its new width here, since the text is cut to that width.
    m_pFolderPath->setText(m_pFolderPath->fontMetrics().elidedText(shown, Qt::ElideRight, m_pFolderPath->width()));
    m_pInBrowserText->move(m_pFolderPath->x() + m_pFolderPath->width(), m_pInBrowserText->y());
    m_pUnderLineText->resize(static_cast<int>(width + 2), m_pUnderLineText->height());
    m_pOpenFolder->setGeometry(m_pFolderPath->geometry());
}

void KTDataHeader::checkPathLength(const QString& path) {
    try {
        // Set before anything below can throw, so a click opens the new path even if the layout is
        // given up.
        m_pPhysicalPath = path;
        QString shown = deletingLastPathComponent(path);
        const QString prefix = mountParent();
        int dropped = 0;
        // With drives mounted under "/Volumes/", "/Volumes/Disk/Photos" is shown as "Disk/Photos".
        // The number of characters dropped is kept to turn positions in the shown text back into
        // positions in the full path.
        if (!prefix.isEmpty() && prefix != "/" && shown.startsWith(prefix)) {
            shown = shown.mid(prefix.size());
            dropped = static_cast<int>(prefix.size());
        }
        const qreal b = sizeOfString(m_pInBrowserText->text()).width();
        const int a = static_cast<int>(width() - (m_pOpenTEXT->x() + m_pOpenTEXT->width() + 20));
        // What is left for the path once both fixed texts and their margins are taken off. With a
        // header of 680, "Open" ending at 94 and a browser text of 160, a is 566 and room is 396.
        const int room = static_cast<int>(a - (b + 10));
        const qreal whole = sizeOfString(shown).width();
        // A path shown in full needs no tooltip, so one left from an earlier, longer path is
        // cleared.
        if (room > whole) {
            formA(shown, whole);
            m_pFolderPath->setToolTip(QString());
            return;
        }
        const int clone = static_cast<int>(shown.indexOf("clone.htm"));
        const int index = static_cast<int>(shown.indexOf("index.htm"));
        const QStringList parts = shown.split('/');
        auto device = HostController::sharedInstance()->currentDevice();
        // The service's folder name in the language of the current device; empty when there is
        // none.
        const QString folderName =
            QString::fromStdString(KTLanguage::localizedServiceFolderName(
                                       m_pServiceName.toStdString(), device ? device->culture() : std::nullopt, false)
                                       .value_or(""));
        QString candidate;
        // Cuts the text behind the page name and drops that name, which leaves the folder holding
        // the page. Only if this is still too wide and ends in the service's folder are its middle
        // parts replaced by dots.
        auto cutAfter = [&](int where, int length) {
            QString c = deletingLastPathComponent(shown.left(where + length));
            if (sizeOfString(c).width() >= room && lastPathComponent(c) == folderName) {
                const QStringList cp = c.split('/');
                c = at(cp, 0) + "/.../" + at(cp, 2);
            }
            return c;
        };
        // Picks the first shortening. A path ending in the service's folder, such as
        // "Disk/Backup/Photos", becomes "Disk/.../Photos"; one containing a page name is cut to
        // that page's folder; otherwise the first three parts and the last remain, so
        // "Disk/A/B/C/D" becomes "Disk/A/B/.../D".
        if (at(parts, static_cast<int>(parts.size()) - 1) == folderName)
            candidate = at(parts, 0) + "/.../" + at(parts, 2);
        else if (clone >= 0)
            candidate = cutAfter(clone, 9);
        else if (index >= 0)
            candidate = cutAfter(index, 9);
        else
            candidate = at(parts, 0) + "/" + at(parts, 1) + "/" + at(parts, 2) + "/.../" + parts.last();

        bool placed = false;
        // formA takes its width from m_pStringSize, which the condition has just set for this
        // candidate; another measurement in between would give it the wrong width.
        if (room > sizeOfString(candidate).width()) {
            formA(candidate, m_pStringSize.width());
            placed = true;
        }
        if (!placed) {
            // Drops one more leading part: "Disk/A/B/.../D" becomes "Disk/A/.../D".
            const QStringList cp = candidate.split('/');
            candidate = at(cp, 0) + "/" + at(cp, 1) + "/.../" + cp.last();
            if (room > sizeOfString(candidate).width()) {
                formA(candidate, m_pStringSize.width());
                placed = true;
            }
        }
        if (!placed) {
            // Then only the first and last parts remain, as in "Disk/.../D".
            const QStringList cp = candidate.split('/');
            candidate = at(cp, 0) + "/.../" + cp.last();
            if (room > sizeOfString(candidate).width()) {
                formA(candidate, m_pStringSize.width());
                placed = true;
            }
        }
        if (!placed) {
            // The last resort: the width comes from as much of the last part as fits, or is 0 when
            // not even one character does.
            const auto reduced = reducedToWidth(lastPathComponent(candidate), room);
            formB(candidate, reduced ? sizeOfString(*reduced).width() : 0);
        }
        // The whole folder of the page, as far as its page file.
        QString tip = deletingLastPathComponent(path);
        // The position was found in the shortened text, so the dropped prefix is added back before
        // cutting the full path.
        if (clone >= 0) tip = tip.left(dropped + clone);
        if (index >= 0) tip = tip.left(dropped + index);
        m_pFolderPath->setToolTip(tip);
    } catch (const std::exception&) {
        Console::log("EXCEPTION : checkPathLength");
    }
}

// Adds characters one by one until the text is wider than the limit, then takes the last one back.
// The limit covers the characters but not the dots, which are appended even when nothing was cut.
// Gives no value if the first character is already too wide.
std::optional<QString> KTDataHeader::reducedToWidth(const QString& string, int limit) {
    QString shown;
    for (const QChar c : string) {
        shown.append(c);
        if (sizeOfString(shown).width() > limit) {
            if (shown.size() == 1) return std::nullopt;
            shown.chop(1);
            break;
        }
    }
    return shown + "...";
}

void KTDataHeader::OpenFolderLocatedInStratoharbor() {
    if (m_pPhysicalPath.isEmpty()) return;
    QString path = m_pPhysicalPath;
    // The search is case-sensitive, hence two spellings of the index page. Each name has 9
    // characters, so "/Disk/Photos/index.html" is cut to "/Disk/Photos/index.htm" and then to
    // "/Disk/Photos". A path with none of these names is opened as it is.
    for (const char* page : {"index.htm", "Index.htm", "clone.htm"}) {
        const int atPage = static_cast<int>(path.indexOf(page));
        if (atPage >= 0) path = deletingLastPathComponent(path.left(atPage + 9));
    }
    DeviceViewsDesktop::openUrl(QUrl::fromLocalFile(path));
    // Takes the hover red off at once, without waiting for the pointer to leave.
    setPathColour(Qt::black);
}

// Only swaps images, colours and the cursor; the events still go on to the watched widgets, so the
// buttons keep working.
bool KTDataHeader::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        if (watched == m_pSetupServiceBtn) {
            // Only an enabled link lights up.
            if (m_pSettingImage->property("imageName").toString() == "B-Setup-N.png") {
                setImage(m_pSettingImage, "B-Setup-M.png");
                m_pSetupServiceBtn->setCursor(Qt::PointingHandCursor);
            }
        } else if (watched == m_pFolderImage) {
            setImage(m_pFolderImage, "B-Folder-M.png");
        } else if (watched == m_pOpenFolder) {
            setPathColour(kDeviceRed);
        }
    } else if (event->type() == QEvent::Leave) {
        // Leaving any watched widget resets all the hover effects. The settings icon goes back
        // only from its lit image, so a disabled link keeps its own.
        if (m_pSettingImage->property("imageName").toString() == "B-Setup-M.png")
            setImage(m_pSettingImage, "B-Setup-N.png");
        setImage(m_pFolderImage, "B-Folder-N.png");
        setPathColour(Qt::black);
    }
    return QWidget::eventFilter(watched, event);
}
