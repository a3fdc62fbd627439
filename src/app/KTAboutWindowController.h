#pragma once
// The About window: AboutStratoharbor (the window controller the menu's
// About command makes once and keeps) and AboutView (its content with the
// version line and the update state).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <string>

class KTNotification;
class QLabel;
class QPushButton;
class QTextEdit;

// The version line, the update state with its "update now" link, and the
// licence link. While it exists it follows "APP_UPDATE_FOUND".
class AboutView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 372;
    static constexpr int kHeight = 84;

    explicit AboutView(QWidget* parent = nullptr);
    ~AboutView() override;

    // Shows "version (date)" through the "AboutFrom_lblSoftwareVersion_Text"
    // pattern and the update state: grey "no updates" with the link off, grey
    // "could not check" when the last check could not read the feed, or red
    // "update now" with the link on. Starts following update news.
    void setVersion(const std::string& version, const std::string& releaseDate, bool isUpdateAvailable,
                    bool updateCheckFailed = false);
    // An update was found while the window exists: red "update now", link on.
    void AppUpdateAvailable(const KTNotification& notification);
    // The licence button shows the pointing hand over its whole frame.
    void updateTrackingAreas();

    // The update field's text and colour and whether the link takes clicks.
    void setUpdateState(const QString& text, const QColor& colour, bool linkEnabled);

    QLabel* softwareVersionTEXT() const { return m_softwareVersionTEXT; }
    QLabel* noUpdateText() const { return m_noUpdateText; }
    QPushButton* updateLink() const { return m_updateLink; }
    QPushButton* endUserLicenceBtn() const { return m_endUserLicenceBtn; }
    QLabel* endUserLicenceText() const { return m_endUserLicenceText; }

    // "AboutFrom_lblSoftwareVersion_Text"-style pattern with every "{0}"
    // replaced by the version and every "{1}" by the date, in one pass.
    static std::string versionLine(const std::string& pattern, const std::string& version,
                                   const std::string& releaseDate);

private:
    void showUpdateAvailable();

    QLabel* m_softwareVersionTEXT = nullptr;
    QLabel* m_noUpdateText = nullptr;
    QPushButton* m_updateLink = nullptr;
    QLabel* m_endUserLicenceText = nullptr;
    QPushButton* m_endUserLicenceBtn = nullptr;
};

// The About window's controller: static texts, the version and update state
// handed to the view on every opening, the update link, the licence link and
// the close button. Made once; closing only hides the window. A click on the
// licence link hands the document's address to the browser and says, under
// the link, where the document is: a browser that starts and then fails
// (or none that starts) still leaves the user its address.
class AboutStratoharbor : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 236;
    // The licence document on the maker's support web server; the same
    // English document for every culture.
    static constexpr const char* kLicencePath = "/Stratoharbor/en-US-sh-eula.pdf";
    // Application configuration key of the support web server's address
    // ("https://host[:port]"); without it the maker's web site's origin from
    // the application links stands in.
    static constexpr const char* kSupportServerKey = "app.supportWebServerURL";

    // The version and build date the application was built with; both must
    // be non-empty to replace "app.Version" and "app.ReleaseDate".
    struct BundleInfo {
        std::string bundleVersion;
        std::string buildDate;
    };
    using BundleInfoProvider = std::function<BundleInfo()>;
    // Opens an address in the default web browser; answers whether it could.
    using UrlOpener = std::function<bool(const QUrl&)>;
    using UpdateAvailableQuery = std::function<bool()>;
    using UpdateCheckFailedQuery = std::function<bool()>;
    using UpdateInstaller = std::function<void()>;

    explicit AboutStratoharbor(QObject* parent = nullptr);
    ~AboutStratoharbor() override;

    QWidget* window() const { return m_window; }
    AboutView* aboutView() const { return m_aboutView; }
    QPushButton* viewEndUserLicenceButton() const { return m_aboutView->endUserLicenceBtn(); }
    QPushButton* closeButtonTEXT() const { return m_closeButtonTEXT; }
    QLabel* kelvodaStratoharborTEXT() const { return m_kelvodaStratoharborTEXT; }
    QLabel* viewEndUserLicenceAgreementTEXT() const { return m_aboutView->endUserLicenceText(); }
    QLabel* tradeMarkText() const { return m_tradeMarkText; }
    // What the last click on the licence link said (hidden before one).
    QTextEdit* licenceNote() const { return m_licenceNote; }

    void initializeAllStaticStrings();
    // Sizes the licence button to the text: its width in Tahoma 12 plus 5;
    // origin and height stay.
    void setLengthOfUpdateLinkButton(const std::string& text);

    // What the menu's About command does: hands the view the version, date
    // and update state read afresh and shows the window.
    void showAboutWindow();

    // A stored "dd/MM/yyyy" day shown month first ("25/12/2011" ->
    // "12/25/2011"); any text that is not three parts is shown as it is.
    static std::string releaseDateForDisplay(const std::string& stored);
    // The licence document's address for a support server address (http or
    // https, no path); empty for anything else.
    static QUrl licenceAgreementURL(const std::string& supportServer);
    // The support server's address from the configuration, or the origin of
    // the maker's web page link; empty when neither is known.
    static std::string supportServerAddress();

    // Tests and the application set these; empty functions restore the
    // defaults (QCoreApplication's version and "BuildDate" property, the
    // desktop's browser, the application's updater).
    void setBundleInfoProvider(BundleInfoProvider provider);
    void setUrlOpener(UrlOpener opener);
    void setUpdater(UpdateAvailableQuery isUpdateAvailable, UpdateInstaller installUpdate,
                    UpdateCheckFailedQuery updateCheckFailed = {});

public slots:
    void updateLinkPressed();
    void closeAboutPage();
    void endUserLicenceAgreement();

private:
    void awakeFromNib();
    void showLicenceNote(const QString& note);

    QPointer<QWidget> m_window;
    AboutView* m_aboutView = nullptr;
    QPushButton* m_closeButtonTEXT = nullptr;
    QLabel* m_kelvodaStratoharborTEXT = nullptr;
    QLabel* m_tradeMarkText = nullptr;
    QTextEdit* m_licenceNote = nullptr;

    BundleInfoProvider m_bundleInfo;
    UrlOpener m_openUrl;
    UpdateAvailableQuery m_isUpdateAvailable;
    UpdateCheckFailedQuery m_updateCheckFailed;
    UpdateInstaller m_installUpdate;
};
