/*
 * Builds the process-wide page factories on first use, with the device views and service settings
 * registering theirs just once.
 */
#include "app/MainWindowPages.h"

#include "app/DeviceViewsRegistration.h"
#include "app/KTServiceSettingsPages.h"

MainWindowPageFactories& MainWindowPageFactories::shared() {
    static MainWindowPageFactories factories = [] {
        MainWindowPageFactories made;
        DeviceViewsRegistration::registerPages(made);
        KTServiceSettingsPages::registerPages(made);
        return made;
    }();
    return factories;
}
