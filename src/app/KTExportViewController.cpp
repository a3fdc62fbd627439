/*
 * Runs the export page of one service: it shows a summary of the backed-up data, takes the drive
 * password and a destination, and copies the data out on a worker thread. The summary comes from
 * the connected drive and is read again when a backup of the same service finishes. A click on
 * Export checks the destination and the password, puts up the progress panel and starts a detached
 * worker. The worker and the page share only a Session; progress and the end come back through the
 * main thread, where closePopup() turns the panel into the end report.
 */
#include "app/KTExportViewController.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/DeviceViewsDesktop.h"
#include "appcore/ExportWalk.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "host/HostController.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const QColor kDeviceRed(205, 28, 33);

using AppText::text;

QLabel* label(QWidget* parent, const QRect& frame, qreal size) {
    auto* l = new QLabel(parent);
    l->setGeometry(frame);
    l->setFont(AppText::tahoma(size));
    return l;
}

void setImage(QLabel* view, const char* name) {
    // The pixmap does not carry its file name, so the name is kept on the label, where it can be
    // read back.
    view->setProperty("imageName", QString::fromLatin1(name));
    view->setPixmap(AppImages::pixmap(name));
}

// The text between the first two vertical bars, when the text has them.
std::optional<QString> boldSpan(const QString& text) {
    const QStringList parts = text.split('|');
    // Two bars give at least three parts: "a|b|c" gives b. With one bar or none there is no span.
    if (parts.size() < 3) return std::nullopt;
    return parts.at(1);
}

// Gives nothing only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The exception object only carries the code and the message to the manager; it is not thrown
// here.
void publish(int code, const std::string& message) {
    ExceptionManager().publishException(KTRVNSException(message, nullptr, code), "");
}

}  // namespace

// What an export's worker shares with the page; the worker holds it until it
// ends, the page drops its pointer when it goes.
struct KTExportViewController::Session {
    // Atomic because the main thread sets it while the worker reads it.
    std::atomic<bool> cancel{false};
    // Cleared by the page's destructor. The worker's posted calls test it on the same thread, so
    // it needs no lock and cannot change between the test and the call.
    KTExportViewController* page = nullptr;  // main thread only
};

KTExportViewController::KTExportViewController(std::shared_ptr<KTServiceSettings> service, KTExportDelegate* delegate)
    : m_pService(std::move(service)), m_pDelegate(delegate) {
    m_view = new QWidget;
    m_view->setObjectName("KTExportViewController");
    m_view->resize(680, 468);

    m_pServiceNameField = label(m_view, QRect(20, 14, 400, 28), 18);
    m_pSettingImage = new QLabel(m_view);
    m_pSettingImage->setGeometry(515, 20, 16, 16);
    m_pSetupLinkField = label(m_view, QRect(535, 18, 120, 20), 13);
    m_pSetupServiceBtn = new QPushButton(m_view);
    m_pSetupServiceBtn->setFlat(true);
    m_pSetupServiceBtn->setCursor(Qt::PointingHandCursor);
    m_pSetupServiceBtn->setStyleSheet("background: transparent; border: none;");
    m_pSetupServiceBtn->setGeometry(510, 16, 136, 24);

    m_pYourBackedupDataText = label(m_view, QRect(20, 56, 640, 22), 13);
    m_pDataInformation = new QTextEdit(m_view);
    m_pDataInformation->setGeometry(20, 82, 640, 190);
    m_pDataInformation->setFrameShape(QFrame::NoFrame);

    m_outletExportDrivePass = label(m_view, QRect(20, 296, 160, 24), 13);
    m_pBackupDrivePassword = new QLineEdit(m_view);
    m_pBackupDrivePassword->setGeometry(190, 296, 300, 24);
    m_pBackupDrivePassword->setEchoMode(QLineEdit::Password);
    m_outletExportTo = label(m_view, QRect(20, 332, 160, 24), 13);
    m_pExportPath = new QLineEdit(m_view);
    m_pExportPath->setGeometry(190, 332, 300, 24);
    m_pSelectFolderButton = new QPushButton(QStringLiteral("\u2026"), m_view);
    m_pSelectFolderButton->setGeometry(500, 332, 40, 24);
    m_pExportButton = new QPushButton(m_view);
    m_pExportButton->setGeometry(540, 400, 120, 30);
    // Stays disabled until both the password and the path are filled in.
    m_pExportButton->setEnabled(false);

    // textEdited fires for the user's typing only, not for setText() or clear(); code that changes
    // these fields has to update the Export button itself.
    QObject::connect(m_pBackupDrivePassword, &QLineEdit::textEdited, m_view, [this] { controlTextDidChange(); });
    QObject::connect(m_pExportPath, &QLineEdit::textEdited, m_view, [this] { controlTextDidChange(); });
    QObject::connect(m_pSelectFolderButton, &QPushButton::clicked, m_view, [this] { selectAFolderButton(); });
    QObject::connect(m_pSetupServiceBtn, &QPushButton::clicked, m_view, [this] { setupBtnPressed(); });
    QObject::connect(m_pExportButton, &QPushButton::clicked, m_view, [this] { exportButtonClicked(); });

    KTNotificationController::registerObserver(
        this, [](const KTNotification&) {}, kDeviceBackupStartNotification);
    // A finish notification without arguments passes null on, which didBackupStop() ignores.
    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification& note) {
            auto args = note.info().object<BackupEventArgs>();
            didBackupStop(args ? args->serviceSettings() : nullptr);
        },
        kDeviceBackupFinishNotification);
    // Comes last, since it writes into the widgets created above.
    awakeFromNib();
}

KTExportViewController::~KTExportViewController() {
    // Goes first, so that no finish notification reaches a page that is being taken apart.
    KTNotificationController::removeObserver(this);
    if (m_session) {
        // The worker goes on to its end without the page.
        m_session->page = nullptr;
        // With the flag set, the worker's result counts as unfinished even if the walk succeeds.
        m_session->cancel = true;
    }
    m_pExportActivityController.reset();
    delete m_pTransparentContainer.data();
    delete m_view;
}

// False when no export is running, since closePopup() drops the session.
bool KTExportViewController::cancelExport() const { return m_session && m_session->cancel.load(); }

// Falls back to the plain service name when there is no localized one, and to an empty name
// without a service. Callers that build paths on the drive pass the drive's own culture, not the
// application's, because the folder is looked up by that name.
std::string KTExportViewController::serviceFolderName(const std::optional<std::string>& culture,
                                                      bool useAppCulture) const {
    const std::string name = m_pService ? m_pService->serviceName().value_or("") : "";
    return KTLanguage::localizedServiceFolderName(name, culture, useAppCulture).value_or(name);
}

void KTExportViewController::awakeFromNib() {
    initializeAllStaticStrings();
    fillSummary();
    enableServiceSetupButton(!KTBackupManager::sharedManager()->backInPrgress());
}

void KTExportViewController::initializeAllStaticStrings() {
    m_pExportButton->setText(text("DataExportPane_Export"));
    AppText::setPlainText(m_outletExportTo, text("DataExportPane_ExportTo"));
    AppText::setPlainText(m_outletExportDrivePass, text("DataExportPane_Password"));
    AppText::setPlainText(m_pYourBackedupDataText, text("DataViewerPane_lblBackedUpData"));
}

// Without a connected drive, a service or readable media information, the page keeps what it
// showed before. The decrypted data may be missing as well; it is passed on as it is, and
// getMediasForService() decides what comes of that.
void KTExportViewController::fillSummary() {
    auto device = HostController::sharedInstance()->currentDevice();
    if (!device || !m_pService) return;
    const std::string folder = serviceFolderName(device->culture(), false);
    const auto data = getDecryptedDataFromFile(m_pService->cEK().value_or(""));
    if (auto info = KTUtilities::getMediasForService(folder, device->mountPoint().value_or(""), true, data))
        setDataToScreenWithMediaInfo(*info);
}

// Reads one file in the service's folder on the drive and decrypts it with the given key. Any step
// that fails, from the missing drive to the decryption, gives nothing, so callers need a single
// test.
std::optional<std::string> KTExportViewController::getDecryptedDataFromFile(const std::string& cek) const {
    auto device = HostController::sharedInstance()->currentDevice();
    if (!device) return std::nullopt;
    // The file's name on the drive is the encoded form of "Data" with .xml added, so the plain
    // name would not be found.
    const auto encoded = KTSecurity::sharedInstance().pathToBase64String("Data");
    if (!encoded) return std::nullopt;
    const fs::path folder =
        fs::path(device->mountPoint().value_or("")) / "Stratoharbor" / serviceFolderName(device->culture(), false);
    const fs::path file = folder / (*encoded + ".xml");
    std::error_code ec;
    // The error_code form does not throw: a drive that cannot be read counts as having no file.
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    Console::log("Got data.xml file");
    const auto bytes = readFile(file);
    if (!bytes) return std::nullopt;
    const auto plain = KTSecurity::sharedInstance().decryptedDataV2(Crypto::Bytes(bytes->begin(), bytes->end()),
                                                                    std::nullopt, cek, 128, 1);
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

// Fills the link, the heading and the summary text. The two totals kept here are also the ones
// updateExportPopup() later shows beside the running count.
void KTExportViewController::setDataToScreenWithMediaInfo(const MediaSummary& info) {
    const QString name = QString::fromStdString(m_pService ? m_pService->serviceName().value_or("") : "");
    if (!name.isEmpty()) {
        m_iTotalMediaItems = info.totalMediaItems;
        m_pTotalMediaSize = info.totalMediaSize;
        const QString link = text("DataViewerPane_linkServiceSettings_Text").replace("{0}", name);
        AppText::setPlainText(m_pSetupLinkField, link);
        setLengthOfSetupLink(link.toStdString());
    }
    // The heading uses the application's culture, while the folder on the drive is found with the
    // drive's; the two names may differ.
    AppText::setPlainText(m_pServiceNameField,
                          QString::fromStdString(KTLanguage::localizedServiceFolderName(
                                                     name.toStdString(), KTUtilities::getApplicationCulture(), true)
                                                     .value_or("")));
    const QString a = text("DataExportPane_NumberOfItems")
                          .replace("{0}", name)
                          .replace("{1}", QString::fromStdString(info.mediaItems)) +
                      "\n";
    const QString b =
        text("DataExportPane_MostUpdated").replace("{0}", QString::fromStdString(info.updatedDate)) + "\n\n";
    QString c = text("DataExportPane_Info_1_BoldPart") + text("DataExportPane_Info_1_NormalPart");
    QString d = text("DataExportPane_Info_2_BoldPart");
    // Both spans are needed before the summary is replaced; the link, the totals and the heading
    // have been updated by this point either way.
    const auto bold1 = boldSpan(c);
    const auto bold2 = boldSpan(d);
    // Without the marks the summary stays as it was.
    if (!bold1 || !bold2) return;
    // Takes the bars out and keeps the words: "|Note:| text" becomes "Note: text".
    c.replace("|" + *bold1 + "|", *bold1);
    d.replace("|" + *bold2 + "|", *bold2);
    // Replaces the whole document, including bold from an earlier fill, so the bold is set again
    // afterwards.
    m_pDataInformation->setPlainText(a + b + c + "\n\n" + d);
    m_pDataInformation->setFont(AppText::tahoma(12));
    m_pDataInformation->setReadOnly(true);
    for (const QString& span : {*bold1, *bold2}) {
        if (span.isEmpty()) continue;
        // The search starts at the top and ignores case, so the first match gets the bold: the
        // span's words must not occur earlier in the summary.
        QTextCursor found = m_pDataInformation->document()->find(span);
        if (found.isNull()) continue;
        QTextCharFormat format;
        format.setFontWeight(QFont::Bold);
        // Merging changes the weight alone and leaves the font and size set above.
        found.mergeCharFormat(format);
    }
}

QSizeF KTExportViewController::sizeOfString(const QString& string) {
    // Measured at size 13, the size the link field was created with; setLengthOfSetupLink() relies
    // on the two being equal.
    m_tStringSize = AppText::measure(string, AppText::tahoma(13));
    return m_tStringSize;
}

void KTExportViewController::setLengthOfSetupLink(const std::string& link) {
    const qreal w = sizeOfString(QString::fromStdString(link)).width();
    // A link up to 118 wide starts at 535. A longer one grows to the left and keeps its right end
    // at 647: for w = 147, x is 520 - 20 - 3 = 497 and the field is 150 wide.
    const int x = w > 118 ? 520 - static_cast<int>(w - 127) - 3 : 535;
    m_pSetupLinkField->setGeometry(x, m_pSetupLinkField->y(), static_cast<int>(w + 3), m_pSetupLinkField->height());
    // The icon and the click area follow the text: x = 535 gives 515 and 510, the places set in
    // the constructor, and x = 497 gives 477 and 472.
    m_pSettingImage->move(x - 20, m_pSettingImage->y());
    m_pSetupServiceBtn->setGeometry(m_pSettingImage->x() - 5, m_pSetupServiceBtn->y(), static_cast<int>(w + 3) + 16,
                                    m_pSetupServiceBtn->height());
}

// Switches more than the set-up link: the password field, the folder button and Export follow it
// too. When called from the constructor, the password is still empty, so Export stays disabled
// even with enable true.
void KTExportViewController::enableServiceSetupButton(bool enable) {
    setImage(m_pSettingImage, enable ? "B-Setup-N.png" : "B-Setup-D.png");
    QPalette palette = m_pSetupLinkField->palette();
    palette.setColor(QPalette::WindowText, enable ? kDeviceRed : QColor(Qt::black));
    m_pSetupLinkField->setPalette(palette);
    m_pSetupServiceBtn->setEnabled(enable);
    m_pExportButton->setEnabled(enable && !m_pBackupDrivePassword->text().isEmpty());
    m_pBackupDrivePassword->setEnabled(enable);
    m_pSelectFolderButton->setEnabled(enable);
}

void KTExportViewController::controlTextDidChange() {
    const bool filled = !m_pBackupDrivePassword->text().isEmpty() && !m_pExportPath->text().isEmpty();
    // Backup status 3 keeps Export disabled however complete the fields are. Without a service
    // only the fields count.
    m_pExportButton->setEnabled(filled && !(m_pService && m_pService->backupStatus() == 3));
}

void KTExportViewController::checkingTextFeilds() {
    m_pExportButton->setEnabled(!m_pBackupDrivePassword->text().isEmpty() && !m_pExportPath->text().isEmpty());
}

void KTExportViewController::selectAFolderButton() {
    if (auto folder = DeviceViewsDesktop::chooseFolder(m_view)) {
        Console::log("ok button pressed " + folder->toStdString());
        m_pExportPath->setText(*folder);
    } else {
        Console::log("cancel button pressed");
        // Cancelling the folder choice also removes a path typed earlier, which disables Export at
        // the check below.
        m_pExportPath->clear();
    }
    // setText() and clear() do not fire textEdited, so the button is brought up to date here. With
    // the view as context, the call is dropped if the view goes within the 100 ms.
    QTimer::singleShot(100, m_view, [this] { checkingTextFeilds(); });
}

void KTExportViewController::setupBtnPressed() {
    if (m_pDelegate) m_pDelegate->exportController(this, m_pService);
}

// Does all checks before anything is created, so a refused export leaves the fields and the page
// as they were. Once they pass, the order is panel, session, worker and then the start
// notification.
void KTExportViewController::exportButtonClicked() {
    auto device = HostController::sharedInstance()->currentDevice();
    if (!device || !m_pService) return;
    const std::string mountPoint = device->mountPoint().value_or("");
    const std::string folder = serviceFolderName(device->culture(), false);
    const fs::path source = fs::path(mountPoint) / "Stratoharbor" / folder;
    // The service's folder is added to the chosen one: choosing /tmp/out for a folder named Photos
    // exports into /tmp/out/Photos.
    const fs::path destination = fs::path(m_pExportPath->text().toStdString()) / folder;

    // The export reads from the product's folder on the same drive, so a destination inside it is
    // refused; the full destination is tested, not just the chosen part.
    if (ExportWalk::isInsideProductFolder(destination, mountPoint)) {
        AlertRequest alert;
        alert.messageText = "Export Failed-Unable to write to destination";
        alert.buttons = {"OK"};
        AlertPresenter::showOnMainThread(alert);
        return;
    }
    const int failure = ExportWalk::passwordFailureCode(mountPoint, m_pBackupDrivePassword->text().toStdString());
    if (failure == ExportWalk::kWrongPassword) {
        publish(failure, "Export failed - Wrong Backup drive password");
        return;
    }
    // Zero means the password was accepted. Any other failure is published under one code,
    // kNotDecrypted, and not under the code that came back.
    if (failure != 0) {
        publish(ExportWalk::kNotDecrypted, "Export failed - Unable to reach destination location");
        return;
    }

    m_pExportActivityController = std::make_unique<KTExportActivityViewController>();
    m_pExportActivityController->setDelegate(this);
    // Has to come before view() is called below, because the panel writes its title when the view
    // is built.
    m_pExportActivityController->setServiceName(m_pService->serviceName().value_or(""));
    delete m_pTransparentContainer.data();
    // The top-level window, so that the container is made for the whole window and not for this
    // page alone.
    QWidget* mainWindow = m_view->window();
    m_pTransparentContainer = new KTTransparentContainer(m_pExportActivityController->view(), mainWindow);
    m_pTransparentContainer->show();
    m_pTransparentContainer->raise();

    auto session = std::make_shared<Session>();
    session->page = this;
    m_session = session;
    // The key and the paths are copied before the thread starts, so the worker never touches the
    // service or the page's fields.
    const std::string cek = m_pService->cEK().value_or("");
    // The thread is detached, so the page can be destroyed without waiting for it. The captured
    // shared pointer keeps the session alive until the worker ends.
    std::thread([session, source, destination, cek, decryptor = m_decryptor] {
        // The worker is detached and may outlive the page and the process's
        // statics: it keeps the main-thread backend alive itself.
        const std::shared_ptr<MainThread> main = MainThread::shared();
        ExportWalk::Callbacks callbacks;
        callbacks.decrypt = decryptor;
        // Called from the walk. The page is tested inside the posted function, on the main thread,
        // since it may have gone by the time that runs.
        callbacks.progress = [session, main](int files, const std::string& size) {
            main->postAndWait([session, files, size] {
                if (session->page) session->page->updateExportPopup(files, size);
            });
        };
        ExportWalk walk(source, destination, cek, session->cancel, std::move(callbacks));
        bool finished = false;
        // An exception that left a thread's function would end the process. Caught here, it leaves
        // finished false and the end is reported as unfinished.
        try {
            // Three things must hold: the walk succeeded, the drive is still there and nobody
            // cancelled. A cancel that comes after the last file still makes the export
            // unfinished.
            finished = walk.exportContents() && !walk.driveGone() && !session->cancel;
        } catch (...) {
            // Publishing itself failed: the export still ends below.
        }
        // Read whatever the outcome, so the end report can also say how many files a broken-off
        // export wrote.
        const int files = walk.noOfFiles();
        // Also runs after a cancel, as long as the page lives; this is how a cancelled export gets
        // its end report.
        main->postAndWait([session, destination, files, finished] {
            if (session->page) session->page->closePopup(destination.string(), files, finished);
        });
    }).detach();
    KTNotificationController::postServiceNotification(KExportStartNotification, this);
}

// {0} and {2} are the worker's running figures, {1} and {3} the totals from the summary. After a
// cancel the panel is gone and late progress calls do nothing.
void KTExportViewController::updateExportPopup(int fileNumber, const std::string& downloadSize) {
    try {
        const QString line = text("DataExportProgress_Update")
                                 .replace("{0}", QString::number(fileNumber))
                                 .replace("{1}", QString::number(m_iTotalMediaItems))
                                 .replace("{2}", QString::fromStdString(downloadSize))
                                 .replace("{3}", QString::fromStdString(m_pTotalMediaSize));
        if (m_pExportActivityController) m_pExportActivityController->updateFileCount(line.toStdString());
    } catch (const std::exception&) {
        // The panel keeps its last line.
    }
}

void KTExportViewController::closePopup(const std::string& destinationPath, int files, bool finished) {
    if (m_session) m_session->cancel = false;
    m_session.reset();
    m_pBackupDrivePassword->clear();
    m_pExportPath->clear();
    // clear() does not fire textEdited, so the button state is worked out here; with both fields
    // empty, Export is disabled until the user fills them in again.
    controlTextDidChange();
    const QString folder = QString::fromStdString(destinationPath);
    // The end is said on the panel before any opener runs: an opener that
    // starts but whose program fails (a browser that refuses to run, no
    // program for the page) leaves it standing all the same.
    showExportEnd(finished, files, folder);
    // Tried for an unfinished export as well. A failure only adds a note to the panel and does not
    // change what was reported.
    const bool opened = DeviceViewsDesktop::openUrl(QUrl::fromLocalFile(folder + "/index.htm"));
    // Posted whether or not the export finished, so observers cannot take it as a sign of success.
    KTNotificationController::postServiceNotification(KExportFinishedNotification, this);
    // The panel is tested again, since it may have been dismissed while the opener and the
    // observers ran.
    if (!opened && m_pExportActivityController)
        m_pExportActivityController->setEndNote(text("DataExportDone_PageNotOpened"));
}

void KTExportViewController::showExportEnd(bool finished, int files, const QString& folder) {
    // A cancelled export's panel went at the cancel: the end gets one anew.
    if (!m_pExportActivityController) {
        m_pExportActivityController = std::make_unique<KTExportActivityViewController>();
        m_pExportActivityController->setDelegate(this);
        m_pExportActivityController->setServiceName(m_pService ? m_pService->serviceName().value_or("") : "");
    }
    // After an uncancelled export the container still stands and the panel changes in place; only
    // a missing one is made anew.
    if (!m_pTransparentContainer)
        m_pTransparentContainer = new KTTransparentContainer(m_pExportActivityController->view(), m_view->window());
    // Filled and sized before the container is shown, so the running state does not appear first.
    m_pExportActivityController->showEnd(finished, files, folder);
    m_pTransparentContainer->show();
    m_pTransparentContainer->raise();
}

void KTExportViewController::didAskToOpenExportFolder(KTExportActivityViewController* panel) {
    if (!panel) return;
    // The folder is taken from the panel, because closePopup() has already emptied the path field.
    if (!DeviceViewsDesktop::openUrl(QUrl::fromLocalFile(panel->endFolder())))
        panel->setEndNote(text("DataExportDone_FolderNotOpened"));
}

void KTExportViewController::didCloseExportEnd(KTExportActivityViewController*) { dismissPanel(); }

// Shared by Cancel and Close, both of which reach it from a click on one of the panel's own
// buttons. For that reason the container and the panel are only scheduled for deletion.
void KTExportViewController::dismissPanel() {
    if (m_pTransparentContainer) {
        m_pTransparentContainer->hide();
        m_pTransparentContainer->deleteLater();
        m_pTransparentContainer = nullptr;
    }
    // The panel's button is still in its click handler: let it go afterwards.
    if (auto* panel = m_pExportActivityController.release()) {
        // The panel lives on until the event loop runs again and must not call a page that may be
        // gone by then.
        panel->setDelegate(nullptr);
        // No context object is given, so the panel is deleted even if the page goes first. The
        // container may take the view down before that; the panel's guarded pointer is then null
        // and nothing is deleted twice.
        QTimer::singleShot(0, [panel] { delete panel; });
    }
}

void KTExportViewController::didCancelExportActivity(KTExportActivityViewController*) {
    // Only asks the worker to stop. The session stays until the worker reports its end, and
    // closePopup() then shows a new panel with the count of files.
    if (m_session) m_session->cancel = true;
    dismissPanel();
    publish(ExportWalk::kAborted, "Export Aborted - Files were partially exported to destination.");
}

void KTExportViewController::didBackupStop(const std::shared_ptr<KTServiceSettings>& finished) {
    if (!finished || !m_pService) return;
    // Matched by name and not by pointer, so a different settings object for the same service
    // counts too.
    if (finished->serviceName() != m_pService->serviceName()) return;
    updateBackupInfo();
}

void KTExportViewController::updateBackupInfo() { fillSummary(); }
