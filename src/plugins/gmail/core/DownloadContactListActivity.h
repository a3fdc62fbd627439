#pragma once
#include "plugincore/ExceptionHandlerMac.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/GmailContact.h"
#include "plugins/gmail/core/GmailDbInterface.h"

#include <Poco/DateTime.h>

#include <istream>
#include <set>
#include <string>

namespace Kelvoda_Plugin_Gmail {

// Fetches every page of the contacts feed with the sign-in token and keeps
// the contacts updated after the backup-from date, oldest first.
class DownloadContactListActivity {
public:
    DownloadContactListActivity();
    void setData(std::string feedUrl, std::string token, Poco::DateTime fromDate);
    // The PEM file of trusted authorities; empty: the system's.
    void setCaFile(std::string caFile) { m_caFile = std::move(caFile); }
    void runActivity();
    ContactsByTime getContacts() const { return m_byTime; }

    void tryGettingContactList(std::string url);
    int getContactList(std::string url, int attempt);
    void parseDataV2(std::istream& body);
    void sortContacts();

    // True while no page failed its last attempt.
    bool m_bSuccess = true;

private:
    std::string m_feedUrl;
    std::string m_token;
    GmailDbInterface m_db;
    Poco::DateTime m_fromDate;
    ContactsByTime m_byTime;
    ContactsById m_byId;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::string m_caFile;
    // Pages already asked for: a link back to one ends the paging.
    std::set<std::string> m_fetched;
};

}  // namespace Kelvoda_Plugin_Gmail
