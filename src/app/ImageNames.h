#pragma once
#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

// Image views and image buttons of the main window: each shows the named
// image of the application's resources and remembers its name, which is
// what the views compare and swap (normal and mouse-over forms).
namespace ImageNames {
void setImage(QLabel* view, const std::string& name);
void setImage(QAbstractButton* button, const std::string& name);
// The name last set; empty when none.
std::string imageName(const QWidget* widget);
}  // namespace ImageNames
