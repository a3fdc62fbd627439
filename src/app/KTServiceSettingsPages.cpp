/*
 * Fills slots 5 to 11 of the main window's page table, one settings page class per slot. Each slot
 * holds an instance of makePage, so a page is built only when its slot is called.
 */
#include "app/KTServiceSettingsPages.h"

#include "app/KTOAuthSettingsViewController.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/MainWindowPages.h"

namespace {
template <class Page>
std::unique_ptr<KTMainWindowPage> makePage(const KTPageRequest& request) {
    auto page = std::make_unique<Page>();
    // Handed over after construction, so a page's override of this virtual setter meets a complete
    // object.
    page->setServiceSettings(request.service);
    page->setDelegate(request.settingsDelegate);
    return page;
}
}  // namespace

void KTServiceSettingsPages::registerPages(MainWindowPageFactories& factories) {
    factories.pages[5] = makePage<KTPicasaSettingsViewController>;
    factories.pages[6] = makePage<KTGdocSettingsViewController>;
    factories.pages[7] = makePage<KTGmailSettingsViewController>;
    factories.pages[8] = makePage<KTFlickrSettingsViewController>;
    factories.pages[9] = makePage<KTFacebookSettingsViewController>;
    factories.pages[10] = makePage<KTTwitterSettingsViewController>;
    factories.pages[11] = makePage<KTYouTubeSettingsViewController>;
}
