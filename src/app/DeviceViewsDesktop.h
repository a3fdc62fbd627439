#pragma once
// What the device views hand to the desktop: links, folders and exported
// pages open with the user's default application, and the export page asks
// for a destination folder. Both sit behind a replaceable function so tests
// can record them instead of starting programs or showing dialogs.
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace DeviceViewsDesktop {
// Answers whether an application took the address.
using Opener = std::function<bool(const QUrl& url)>;
// Opens the address with the desktop's default application (never a
// browser window of the application's own); false when none could.
bool openUrl(const QUrl& url);
// An empty function returns to the desktop's own.
void setOpener(Opener opener);

// A folder the user chose, or nothing when the chooser was cancelled.
using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;
std::optional<QString> chooseFolder(QWidget* parent);
void setFolderChooser(FolderChooser chooser);
}  // namespace DeviceViewsDesktop
