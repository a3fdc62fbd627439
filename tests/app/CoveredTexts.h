#pragma once
// What a pop-up covers of the window it opens in: the visible labels with a
// text or picture and the visible buttons with a title or picture, outside
// the pop-up itself, whose frames meet the pop-up's frame.
#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

namespace apptest {

inline std::vector<std::string> textsCoveredBy(QWidget* popUp, QWidget* root) {
    std::vector<std::string> covered;
    const QRect area(popUp->mapTo(root, QPoint(0, 0)), popUp->size());
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w == popUp || popUp->isAncestorOf(w)) continue;
        QString shown;
        bool showsSomething = false;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            shown = label->text();
            showsSomething = !shown.isEmpty() || !label->pixmap().isNull();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            shown = button->text();
            showsSomething = !shown.isEmpty() || !button->icon().isNull();
        }
        if (!showsSomething) continue;
        const QRect frame(w->mapTo(root, QPoint(0, 0)), w->size());
        if (frame.intersects(area))
            covered.push_back(std::string(w->metaObject()->className()) + " \"" + shown.toStdString() + "\"");
    }
    return covered;
}

}  // namespace apptest
