#pragma once
// A message page that tells the user the backup follows their chosen
// schedule: the word "Service" in red and, just after it, the localised
// "AccordingToYourPreferred" text.
#include <QLabel>
#include <QWidget>

#include <string>

class StartBackupController : public QWidget {
    Q_OBJECT
public:
    // The page at the frame (top-left coordinates of the parent).
    explicit StartBackupController(const QRect& frame, QWidget* parent = nullptr);

    QWidget* startBackupView() const { return m_pStartBackupView; }
    QLabel* serviceName() const { return m_pServiceName; }
    QLabel* breadCrumString() const { return m_pBreadCrumString; }
    const std::string& service() const { return m_pService; }
    // The schedule message drawText added last.
    QLabel* scheduleText() const { return m_scheduleText; }

    void drawText();
    // The text's size in the red 13-point system font.
    static QSizeF stringSize(const QString& text);
    // The width of the service word plus 17, cut to an integer.
    int stringXValue() const;

private:
    QWidget* m_pStartBackupView;
    QLabel* m_pServiceName;
    QLabel* m_pBreadCrumString;
    std::string m_pService;
    QLabel* m_scheduleText = nullptr;
};
