#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

class KTExportActivityViewController;
class QLabel;
class QPushButton;
class QTextEdit;

class KTExportActivityDelegate {
public:
    virtual ~KTExportActivityDelegate() = default;
    virtual void didCancelExportActivity(KTExportActivityViewController* panel) = 0;
    // The end's buttons: open the folder the files went to; close the panel.
    virtual void didAskToOpenExportFolder(KTExportActivityViewController* panel) { (void)panel; }
    virtual void didCloseExportEnd(KTExportActivityViewController* panel) { (void)panel; }
};

// The small panel shown over the main window while an export runs: the
// service's name, one progress line the export page composes, and Cancel.
// At the export's end it says what happened: whether the export finished,
// how many files it exported and into which folder (a text the user can
// select and copy), with a button that opens the folder and one that
// closes the panel. The end stands until it is closed, whatever an opener
// does. The service name must be set before the view is first asked for.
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

    // The export's end: finished or not, the files exported and their folder.
    void showEnd(bool finished, int files, const QString& folder);
    // A line under the end's folder, such as an opener's failure; empty
    // removes it.
    void setEndNote(const QString& note);
    bool showsEnd() const { return m_showsEnd; }
    const QString& endFolder() const { return m_endFolder; }
    QTextEdit* outlet_endFolder() const { return m_folder; }
    QLabel* outlet_endNote() const { return m_note; }
    QPushButton* outlet_openFolderButton() const { return m_openFolder; }
    QPushButton* outlet_closeButton() const { return m_close; }

    // A link text in the link colour for rich-text labels: the text escaped,
    // the address as the link's target. An empty text gives an empty string.
    static QString hyperlinkFromString(const QString& text, const QUrl& url);

private:
    void awakeFromNib();
    void layOutEnd();

    // The container the view is shown in may take it down first.
    QPointer<QWidget> m_view;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_cancel = nullptr;
    QTextEdit* m_folder = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_openFolder = nullptr;
    QPushButton* m_close = nullptr;
    bool m_showsEnd = false;
    QString m_endFolder;
    std::string m_pServiceName;
    KTExportActivityDelegate* m_pDelegate = nullptr;
};
