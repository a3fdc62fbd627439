#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <optional>

class KTBreadcrumb;
class QLabel;
class QPushButton;

class KTBreadcrumbDelegate {
public:
    virtual ~KTBreadcrumbDelegate() = default;
    // The path of the page to load (it may carry a query); empty when the
    // trail has no page for the element chosen.
    virtual void breadcrumbDidNavigate(KTBreadcrumb* breadcrumb, const QString& path) = 0;
};

// The data viewer's path bar: a back button, then one element per folder
// level from the service's folder on the drive down to the page on show,
// shortened to the room it has. Choosing an element or going back hands the
// path of an index page to the delegate. Google Docs pages and the Gmail
// messages folder are one page with a query; their trail is read from the
// query and their pages are remembered by element name.
class KTBreadcrumb : public QWidget {
public:
    // Element buttons carry the tag 400 + position, separators 600 + position.
    static constexpr int kElementTag = 400;
    static constexpr int kSeparatorTag = 600;

    explicit KTBreadcrumb(QWidget* parent = nullptr);
    ~KTBreadcrumb() override;

    KTBreadcrumbDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTBreadcrumbDelegate* delegate) { m_pDelegate = delegate; }
    QPushButton* backButton() const { return m_pBackButton; }
    const QStringList& components() const { return m_pComponents; }
    const QStringList& croppedElementsArr() const { return m_pCroppedElementsArr; }
    const QStringList& elementPaths() const { return m_pElementPaths; }
    const QString& serviceName() const { return m_pServiceName; }
    const QString& uSBBackupPath() const { return m_pUSBBackupPath; }
    int elementIndex() const { return m_iElementIndex; }

    void updateBreadcrumbWithServiceName(const QString& folderName);
    void updateBreadcrumb(const QString& pagePath);
    void onBack();
    void onElementSelect(QPushButton* element);

    // The view with the tag, or null.
    QWidget* viewWithTag(int tag) const;
    // The titles of the element buttons, in position order.
    QStringList shownElements() const;

    // Exposed for the layout tests.
    QStringList croppingTheBreadcrumPath(const QStringList& elements);
    QStringList fetchElementsToBeAdded(const QString& pagePath);
    std::optional<QString> reducedToWidth(const QString& text, int limit);

private:
    void addNewElement(const QString& name);
    QPushButton* addElementName(const QString& name, int x);
    QLabel* addSeparator();
    void organizeElements();
    void manageBackupButton();
    void makeCleanup();
    void removeElement();
    QStringList getElementsForSpecialCase(const QString& folder, int serviceNameEnd);
    QStringList truncateFolder(const QString& last, const QString& secondLast, QStringList elements);
    int findAvailableSpace(const QStringList& elements);
    qreal sizeForElement(const QString& name) const;
    std::optional<QString> findButtonsTitle(int tag) const;
    QString prepareComponentPathWithIndex(int n) const;
    static bool isGmailMessagesFolder(const QString& text);
    bool isGDocORGmailService() const;
    void navigate(const QString& target);

    QPushButton* m_pBackButton = nullptr;
    int m_fXPoisition = 35;
    int m_iElementIndex = 0;
    KTBreadcrumbDelegate* m_pDelegate = nullptr;
    QStringList m_pElementPaths;
    QString m_pServiceName;
    QString m_pUSBBackupPath;
    std::map<QString, QString> m_pBreadComponentPaths;
    QStringList m_pComponents;
    QStringList m_pCroppedElementsArr;
    int m_iDifferenceInArrays = 0;
};
