#pragma once
#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class KTZoomBackupStatusController;
class QLabel;
class QPushButton;

// Between the drive page and its zoom: close it, reopen it enlarged, and
// the tab it remembers for the next opening ("Services", "MediaTypes").
class KTZoomViewDelegates {
public:
    virtual ~KTZoomViewDelegates() = default;
    virtual void zoomViewEnlargeZoomView(KTZoomBackupStatusController* zoom) = 0;
    virtual void zoomViewCanceledZoomView(KTZoomBackupStatusController* zoom) = 0;
    virtual void selectedType(const QString& type) = 0;
    virtual std::optional<QString> returnSelectedType() = 0;
};

// What the zoom's bar draws.
struct USBZoomDoc {
    double imageSize = 0, videoSize = 0, messagesSize = 0, contactSize = 0, docSize = 0, foldersSize = 0, postsSize = 0,
           mediaSize = 0;
    float gmailDataSize = 0, gdocDataSize = 0, youTubeDataSize = 0, picasaDataSize = 0, facebookDataSize = 0,
          flickrDataSize = 0, twitterDataSize = 0;
    bool isZoomForService = false;
};

// The zoom's bar: 375 points split by service or by kind of media; nothing
// is drawn when every size is 0.
class KTFillDocZoomView : public QWidget {
public:
    explicit KTFillDocZoomView(QWidget* parent = nullptr) : QWidget(parent) {}
    USBZoomDoc& usbZoomDoc() { return m_pUSBZoomDoc; }
    void setUsbZoomDoc(const USBZoomDoc& doc) { m_pUSBZoomDoc = doc; }
    // The segments in drawing order: width and colour.
    std::vector<std::pair<double, QColor>> segments() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    USBZoomDoc m_pUSBZoomDoc;
};

// The zoom of the drive page: the backup on the current drive broken down
// by service (each service folder measured) or by kind of media (the
// services' statistics files), as a bar and a legend.
class KTZoomBackupStatusController {
public:
    static constexpr int kServicesTag = 1001;
    static constexpr int kMediaTypesTag = 1002;
    static constexpr int kSwatchTag = 9001;
    static constexpr int kTextTag = 8001;

    // The delegate is asked for the tab to start on while the view is built.
    KTZoomBackupStatusController(bool enlarge, KTZoomViewDelegates* delegate, int configuredServices);
    ~KTZoomBackupStatusController();
    KTZoomBackupStatusController(const KTZoomBackupStatusController&) = delete;
    KTZoomBackupStatusController& operator=(const KTZoomBackupStatusController&) = delete;

    QWidget* view() const { return m_view; }
    bool enlarge() const { return m_bEnlarge; }
    KTFillDocZoomView* fillDocZoomView() const { return m_fillDocZoomView; }
    QPushButton* serviceButton() const { return m_serviceButton; }
    QPushButton* mediaButton() const { return m_mediaButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QWidget* legend() const { return m_legend; }
    // The five media texts: images, videos, messages, contacts, documents.
    std::array<QLabel*, 5> mediaValues() const { return m_values; }
    // The texts of the service legend in order.
    QStringList serviceLegendTexts() const;

    void serviceMediaButtonClick(int tag);
    void onCancel();
    // The product folder's entries, sorted as the bar and legend use them.
    QStringList getSortedServiceNames(QStringList names) const;

private:
    void initializeAllStaticStrings();
    // Places the caption and the tabs after their titles' widths.
    void layoutTitleRow();
    // Where the bar and the legend start: in the panel's middle.
    int contentLeft() const;
    void initializeStaticData();
    void initializeAllControls();
    void hideAllView();
    void showAllView();
    void getServiceFolderSize();
    void ServiceNameAndColor();
    std::optional<QColor> getColorForService(const QString& folderName) const;
    std::optional<QString> setPercentValuesForServices(const QString& folderName) const;
    void mediaTypesFromStats();
    void setPercentValueForMediaTypes();
    void cleanPreviousView();
    QString productFolder() const;
    QStringList sortedFolders() const;
    QString folderName(const char* service) const;
    // Whether the lower-cased folder name belongs to the service of the keyword.
    bool matches(const QString& lowerName, const char* keyword) const;
    void setTabTitleColour(QPushButton* tab, const QColor& colour);

    // The pop-up's container may take the view down first.
    QPointer<QWidget> m_view;
    KTZoomViewDelegates* m_pDelegate = nullptr;
    QPushButton* m_serviceButton = nullptr;
    QPushButton* m_mediaButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_caption = nullptr;
    std::array<QLabel*, 5> m_swatches{};
    std::array<QLabel*, 5> m_values{};
    KTFillDocZoomView* m_fillDocZoomView = nullptr;
    QWidget* m_legend = nullptr;
    bool m_bEnlarge = false;
    int m_iServices = 0;
    double m_iImagesSize = 0, m_iVideoSize = 0, m_iMessagesSize = 0, m_iContactSize = 0, m_iDocSize = 0,
           m_iFoldersSize = 0, m_iPostsSize = 0;
    float m_iGmailFolderSize = 0, m_iGdocFolderSize = 0, m_iYouTubeFolderSize = 0, m_iPicasaFolderSize = 0,
          m_iFacebookFolderSize = 0, m_iFlickrFolderSize = 0, m_iTwitterFolderSize = 0;
};
