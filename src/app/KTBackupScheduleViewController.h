#pragma once
#include <QWidget>

#include <memory>

class KTBackupScheduleViewController;
class KTServiceSettings;
class QLabel;
class QPushButton;

class KTBackupScheduleViewDelegate {
public:
    virtual ~KTBackupScheduleViewDelegate() = default;
    // The page's set-up button was pressed.
    virtual void controller(KTBackupScheduleViewController* page,
                            const std::shared_ptr<KTServiceSettings>& service) = 0;
};

// The page of a configured service that has no backup yet: its name, a
// "no data yet" text and a button to its settings.
class KTBackupScheduleViewController : public QWidget {
    Q_OBJECT
public:
    // The service and the delegate are given before the page is built.
    KTBackupScheduleViewController(std::shared_ptr<KTServiceSettings> service, KTBackupScheduleViewDelegate* delegate,
                                   QWidget* parent = nullptr);
    ~KTBackupScheduleViewController() override;

    static constexpr int kPageWidth = 655;
    static constexpr int kPageHeight = 470;

    QLabel* outlet_serviceName() const { return m_serviceName; }
    QPushButton* outlet_setupButton() const { return m_setupButton; }
    QLabel* outlet_setupImage() const { return m_setupImage; }
    QLabel* outlet_scheduleText() const { return m_scheduleText; }
    const std::shared_ptr<KTServiceSettings>& service() const { return m_pService; }
    void setDelegate(KTBackupScheduleViewDelegate* delegate) { m_pDelegate = delegate; }

    void onSetupService();
    void enableServiceSetupButton(bool enable);
    // Sizes and places the set-up button for a title of this width.
    void setSetupLinkWidth(const QString& title);
    static QSizeF stringSize(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KTBackupScheduleViewDelegate* m_pDelegate = nullptr;
    std::shared_ptr<KTServiceSettings> m_pService;
    QLabel* m_serviceName = nullptr;
    QPushButton* m_setupButton = nullptr;
    QLabel* m_setupImage = nullptr;
    QLabel* m_scheduleText = nullptr;
};
