#pragma once
// Scoped guards for the seams of the plug-in core and of the plug-ins built
// on it (ScopedSeam.h).
#include "plugincore/ChannelSettings.h"
#include "plugincore/DbInterfaceSession.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/PluginBase.h"

#include "ScopedSeam.h"

#include <optional>
#include <string>
#include <utility>

// The exception handler asks this probe whether the network is up.
using ScopedNetworkProbe = ScopedSeam<&Kelvoda_Plugin_Core::ExceptionHandlerMac::setNetworkProbe,
                                      Kelvoda_Plugin_Core::ExceptionHandlerMac::NetworkProbe>;
// Every commit of the item database asks the hook first.
using ScopedBeforeCommit =
    ScopedSeam<&Kelvoda_Plugin_Core::DbSession::setBeforeCommit, Kelvoda_Plugin_Core::DbSession::BeforeCommit>;
// Runs watch the bandwidth with this setup instead of the machine's counters.
using ScopedBandwidthWatchSetup = ScopedSeam<&Kelvoda_Plugin_Core::PluginBase::setBandwidthWatchSetup,
                                             Kelvoda_Plugin_Core::PluginBase::BandwidthWatchSetup>;
// The channel's network check asks this address instead of the resource's.
using ScopedNetworkCheckURL =
    ScopedSeam<&Kelvoda_Plugin_Core::ChannelSettings::setNetworkCheckURLOverride, std::optional<std::string>>;

// A plug-in's facade reads its configuration from this folder instead of its
// bundle's (any of the seven: ScopedConfigurationFolder<PicasaPlugin>).
template <class Plugin>
using ScopedConfigurationFolder = ScopedSeam<&Plugin::setConfigurationFolder, std::string>;
// A plug-in's HTTP settings (PluginHttpState) for a scope; at the end the
// given ones, by default the plug-in's defaults.
template <class Http>
using ScopedHttpSettings = ScopedSeam<&Http::setSettings, decltype(Http::settings())>;
// A plug-in's peers are checked against this CA file (FlickrHttp, GdocsHttp).
template <class Http>
using ScopedCaFile = ScopedSeam<&Http::setCaFile, std::string>;
