/*
 * Takes a drive password and a target folder, then runs a replaceable export walk on a worker
 * thread behind an overlay with a running count. The texts and drive details set beforehand are
 * copied into a request at the click, so the worker reads no widgets. Counts and the final total
 * return as queued calls to the page's thread, while a shared stop flag carries a cancel the other
 * way. The overlay pointer doubles as the "export running" state: the button rule and the click
 * handler both test it.
 */
#include "app/legacy/ExportScreen.h"

#include "app/AppText.h"
#include "app/legacy/LegacyAppPages.h"
#include "app/legacy/LegacyRules.h"
#include "app/legacy/LegacySupport.h"
#include "platform/AlertPresenter.h"

#include <QFormLayout>
#include <QMetaObject>
#include <QVBoxLayout>

#include <thread>

namespace {
// One walk shared by all pages. Each click takes its own copy, so replacing it leaves a running
// export on the walk it started with.
ExportScreen::ExportWalk g_walk = LegacyApp::exportWalk();
}

void ExportScreen::setExportWalk(ExportWalk walk) { g_walk = std::move(walk); }

ExportScreen::ExportWalk ExportScreen::applicationExportWalk() { return LegacyApp::exportWalk(); }

ExportScreen::ExportScreen(QWidget* parent)
    : QWidget(parent),
      m_pBackupDrivePassword(new QLineEdit(this)),
      m_pExportToText(new QLineEdit(this)),
      m_pExportButton(new QPushButton(this)),
      m_pDataInformation(new QTextEdit(this)),
      m_pServiceNameField(new QLabel(this)),
      m_pFolderPathField(new QLabel(this)),
      m_pSetupLinkField(new QLabel(this)) {
    setObjectName("ExportScreen");
    resize(655, 490);
    // A plain child widget paints its palette's window colour only with auto-fill on; without it
    // the white set below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Legacy::text("DataViewerPane_lblBackedUpData"), this));
    layout->addWidget(m_pServiceNameField);
    layout->addWidget(m_pFolderPathField);
    m_pDataInformation->setReadOnly(true);
    m_pDataInformation->setFont(AppText::tahoma(12));
    layout->addWidget(m_pDataInformation, 1);
    auto* form = new QFormLayout();
    m_pBackupDrivePassword->setEchoMode(QLineEdit::Password);
    form->addRow(Legacy::text("ExportScreen_lblPassword_Text"), m_pBackupDrivePassword);
    form->addRow(Legacy::text("ExportScreen_lblExportTo_Text"), m_pExportToText);
    layout->addLayout(form);
    m_pExportButton->setText(Legacy::text("ExportScreen_btnExport_Text"));
    layout->addWidget(m_pExportButton, 0, Qt::AlignRight);
    auto* setup = new QPushButton(this);
    setup->setFlat(true);
    layout->addWidget(m_pSetupLinkField);
    connect(m_pBackupDrivePassword, &QLineEdit::textChanged, this, [this] { checkingTextFeilds(); });
    connect(m_pExportToText, &QLineEdit::textChanged, this, [this] { checkingTextFeilds(); });
    connect(m_pExportButton, &QPushButton::clicked, this, [this] { exportButtonClicked(); });
    // Both fields are still empty here, so the button starts disabled.
    checkingTextFeilds();
}

// The worker is detached and not waited for. It holds its own share of the flag, so the flag stays
// valid after the page is gone.
ExportScreen::~ExportScreen() {
    // A running export stops with the page.
    if (m_stop) m_stop->store(true);
}

// Runs on each edit and whenever the progress window opens or closes. With a password typed but no
// target the button stays off; with both filled it is on until an export starts.
void ExportScreen::checkingTextFeilds() {
    // Without an export walk there is nothing to offer.
    m_pExportButton->setEnabled(g_walk && !m_pBackupDrivePassword->text().isEmpty() &&
                                !m_pExportToText->text().isEmpty() && !m_pExportingDataView);
}

void ExportScreen::setDataToScreen(const std::string& serviceName, const std::string& items, const std::string& date,
                                   const std::string& folderPath) {
    m_pServiceName = serviceName;
    m_serviceFolder = folderPath;
    // An empty name leaves the link text as it was, while a name without a known key clears it.
    if (!serviceName.empty()) {
        const auto key = LegacyRules::setupServiceBackupKey(serviceName);
        AppText::setPlainText(m_pSetupLinkField, key ? Legacy::text(*key) : QString());
    }
    AppText::setPlainText(m_pFolderPathField, QString::fromStdString(folderPath));
    AppText::setPlainText(m_pServiceNameField, QString::fromStdString(serviceName));
    m_pDataInformation->setPlainText(QString::fromStdString(
        "Your backup of " + serviceName + " contains " + items + "\nYour most updated item is dated " + date +
        "\n\nYou have selected Lock Mode for your backed-up data.Therefor, you cannot view backed-up data at this "
        "location.\n\nTo view your backed-up data, please export it to another location."));
}

// Only stores the values; they are read at the next click, so a change during an export does not
// reach the running walk.
void ExportScreen::setExportSource(const std::string& mountPoint, const std::string& folderName,
                                   const std::string& cek) {
    m_mountPoint = mountPoint;
    m_folderName = folderName;
    m_cek = cek;
}

void ExportScreen::exportButtonClicked() {
    // This method is public and can be called without the button, so the running check is repeated
    // here to keep a second export from starting.
    if (!g_walk || m_pExportingDataView) return;
    // The progress window over the main window's content.
    QWidget* host = window();
    auto* overlay = new QWidget(host);
    overlay->setObjectName("ExportingDataView");
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet("#ExportingDataView { background-color: rgba(0, 0, 0, 128); }");
    // Leaves the bottom 20 pixels of the window uncovered: a height of 490 gives an overlay of
    // 470. The lower bound of 0 keeps a window shorter than 20 from producing a negative height.
    overlay->setGeometry(0, 0, host->width(), std::max(0, host->height() - 20));
    auto* panel = new QWidget(overlay);
    panel->setObjectName("exportPanel");
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet("#exportPanel { background-color: rgb(128, 128, 128); }");
    // Centres the 320 by 100 panel by subtracting half its size from the overlay's middle. An
    // overlay of 655 by 470 puts it at x 327 - 160 = 167 and y 235 - 50 = 185.
    panel->setGeometry(overlay->width() / 2 - 160, overlay->height() / 2 - 50, 320, 100);
    auto* layout = new QVBoxLayout(panel);
    m_pNoOfFilesExported = new QLabel("0", panel);
    layout->addWidget(m_pNoOfFilesExported);
    auto* cancel = new QPushButton(Legacy::text("GmailSetting_lblCancelBackupDataType_Text"), panel);
    cancel->setObjectName("cancel");
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    overlay->show();
    overlay->raise();
    // Must be set before the button rule runs, since that rule disables the button by finding this
    // pointer set.
    m_pExportingDataView = overlay;
    checkingTextFeilds();

    // Filled by position in the order of the struct's members. All are strings, so a swapped pair
    // would still compile. The fields are read here because widgets may be used only on the GUI
    // thread.
    ExportRequest request{m_serviceFolder,
                          m_mountPoint,
                          m_folderName,
                          m_pServiceName,
                          m_pExportToText->text().toStdString(),
                          m_pBackupDrivePassword->text().toStdString(),
                          m_cek};
    // Each export gets a new flag. A cancelled walk that is still winding down keeps its own set
    // flag, and starting another export does not clear it.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = m_stop;
    QPointer<ExportScreen> guard(this);
    ExportWalk walk = g_walk;
    std::thread([walk, request, stop, guard] {
        // Called on the worker thread, so the label is updated through a queued call. The label
        // check on arrival drops counts that come in while no progress window is open.
        auto progress = [guard](int count) {
            if (QObject* target = guard.data())
                QMetaObject::invokeMethod(
                    target,
                    [guard, count] {
                        if (guard && guard->m_pNoOfFilesExported) guard->m_pNoOfFilesExported->setNum(count);
                    },
                    Qt::QueuedConnection);
        };
        const int exported = walk(request, progress, *stop);
        if (QObject* target = guard.data())
            QMetaObject::invokeMethod(
                target,
                [guard, exported, stop] {
                    if (!guard) return;
                    // The total is recorded for a cancelled export too; only the closing of the
                    // window depends on the flag. Without that test, the late end of a cancelled
                    // walk could close the window of a newer export.
                    guard->m_lastExported = exported;
                    // A cancelled export has already ended its window.
                    if (!stop->load()) guard->endProgress();
                },
                Qt::QueuedConnection);
    }).detach();
}

void ExportScreen::endProgress() {
    // Deletion is deferred because a cancel arrives from a button inside this overlay, which must
    // survive until its click signal has returned.
    if (m_pExportingDataView) m_pExportingDataView->deleteLater();
    m_pExportingDataView = nullptr;
    // The label is a child of the overlay and goes with it. This is a plain pointer that does not
    // clear itself, unlike the overlay's QPointer.
    m_pNoOfFilesExported = nullptr;
    checkingTextFeilds();
}

void ExportScreen::cancelButtonClicked() {
    // Set before the window closes, so that the walk's end, whenever it comes, sees the export as
    // cancelled. The page does not wait for the walk before showing the alert.
    if (m_stop) m_stop->store(true);
    endProgress();
    AlertRequest request;
    request.title = "Export Aborted";
    request.messageText = "files were partially exported to destination";
    request.buttons = {"OK", "Cancel"};
    AlertPresenter::instance().runModal(request);
}

// Passes on the service name last given to setDataToScreen; without a handler nothing happens.
void ExportScreen::setupBtnPressed() {
    if (m_setupHandler) m_setupHandler(m_pServiceName, this);
}
