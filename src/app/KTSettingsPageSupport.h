#pragma once
// What the service settings pages and their pop-ups share: localised texts,
// frames counted from the bottom left of the parent (the layouts' numbers
// are given that way), the link colour, the pages' alert and the browser.
#include <QColor>
#include <QRect>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace SettingsPage {

// The key's text in the application's language; the key itself also when no
// table is set yet (AppText's WithoutTable::Key).
QString text(const std::string& key);
std::string textStd(const std::string& key);
std::string replaceAll(std::string subject, const std::string& token, const std::string& by);

// Places the widget at a frame whose origin is the bottom left of its parent.
void setFrame(QWidget* widget, const QRect& frame);
// The widget's frame counted from the bottom left of its parent.
QRect frame(const QWidget* widget);

// Red links and warnings: RGB (205, 28, 33).
QColor linkRed();

// The pages' modal warning: the product name as message, the text as body,
// the OK button first and any further buttons after it. Answers the index of
// the pressed button.
int showAlert(const std::string& informativeText, const std::vector<std::string>& moreButtons = {});

// Opens an address in the user's browser (the desktop's handler, no shell);
// tests install an opener of their own. Answers whether it was handed over.
using BrowserOpener = std::function<bool(const std::string& address)>;
bool openInBrowser(const std::string& address);
// Empty: back to the desktop's handler.
void setBrowserOpener(BrowserOpener opener);

}  // namespace SettingsPage
