#include "MainWindowPages.h"

#include "DeviceViewsRegistration.h"
#include "KTServiceSettingsPages.h"

MainWindowPageFactories& MainWindowPageFactories::shared() {
    static MainWindowPageFactories factories = [] {
        MainWindowPageFactories made;
        DeviceViewsRegistration::registerPages(made);
        KTServiceSettingsPages::registerPages(made);
        return made;
    }();
    return factories;
}
