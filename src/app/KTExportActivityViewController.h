#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

class KTExportActivityViewController;
class QLabel;
class QPushButton;

class KTExportActivityDelegate {
public:
    virtual ~KTExportActivityDelegate() = default;
    virtual void didCancelExportActivity(KTExportActivityViewController* panel) = 0;
};

// The small panel shown over the main window while an export runs: the
// service's name, one progress line the export page composes, and Cancel.
// The service name must be set before the view is first asked for.
class KTExportActivityViewController {
public:
    KTExportActivityViewController() = default;
    ~KTExportActivityViewController();
    KTExportActivityViewController(const KTExportActivityViewController&) = delete;
    KTExportActivityViewController& operator=(const KTExportActivityViewController&) = delete;

    // Built on first use (texts set then).
    QWidget* view();

    const std::string& serviceName() const { return m_pServiceName; }
    void setServiceName(const std::string& name) { m_pServiceName = name; }
    KTExportActivityDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTExportActivityDelegate* delegate) { m_pDelegate = delegate; }

    QLabel* outlet_exportServiceTitle() const { return m_title; }
    QLabel* outlet_exportFileCountTitle() const { return m_count; }
    QPushButton* outlet_cancelButton() const { return m_cancel; }

    // Shows the line unchanged.
    void updateFileCount(const std::string& text);
    void onCancel();

    // A link text in the link colour for rich-text labels: the text escaped,
    // the address as the link's target. An empty text gives an empty string.
    static QString hyperlinkFromString(const QString& text, const QUrl& url);

private:
    void awakeFromNib();

    // The container the view is shown in may take it down first.
    QPointer<QWidget> m_view;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_cancel = nullptr;
    std::string m_pServiceName;
    KTExportActivityDelegate* m_pDelegate = nullptr;
};
