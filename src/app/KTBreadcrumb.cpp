/*
 * Turns the path of a page into a row of folder buttons and turns a click on one of them back into
 * a path. updateBreadcrumbWithServiceName sets the service name, which updateBreadcrumb then needs
 * to find where the trail starts in a page path. updateBreadcrumb clears the row, splits the path,
 * crops the names to the room and adds the buttons one by one. Position ties it all together: a
 * button's tag less kElementTag indexes the uncropped names, even when some are hidden behind
 * "...". Clicks only work out a target for the delegate; the trail is rebuilt by the next update
 * call.
 */
#include "app/KTBreadcrumb.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "platform/Console.h"

#include <QLabel>
#include <QPushButton>

#include <stdexcept>

namespace {

const QColor kLinkRed(205, 28, 33);

// The text less its last "/"-component, as a path.
QString deletingLastPathComponent(const QString& path) {
    // "a/b/index.htm" gives "a/b", "/a" gives "/" and a bare "a" gives an empty string.
    const int slash = path.lastIndexOf('/');
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

QString lastPathComponent(const QString& path) {
    // Trailing slashes go first, so "a/b/" gives "b" and not an empty name. Without a slash
    // lastIndexOf is -1, and the whole text is returned.
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    return p.mid(p.lastIndexOf('/') + 1);
}

// Joins path components with single separators.
QString appendingPathComponent(const QString& base, const QString& component) {
    if (base.isEmpty()) return component;
    if (component.isEmpty()) return base;
    if (base.endsWith('/')) return base + component;
    return base + '/' + component;
}

void setImage(QWidget* view, const char* name) {
    // The name is kept as a property because a pixmap or icon cannot be asked which image it came
    // from.
    view->setProperty("imageName", QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(view)) label->setPixmap(AppImages::pixmap(name));
    if (auto* button = qobject_cast<QPushButton*>(view)) button->setIcon(AppImages::icon(name));
}

}  // namespace

KTBreadcrumb::KTBreadcrumb(QWidget* parent) : QWidget(parent) {
    setObjectName("KTBreadcrumb");
    resize(400, 30);
    m_pBackButton = new QPushButton(this);
    m_pBackButton->setGeometry(5, 4, 24, 22);
    m_pBackButton->setFlat(true);
    m_pBackButton->setText(QStringLiteral("\u2039"));
    connect(m_pBackButton, &QPushButton::clicked, this, [this] { onBack(); });
    // No element exists yet, so this starts the back button off disabled.
    manageBackupButton();
}

KTBreadcrumb::~KTBreadcrumb() {
    Console::log("Bread crumb dealloc");
    m_pDelegate = nullptr;
}

QWidget* KTBreadcrumb::viewWithTag(int tag) const {
    // Views on their way out stay children until the event loop deletes them. Skipping those
    // marked "removed" keeps a rebuilt trail, which uses the same tags again, from finding its old
    // buttons.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property("tag").toInt() == tag && !child->property("removed").toBool()) return child;
    return nullptr;
}

QStringList KTBreadcrumb::shownElements() const {
    QStringList out;
    // Positions hidden behind "..." have no button and are passed over.
    for (int i = 0; i < m_iElementIndex; ++i)
        if (auto* button = qobject_cast<QPushButton*>(viewWithTag(kElementTag + i))) out << button->text();
    return out;
}

qreal KTBreadcrumb::sizeForElement(const QString& name) const {
    return AppText::measure(name, AppText::tahoma(13)).width();
}

bool KTBreadcrumb::isGmailMessagesFolder(const QString& text) { return text.contains("Messages/clone.htm?"); }

// Matches the Google Docs service alone, whatever the method's name says. Gmail message pages are
// recognised by path, in isGmailMessagesFolder.
bool KTBreadcrumb::isGDocORGmailService() const { return m_pServiceName.contains("Google Docs"); }

// --- Building the trail --------------------------------------------------------------------------

void KTBreadcrumb::addNewElement(const QString& name) {
    // QRect::right() is the last pixel inside, hence the + 1. A 40 pixel name at x 35 gets a 45
    // pixel button ending at 80; the separator takes 80 to 83 and the next name starts at 88.
    int x = m_fXPoisition;
    if (m_iElementIndex >= 1) {
        QLabel* separator = addSeparator();
        x = separator->geometry().right() + 1 + 5;
    }
    QPushButton* button = addElementName(name, x);
    m_fXPoisition = button->geometry().right() + 1;
    ++m_iElementIndex;
    organizeElements();
}

QPushButton* KTBreadcrumb::addElementName(const QString& name, int x) {
    // "..." takes the position of the last element it hides.
    if (name == "...") m_iElementIndex += m_iDifferenceInArrays;
    // Measured with the same font size as sizeForElement, so the button widths agree with the
    // widths the cropping counted on.
    const QSizeF size = AppText::measure(name, AppText::tahoma(13));
    auto* button = new QPushButton(this);
    button->setFlat(true);
    button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    button->setFont(AppText::tahoma(12));
    button->setText(name);
    button->setGeometry(x, static_cast<int>(height() / 2.0 - size.height() / 2), static_cast<int>(size.width() + 5),
                        static_cast<int>(size.height()));
    button->setProperty("tag", kElementTag + m_iElementIndex);
    // linkActive is read at click time because it changes: the last element is no link until
    // another one is added after it.
    connect(button, &QPushButton::clicked, this, [this, button] {
        if (button->property("linkActive").toBool()) onElementSelect(button);
    });
    button->show();
    return button;
}

QLabel* KTBreadcrumb::addSeparator() {
    auto* separator = new QLabel(this);
    separator->setGeometry(m_fXPoisition, static_cast<int>(height() / 2.0 - 4.5), 3, 5);
    setImage(separator, "I-BreadCrumb.png");
    separator->setProperty("tag", kSeparatorTag + m_iElementIndex);
    separator->show();
    return separator;
}

void KTBreadcrumb::organizeElements() {
    // Runs after each addition, so the element that was last until now becomes a red link and the
    // new last one turns black and inert.
    for (int i = m_iElementIndex - 1; i >= 0; --i) {
        auto* button = qobject_cast<QPushButton*>(viewWithTag(kElementTag + i));
        if (!button) continue;
        const bool last = i == m_iElementIndex - 1;
        button->setProperty("linkActive", !last);
        button->setCursor(last ? Qt::ArrowCursor : Qt::PointingHandCursor);
        ButtonTextColor::setTextColor(button, last ? QColor(Qt::black) : kLinkRed);
    }
    manageBackupButton();
}

void KTBreadcrumb::manageBackupButton() {
    if (m_iElementIndex <= 1) {
        setImage(m_pBackButton, "B-BACK-D.png");
        m_pBackButton->setEnabled(false);
    } else {
        setImage(m_pBackButton, "B-Back-N.png");
        m_pBackButton->setEnabled(true);
        m_pBackButton->setToolTip("Back");
    }
}

// Hides the view at once but defers its deletion, since it may be the very button whose click is
// still being handled.
static void removeView(QWidget* view) {
    if (!view) return;
    view->hide();
    view->setProperty("removed", true);
    view->deleteLater();
}

void KTBreadcrumb::makeCleanup() {
    m_fXPoisition = 35;
    m_pElementPaths.clear();
    // m_iElementIndex bounds this loop and so is reset only after it. m_pBreadComponentPaths is
    // left alone: the remembered pages must outlive a rebuild for going back to work.
    for (int i = 0; i < m_iElementIndex; ++i) {
        QWidget* button = viewWithTag(kElementTag + i);
        if (!button) continue;
        removeView(button);
        // Each button takes the separator after it. The one before "..." is tagged with the
        // position following the service name, not that of "...", so it is found from the service
        // button; looking from "..." itself would miss it.
        removeView(viewWithTag(kSeparatorTag + 1 + i));
    }
    m_iElementIndex = 0;
}

void KTBreadcrumb::updateBreadcrumbWithServiceName(const QString& folderName) {
    makeCleanup();
    m_pServiceName = folderName;
    addNewElement(folderName);
    if (!isGDocORGmailService()) m_pElementPaths = QStringList{folderName};
}

void KTBreadcrumb::updateBreadcrumb(const QString& pagePath) {
    try {
        makeCleanup();
        addNewElement(m_pServiceName);
        const QStringList elements = fetchElementsToBeAdded(pagePath);
        m_pComponents = elements;
        if (!isGDocORGmailService()) m_pElementPaths = QStringList{m_pServiceName} + elements;
        m_pCroppedElementsArr = croppingTheBreadcrumPath(elements);
        // Must be set before the loop, where "..." uses it to skip positions. Five names cropped
        // to "...", d, e give 5 - 3 = 2: "..." moves from position 1 to 3, and d and e keep their
        // true positions 4 and 5.
        m_iDifferenceInArrays = static_cast<int>(m_pComponents.size() - m_pCroppedElementsArr.size());
        for (const QString& element : m_pCroppedElementsArr) addNewElement(element);
    } catch (const std::exception& e) {
        Console::log(std::string("EXCEPTION : ") + e.what());
    }
}

QStringList KTBreadcrumb::fetchElementsToBeAdded(const QString& pagePath) {
    const QString folder = deletingLastPathComponent(pagePath);
    // The test for an empty name is needed because every string contains the empty one.
    if (m_pServiceName.isEmpty() || !folder.contains(m_pServiceName)) return {};
    m_pUSBBackupPath = pagePath.left(pagePath.indexOf(m_pServiceName));
    const int nameEnd = folder.indexOf(m_pServiceName) + m_pServiceName.size();
    // For "/mnt/usb/Photos/2020/May/index.htm" and the service "Photos", the drive path is
    // "/mnt/usb/", nameEnd is 15 and start is 16, just past the slash. The result is "2020",
    // "May".
    const int start = nameEnd + 1;
    const bool special = isGDocORGmailService() || isGmailMessagesFolder(folder);
    // The page lies directly in the service's folder, so the service button alone makes up the
    // trail.
    if (start >= folder.size()) {
        if (special) m_pBreadComponentPaths[lastPathComponent(folder)] = pagePath;
        return {};
    }
    if (special) {
        QStringList elements;
        // Collects the real folders in front of the page file. For
        // "Messages/clone.htm?data=Inbox&bc=&totItems=9" that is "Messages", and the query then
        // adds "Inbox".
        for (const QString& part : folder.mid(start).split('/')) {
            if (part.contains("clone.htm") || part.contains("index.htm")) break;
            elements << part;
        }
        const QStringList query = getElementsForSpecialCase(folder, nameEnd);
        if (query.isEmpty()) return {};
        elements << query;
        // Remembered under the last name only, so a later page with the same name replaces the
        // earlier one.
        m_pBreadComponentPaths[query.last()] = pagePath;
        return elements;
    }
    return folder.mid(start).split('/');
}

QStringList KTBreadcrumb::getElementsForSpecialCase(const QString& folder, int serviceNameEnd) {
    const QString q = folder.mid(serviceNameEnd);
    const int data = q.indexOf("data=");
    const int bc = q.indexOf("&bc=");
    const int totItems = q.indexOf("&totItems=");
    // These checks keep both lengths passed to mid from going below zero. A query lacking one of
    // the three keys, or with them out of order, yields an empty list, which the caller turns into
    // no elements at all.
    if (data < 0 || bc < 0 || bc < data + 5) {
        Console::log("EXCEPTION in getElementsForSpecialCase:");
        return {};
    }
    const QString value = q.mid(data + 5, bc - data - 5);
    if (totItems < 0 || totItems < bc + 4) {
        Console::log("EXCEPTION in getElementsForSpecialCase:");
        return {};
    }
    QStringList out;
    for (const QString& part : q.mid(bc + 4, totItems - bc - 4).split('/'))
        if (!part.isEmpty()) out << part;
    // The data value goes last, being the page on show: "data=Plan&bc=Work/2020&totItems=3" gives
    // "Work", "2020", "Plan".
    out << value;
    return out;
}

// --- Shortening ----------------------------------------------------------------------------------

QStringList KTBreadcrumb::croppingTheBreadcrumPath(const QStringList& elements) {
    // The service name is counted in the width because its button is already in the row, and is
    // taken off again before returning. A trail that fits comes back unchanged; otherwise four or
    // more names shrink to the service, "..." and the last two.
    QStringList all = QStringList{m_pServiceName} + elements;
    auto total = [this](const QStringList& list, int gap) {
        int t = 35;
        for (const QString& entry : list) t = static_cast<int>(t + sizeForElement(entry) + gap);
        return t;
    };
    if (total(all, 5) <= 364) return elements;
    if (all.size() >= 4) all = QStringList{all.first(), "...", all.at(all.size() - 2), all.last()};
    int t = total(all, 7);
    // Each round shortens one or both of the last two names. The width is in whole pixels and must
    // fall each time, so the loop ends.
    while (t > 365 && all.size() >= 2) {
        all = truncateFolder(all.last(), all.at(all.size() - 2), all);
        const int next = total(all, 5);
        // Names already cut as far as they go: what is left stays.
        if (next >= t) break;
        t = next;
    }
    all.removeFirst();
    return all;
}

QStringList KTBreadcrumb::truncateFolder(const QString& last, const QString& secondLast, QStringList elements) {
    // Cutting to length 12 keeps 8 characters and adds the dots; for a length of 4 or less, that
    // many characters are kept.
    auto cut = [](const QString& text, int length) {
        const int n = length - 4 > 0 ? length - 4 : length;
        return text.left(n) + "...";
    };
    const int lastAt = static_cast<int>(elements.size() - 1);
    const int secondAt = lastAt - 1;
    // The longer name is cut to about the length of the shorter. If over 20 pixels then remain, it
    // is cut afresh from the full name to fit that width. Names of equal length are both cut.
    if (last.size() > secondLast.size()) {
        elements[lastAt] = cut(last, static_cast<int>(secondLast.size()));
        const int room = findAvailableSpace(elements);
        if (room > 20)
            if (auto reduced = reducedToWidth(last, room)) elements[lastAt] = *reduced;
    } else if (secondLast.size() > last.size()) {
        elements[secondAt] = cut(secondLast, static_cast<int>(last.size()));
        const int room = findAvailableSpace(elements);
        if (room > 20)
            if (auto reduced = reducedToWidth(secondLast, room)) elements[secondAt] = *reduced;
    } else {
        elements[lastAt] = cut(last, static_cast<int>(last.size()));
        elements[secondAt] = cut(secondLast, static_cast<int>(secondLast.size()));
    }
    return elements;
}

int KTBreadcrumb::findAvailableSpace(const QStringList& elements) {
    int t = 35;
    for (const QString& entry : elements) t = static_cast<int>(t + sizeForElement(entry) + 5);
    // Negative when the names still overflow, which the callers' test for more than 20 pixels
    // turns away.
    return 365 - t;
}

std::optional<QString> KTBreadcrumb::reducedToWidth(const QString& text, int limit) {
    QString shown;
    for (const QChar c : text) {
        shown.append(c);
        if (sizeForElement(shown) > limit) {
            // Not even one character fits; the caller then keeps the cut it already has.
            if (shown.size() == 1) return std::nullopt;
            shown.chop(1);
            break;
        }
    }
    // The dots are not counted in limit.
    return shown + "...";
}

// --- Navigation ----------------------------------------------------------------------------------

std::optional<QString> KTBreadcrumb::findButtonsTitle(int tag) const {
    // Uses the uncropped names, so a shortened button, or "...", gives the full name of the folder
    // at its position.
    const QStringList all = QStringList{m_pServiceName} + m_pComponents;
    const int at = tag - kElementTag;
    if (at < 0 || at >= all.size()) return std::nullopt;
    return all.at(at);
}

QString KTBreadcrumb::prepareComponentPathWithIndex(int n) const {
    QString path;
    for (int i = 0; i <= n && i < m_pElementPaths.size(); ++i)
        path = appendingPathComponent(path, m_pElementPaths.at(i));
    return path;
}

void KTBreadcrumb::navigate(const QString& target) {
    // Nothing to load (a Google Docs page never visited): stay.
    if (target.isEmpty() || !m_pDelegate) return;
    m_pDelegate->breadcrumbDidNavigate(this, target);
}

void KTBreadcrumb::onElementSelect(QPushButton* element) {
    const int tag = element->property("tag").toInt();
    const QString title = findButtonsTitle(tag).value_or(element->text());
    element->setText(title);
    const int b = tag - kElementTag;
    // The last element is the page already on show.
    if (b == m_iElementIndex - 1) return;
    for (int i = b; i < m_iElementIndex; ++i) {
        QWidget* button = viewWithTag(kElementTag + i);
        if (!button) continue;
        removeView(button);
        removeView(viewWithTag(kSeparatorTag + i));
    }
    QString target;
    if (isGDocORGmailService()) {
        auto found = m_pBreadComponentPaths.find(title);
        if (found != m_pBreadComponentPaths.end()) target = found->second;
    } else {
        // With the trail Photos, 2020, May on "/mnt/usb/", choosing position 1 gives
        // "/mnt/usb/Photos/2020/index.htm".
        target = appendingPathComponent(appendingPathComponent(m_pUSBBackupPath, prepareComponentPathWithIndex(b)),
                                        "index.htm");
    }
    navigate(target);
}

void KTBreadcrumb::onBack() {
    if (m_iElementIndex > 1) removeElement();
}

void KTBreadcrumb::removeElement() {
    QString target;
    if (isGDocORGmailService()) {
        auto* q = qobject_cast<QPushButton*>(viewWithTag(kElementTag + m_iElementIndex - 1));
        auto* r = qobject_cast<QPushButton*>(viewWithTag(kElementTag + m_iElementIndex - 2));
        if (!q || !r) return;
        const QString rTitle = findButtonsTitle(r->property("tag").toInt()).value_or(r->text());
        r->setText(rTitle);
        // The page being left is forgotten; the one before it is looked up by its full name, since
        // its button may show a shortened one.
        m_pBreadComponentPaths.erase(q->text());
        auto found = m_pBreadComponentPaths.find(rTitle);
        if (found != m_pBreadComponentPaths.end()) target = found->second;
    } else {
        // Only the path list shrinks here. The buttons and m_iElementIndex stay as they are until
        // the next update call.
        if (!m_pElementPaths.isEmpty()) m_pElementPaths.removeLast();
        QString path = m_pUSBBackupPath;
        for (const QString& element : m_pElementPaths) path = appendingPathComponent(path, element);
        target = appendingPathComponent(path, "index.htm");
    }
    navigate(target);
}
