// Starts the web engine as the application does and opens one web view on
// the page named on the command line (a file in a folder standing for the
// drive). Ends with 0 once the page has loaded and its script answered, 3
// when it fails to load, 4 when nothing happens within 60 s; prints the
// page's title.
#include "app/WebEngineSupport.h"

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: app_webview_probe <page.htm>\n";
        return 64;
    }
    const QString page = QString::fromLocal8Bit(argv[1]);
    WebEngineSupport::prepareApplication();
    QApplication app(argc, argv);
    QWebEngineProfile* profile = WebEngineSupport::makePrivateProfile(&app);
    int rc = 4;
    {
        QWebEngineView view;
        auto* web = new ShWebPage(profile, &view);
        view.setPage(web);
        view.resize(400, 300);
        QObject::connect(web, &QWebEnginePage::loadFinished, &app, [&](bool ok) {
            if (!ok) {
                rc = 3;
                app.quit();
                return;
            }
            web->runJavaScript("document.title", [&](const QVariant& title) {
                std::cout << "title: " << title.toString().toStdString() << std::endl;
                rc = 0;
                app.quit();
            });
        });
        QTimer::singleShot(60000, &app, [&] { app.quit(); });
        view.show();
        view.load(QUrl::fromLocalFile(page));
        app.exec();
    }
    return rc;
}
