#include "MainWindowPages.h"

MainWindowPageFactories& MainWindowPageFactories::shared() {
    static MainWindowPageFactories factories;
    return factories;
}
