#pragma once
#include <QWidget>

class TransparentContainerDelegate {
public:
    virtual ~TransparentContainerDelegate() = default;
    virtual void closeTransperentContainer() {}
};

// A half-transparent black layer laid exactly over the main window's
// content that holds a pop-up view at its centre and takes all input while
// it is shown. A press anywhere on it is passed to its delegate.
class KTTransparentContainer : public QWidget {
    Q_OBJECT
public:
    // Covers `mainWindow` (made its child) and centres `view` on it.
    KTTransparentContainer(QWidget* view, QWidget* mainWindow);

    TransparentContainerDelegate* myDelegate() const { return m_pMyDelegate; }
    void setMyDelegate(TransparentContainerDelegate* delegate) { m_pMyDelegate = delegate; }
    QWidget* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TransparentContainerDelegate* m_pMyDelegate = nullptr;
    QWidget* m_view = nullptr;
};
