// Starts the web engine as the application does and opens one web view on
// the page named on the command line (a file in a folder standing for the
// drive). Ends with 0 once the page has loaded and its script answered, 3
// when it fails to load, 4 when nothing happens within 60 s; prints the
// page's title. With a second address (a page from the network), the view
// then loads that and prints "remote: loaded" or "remote: refused".
#include "app/WebEngineSupport.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: app_webview_probe <page.htm>\n";
        return 64;
    }
    const QString page = QString::fromLocal8Bit(argv[1]);
    const QString remote = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    WebEngineSupport::prepareApplication();
    if (::geteuid() == 0) WebEngineSupport::setLocalPagesOnly(true);
    QApplication app(argc, argv);
    QWebEngineProfile* profile = WebEngineSupport::makePrivateProfile(&app);
    int rc = 4;
    {
        QWebEngineView view;
        auto* web = new ShWebPage(profile, &view);
        view.setPage(web);
        view.resize(400, 300);
        bool remoteAsked = false;
        QObject::connect(web, &QWebEnginePage::loadFinished, &app, [&](bool ok) {
            if (remoteAsked) {
                std::cout << (ok ? "remote: loaded" : "remote: refused") << std::endl;
                app.quit();
                return;
            }
            if (!ok) {
                rc = 3;
                app.quit();
                return;
            }
            web->runJavaScript("document.title", [&](const QVariant& title) {
                std::cout << "title: " << title.toString().toStdString() << std::endl;
                rc = 0;
                if (remote.isEmpty()) {
                    app.quit();
                    return;
                }
                remoteAsked = true;
                web->load(QUrl(remote));
            });
        });
        QTimer::singleShot(60000, &app, [&] { app.quit(); });
        view.show();
        view.load(QUrl::fromLocalFile(page));
        app.exec();
    }
    return rc;
}
