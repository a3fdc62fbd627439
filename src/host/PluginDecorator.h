#pragma once
#include <memory>

class IPlugin;

// One loaded plug-in as the repository keeps it: the facade object and a
// lock flag that nothing in the system depends on.
class PluginDecorator {
public:
    // Empty: no plug-in, not locked.
    PluginDecorator() = default;
    PluginDecorator(std::shared_ptr<IPlugin> plugin, bool isLocked)
        : m_pPlugin(std::move(plugin)), m_bIsLocked(isLocked) {}

    const std::shared_ptr<IPlugin>& plugin() const { return m_pPlugin; }
    void setPlugin(std::shared_ptr<IPlugin> plugin) { m_pPlugin = std::move(plugin); }

    bool isLocked() const { return m_bIsLocked; }
    void setIsLocked(bool locked) { m_bIsLocked = locked; }

private:
    std::shared_ptr<IPlugin> m_pPlugin;
    bool m_bIsLocked = false;
};
