#pragma once
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugins/gmail/core/GmailContact.h"
#include "plugins/gmail/core/GmailDbInterface.h"

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Gmail {

// Sorts the listed contacts into new, changed and unchanged against the
// item database, has each new or changed one written as a vCard, and keeps
// the Contacts folder's entry current.
class ContactProcessor {
public:
    ContactProcessor();
    void initialize(std::string connectionString, std::string token);
    // The feed's origin and trust, for the photo requests.
    void setFeed(std::string feedUrl, std::string caFile);
    // 2 contact rows exist, 1 folders created, 0 failure.
    int isContactDirectoryExists();
    // 7 new (no stored name), 3 known.
    int isNewContact(const GmailContact& contact, const std::string& storedName) const;
    // May throw CSDeviceException when the folders cannot be made.
    void processContact(ContactsByTime contacts, Poco::DateTime backupFrom);
    void writeDataXML(const GmailContact& latest);

private:
    Kelvoda_Plugin_Core::HostServiceClientMac m_channel;
    GmailDbInterface m_db;
    std::string m_connectionString;
    std::string m_token;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::string m_feedUrl;
    std::string m_caFile;
};

}  // namespace Kelvoda_Plugin_Gmail
