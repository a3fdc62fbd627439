#include "MainWindowPages.h"

#include "KTServiceSettingsPages.h"

MainWindowPageFactories& MainWindowPageFactories::shared() {
    static MainWindowPageFactories factories = [] {
        MainWindowPageFactories made;
        KTServiceSettingsPages::registerPages(made);
        return made;
    }();
    return factories;
}
