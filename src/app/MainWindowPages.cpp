#include "MainWindowPages.h"

#include "DeviceViewsRegistration.h"

MainWindowPageFactories& MainWindowPageFactories::shared() {
    static MainWindowPageFactories factories = [] {
        MainWindowPageFactories made;
        DeviceViewsRegistration::registerPages(made);
        return made;
    }();
    return factories;
}
