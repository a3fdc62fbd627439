#pragma once
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class KTDataHeader;
class QFrame;
class QLabel;
class QPushButton;

class KTDataHeaderDelegate {
public:
    virtual ~KTDataHeaderDelegate() = default;
    virtual void dataHeaderSetupService(KTDataHeader* header, const QString& serviceName) = 0;
};

// The bar above the data viewer's page: where the page on show lies on the
// drive (shortened to the room the bar has, the whole folder as tool tip,
// opening the folder with the desktop on a click) and the link to the
// service's settings. The data viewer fills it and is its delegate.
class KTDataHeader : public QWidget {
public:
    explicit KTDataHeader(QWidget* parent = nullptr);
    ~KTDataHeader() override;

    KTDataHeaderDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTDataHeaderDelegate* delegate) { m_pDelegate = delegate; }
    const QString& serviceName() const { return m_pServiceName; }
    const QString& physicalPath() const { return m_pPhysicalPath; }

    QLabel* yourBackedupDataTEXT() const { return m_pYourBackedupDataTEXT; }
    QLabel* folderImage() const { return m_pFolderImage; }
    QLabel* openTEXT() const { return m_pOpenTEXT; }
    QFrame* underLineText() const { return m_pUnderLineText; }
    QLabel* folderPath() const { return m_pFolderPath; }
    QLabel* inBrowserText() const { return m_pInBrowserText; }
    QPushButton* setupServiceBtn() const { return m_pSetupServiceBtn; }
    QLabel* settingImage() const { return m_pSettingImage; }
    QLabel* setupLabel() const { return m_pSetupLabel; }
    QPushButton* openFolder() const { return m_pOpenFolder; }
    // The whole text the path field holds (it may show less, cut at its tail).
    QString folderPathText() const;

    void updateServiceSetupLink(const QString& serviceName);
    void updateHeaderWithPath(const QString& path) { checkPathLength(path); }
    void enableSetupServiceButton();
    void disableSetupServiceButton();
    void OpenFolderLocatedInStratoharbor();
    void setupServiceBtnPressed();

    // Exposed for the layout tests.
    void setLengthOfSetupLink(const QString& link);
    void checkPathLength(const QString& path);
    std::optional<QString> reducedToWidth(const QString& text, int limit);
    QSizeF sizeOfString(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initializeAllStaticStrings();
    void formA(const QString& text, qreal width);
    void formB(const QString& text, qreal width);
    void setPathColour(const QColor& colour);

    QLabel* m_pYourBackedupDataTEXT = nullptr;
    QLabel* m_pFolderImage = nullptr;
    QLabel* m_pOpenTEXT = nullptr;
    QFrame* m_pUnderLineText = nullptr;
    QLabel* m_pFolderPath = nullptr;
    QLabel* m_pInBrowserText = nullptr;
    QPushButton* m_pSetupServiceBtn = nullptr;
    QLabel* m_pSettingImage = nullptr;
    QLabel* m_pSetupLabel = nullptr;
    KTDataHeaderDelegate* m_pDelegate = nullptr;
    QString m_pServiceName;
    QString m_pPhysicalPath;
    QSizeF m_pStringSize;
    QPushButton* m_pOpenFolder = nullptr;
};
