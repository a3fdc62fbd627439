#pragma once
#include "plugins/facebook/core/Contact.h"
#include "plugins/facebook/core/FacebookDbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/Activity.h>
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The user's friends, page by page; those whose profile changed after since,
// oldest change first. Runs as a Poco activity on the default thread pool
// (start, join the pool, stop, getContacts).
class DownloadContactListActivity {
public:
    DownloadContactListActivity();
    ~DownloadContactListActivity();
    DownloadContactListActivity(const DownloadContactListActivity&) = delete;
    DownloadContactListActivity& operator=(const DownloadContactListActivity&) = delete;

    void setData(std::string dataUrl, std::string accessToken, std::string connectionString, Poco::DateTime since);
    void start();
    void stop();
    std::multimap<Poco::DateTime, Contact> getContacts() const { return m_contacts; }

    void runActivity();
    void tryGettingContactList(int offset);
    int getContactList(int offset, int attempt, bool& next);
    // One page into the records by id; next tells whether a page follows.
    void parseData(const std::string& body, int offset, bool& next);
    void sortContacts();

private:
    Poco::Activity<DownloadContactListActivity> m_activity;
    std::string m_dataUrl;
    std::string m_accessToken;
    std::string m_connectionString;
    Poco::DateTime m_since;
    FacebookDbInterface m_dbInterface;
    std::multimap<Poco::DateTime, Contact> m_contacts;
    std::map<std::string, Contact> m_byId;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Facebook
