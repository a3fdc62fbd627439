#pragma once
#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

// Image views and image buttons of the main window: each shows the named
// image of the application's resources and remembers its name, which is
// what the views compare and swap (normal and mouse-over forms).
//
// A view shows its image fitted to its size; an animated image plays.
// A button shows an icon-sized image (up to 24 points) as its icon, at the
// image's own size; a larger image is the button's face, drawn under its
// title across the whole button (a round image stretched between its two
// halves when the button is wider). While held down a button shows its
// image's pressed form where one is drawn (see pressedImage), else a darker
// face. A check box shows its image as its check mark.
namespace ImageNames {
void setImage(QLabel* view, const std::string& name);
void setImage(QAbstractButton* button, const std::string& name);
// A view showing a button's face under a button of its own: the image at the
// view's size as a button's face is drawn (stretched between its two halves
// when the view is wider). Set it again after resizing the view.
void setFaceImage(QLabel* view, const std::string& name);
// The pressed form of a button image the windows name in its normal or
// mouse-over form: "<stem>-N" and "<stem>-M" press to "<stem>-P.png",
// "<stem>_Normal" and "<stem>_Hover" to "<stem>_Pressed.png", any other
// "<stem>" to "<stem>_Pressed.png"; empty when that image is not shipped
// (a disabled form has none).
std::string pressedImage(const std::string& name);
// The name last set; empty when none.
std::string imageName(const QWidget* widget);
}  // namespace ImageNames
