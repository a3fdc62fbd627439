#pragma once
// What the three first-generation OAuth forms (Facebook, Flickr, Twitter)
// share: their place in the setup form host, the heading and service column,
// the access button and status line, the sign-in views found by tag, the
// plug-in's settings they fill, and the translucent overlay over the main
// window that carries each service's grant window.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class KTRVSetupFormUI;
class KTServiceSettings;

// What the three OAuth forms lay out alike, from the form's bottom-left corner.
namespace LegacyOAuthForm {
inline const QRect kAccessButtonFrame(120, 395, 220, 28);
inline const QRect kWhyClickHereFrame(350, 400, 200, 18);
// The status line, hidden there until the service has its grant.
inline const QRect kStatusFrame(120, 395, 300, 20);
constexpr int kStatusLineY = 340;
// The views of a form's sign-in part carry these tags (property "tag").
constexpr int kFirstSignInTag = 1111;
constexpr int kLastSignInTag = 1116;
// The heading and the "My <service> Items Setup" column every form shows.
void addTexts(QWidget* form, const char* setupKey, const char* serviceField, const char* serviceKey);
// Shows the status line with its origin at (its x, kStatusLineY).
void showAtStatusLine(QLabel* status);
// Hides or shows the form's own views (not their children) tagged first..last.
void setTaggedHidden(QWidget* form, int first, int last, bool hidden);
}  // namespace LegacyOAuthForm

class OAuthServiceForm : public QWidget {
    Q_OBJECT
public:
    using SettingsSource = std::function<std::shared_ptr<KTServiceSettings>(const std::string& serviceName)>;
    // The plug-in's settings for a service name (the host's loaded plug-in by
    // default); one source serves all three forms.
    static void setSettingsSource(SettingsSource source);

    static constexpr int kFirstSignInTag = LegacyOAuthForm::kFirstSignInTag;
    static constexpr int kLastSignInTag = LegacyOAuthForm::kLastSignInTag;

    ~OAuthServiceForm() override;

    QPushButton* accessButton() const { return m_pAccessButton; }
    // The overlay over the main window while the service's grant window shows.
    QWidget* overlay() const { return m_pOverlay; }
    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }

protected:
    // Fits the form into its host and lays out the heading, the service
    // column ("<service>Backup"), the access button (calling onAccess) and
    // the hidden status line; with a why text for the services that have one.
    OAuthServiceForm(KTRVSetupFormUI* host, QWidget* parent, const char* serviceName, const char* setupKey,
                     const char* accessKey, const char* accessObjectName, const char* statusObjectName,
                     bool withWhyText, std::function<void()> onAccess);

    std::shared_ptr<KTServiceSettings> pluginSettings() const;
    void setSignInHidden(bool hidden) {
        LegacyOAuthForm::setTaggedHidden(this, kFirstSignInTag, kLastSignInTag, hidden);
    }
    void setHostDoneEnabled(bool enabled);
    // Shows the status line with the text.
    void showStatus(const QString& text);
    QLabel* statusLine() const { return m_pStatus; }
    // A fresh overlay over the whole main window (any earlier one goes);
    // presentOverlay shows it on top once its window is built.
    QWidget* openOverlay(const char* objectName);
    void presentOverlay();
    // The grey grant window, 340 wide and centred on the main window, on the overlay.
    QWidget* addGreyWindow(const char* objectName, int height);
    // Hides the overlay and lets it go later: its window may be reporting from
    // inside one of its own handlers.
    void closeOverlay();

    const char* const m_serviceName;
    QPointer<KTRVSetupFormUI> m_host;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;

private:
    QPushButton* m_pAccessButton;
    QLabel* m_pStatus;
    QPointer<QWidget> m_pOverlay;
};
