#pragma once
// The first-generation forms of the services that sign in with a user name
// and password (typed into the form's setup form host): Gmail, Google Docs,
// YouTube and Picasa. Beside the host they carry the service's labels and
// the account-details link; the Picasa form also tracks the pointer over
// the done picture and a few of the host's controls.
#include "app/legacy/ServiceBackupForm.h"

#include <QRect>

#include <optional>
#include <vector>

class CredentialBackupForm : public ServiceBackupForm {
    Q_OBJECT
public:
    QPushButton* accountDetails() const { return m_pAccountDetails; }
    // The account-details link: the maker's home page in the browser, and
    // the host's open calendar or drop-down closed.
    void whyAmIAskedForAccountDetailsButton();

protected:
    CredentialBackupForm(const std::string& serviceName, const std::string& contentViewName,
                         const std::string& serviceOutlet, const std::string& serviceKey, const std::string& keyPrefix,
                         const std::string& setupKey, QWidget* parent);

private:
    QPushButton* m_pAccountDetails;
};

class GmailBackupForm : public CredentialBackupForm {
    Q_OBJECT
public:
    explicit GmailBackupForm(QWidget* parent = nullptr);
    QWidget* gmailView() const { return contentView(); }
};

class GdocsBackupForm : public CredentialBackupForm {
    Q_OBJECT
public:
    explicit GdocsBackupForm(QWidget* parent = nullptr);
    QWidget* gdocsView() const { return contentView(); }
};

class YouTubeBackupForm : public CredentialBackupForm {
    Q_OBJECT
public:
    explicit YouTubeBackupForm(QWidget* parent = nullptr);
    QWidget* youTubeView() const { return contentView(); }
};

class PicassaBackupForm : public CredentialBackupForm {
    Q_OBJECT
public:
    // A rectangle of the form (bottom-left origin) that reports entering and
    // leaving, or sets the pointing hand while the pointer is over it.
    struct TrackingArea {
        QRect rect;
        bool enterExit = false;
    };
    // The seven areas: the done picture (at (176, 34) while the advanced
    // options are open), the host's calendar and drop-down buttons, then the
    // account-details button and the host's cancel, enable/disable and
    // terminate buttons for the cursor (the host covers the form at its
    // origin, so the host's frames are the form's).
    static std::vector<TrackingArea> trackingAreasFor(bool advancedOpen, const QRect& doneFrame,
                                                      const QRect& accountDetails, const QRect& cancel,
                                                      const QRect& enableDisable, const QRect& terminate);

    explicit PicassaBackupForm(QWidget* parent = nullptr);
    QWidget* picassaView() const { return contentView(); }

    void updateTrackingAreas() override;
    const std::vector<TrackingArea>& trackingAreas() const { return m_areas; }
    // What the platform's tracking reports, by form point (top-left origin).
    void mouseEntered(const QPoint& point);
    void mouseExited();
    void cursorUpdate(const QPoint& point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::size_t> enterExitAreaAt(const QPoint& point) const;

    std::vector<TrackingArea> m_areas;
    std::optional<std::size_t> m_inside;
};
