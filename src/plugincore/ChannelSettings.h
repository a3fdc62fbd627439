#pragma once
#include "plugincore/PluginCoreExport.h"

#include <optional>
#include <string>

namespace Kelvoda_Plugin_Core {

// Settings of the plug-in channel, read from the application resource
// "KTH/ChannelSettings.xml" (KtrvSettings / Configuration / appSettings /
// setting name= / value).
//
// "channel.networkCheckURL": the public web page that the channel's network
// check reads (plain http).
class KTRV_CORE_API ChannelSettings {
public:
    static constexpr const char* kNetworkCheckURLKey = "channel.networkCheckURL";

    // The override when one is set, else the resource's value (read on each
    // call); empty when neither gives one.
    static std::string networkCheckURL();
    // Points the check elsewhere (tests use a loopback server); nothing
    // returns to the resource's value.
    static void setNetworkCheckURLOverride(std::optional<std::string> url);

    // The value of a setting in the resource file; nothing when the file or
    // the setting is missing or the file does not parse.
    static std::optional<std::string> resourceValue(const std::string& name);
};

}  // namespace Kelvoda_Plugin_Core
