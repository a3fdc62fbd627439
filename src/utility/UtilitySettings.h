#pragma once
#include <optional>
#include <string>

// Settings of the Utility library, read from the application resource
// "KTH/UtilitySettings.xml" (same layout as the other settings resources:
// KtrvSettings / Configuration / appSettings / setting name= / value).
//
// "utility.internetProbeURL": the public web page that Utilities::hasInternet
// asks for.
class UtilitySettings {
public:
    // The probe address: the override when one is set, else the resource's
    // value (read on each call, so a replaced resource is seen at once);
    // empty when neither gives one.
    static std::string internetProbeURL();

    // Points the probe elsewhere (tests use a loopback server); nothing
    // returns to the resource's value.
    static void setInternetProbeURLOverride(std::optional<std::string> url);

    // The value of a setting in the resource file; nothing when the file or
    // the setting is missing or the file cannot be parsed.
    static std::optional<std::string> resourceValue(const std::string& name);
};
