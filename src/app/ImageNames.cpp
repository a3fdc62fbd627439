/*
 * Shows named images in labels and buttons and remembers in dynamic properties which name each
 * widget was given. A label gets a fitted pixmap or an Animation child that steps through the
 * frames. A button's image becomes either an icon or, when larger than the icon limit, a face that
 * one shared event filter paints under the title. setImage writes the button's properties and the
 * filter reads them at each paint, so the two must agree on their meaning.
 */
#include "app/ImageNames.h"

#include "app/AppImages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <string_view>
#include <vector>

namespace {
// Holds the name last asked for, even when no such image exists; imageName reads it back.
constexpr const char* kImageProperty = "shImageName";
// Empty for a button that shows an icon; the event filter tells the two kinds apart by this.
constexpr const char* kFaceProperty = "shImageFace";
constexpr const char* kPressedProperty = "shImagePressed";
// The icon the button has now, which differs from the asked name while its pressed form shows.
constexpr const char* kIconShownProperty = "shImageIconShown";
constexpr int kIconLimit = 24;  // points; anything larger is a face

// Plays an animated image in a view; goes with the view or the next image.
class Animation : public QObject {
public:
    // Needs at least one frame, since show(0) indexes the list unchecked; setImage comes here with
    // two or more.
    Animation(QLabel* view, std::vector<AppImages::Frame> frames)
        : QObject(view), m_view(view), m_frames(std::move(frames)) {
        // The label setters find and delete the running animation by this name.
        setObjectName("shImageAnimation");
        m_timer.setSingleShot(true);
        // Wraps round at the end: with 3 frames, index 2 is followed by (2 + 1) % 3 = 0.
        connect(&m_timer, &QTimer::timeout, this, [this] { show((m_index + 1) % m_frames.size()); });
        show(0);
    }

private:
    void show(std::size_t index) {
        m_index = index;
        m_view->setPixmap(m_frames[index].pixmap);
        // The single-shot timer is started anew for each frame, as each has its own delay; a delay
        // of 0 or less becomes 100 ms.
        m_timer.start(m_frames[index].delayMs > 0 ? m_frames[index].delayMs : 100);
    }
    QLabel* m_view;
    std::vector<AppImages::Frame> m_frames;
    std::size_t m_index = 0;
    QTimer m_timer;
};

QPixmap fitted(const QPixmap& image, const QSize& size) {
    if (image.isNull() || size.isEmpty() || image.deviceIndependentSize().toSize() == size) return image;
    const qreal ratio = image.devicePixelRatio();
    // Scales in device pixels: a 20 x 20 target at ratio 2 makes a 40 x 40 pixmap, which the ratio
    // set below brings back to 20 x 20 points. With the proportions kept, one side may end up
    // shorter than asked.
    QPixmap out = image.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(ratio);
    return out;
}

// A button's face at the button's size: an image of the button's shape as
// it is; a rounder one (a disk on a wide button) at the button's height,
// its two halves as the ends and its middle column stretched between them.
QPixmap faceFor(const QPixmap& image, const QSize& size) {
    const QSizeF own = image.deviceIndependentSize();
    if (image.isNull() || size.isEmpty() || own.height() <= 0) return image;
    const qreal atHeight = own.width() * size.height() / own.height();
    // atHeight is the image's width once scaled to the button's height. A 40 x 40 disk on a 140 x
    // 40 button gives 40, below 139.5, and is stretched; a 280 x 80 image gives 140 and is only
    // fitted. The half point absorbs rounding.
    if (atHeight >= size.width() - 0.5) return fitted(image, size);
    const qreal ratio = image.devicePixelRatio();
    const QPixmap end = image.scaledToHeight(qRound(size.height() * ratio), Qt::SmoothTransformation);
    QPixmap face(size * ratio);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    const int half = end.width() / 2;
    const qreal w = size.width() * ratio, h = size.height() * ratio;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // In device pixels throughout.
    painter.scale(1 / ratio, 1 / ratio);
    // For that disk at ratio 1, half is 20: the ends fill 0 to 20 and 120 to 140, and the column
    // at x = 20 is drawn 100 wide between them.
    painter.drawPixmap(QRectF(0, 0, half, h), end, QRectF(0, 0, half, end.height()));
    painter.drawPixmap(QRectF(w - half, 0, half, h), end, QRectF(end.width() - half, 0, half, end.height()));
    painter.drawPixmap(QRectF(half, 0, w - 2 * half, h), end, QRectF(half, 0, 1, end.height()));
    return face;
}

// Paints the face image of a button under its title; shows a held-down
// button's pressed form.
class FacePainter : public QObject {
public:
    // One filter serves all buttons, because what it needs is kept in each button's properties. It
    // is never deleted.
    static FacePainter* shared() {
        static FacePainter* painter = new FacePainter;
        return painter;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button) return false;
        const QString pressed = button->property(kPressedProperty).toString();
        const bool showPressed = button->isDown() && !pressed.isEmpty();
        const QString name = button->property(kFaceProperty).toString();
        if (name.isEmpty()) {
            // An icon button: its icon follows the press, swapped before it paints.
            const QString icon = showPressed ? pressed : button->property(kImageProperty).toString();
            // Setting an icon asks for another paint, so doing it without a change would keep the
            // button repainting endlessly.
            if (button->property(kIconShownProperty).toString() != icon) {
                button->setProperty(kIconShownProperty, icon);
                button->setIcon(AppImages::icon(icon.toStdString()));
            }
            return false;
        }
        // Made afresh at each paint from the current size, so the face follows a resized button.
        QPixmap face = faceFor(AppImages::pixmap((showPressed ? pressed : name).toStdString()), button->size());
        if (face.isNull()) return false;
        if (button->isDown() && !showPressed) {
            // No pressed image drawn for it: the face darkens.
            QPainter shade(&face);
            // SourceAtop darkens only where the face has pixels; its transparent corners stay
            // clear.
            shade.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            shade.fillRect(face.rect(), QColor(0, 0, 0, 50));
        }
        QPainter painter(button);
        if (!button->isEnabled()) painter.setOpacity(0.5);
        const QSizeF size = face.deviceIndependentSize();
        // Centred, since a fitted face can be smaller than the button in one direction.
        painter.drawPixmap(QPointF((button->width() - size.width()) / 2, (button->height() - size.height()) / 2), face);
        return false;  // the button draws its title over the face
    }
};

}  // namespace

void ImageNames::setImage(QLabel* view, const std::string& name) {
    view->setProperty(kImageProperty, QString::fromStdString(name));
    // Must go before the new picture is set, or the old timer would soon draw its next frame over
    // it.
    delete view->findChild<QObject*>("shImageAnimation", Qt::FindDirectChildrenOnly);
    auto frames = AppImages::frames(name);
    if (frames.empty()) {
        view->clear();
        return;
    }
    // Fitted to the label's size at this moment; a later resize does not scale the frames again.
    for (auto& frame : frames) frame.pixmap = fitted(frame.pixmap, view->size());
    if (frames.size() == 1)
        view->setPixmap(frames.front().pixmap);
    else
        new Animation(view, std::move(frames));
}

void ImageNames::setFaceImage(QLabel* view, const std::string& name) {
    view->setProperty(kImageProperty, QString::fromStdString(name));
    delete view->findChild<QObject*>("shImageAnimation", Qt::FindDirectChildrenOnly);
    const QPixmap image = AppImages::pixmap(name);
    if (image.isNull()) {
        view->clear();
        return;
    }
    // Unlike setImage, this fills the label with the stretched button shape and shows a still
    // picture only.
    view->setPixmap(faceFor(image, view->size()));
}

void ImageNames::setImage(QAbstractButton* button, const std::string& name) {
    button->setProperty(kImageProperty, QString::fromStdString(name));
    const QPixmap image = AppImages::pixmap(name);
    const QSize size = image.deviceIndependentSize().toSize();
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
        // The image is the box's check mark, in place of the style's.
        box->setStyleSheet(image.isNull()
                               ? QString()
                               : QString("QCheckBox::indicator { width: %1px; height: %2px; image: url(\"%3\"); }")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(AppImages::path(name)));
        // A check box leaves here, before the face and pressed properties are set and the filter
        // is installed.
        return;
    }
    // One side over the limit is enough: 24 x 24 points is an icon, 25 x 24 a face. A missing
    // image counts as an icon.
    const bool face = !image.isNull() && (size.width() > kIconLimit || size.height() > kIconLimit);
    button->setProperty(kFaceProperty, face ? QString::fromStdString(name) : QString());
    const std::string pressed = image.isNull() ? std::string() : pressedImage(name);
    button->setProperty(kPressedProperty, QString::fromStdString(pressed));
    // A button may carry the filter from its previous image; an icon without a pressed form must
    // end up without it.
    button->removeEventFilter(FacePainter::shared());
    if (face) {
        button->setIcon(QIcon());
        // The style's own button would cover the face.
        if (auto* push = qobject_cast<QPushButton*>(button)) push->setFlat(true);
        button->installEventFilter(FacePainter::shared());
    } else {
        button->setIcon(AppImages::icon(name));
        // Records the icon just set, so the first paint does not load it again.
        button->setProperty(kIconShownProperty, QString::fromStdString(name));
        if (!image.isNull()) button->setIconSize(size);
        if (!pressed.empty()) button->installEventFilter(FacePainter::shared());
    }
    button->update();
}

std::string ImageNames::pressedImage(const std::string& name) {
    std::string stem = name;
    // The extension is dropped first, so "B-AddService-N" and "B-AddService-N.png" lead to the
    // same pressed name.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) stem.resize(stem.size() - 4);
    auto endsWith = [&stem](std::string_view tail) {
        // The stem must be longer than the ending, so a name that is nothing but "-N" does not
        // match.
        return stem.size() > tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::string pressed;
    // "B-AddService-N" gives "B-AddService-P.png", "RoundButton_Hover" gives
    // "RoundButton_Pressed.png", and a plain "RoundButton" gives that same name. Stems ending in
    // "-D", "-P" or "_Pressed" get none.
    if (endsWith("-N") || endsWith("-M"))
        pressed = stem.substr(0, stem.size() - 2) + "-P.png";
    else if (endsWith("_Normal") || endsWith("_Hover"))
        pressed = stem.substr(0, stem.rfind('_')) + "_Pressed.png";
    else if (!endsWith("-D") && !endsWith("-P") && !endsWith("_Pressed"))
        pressed = stem + "_Pressed.png";
    // The name is only a guess until its file is found; otherwise the answer is empty, and a face
    // is darkened instead.
    return !pressed.empty() && !AppImages::path(pressed).isEmpty() ? pressed : std::string();
}

std::string ImageNames::imageName(const QWidget* widget) {
    // Empty for a null widget and for one that was never given an image here.
    return widget ? widget->property(kImageProperty).toString().toStdString() : std::string();
}
