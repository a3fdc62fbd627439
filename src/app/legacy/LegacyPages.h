#pragma once
// The first-generation main window's message pages: the get-started page of a
// service configured but not yet backed up, and the no-service page.
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <string>

class GetStarted : public QWidget {
    Q_OBJECT
public:
    explicit GetStarted(QWidget* parent = nullptr);
    // Fills the page for the service.
    void loadServiceName(const std::string& serviceName);
    const std::string& serviceName() const { return m_pServiceName; }
    // The set-up button: hands the service to whoever opens setup forms.
    void setSetupHandler(std::function<void(const std::string&, QWidget*)> handler) {
        m_setupHandler = std::move(handler);
    }
    void setupBtnPressed();
    QLabel* myLabel() const { return m_pMyLabel; }
    QTextEdit* textView() const { return m_pTextView; }
    QLabel* serviceString() const { return m_pServiceString; }
    QLabel* setupImage() const { return m_pSetupImage; }
    QPushButton* setupBtn() const { return m_pSetupBtn; }

protected:
    // Hover over the set-up button's rectangle switches its picture.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_pMyLabel;
    QTextEdit* m_pTextView;
    std::string m_pServiceName;
    QLabel* m_pServiceString;
    QPushButton* m_pSetupBtn;
    QLabel* m_pSetupImage;
    std::function<void(const std::string&, QWidget*)> m_setupHandler;
};

class ServiceSchedule : public QWidget {
    Q_OBJECT
public:
    explicit ServiceSchedule(QWidget* parent = nullptr);
    void initializeAllStaticStrings();
    QLabel* toStartBackingCloudTEXT() const { return m_pToStartBackingCloudTEXT; }
    QLabel* rememberYouAreOnlyAskedTEXT() const { return m_pRememberYouAreOnlyAskedTEXT; }
    QLabel* toGetStartedTEXT() const { return m_pToGetStartedTEXT; }

private:
    QLabel* m_pToStartBackingCloudTEXT;
    QLabel* m_pRememberYouAreOnlyAskedTEXT;
    QLabel* m_pToGetStartedTEXT;
};
