#pragma once
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <string>

class QWebEngineProfile;
class QWebEngineNewWindowRequest;

// What every embedded web view of the application shares.
namespace WebEngineSupport {

// Must run before the QApplication is made: the web engine shares GL contexts
// between its views and warns (or fails to draw) otherwise, and as root its
// sandbox is turned off (it would not start).
void prepareApplication();

// A profile of its own for one web session: off the record (cookies live in
// memory and die with it, nothing reaches the disk) and without an HTTP cache.
// Clearing it never signs another view out. With local pages only, the
// profile refuses every request for anything but the application's pages.
QWebEngineProfile* makePrivateProfile(QObject* parent);

// Local pages only: the web views show the pages this application generated
// (files, data) and nothing from the network, neither pages nor what a page
// asks for. The application turns it on when it runs as root, where the
// engine runs without its sandbox; a sign-in that needs a service's own web
// page then says that it cannot be done so and how to start the application
// as the user. Profiles made afterwards follow it.
void setLocalPagesOnly(bool only);
bool localPagesOnly();
// Whether the address is one of the application's own pages: a file, data,
// an in-memory object or a blank page.
bool isLocalPage(const QUrl& url);
// What a sign-in through the service's web page says with local pages only.
QString signInNeedsUserText(const QString& serviceName);

}  // namespace WebEngineSupport

// A page that refuses certificate errors unless the chain the engine refused
// verifies against the configured CA file (the test authority in tests), and
// hands navigation and new-window requests to its owner. The engine remembers
// an accepted certificate for the rest of the profile's life, so the pages of
// one profile share one CA file.
class ShWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    ShWebPage(QWebEngineProfile* profile, QObject* parent, std::string caFile = {});

    // Asked for every navigation in every frame before it starts; false
    // refuses it. Unset: everything is allowed. With local pages only, a
    // navigation it allows to a page that is not local is refused still.
    std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)> navigationFilter;
    // A request for a new window (a link with a target, window.open): the page
    // never opens one of its own, it hands the address here.
    std::function<void(const QUrl& url)> newWindowHandler;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void onNewWindow(QWebEngineNewWindowRequest& request);
    std::string m_caFile;
};
