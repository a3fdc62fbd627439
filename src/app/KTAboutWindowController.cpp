/*
 * Shows the About window with its version line, update state and licence link, and hands clicks on
 * to the updater or the browser. AboutStratoharbor builds the window once and keeps its outside
 * sources as replaceable functions, which the constructor fills before an opening can ask them. At
 * each opening it reads version, date and update state and passes them to AboutView, which redraws
 * itself and registers for update news again. Such news can later turn the update line red without
 * the controller taking part. A licence click builds the address, tries to open it and enlarges
 * the window for a note, which the next opening takes away.
 */
#include "app/KTAboutWindowController.h"

#include "app/AppText.h"
#include "appcore/KTAutoUpdater.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"
#include "platform/Console.h"
#include "utility/KTNotificationController.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>

#include <cmath>
#include <QVariant>

#include <vector>

namespace {

const QColor kWindowBackground(237, 237, 237);
const QColor kGreyText(156, 154, 154);
// Used for the one update state whose link can be clicked; the other states are grey.
const QColor kRedText(205, 28, 33);
const QColor kLinkText(0, 90, 190);

using AppText::text;
using AppText::textStd;

// The windows' text font; the licence button is sized with it.
QFont tahoma12() {
    // The size is in pixels because the frames here are fixed pixel rectangles; a point size would
    // grow with the screen's resolution setting and the text could be cut off.
    QFont font("Tahoma");
    font.setPixelSize(12);
    return font;
}

// Works on a copy of the label's palette and replaces just the text role, so the other colours
// stay as they were.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* label(QWidget* parent, const QRect& frame) {
    auto* field = new QLabel(parent);
    field->setGeometry(frame);
    field->setFont(tahoma12());
    return field;
}

// A transparent button over a text field: the field shows the link's text,
// the button takes the click.
QPushButton* overlayButton(QWidget* parent, const QRect& frame) {
    // Siblings made later lie on top in Qt, so the button has to be created after the label it
    // covers; the other way round the label would receive the clicks.
    auto* button = new QPushButton(parent);
    button->setGeometry(frame);
    button->setFlat(true);
    button->setStyleSheet("QPushButton { border: none; background: transparent; }");
    return button;
}

}  // namespace

// ---------------------------------------------------------------- AboutView

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
    resize(kWidth, kHeight);
    m_softwareVersionTEXT = label(this, QRect(0, 0, kWidth, 18));
    m_noUpdateText = label(this, QRect(0, 24, kWidth, 18));
    m_updateLink = overlayButton(this, QRect(0, 24, kWidth, 18));
    // Off until setVersion or update news reports something to install, so an early click cannot
    // start the updater.
    m_updateLink->setEnabled(false);
    m_endUserLicenceText = label(this, QRect(0, 54, kWidth, 18));
    setTextColour(m_endUserLicenceText, kLinkText);
    QFont underlined = m_endUserLicenceText->font();
    underlined.setUnderline(true);
    m_endUserLicenceText->setFont(underlined);
    m_endUserLicenceBtn = overlayButton(this, QRect(0, 54, kWidth, 18));
    updateTrackingAreas();
}

// The registered callback captures this, so it has to be withdrawn before the view is gone.
AboutView::~AboutView() { KTNotificationController::removeObserver(this); }

// Walks the pattern once and copies what is not a placeholder byte by byte. "{0} ({1})" with "2.1"
// and "12/25/2011" gives "2.1 (12/25/2011)". Inserted text is not scanned again, so a version that
// contained "{1}" would stay as it is. Near the end compare sees fewer than three characters,
// which simply do not match.
std::string AboutView::versionLine(const std::string& pattern, const std::string& version,
                                   const std::string& releaseDate) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 3, "{0}") == 0) {
            out += version;
            i += 3;
        } else if (pattern.compare(i, 3, "{1}") == 0) {
            out += releaseDate;
            i += 3;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

void AboutView::setVersion(const std::string& version, const std::string& releaseDate, bool isUpdateAvailable,
                           bool updateCheckFailed) {
    // Every opening hands the view its state again; one registration is
    // enough, so the earlier one goes first.
    KTNotificationController::removeObserver(this);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& notification) { AppUpdateAvailable(notification); },
        kApplicationUpdateFound);

    std::string line = versionLine(textStd("AboutFrom_lblSoftwareVersion_Text"), version, releaseDate);
    Console::log("the_pSoftwareVersionDate :- " + line);
    m_softwareVersionTEXT->setText(QString::fromStdString(line));

    // A found update outranks a failed check: with both flags set the user still gets the red
    // link.
    if (isUpdateAvailable)
        showUpdateAvailable();
    else if (updateCheckFailed)
        setUpdateState(text("AboutForm_lblUpdateCheckFailed_Text"), kGreyText, false);
    else
        setUpdateState(text("AboutForm_lblNoUpdates_Text"), kGreyText, false);
}

// From another thread the change is queued with the view as its context, so Qt drops the call if
// the view is destroyed before it runs.
void AboutView::AppUpdateAvailable(const KTNotification&) {
    // The updater may announce from its own thread; widgets change on theirs.
    if (QThread::currentThread() == thread())
        showUpdateAvailable();
    else
        QMetaObject::invokeMethod(
            this, [this] { showUpdateAvailable(); }, Qt::QueuedConnection);
}

void AboutView::showUpdateAvailable() {
    setUpdateState(text("BackupSettings_lblUpdateUpdateNow_Text"), kRedText, true);
}

// The text and the clickable area are separate widgets, so both change here together; setting one
// alone could leave "update now" without a working link, or a live link under other words.
void AboutView::setUpdateState(const QString& updateText, const QColor& colour, bool linkEnabled) {
    m_noUpdateText->setText(updateText);
    setTextColour(m_noUpdateText, colour);
    m_updateLink->setEnabled(linkEnabled);
    m_updateLink->setCursor(linkEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AboutView::updateTrackingAreas() {
    // The button's own cursor covers exactly its frame, whatever its size.
    m_endUserLicenceBtn->setCursor(Qt::PointingHandCursor);
}

// -------------------------------------------------------- AboutStratoharbor

AboutStratoharbor::AboutStratoharbor(QObject* parent) : QObject(parent) {
    // The window has no parent, so nothing in the QObject tree deletes it; the destructor has to.
    m_window = new QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName("AboutStratoharbor");
    m_window->setFixedSize(kWidth, kHeight);

    m_kelvodaStratoharborTEXT = label(m_window, QRect(24, 20, kWidth - 48, 30));
    QFont title = m_kelvodaStratoharborTEXT->font();
    title.setPixelSize(20);
    title.setBold(true);
    m_kelvodaStratoharborTEXT->setFont(title);

    m_aboutView = new AboutView(m_window);
    // The view's 372 pixels are the window's 420 less a margin of 24 on both sides.
    m_aboutView->move(24, 62);

    m_tradeMarkText = label(m_window, QRect(24, 150, kWidth - 48, 36));
    m_tradeMarkText->setWordWrap(true);
    m_tradeMarkText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = m_tradeMarkText->font();
    small.setPixelSize(10);
    m_tradeMarkText->setFont(small);
    setTextColour(m_tradeMarkText, kGreyText);

    m_closeButtonTEXT = new QPushButton(m_window);
    // This is x = 420 - 24 - 90 = 306 and y = 236 - 40 = 196. showAboutWindow and showLicenceNote
    // work out the same place again, so a change here has to be made there too, as with the
    // trademark line's 150.
    m_closeButtonTEXT->setGeometry(kWidth - 24 - 90, kHeight - 40, 90, 26);

    // Under the licence link once it was clicked: selectable, and wrapped
    // anywhere so that a long address is never cut.
    m_licenceNote = new QTextEdit(m_window);
    m_licenceNote->setReadOnly(true);
    m_licenceNote->setFrameShape(QFrame::NoFrame);
    m_licenceNote->setFont(tahoma12());
    m_licenceNote->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A fixed wrap width gives the document a definite height even while the note is hidden, and
    // showLicenceNote measures that height.
    m_licenceNote->setLineWrapMode(QTextEdit::FixedPixelWidth);
    m_licenceNote->setLineWrapColumnOrWidth(kWidth - 48);
    m_licenceNote->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_licenceNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_licenceNote->document()->setDocumentMargin(0);
    m_licenceNote->viewport()->setAutoFillBackground(false);
    m_licenceNote->hide();

    connect(m_closeButtonTEXT, &QPushButton::clicked, this, &AboutStratoharbor::closeAboutPage);
    connect(m_aboutView->updateLink(), &QPushButton::clicked, this, &AboutStratoharbor::updateLinkPressed);
    connect(m_aboutView->endUserLicenceBtn(), &QPushButton::clicked, this, &AboutStratoharbor::endUserLicenceAgreement);

    // Empty arguments install the defaults. Without these calls the function members would be
    // empty, and calling an empty std::function throws.
    setBundleInfoProvider({});
    setUrlOpener({});
    setUpdater({}, {});
    awakeFromNib();
    initializeAllStaticStrings();
}

AboutStratoharbor::~AboutStratoharbor() {
    // The view goes later with its window; news of an update must stop now.
    if (m_aboutView) KTNotificationController::removeObserver(m_aboutView);
    if (m_window) {
        // Hidden at once, deleted when the event loop next gets control. m_window is a QPointer,
        // so a window already destroyed elsewhere reads as null and is skipped.
        m_window->hide();
        m_window->deleteLater();
    }
}

void AboutStratoharbor::awakeFromNib() {
    m_window->setAutoFillBackground(true);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, kWindowBackground);
    m_window->setPalette(palette);
}

void AboutStratoharbor::initializeAllStaticStrings() {
    m_window->setWindowTitle(text("AboutFrom_lblAboutFormTitle_Text"));
    m_closeButtonTEXT->setText(text("AboutFrom_lblClose_Text"));
    m_kelvodaStratoharborTEXT->setText("Strato Harbor\u2122 ");
    std::string licence = textStd("AboutForm_lnkEndUserLicence_Text");
    viewEndUserLicenceAgreementTEXT()->setText(QString::fromStdString(licence));
    m_tradeMarkText->setText(text("About_Copyright_Trademark_Text"));
    // Takes the same string as the label, so the clickable area ends with the words instead of
    // running over the view's whole width.
    setLengthOfUpdateLinkButton(licence);
}

void AboutStratoharbor::setLengthOfUpdateLinkButton(const std::string& linkText) {
    QPushButton* button = viewEndUserLicenceButton();
    // A text 120 pixels wide gives a button 125 wide.
    int width = QFontMetrics(tahoma12()).horizontalAdvance(QString::fromStdString(linkText)) + 5;
    QRect frame = button->geometry();
    frame.setWidth(width);
    button->setGeometry(frame);
    m_aboutView->updateTrackingAreas();
}

// "25/12/2011" is cut at both slashes into "25", "12" and "2011", and the first two change places.
// An empty text or one without slashes makes a single part and comes back unchanged. The parts are
// not checked to be numbers.
std::string AboutStratoharbor::releaseDateForDisplay(const std::string& stored) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = stored.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(stored.substr(start, slash - start));
    parts.push_back(stored.substr(start));
    if (parts.size() != 3) return stored;
    return parts[1] + "/" + parts[0] + "/" + parts[2];
}

void AboutStratoharbor::showAboutWindow() {
    BundleInfo bundle = m_bundleInfo();
    std::string version, date;
    // Version and date are taken as a pair: if either is empty, both come from the configuration,
    // so a built-in version is not shown beside a configured date. The built-in date is shown as
    // it stands; the configured one goes through releaseDateForDisplay.
    if (!bundle.bundleVersion.empty() && !bundle.buildDate.empty()) {
        version = bundle.bundleVersion;
        date = bundle.buildDate;
    } else {
        version = KTUtilities::applicationConfigValue("app.Version").value_or("");
        date = releaseDateForDisplay(KTUtilities::applicationConfigValue("app.ReleaseDate").value_or(""));
    }
    m_aboutView->setVersion(version, date, m_isUpdateAvailable(), m_updateCheckFailed());
    // A new opening starts without the last licence note.
    if (m_licenceNote->isVisibleTo(m_window)) {
        // isVisibleTo asks whether the note would show along with its window, so the reset also
        // works while the window is closed. The places below are the ones the constructor chose.
        m_licenceNote->hide();
        m_tradeMarkText->move(24, 150);
        m_closeButtonTEXT->move(kWidth - 24 - 90, kHeight - 40);
        m_window->setFixedSize(kWidth, kHeight);
    }
    m_window->show();
    // For a window that is already open show changes nothing; these two calls bring it to the
    // front.
    m_window->raise();
    m_window->activateWindow();
}

void AboutStratoharbor::updateLinkPressed() {
    Console::log("Update now link pressed");
    m_installUpdate();
    // With the link off a second click cannot start the installer again; the next opening or
    // update news sets the state anew.
    m_aboutView->setUpdateState(text("BackupSettings_StartUpdateShortly_Text"), kGreyText, false);
}

void AboutStratoharbor::closeAboutPage() { m_window->close(); }

// A configured value is returned unchecked, since licenceAgreementURL judges it. Otherwise the web
// link is cut down to scheme, host and port. Missing links or a link without a host give an empty
// string, which ends in the "no address" note.
std::string AboutStratoharbor::supportServerAddress() {
    if (auto configured = KTUtilities::applicationConfigValue(kSupportServerKey)) return *configured;
    auto links = KTUtilities::applicationLinks();
    if (!links || !links->kelvodaWebURL()) return {};
    QUrl site(QString::fromStdString(*links->kelvodaWebURL()));
    if (!site.isValid() || site.host().isEmpty()) return {};
    return site.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString()
        .toStdString();
}

QUrl AboutStratoharbor::licenceAgreementURL(const std::string& supportServer) {
    QUrl server(QString::fromStdString(supportServer), QUrl::StrictMode);
    // Only a web server: another scheme would hand the address to whatever
    // program the desktop has for it.
    if (!server.isValid() || (server.scheme() != "https" && server.scheme() != "http") || server.host().isEmpty())
        return {};
    // A lone slash counts as no path, because setPath replaces it anyway. Anything more would be
    // lost or carried into the licence address, so such a server address is refused with an empty
    // URL, which the caller tests for.
    if (!(server.path().isEmpty() || server.path() == "/") || server.hasQuery() || server.hasFragment() ||
        !server.userInfo().isEmpty())
        return {};
    server.setPath(kLicencePath);
    return server;
}

void AboutStratoharbor::endUserLicenceAgreement() {
    QUrl url = licenceAgreementURL(supportServerAddress());
    if (url.isEmpty()) {
        Console::log("The support web server's address is not set; the licence cannot be opened");
        showLicenceNote(text("AboutForm_LicenceNoAddress_Text"));
        return;
    }
    // The browser's start is all an opener can tell; the address is said
    // either way.
    const bool started = m_openUrl(url);
    if (!started) Console::log("Unable to open " + url.toString().toStdString());
    showLicenceNote(text(started ? "AboutForm_LicenceOpening_Text" : "AboutForm_LicenceNotOpened_Text")
                        .replace("{0}", url.toString()));
}

void AboutStratoharbor::showLicenceNote(const QString& note) {
    // Below the licence link; the trademark line and the close button make
    // room for it, and the window grows by as much.
    constexpr int kNoteTop = 140;
    constexpr int kGap = 12;
    const int width = kWidth - 48;
    m_licenceNote->setPlainText(note);
    // The height is rounded up so that the last line is not cut: a document 29.5 high gives 30 + 2
    // = 32.
    const int height = static_cast<int>(std::ceil(m_licenceNote->document()->size().height())) + 2;
    m_licenceNote->setGeometry(24, kNoteTop, width, height);
    m_licenceNote->show();
    // How far the trademark line must move from its usual 150 to stand a gap below the note. For a
    // note 32 high it is 140 + 32 + 12 - 150 = 34, so the line goes to 184 and the window to 270.
    // It is counted from the original places, so repeated clicks do not add up.
    const int grown = kNoteTop + height + kGap - 150;
    m_tradeMarkText->move(24, 150 + grown);
    m_closeButtonTEXT->move(kWidth - 24 - 90, kHeight - 40 + grown);
    m_window->setFixedSize(kWidth, kHeight + grown);
}

// The default is a function and not a stored value, so version and build date are read at each
// opening, even if the application sets them after this object is made. An unset "BuildDate" gives
// an empty date, which sends showAboutWindow to the configuration.
void AboutStratoharbor::setBundleInfoProvider(BundleInfoProvider provider) {
    if (!provider) {
        provider = [] {
            BundleInfo info;
            info.bundleVersion = QCoreApplication::applicationVersion().toStdString();
            if (auto* app = QCoreApplication::instance())
                info.buildDate = app->property("BuildDate").toString().toStdString();
            return info;
        };
    }
    m_bundleInfo = std::move(provider);
}

void AboutStratoharbor::setUrlOpener(UrlOpener opener) {
    if (!opener) opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    m_openUrl = std::move(opener);
}

// Each of the three is defaulted on its own, so a caller can replace one and leave the others
// empty. The defaults fetch the updater when they are called, so building the window does not
// touch it.
void AboutStratoharbor::setUpdater(UpdateAvailableQuery isUpdateAvailable, UpdateInstaller installUpdate,
                                   UpdateCheckFailedQuery updateCheckFailed) {
    if (!isUpdateAvailable) isUpdateAvailable = [] { return KTAutoUpdater::autoUpdater()->isUpdateAvailable(); };
    if (!installUpdate) installUpdate = [] { KTAutoUpdater::autoUpdater()->installUpdate(); };
    if (!updateCheckFailed) updateCheckFailed = [] { return KTAutoUpdater::autoUpdater()->lastUpdateCheckFailed(); };
    m_isUpdateAvailable = std::move(isUpdateAvailable);
    m_installUpdate = std::move(installUpdate);
    m_updateCheckFailed = std::move(updateCheckFailed);
}
