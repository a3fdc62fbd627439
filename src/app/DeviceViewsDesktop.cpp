/*
 * Passes addresses and folder questions to a replacement function when one is set, and otherwise
 * to Qt's desktop services and folder dialog. Each replacement sits in a static made empty on
 * first use, so a setter may run before anything else here.
 */
#include "app/DeviceViewsDesktop.h"

#include <QDesktopServices>
#include <QFileDialog>

namespace {
DeviceViewsDesktop::Opener& opener() {
    static DeviceViewsDesktop::Opener instance;
    return instance;
}
DeviceViewsDesktop::FolderChooser& chooser() {
    static DeviceViewsDesktop::FolderChooser instance;
    return instance;
}
}  // namespace

bool DeviceViewsDesktop::openUrl(const QUrl& url) {
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

void DeviceViewsDesktop::setOpener(Opener replacement) { opener() = std::move(replacement); }

std::optional<QString> DeviceViewsDesktop::chooseFolder(QWidget* parent) {
    if (chooser()) return chooser()(parent);
    // Directories only, one of them; links are followed to what they name.
    const QString folder = QFileDialog::getExistingDirectory(parent, QString(), QString(), QFileDialog::ShowDirsOnly);
    // Qt answers a cancelled dialog with an empty text.
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

void DeviceViewsDesktop::setFolderChooser(FolderChooser replacement) { chooser() = std::move(replacement); }
