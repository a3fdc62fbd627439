#pragma once
// Fills the main window's factories with the drive views, data viewer and
// export page this folder builds.
struct MainWindowPageFactories;
struct DeviceViewFactories;

namespace DeviceViewsRegistration {
void registerPages(MainWindowPageFactories& factories);
void registerViews(DeviceViewFactories& factories);
}  // namespace DeviceViewsRegistration
