#pragma once
// Scoped guards for the seams of the application's windows (ScopedSeam.h).
#include "app/AppText.h"
#include "app/KTAuthenticationManager.h"
#include "app/KTOAuthSettings.h"
#include "app/KTSettingsPageSupport.h"
#include "app/legacy/OAuthServiceForm.h"

#include "ScopedSeam.h"

#include <initializer_list>
#include <string>
#include <utility>

// Texts are measured by this function instead of the fonts' metrics.
using ScopedTextMeasurer = ScopedSeam<&AppText::setMeasurer, AppText::Measurer>;
// The settings pages open addresses with this opener instead of the
// desktop's browser.
using ScopedBrowserOpener = ScopedSeam<&SettingsPage::setBrowserOpener, SettingsPage::BrowserOpener>;
// A service signed in with OAuth starts the factory's flow instead of the
// application's.
using ScopedOAuthFactory = ScopedSeam<&KTAuthenticationManager::setOAuthFactory, KTAuthenticationManager::OAuthFactory>;
// The first-generation OAuth forms take their service records from the
// source instead of the loaded plug-ins.
using ScopedOAuthFormSettingsSource =
    ScopedSeam<&OAuthServiceForm::setSettingsSource, OAuthServiceForm::SettingsSource>;

// The OAuth grants take these values (addresses, CA file) for a scope; at
// the end no override is left.
class ScopedOAuthOverrides {
public:
    explicit ScopedOAuthOverrides(std::initializer_list<std::pair<const char*, std::string>> overrides) {
        for (const auto& [key, value] : overrides) KTOAuthSettings::setOverride(key, value);
    }
    ~ScopedOAuthOverrides() { KTOAuthSettings::clearOverrides(); }
    ScopedOAuthOverrides(const ScopedOAuthOverrides&) = delete;
    ScopedOAuthOverrides& operator=(const ScopedOAuthOverrides&) = delete;
};
