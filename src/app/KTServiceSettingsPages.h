#pragma once
struct MainWindowPageFactories;

// The service settings pages the main window makes for page kinds 5 to 11.
namespace KTServiceSettingsPages {
// Puts the settings pages' factories into the table (kinds without a page
// of ours are left as they are).
void registerPages(MainWindowPageFactories& factories);
}  // namespace KTServiceSettingsPages
