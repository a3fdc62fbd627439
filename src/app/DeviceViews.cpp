#include "DeviceViews.h"

DeviceViewFactories& DeviceViewFactories::shared() {
    static DeviceViewFactories factories;
    return factories;
}
