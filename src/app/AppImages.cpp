#include "AppImages.h"

#include "AppPaths.h"

#include <filesystem>

namespace AppImages {

QString path(const std::string& name) {
    // A name is a plain file name; anything with a folder part is not ours.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
    for (const auto& dir : {AppPaths::resourcesDir() / "Images", AppPaths::resourcesDir()}) {
        std::error_code ec;
        auto file = dir / name;
        if (std::filesystem::is_regular_file(file, ec)) return QString::fromStdString(file.string());
    }
    return {};
}

QPixmap pixmap(const std::string& name) {
    QString file = path(name);
    return file.isEmpty() ? QPixmap() : QPixmap(file);
}

QIcon icon(const std::string& name) {
    QString file = path(name);
    return file.isEmpty() ? QIcon() : QIcon(file);
}

QIcon applicationIcon() {
    QIcon icon;
    std::error_code ec;
    const auto themes = AppPaths::resourcesDir() / "icons" / "hicolor";
    for (const auto& entry : std::filesystem::directory_iterator(themes, ec)) {
        auto file = entry.path() / "apps" / "stratoharbor.png";
        if (std::filesystem::is_regular_file(file, ec)) icon.addFile(QString::fromStdString(file.string()));
    }
    return icon;
}

}  // namespace AppImages
