#pragma once
#include <QWidget>

class QLabel;

// The bubble of the set-up prompt that points at the service list.
class SetupServiceView : public QWidget {
    Q_OBJECT
public:
    SetupServiceView(const QRect& frame, QWidget* parent);
    QWidget* setupView() const { return m_pSetupView; }
    QLabel* setupTEXT() const { return m_pSetupTEXT; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The views follow the frame, which the window sets after making the view.
    void layoutViews();

    QWidget* m_pSetupView = nullptr;
    QLabel* m_pImage = nullptr;
    QLabel* m_pSetupTEXT = nullptr;
};

// The border the set-up prompt lays around a service list row.
class ServiceBorderView : public QWidget {
    Q_OBJECT
public:
    ServiceBorderView(const QRect& frame, QWidget* parent);
    QWidget* borderView() const { return m_pBorderView; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_pBorderView = nullptr;
    QLabel* m_pBorderImage = nullptr;
};
