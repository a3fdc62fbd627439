/*
 * Stores the shared settings pointer by move; null is kept as given.
 */
#include "common/PluginSettingsEventArgs.h"

PluginSettingsEventArgs::PluginSettingsEventArgs(std::shared_ptr<KTServiceSettings> serviceSettings)
    : m_pServiceSettings(std::move(serviceSettings)) {}
