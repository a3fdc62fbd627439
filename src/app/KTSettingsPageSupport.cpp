/*
 * Small stateless helpers for the settings pages, apart from one shared value: the replaceable
 * browser opener, guarded by a mutex. The two frame functions are inverses that flip the vertical
 * axis against the parent's height.
 */
#include "app/KTSettingsPageSupport.h"

#include "app/AppText.h"
#include "platform/AlertPresenter.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include <mutex>

namespace {
std::mutex g_openerMutex;
SettingsPage::BrowserOpener g_opener;
}  // namespace

QString SettingsPage::text(const std::string& key) { return AppText::text(key, AppText::WithoutTable::Key); }

std::string SettingsPage::textStd(const std::string& key) { return AppText::textStd(key, AppText::WithoutTable::Key); }

std::string SettingsPage::replaceAll(std::string subject, const std::string& token, const std::string& by) {
    // An empty token is found at every position, so the loop below would never end.
    if (token.empty()) return subject;
    // The search resumes behind the inserted text, so a replacement that contains the token is not
    // expanded again: "a" by "aa" turns "aba" into "aabaa".
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + by.size()))
        subject.replace(at, token.size(), by);
    return subject;
}

void SettingsPage::setFrame(QWidget* widget, const QRect& frame) {
    if (!widget) return;
    const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : frame.height();
    // In a parent 300 high, a frame at y 20 with height 30 gets the top 250. The parent needs its
    // final height before this call.
    widget->setGeometry(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height());
}

QRect SettingsPage::frame(const QWidget* widget) {
    if (!widget) return {};
    const QRect g = widget->geometry();
    const int parentHeight = widget->parentWidget() ? widget->parentWidget()->height() : g.height();
    return QRect(g.x(), parentHeight - g.y() - g.height(), g.width(), g.height());
}

QColor SettingsPage::linkRed() { return QColor(205, 28, 33); }

int SettingsPage::showAlert(const std::string& informativeText, const std::vector<std::string>& moreButtons) {
    AlertRequest request;
    request.messageText = textStd("Stratoharbor™Software");
    request.informativeText = informativeText;
    request.buttons.push_back(textStd("GmailSetting_btnOkBackupData_Text"));
    for (const auto& button : moreButtons) request.buttons.push_back(button);
    return AlertPresenter::instance().runModal(request);
}

bool SettingsPage::openInBrowser(const std::string& address) {
    BrowserOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_openerMutex);
        // Copied under the lock but called outside it, so an opener may itself call
        // setBrowserOpener without a deadlock.
        opener = g_opener;
    }
    if (opener) return opener(address);
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // Only web addresses reach the desktop's handler; a file or mail address answers false.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return false;
    return QDesktopServices::openUrl(url);
}

void SettingsPage::setBrowserOpener(BrowserOpener opener) {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    g_opener = std::move(opener);
}
