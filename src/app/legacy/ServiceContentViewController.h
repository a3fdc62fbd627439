#pragma once
// The first-generation service list down the main window's left side: one
// row per service of the drive (the row class MyListViewCell), the current
// and the selected service, and the invitation to configure one.
#include "app/KTCellListView.h"

#include <QLabel>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class KTServiceSettings;
class LegacyListClicks;
class ServiceContentViewController;

class ServiceListDelegates {
public:
    virtual ~ServiceListDelegates() = default;
    virtual void serviceListDidSelectService(ServiceContentViewController*, const std::shared_ptr<KTServiceSettings>&) {
    }
    virtual void serviceListShouldConfigureService(ServiceContentViewController*,
                                                   const std::shared_ptr<KTServiceSettings>&) {}
};

// One row: the service's name and its state picture.
class MyListViewCell : public QWidget {
    Q_OBJECT
public:
    explicit MyListViewCell(QWidget* parent = nullptr);
    void fill(const std::shared_ptr<KTServiceSettings>& service, bool current, bool selected);
    QLabel* nameLabel() const { return m_name; }
    QLabel* stateImage() const { return m_state; }
    const std::shared_ptr<KTServiceSettings>& service() const { return m_service; }

private:
    QLabel* m_name;
    QLabel* m_state;
    std::shared_ptr<KTServiceSettings> m_service;
};

class ServiceContentViewController : public QWidget, public KTCellListDataSource {
    Q_OBJECT
public:
    explicit ServiceContentViewController(QWidget* parent = nullptr);

    void setDelegate(ServiceListDelegates* delegate) { m_delegate = delegate; }
    // Keeps the entries; the caller reloads.
    void setListItems(std::vector<std::shared_ptr<KTServiceSettings>> items) { m_items = std::move(items); }
    // Keeps the entries and reloads.
    void setServiceList(std::vector<std::shared_ptr<KTServiceSettings>> items);
    const std::vector<std::shared_ptr<KTServiceSettings>>& listItems() const { return m_items; }
    // How many entries are configured.
    int configuredServices() const;
    KTCellListView* listView() const { return m_list; }
    void setCurrentServiceName(const std::string& name) { m_currentServiceName = name; }
    const std::string& currentServiceName() const { return m_currentServiceName; }
    void selectedPluginForConfigure(const std::string& name) { m_selectedForConfigure = name; }
    const std::string& selectedServiceForConfigure() const { return m_selectedForConfigure; }
    // The invitation to configure a service (a prompt that blinks every 2 s).
    void startNotifyOnConfig();
    void stopNofiyOnConfig();
    bool notifyingOnConfig() const { return m_notifying; }
    void isServiceCancelled() { m_selectedForConfigure.clear(); }
    void isServiceTerminated() { m_currentServiceName.clear(); }
    // A click on row r (as the list's own handling does).
    void clickRow(int row);

    int numberOfRowsInListView(KTCellListView*) override { return static_cast<int>(m_items.size()); }
    QWidget* listViewCellForRow(KTCellListView* list, int row) override;
    int listViewHeightOfRow(KTCellListView*, int) override { return 36; }
    void listViewSelectionDidChange(KTCellListView* list) override;

private:
    KTCellListView* m_list;
    LegacyListClicks* m_clicks;
    QLabel* m_prompt;
    ServiceListDelegates* m_delegate = nullptr;
    std::vector<std::shared_ptr<KTServiceSettings>> m_items;
    std::string m_currentServiceName;
    std::string m_selectedForConfigure;
    bool m_notifying = false;
    int m_promptTimer = 0;

protected:
    void timerEvent(QTimerEvent* event) override;
};
