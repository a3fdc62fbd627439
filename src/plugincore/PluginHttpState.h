#pragma once
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginCore.h"

#include <mutex>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Core {

// A plug-in's process-wide HTTP settings and the kept-alive connections they
// configure. Settings is the plug-in's own struct (CA file, limits, hosts);
// it says what its connections are with
//   HttpConnections::Settings connectionSettings() const;
// The static members of each instantiation live once per plug-in module.
template <class Settings>
class PluginHttpState {
public:
    // Thread-safe copies.
    static Settings settings() {
        std::lock_guard<std::mutex> lock(mutex());
        return stored();
    }
    // New settings apply to connections made from now on.
    static void setSettings(const Settings& settings) {
        {
            std::lock_guard<std::mutex> lock(mutex());
            stored() = settings;
        }
        connections().setSettings(settings.connectionSettings());
    }
    static HttpConnections& connections() {
        static HttpConnections connections(settings().connectionSettings());
        return connections;
    }
    // Keeps the connections open from a backup's sign-in to the end of its
    // run (the entry function keepConnections of a core that signs in).
    static void keepConnections(bool keep) {
        static HttpConnections::Hold hold(connections());
        hold.keep(keep);
    }

    // A value of the plug-in's configuration; empty when it has none.
    static std::string configValue(PluginCore& core, const char* key) {
        std::vector<char> value(PluginCore::kBufferSize, '\0');
        std::vector<char> error(PluginCore::kBufferSize, '\0');
        if (core.getValueString(key, value.data(), error.data()) != 1) return {};
        return value.data();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Settings& stored() {
        static Settings s;
        return s;
    }
};

}  // namespace Kelvoda_Plugin_Core
