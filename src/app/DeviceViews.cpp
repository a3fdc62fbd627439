/*
 * Builds the shared view factories on first use, with every view already registered.
 */
#include "app/DeviceViews.h"

#include "app/DeviceViewsRegistration.h"

DeviceViewFactories& DeviceViewFactories::shared() {
    static DeviceViewFactories factories = [] {
        DeviceViewFactories made;
        DeviceViewsRegistration::registerViews(made);
        return made;
    }();
    return factories;
}
