#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>

// Image resources by the names the windows use ("G-SPLASH_en-US.png"):
// looked up in Resources/Images, then in Resources itself.
namespace AppImages {
// The file of the image, or an empty text when there is none.
QString path(const std::string& name);
// The image; a null pixmap when the file is missing or unreadable.
QPixmap pixmap(const std::string& name);
QIcon icon(const std::string& name);
// The application's icon in every size drawn for it
// (Resources/icons/hicolor/<n>x<n>/apps/stratoharbor.png), for its windows.
QIcon applicationIcon();
}  // namespace AppImages
