/*
 * Resolves plain image names to files under the resources folder and loads them as frames, pixmaps
 * or icons. Lookups by name all pass through the one-argument path(), whose empty result becomes
 * an empty frame list, a null pixmap or a null icon. Double-density twins are optional: without
 * one, the plain file is used.
 */
#include "app/AppImages.h"

#include "platform/AppPaths.h"

#include <QGuiApplication>
#include <QImageReader>

#include <filesystem>

namespace AppImages {

namespace {

QString findFile(const std::string& name) {
    // Images comes first, so a file there hides one of the same name directly under the resources
    // folder.
    for (const auto& dir : {AppPaths::resourcesDir() / "Images", AppPaths::resourcesDir()}) {
        std::error_code ec;
        auto file = dir / name;
        if (std::filesystem::is_regular_file(file, ec)) return QString::fromStdString(file.string());
    }
    return {};
}

// "a/b/Name.png" -> "a/b/Name@2x.png"
QString twinOf(const QString& file) {
    const qsizetype slash = file.lastIndexOf('/');
    const qsizetype dot = file.lastIndexOf('.');
    // A dot before the last slash belongs to a folder: "/a.b/Name" becomes "/a.b/Name@2x".
    if (dot <= slash) return file + "@2x";
    return file.left(dot) + "@2x" + file.mid(dot);
}

qreal screenRatio() { return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0; }

}  // namespace

QString path(const std::string& name) {
    // A name is a plain file name; anything with a folder part is not ours.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
    QString file = findFile(name);
    // "Logo" is tried as it stands, then as "Logo.png"; a name with a dot gets no second try.
    if (file.isEmpty() && name.find('.') == std::string::npos) file = findFile(name + ".png");
    return file;
}

QString path(const std::string& name, qreal devicePixelRatio) {
    QString file = path(name);
    if (file.isEmpty() || devicePixelRatio <= 1.0) return file;
    QString twin = twinOf(file);
    std::error_code ec;
    return std::filesystem::is_regular_file(twin.toStdString(), ec) ? twin : file;
}

std::vector<Frame> frames(const std::string& name) {
    const QString plain = path(name);
    if (plain.isEmpty()) return {};
    const QString file = path(name, screenRatio());
    // A differing path means the twin was chosen. Its ratio is 2 whatever the screen's, so a
    // 64-pixel-wide twin is laid out 32 wide.
    const qreal ratio = file == plain ? 1.0 : 2.0;
    std::vector<Frame> out;
    QImageReader reader(file);
    for (QImage image = reader.read(); !image.isNull(); image = reader.read()) {
        QPixmap frame = QPixmap::fromImage(image);
        frame.setDevicePixelRatio(ratio);
        out.push_back({frame, reader.nextImageDelay()});
        if (!reader.supportsAnimation() || reader.imageCount() <= 1) break;
    }
    return out;
}

QPixmap pixmap(const std::string& name) {
    auto all = frames(name);
    return all.empty() ? QPixmap() : all.front().pixmap;
}

QIcon icon(const std::string& name) {
    QString file = path(name);
    if (file.isEmpty()) return {};
    QIcon icon(file);
    QString twin = twinOf(file);
    std::error_code ec;
    if (std::filesystem::is_regular_file(twin.toStdString(), ec)) icon.addFile(twin);
    return icon;
}

QIcon applicationIcon() {
    QIcon icon;
    std::error_code ec;
    const auto themes = AppPaths::resourcesDir() / "icons" / "hicolor";
    // With the error code, a missing folder gives no entries instead of throwing, and the icon
    // stays null.
    for (const auto& entry : std::filesystem::directory_iterator(themes, ec)) {
        auto file = entry.path() / "apps" / "stratoharbor.png";
        if (std::filesystem::is_regular_file(file, ec)) icon.addFile(QString::fromStdString(file.string()));
    }
    return icon;
}

}  // namespace AppImages
