/*
 * Builds and runs the export panel, which has two states: running, with a title, a count line and
 * Cancel, and ended, with the folder, an optional note and two other buttons. view() creates the
 * widgets of both states at once and hides those of the end; showEnd() swaps them and does not
 * swap back. From then on layOutEnd() sets all positions and the panel's height from the texts.
 * Clicks go to the delegate, if one is set.
 */
#include "app/KTExportActivityViewController.h"

#include "app/AppText.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
// As a link's style colour, name() writes this as #cd1c21.
const QColor kLinkRed(205, 28, 33);
// The end's texts stand in one column this wide, from this margin; its
// buttons keep this room around their titles and between each other.
constexpr int kPanelWidth = 420;
constexpr int kMargin = 20;
// 420 - 2 * 20 = 380, the same width the running state gives its labels.
constexpr int kColumn = kPanelWidth - 2 * kMargin;
constexpr int kButtonRoom = 24;
constexpr int kButtonGap = 10;
constexpr int kButtonHeight = 26;
constexpr int kLineGap = 8;

using AppText::text;

// One text line is the floor, because Qt answers -1 for a widget whose height does not depend on
// its width.
int wrappedHeight(QLabel* label) { return std::max(label->heightForWidth(kColumn), label->fontMetrics().height()); }

// Needs the title set beforehand. A title 70.2 wide gives 71 + 24 = 95; one 50 wide would give 74
// and gets the minimum of 90.
int buttonWidth(const QPushButton* button) {
    const int needs = static_cast<int>(std::ceil(AppText::measure(button->text(), button->font()).width()));
    return std::max(90, needs + kButtonRoom);
}
}  // namespace

KTExportActivityViewController::~KTExportActivityViewController() {
    m_pDelegate = nullptr;
    // Null when a container has already destroyed the view, and deleting null does nothing.
    // Otherwise the buttons and their connections, which capture this, go with it.
    delete m_view.data();
}

QWidget* KTExportActivityViewController::view() {
    if (!m_view) {
        m_view = new QWidget;
        m_view->setObjectName("KTExportActivityViewController");
        m_view->setFixedSize(420, 130);
        m_view->setAutoFillBackground(true);
        m_title = new QLabel(m_view);
        m_title->setGeometry(20, 18, 380, 22);
        m_title->setFont(AppText::tahoma(13));
        m_count = new QLabel(m_view);
        m_count->setGeometry(20, 50, 380, 22);
        m_count->setFont(AppText::tahoma(12));
        m_cancel = new QPushButton(m_view);
        m_cancel->setGeometry(310, 88, 90, 26);
        QObject::connect(m_cancel, &QPushButton::clicked, m_view, [this] { onCancel(); });
        // The end's pieces, hidden until the export ends.
        m_folder = new QTextEdit(m_view);
        m_folder->setReadOnly(true);
        m_folder->setFrameShape(QFrame::NoFrame);
        m_folder->setFont(AppText::tahoma(12));
        m_folder->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // A fixed wrap width makes the document's height depend on the column alone, not on the
        // widget's current size; layOutEnd() reads that height before it sets the geometry.
        m_folder->setLineWrapMode(QTextEdit::FixedPixelWidth);
        m_folder->setLineWrapColumnOrWidth(kColumn);
        m_folder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // No scroll bars are needed, as the field is made as tall as its text.
        m_folder->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_folder->document()->setDocumentMargin(0);
        m_folder->viewport()->setAutoFillBackground(false);
        m_folder->hide();
        m_note = new QLabel(m_view);
        m_note->setFont(AppText::tahoma(12));
        m_note->setWordWrap(true);
        m_note->hide();
        m_openFolder = new QPushButton(m_view);
        m_openFolder->hide();
        QObject::connect(m_openFolder, &QPushButton::clicked, m_view, [this] {
            if (m_pDelegate) m_pDelegate->didAskToOpenExportFolder(this);
        });
        m_close = new QPushButton(m_view);
        m_close->hide();
        QObject::connect(m_close, &QPushButton::clicked, m_view, [this] {
            if (m_pDelegate) m_pDelegate->didCloseExportEnd(this);
        });
        awakeFromNib();
    }
    return m_view;
}

// Runs once per built view and reads the service name then; a name set later shows up only when
// showEnd() writes the title again.
void KTExportActivityViewController::awakeFromNib() {
    m_cancel->setText(text("DataExportProgress_Cancel"));
    ButtonTextColor::setTextColor(m_cancel, kLinkRed);
    AppText::setPlainText(m_title,
                          text("DataExportProgress_Info").replace("{0}", QString::fromStdString(m_pServiceName)));
}

void KTExportActivityViewController::updateFileCount(const std::string& line) {
    // A line that comes before the view exists is dropped, not kept for later.
    if (!m_view) return;
    AppText::setPlainText(m_count, QString::fromStdString(line));
}

void KTExportActivityViewController::onCancel() {
    if (m_pDelegate) m_pDelegate->didCancelExportActivity(this);
}

void KTExportActivityViewController::showEnd(bool finished, int files, const QString& folder) {
    view();
    m_showsEnd = true;
    m_endFolder = folder;
    const QString service = QString::fromStdString(m_pServiceName);
    // Wrapping starts only here: the running state has fixed rows of one line each.
    m_title->setWordWrap(true);
    AppText::setPlainText(
        m_title, text(finished ? "DataExportDone_Title" : "DataExportDone_Unfinished_Title").replace("{0}", service));
    m_count->setWordWrap(true);
    AppText::setPlainText(m_count, text("DataExportDone_Files").replace("{0}", QString::number(files)));
    m_folder->setPlainText(folder);
    m_folder->show();
    m_cancel->hide();
    m_openFolder->setText(text("DataExportDone_OpenFolder"));
    m_close->setText(text("DataExportDone_Close"));
    ButtonTextColor::setTextColor(m_close, kLinkRed);
    m_openFolder->show();
    m_close->show();
    m_close->setDefault(true);
    layOutEnd();
}

void KTExportActivityViewController::setEndNote(const QString& note) {
    if (!m_view) return;
    AppText::setPlainText(m_note, note);
    m_note->setVisible(!note.isEmpty());
    // Before the end the note is only stored; showEnd() lays it out with the rest.
    if (m_showsEnd) layOutEnd();
}

// Stacks the pieces from y = 18 down: a title 16 high puts the count at 18 + 16 + 8 = 42.
void KTExportActivityViewController::layOutEnd() {
    int y = 18;
    auto stack = [&y](QWidget* widget, int height) {
        widget->setGeometry(kMargin, y, kColumn, height);
        y += height + kLineGap;
    };
    stack(m_title, wrappedHeight(m_title));
    stack(m_count, wrappedHeight(m_count));
    // The folder's whole path, on as many lines as it takes.
    stack(m_folder, static_cast<int>(std::ceil(m_folder->document()->size().height())) + 2);
    // isHidden() and not isVisible(): the latter is also false while the panel itself is not on
    // screen yet, and the note would then get no room.
    if (!m_note->isHidden()) stack(m_note, wrappedHeight(m_note));
    y += kLineGap;
    const int closeWidth = buttonWidth(m_close);
    const int openWidth = buttonWidth(m_openFolder);
    // Placed from the right edge: a Close 90 wide stands at 420 - 20 - 90 = 310, and an open
    // button 120 wide at 310 - 10 - 120 = 180.
    m_close->setGeometry(kPanelWidth - kMargin - closeWidth, y, closeWidth, kButtonHeight);
    m_openFolder->setGeometry(m_close->x() - kButtonGap - openWidth, y, openWidth, kButtonHeight);
    m_view->setFixedSize(kPanelWidth, y + kButtonHeight + 18);
    // Kept at the centre of what it is shown on.
    if (QWidget* holder = m_view->parentWidget())
        m_view->move((holder->width() - m_view->width()) / 2, (holder->height() - m_view->height()) / 2);
}

QString KTExportActivityViewController::hyperlinkFromString(const QString& text, const QUrl& url) {
    if (text.isEmpty()) return QString();
    // The three values go into one arg() call, which fills them in a single pass. With chained
    // calls, a %20 in the encoded address would be taken for a place marker.
    return QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:none\">%3</a>")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), kLinkRed.name(), text.toHtmlEscaped());
}
