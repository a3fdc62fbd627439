#pragma once
// moc cannot read the C++20 concepts these carry; it does not need them.
#ifndef Q_MOC_RUN
#include "utility/NotificationInfo.h"
#endif

#include <QObject>
#include <QUrl>

#include <functional>
#include <string>

// What the Preferences window is opened with.
struct KTPreferenceWindowSettings {
    // An update is available.
    bool numberOfUpdates = false;
    // The last update check could not read the feed.
    bool updateCheckFailed = false;
    // The current drive is protected by a device password (also true when
    // there is no current drive).
    bool deviceLockMode = true;
    // The stored schedule: "backup.backupFrequency", "backup.weeklyBackupDay"
    // and "backup.dayTime" (empty when unset).
    std::string backupFrequencyChosen;
    std::string backupDayChosen;
    std::string backupDayTimeChosen;
};

// The handler of the application menu's commands: Preferences, About and the
// maker's web page. The windows behind the first two are made by openers the
// application installs; without an opener the command does nothing.
class KTMenuBar : public QObject {
    Q_OBJECT
public:
    // Makes a new Preferences window, hands it its delegate (this handler)
    // and the settings, and shows it.
    using PreferenceWindowOpener = std::function<void(KTMenuBar* delegate, const KTPreferenceWindowSettings& settings)>;
    // Shows the About window (made on first use and kept).
    using AboutWindowOpener = std::function<void()>;
    // Opens an address in the default web browser; answers whether it did.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit KTMenuBar(QObject* parent = nullptr);
    ~KTMenuBar() override;

    void setPreferenceWindowOpener(PreferenceWindowOpener opener) { m_preferenceWindowOpener = std::move(opener); }
    void setAboutWindowOpener(AboutWindowOpener opener) { m_aboutWindowOpener = std::move(opener); }
    // Null restores the desktop's browser.
    void setUrlOpener(UrlOpener opener);

    // The Preferences window's report that the user saved the schedule
    // (info: whether scheduling is on): posted on as "PREFERENCE_SCHEDULED"
    // with this handler as object.
    void preference(const void* controller, const NotificationInfo& info);

public slots:
    void showPreferenceWindow();
    void showAbout();
    // Opens the maker's web page of the current culture's links.
    void onHelp();

private:
    PreferenceWindowOpener m_preferenceWindowOpener;
    AboutWindowOpener m_aboutWindowOpener;
    UrlOpener m_urlOpener;
};
