#include "KTServiceSettingsPages.h"

#include "KTOAuthManager.h"
#include "KTPicasaSettingsViewController.h"
#include "MainWindowPages.h"

namespace {
template <class Page>
std::unique_ptr<KTMainWindowPage> makePage(const KTPageRequest& request) {
    auto page = std::make_unique<Page>();
    page->setServiceSettings(request.service);
    page->setDelegate(request.settingsDelegate);
    return page;
}
}  // namespace

void KTServiceSettingsPages::registerPages(MainWindowPageFactories& factories) {
    factories.pages[5] = makePage<KTPicasaSettingsViewController>;
    factories.pages[6] = makePage<KTGdocSettingsViewController>;
    factories.pages[7] = makePage<KTGmailSettingsViewController>;
    factories.pages[11] = makePage<KTYouTubeSettingsViewController>;
    // The sign-in test runs the Twitter and Flickr grants through these.
    KTAuthenticationManager::setOAuthFactory([] { return std::make_unique<KTOAuthManager>(); });
}
