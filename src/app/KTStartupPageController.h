#pragma once
#include <QWidget>

class QLabel;

// The page shown while no service is configured on the drive: how to begin.
class KTStartupPageController : public QWidget {
    Q_OBJECT
public:
    explicit KTStartupPageController(QWidget* parent = nullptr);

    QLabel* toStartBackingCloudTEXT() const { return m_pToStartBackingCloudTEXT; }
    QLabel* rememberYouAreOnlyAskedTEXT() const { return m_pRememberYouAreOnlyAskedTEXT; }
    QLabel* toGetStartedTEXT() const { return m_pToGetStartedTEXT; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTexts();

    QLabel* m_pToStartBackingCloudTEXT = nullptr;
    QLabel* m_pRememberYouAreOnlyAskedTEXT = nullptr;
    QLabel* m_pToGetStartedTEXT = nullptr;
};
