/*
 * Turns an alert request into a modal Qt message box, blocks until the user answers, and returns
 * the index of the pressed button in the request's list.
 */
#include "app/QtAlertPresenter.h"

#include "app/AppImages.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

int QtAlertPresenter::runModal(const AlertRequest& request) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(request.title.empty() ? std::string(kDefaultTitle) : request.title));
    box.setText(QString::fromStdString(request.messageText));
    box.setInformativeText(QString::fromStdString(request.informativeText));
    QPixmap icon = AppImages::pixmap(request.iconName);
    if (!icon.isNull()) box.setIconPixmap(icon);
    std::vector<QAbstractButton*> buttons;
    std::vector<std::string> titles = request.buttons;
    // A request without buttons gets a single OK, which answers 0.
    if (titles.empty()) titles.push_back("OK");
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* button = box.addButton(QString::fromStdString(titles[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box.setDefaultButton(button);
        buttons.push_back(button);
    }
    box.exec();
    // The pressed button is matched by pointer, so equal titles stay distinct. A box that ends
    // without one of them answers 0, like the first button.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return 0;
}
