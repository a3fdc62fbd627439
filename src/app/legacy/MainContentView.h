#pragma once
// The legacy main window's content: white with slightly rounded corners; its
// size follows the window's and its children follow it.
#include <QWidget>

class MainContentView : public QWidget {
    Q_OBJECT
public:
    explicit MainContentView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
