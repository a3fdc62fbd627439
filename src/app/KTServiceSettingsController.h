#pragma once
#include "app/MainWindowPages.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class KTServiceSettings;

// The base of every service settings page: the service's settings record
// being edited (the page edits it in place) and the main window that hears
// when configuration ends. It also answers the queries on a service's
// plug-in that the pages need and shows the one error a page raises itself,
// the drive-full error while saving.
//
// The page owns its view; the main window places it. Main thread only.
class KTServiceSettingsController : public QObject, public KTMainWindowPage {
    Q_OBJECT
public:
    // The service id whose plug-in's defaults a fresh page starts with.
    static constexpr const char* kDefaultServiceId = "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35";

    // Starts with the defaults of the plug-in under kDefaultServiceId, or no
    // record when none is loaded.
    KTServiceSettingsController();
    ~KTServiceSettingsController() override;

    QWidget* view() override { return m_view; }

    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }
    virtual void setServiceSettings(std::shared_ptr<KTServiceSettings> settings);
    KTServiceConfigurationProtocol* delegate() const { return m_pDelegate; }
    void setDelegate(KTServiceConfigurationProtocol* delegate) { m_pDelegate = delegate; }

    void getPluginSettings();
    // The data types the service's plug-in supports; nothing without a
    // loaded plug-in of that id.
    static std::optional<std::vector<std::string>> getSupportedMediaTypesWithServiceID(const std::string& serviceId);
    // The plug-in's default record of the service; null without one.
    static std::shared_ptr<KTServiceSettings> getOriginalPluginSettings(const std::string& serviceId);
    // Publishes "Unable to save service settings.Device is full." with code
    // 22: written to the error log and shown as an alert. Never raises.
    static void displayDeviceWriteErrorMessage(const std::exception* error = nullptr);

protected:
    // Subclasses build their widgets into this view.
    QWidget* pageView() const { return m_view; }

private:
    QPointer<QWidget> m_view;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    KTServiceConfigurationProtocol* m_pDelegate = nullptr;
};
