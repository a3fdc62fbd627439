#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

class KTBackupTerminationController;
class QLabel;
class QPushButton;
class QWidget;

// Hears the answer: true to terminate, false to go back.
class KTBackupTerminateDelegate {
public:
    virtual ~KTBackupTerminateDelegate() = default;
    virtual void controllerShouldTerminateBackup(KTBackupTerminationController* confirmation, bool terminate) = 0;
};

// The yes/no question before a service's backup is terminated on the drive.
// It only asks and reports; its receiver closes it inside the answer.
class KTBackupTerminationController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 150;

    KTBackupTerminationController();
    ~KTBackupTerminationController() override;

    QWidget* view() const { return m_view; }
    KTBackupTerminateDelegate* delegate() const { return m_delegate; }
    void setDelegate(KTBackupTerminateDelegate* delegate) { m_delegate = delegate; }
    QLabel* outlet_deleteConfirmTitle() const { return m_title; }
    QPushButton* outlet_deleteButton() const { return m_deleteButton; }
    QPushButton* outlet_backButton() const { return m_backButton; }

    void onDelete();
    void onBack();
    void initializeAllStaticStrings();

private:
    QPointer<QWidget> m_view;
    QLabel* m_title = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_backButton = nullptr;
    KTBackupTerminateDelegate* m_delegate = nullptr;
};
