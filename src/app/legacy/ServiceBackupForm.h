#pragma once
// One service's page in the first-generation settings page: a white form of
// 655 × 483 whose content view holds one setup form host covering the whole
// form (it owns the controls every service shares, and its frames are the
// form's) and, above it, the back button and the service's labels. The done
// and advanced-options pictures, and the labels whose texts the host already
// shows, are the host's own views, so every text and picture is drawn once.
// The credential forms add the account-details link; the OAuth forms add
// their service's sign-in panel, which covers the host and draws the heading.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class KTRVSetupFormUI;

class ServiceBackupForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 655;
    static constexpr int kHeight = 483;

    // An outlet name and the key of its text.
    using LabelKeys = std::vector<std::pair<std::string, std::string>>;

    ~ServiceBackupForm() override;

    const std::string& serviceName() const { return m_serviceName; }
    // The content view ("gmailView", "flickerView", ...); everything visible lies in it.
    QWidget* contentView() const { return m_pContentView; }
    QPushButton* backBtn() const { return m_pBackBtn; }
    QLabel* myDoneButton() const { return m_pMyDoneButton; }
    QLabel* advanceButtonImage() const { return m_pAdvanceButtonImage; }
    // The setup form host made with the form.
    KTRVSetupFormUI* host() const { return m_host; }
    // The labels in the form's order, by outlet name.
    const std::vector<std::pair<std::string, QLabel*>>& labels() const { return m_labels; }
    QLabel* label(const std::string& outlet) const;

    // Renews the form's mouse-tracking areas (after the advanced pane moved
    // the controls); only the Picasa form tracks anything.
    virtual void updateTrackingAreas() {}

protected:
    ServiceBackupForm(const std::string& serviceName, const std::string& contentViewName, const LabelKeys& labels,
                      QWidget* parent);
    // Places a view of the content at a frame counted from its bottom-left corner.
    void place(QWidget* view, const QRect& frame);
    // The outlet becomes a label drawn by another view of the form (its own goes).
    void shareLabel(const std::string& outlet, QLabel* drawn);
    void paintEvent(QPaintEvent* event) override;

private:
    void initializeAllStaticStrings(const LabelKeys& keys);

    std::string m_serviceName;
    QWidget* m_pContentView;
    QPushButton* m_pBackBtn;
    QLabel* m_pMyDoneButton;
    QLabel* m_pAdvanceButtonImage;
    std::vector<std::pair<std::string, QLabel*>> m_labels;
    QPointer<KTRVSetupFormUI> m_host;
};

// Facebook, Flickr and Twitter: the service's sign-in panel (the heading,
// the access button and what it opens) laid over the host under the host's
// controls, shown as configured or not.
class OAuthBackupForm : public ServiceBackupForm {
    Q_OBJECT
public:
    // "Facebook", "Flickr" or "Twitter"; null for any other name.
    static OAuthBackupForm* create(const std::string& serviceName, QWidget* parent = nullptr);

    // Shows the sign-in part (not configured) or the configured state.
    void setupFormForService(bool configured);
    // The service's own panel (FacebookBackupForm, FlickrBackupForm or TwitterBackupForm).
    QWidget* signInPanel() const { return m_pPanel; }

private:
    OAuthBackupForm(const std::string& serviceName, const std::string& contentViewName, const LabelKeys& labels,
                    QWidget* parent);
    // The panel's own labels become the form's outlets of the same names.
    void adoptPanelLabels();

    QWidget* m_pPanel = nullptr;
    std::function<void(bool)> m_setupPanel;
};
