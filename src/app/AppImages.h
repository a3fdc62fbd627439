#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>
#include <vector>

// Image resources by the names the windows use ("G-SPLASH_en-US.png"):
// looked up in Resources/Images, then in Resources itself. A name without
// an extension names a PNG ("B-AddService-N" is "B-AddService-N.png").
// Each image may have a twin drawn at twice the size ("<stem>@2x.<ext>"),
// used on screens of device pixel ratio above 1.
namespace AppImages {
// The file of the image, or an empty text when there is none.
QString path(const std::string& name);
// The file to draw from at the given device pixel ratio: the @2x twin when
// the ratio asks for it and the twin exists, else the image itself.
QString path(const std::string& name, qreal devicePixelRatio);
// The image, its device pixel ratio set so it keeps its size in points;
// a null pixmap when the file is missing or unreadable.
QPixmap pixmap(const std::string& name);
// Every frame of an animated image (one for a still one), with the time
// each shows in milliseconds; empty when there is no image.
struct Frame {
    QPixmap pixmap;
    int delayMs = 0;
};
std::vector<Frame> frames(const std::string& name);
// The image and its @2x twin, for buttons.
QIcon icon(const std::string& name);
// The application's icon in every size drawn for it
// (Resources/icons/hicolor/<n>x<n>/apps/stratoharbor.png), for its windows.
QIcon applicationIcon();
}  // namespace AppImages
