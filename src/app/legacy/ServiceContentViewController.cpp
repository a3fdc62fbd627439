/*
 * Shows the services as list rows and turns a change of selection into a call on the delegate. The
 * list view pulls its data from this controller: the row count comes from m_items, and each cell
 * is reused or made, then filled from its entry. A selected row goes to the delegate as a service
 * to open if it is configured, otherwise as one to configure. The blinking prompt runs on its own
 * timer, independent of the list.
 */
#include "app/legacy/ServiceContentViewController.h"

#include "app/AppText.h"
#include "app/legacy/LegacyListClicks.h"
#include "app/legacy/LegacySupport.h"
#include "common/KTServiceSettings.h"

#include <QHBoxLayout>
#include <QTimerEvent>
#include <QVBoxLayout>

MyListViewCell::MyListViewCell(QWidget* parent) : QWidget(parent), m_name(new QLabel(this)), m_state(new QLabel(this)) {
    setObjectName("MyListViewCell");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    m_state->setFixedSize(16, 16);
    layout->addWidget(m_state);
    layout->addWidget(m_name, 1);
    m_name->setFont(AppText::tahoma(13));
    // Without this the row would not paint the Window colour that fill puts in its palette.
    setAutoFillBackground(true);
}

// Cells are reused for other rows, so name, picture and colour are all set on each call. A null
// service gives an empty name and the add picture.
void MyListViewCell::fill(const std::shared_ptr<KTServiceSettings>& service, bool current, bool selected) {
    m_service = service;
    const std::string name = service ? service->serviceName().value_or("") : std::string();
    AppText::setPlainText(m_name, QString::fromStdString(name));
    const int state = service ? service->backupStatus() : 0;
    // Configuration is tested before status: an unconfigured service with status 2 still gets the
    // add picture, not the failure one. A configured service with a status other than 1, 2 or 3
    // shows as not backed up.
    const char* picture = !service || !service->configured() ? "B-AddService-N"
                          : state == 1                       ? "I-Success.png"
                          : state == 2                       ? "I-Failure.png"
                          : state == 3                       ? "I-InProgress.png"
                                                             : "I-NotBackedUp.png";
    Legacy::setImage(m_state, picture);
    QPalette palette = this->palette();
    // Selection wins over current when a row is both.
    palette.setColor(QPalette::Window, selected ? QColor(205, 222, 240) : current ? QColor(235, 242, 250) : Qt::white);
    setPalette(palette);
}

ServiceContentViewController::ServiceContentViewController(QWidget* parent)
    : QWidget(parent),
      m_list(new KTCellListView(this)),
      m_clicks(new LegacyListClicks(m_list)),
      m_prompt(new QLabel(this)) {
    setObjectName("ServiceContentViewController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_prompt);
    m_prompt->hide();
    m_list->setDataSource(this);
}

void ServiceContentViewController::setServiceList(std::vector<std::shared_ptr<KTServiceSettings>> items) {
    m_items = std::move(items);
    m_list->reloadData();
}

int ServiceContentViewController::configuredServices() const {
    int count = 0;
    // The conditional covers the whole "item && configured" test, so a null entry adds 0.
    for (const auto& item : m_items) count += item && item->configured() ? 1 : 0;
    return count;
}

QWidget* ServiceContentViewController::listViewCellForRow(KTCellListView* list, int row) {
    // A null result means there is no cell to reuse; only then is one made, registered and
    // watched, so a reused cell is not watched twice.
    auto* cell = qobject_cast<MyListViewCell*>(list->dequeueReusableCell("MyListViewCell"));
    if (!cell) {
        cell = new MyListViewCell();
        list->addCell(cell, "MyListViewCell");
        m_clicks->watchCell(cell);
    }
    // The row is not checked here, so it must be below the count from numberOfRowsInListView.
    const auto& service = m_items[static_cast<std::size_t>(row)];
    const std::string name = service ? service->serviceName().value_or("") : std::string();
    // The empty-name test keeps a null or nameless entry from matching m_currentServiceName when
    // that is empty, as after isServiceTerminated.
    cell->fill(service, !name.empty() && name == m_currentServiceName, list->selectedRow() == row);
    return cell;
}

void ServiceContentViewController::clickRow(int row) {
    if (row < 0 || row >= static_cast<int>(m_items.size())) return;
    m_list->selectRow(row);
}

void ServiceContentViewController::listViewSelectionDidChange(KTCellListView* list) {
    const int row = list->selectedRow();
    if (row < 0 || row >= static_cast<int>(m_items.size()) || !m_delegate) return;
    // Held by value, so the service stays alive even if the delegate replaces the list during the
    // call.
    const auto service = m_items[static_cast<std::size_t>(row)];
    // A null entry also takes the configure branch, so the delegate must accept a null service
    // there.
    if (service && service->configured())
        m_delegate->serviceListDidSelectService(this, service);
    else
        m_delegate->serviceListShouldConfigureService(this, service);
}

void ServiceContentViewController::startNotifyOnConfig() {
    m_notifying = true;
    AppText::setPlainText(m_prompt, Legacy::text("NotificationMsg"));
    m_prompt->show();
    // Calling this again while the prompt blinks keeps the running timer instead of starting a
    // second one.
    if (!m_promptTimer) m_promptTimer = startTimer(2000);
}

void ServiceContentViewController::stopNofiyOnConfig() {
    m_notifying = false;
    m_prompt->hide();
    if (m_promptTimer) killTimer(m_promptTimer);
    // Zero stands for no timer and lets startNotifyOnConfig start a new one.
    m_promptTimer = 0;
}

void ServiceContentViewController::timerEvent(QTimerEvent* event) {
    // Each tick flips the prompt: 2 s shown, 2 s hidden. While the window is hidden isVisible is
    // false, so ticks keep asking for it to be shown.
    if (event->timerId() == m_promptTimer) m_prompt->setVisible(!m_prompt->isVisible());
}
