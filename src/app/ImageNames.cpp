#include "ImageNames.h"

#include "AppImages.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVariant>

namespace {
constexpr const char* kImageProperty = "shImageName";
}

void ImageNames::setImage(QLabel* view, const std::string& name) {
    view->setProperty(kImageProperty, QString::fromStdString(name));
    QPixmap pixmap = AppImages::pixmap(name);
    if (pixmap.isNull())
        view->clear();
    else
        view->setPixmap(pixmap.scaled(view->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ImageNames::setImage(QAbstractButton* button, const std::string& name) {
    button->setProperty(kImageProperty, QString::fromStdString(name));
    button->setIcon(AppImages::icon(name));
}

std::string ImageNames::imageName(const QWidget* widget) {
    return widget ? widget->property(kImageProperty).toString().toStdString() : std::string();
}
