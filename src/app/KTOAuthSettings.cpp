/*
 * Looks up an OAuth address or file by key in three layers: overrides, application configuration,
 * then built-in defaults. Overrides are shared by the whole process and guarded by one mutex,
 * while the defaults never change once built.
 */
#include "app/KTOAuthSettings.h"

#include "appcore/KTUtilities.h"

#include <map>
#include <mutex>

namespace {
std::mutex g_mutex;
std::map<std::string, std::string> g_overrides;

const std::map<std::string, std::string>& defaults() {
    static const std::map<std::string, std::string> values = {
        {KTOAuthSettings::kTwitterURL, "https://api.twitter.com"},
        {KTOAuthSettings::kFlickrRestURL, "https://api.flickr.com/services/rest/"},
        {KTOAuthSettings::kFlickrAuthURL, "https://www.flickr.com/services/auth/"},
        {KTOAuthSettings::kFacebookURL, "https://www.facebook.com"},
        {KTOAuthSettings::kCaFile, ""},
    };
    return values;
}
}  // namespace

std::string KTOAuthSettings::value(const std::string& key) {
    {
        // The inner scope frees the mutex before the configuration is asked, so it is held only
        // for the map lookup.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto found = g_overrides.find(key);
        if (found != g_overrides.end()) return found->second;
    }
    if (auto configured = KTUtilities::applicationConfigValue(key)) return *configured;
    auto fallback = defaults().find(key);
    return fallback != defaults().end() ? fallback->second : std::string();
}

void KTOAuthSettings::setOverride(const std::string& key, std::optional<std::string> value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty string is still an override and hides the lower layers; only nullopt removes the
    // entry and lets them show again.
    if (value)
        g_overrides[key] = *value;
    else
        g_overrides.erase(key);
}

void KTOAuthSettings::clearOverrides() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_overrides.clear();
}
