#pragma once
#include "plugins/facebook/core/Contact.h"
#include "plugins/facebook/core/FacebookDbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The friends folder with its pictures folder, then each new or changed
// friend through its own ContactDownloadActivity.
class ContactProcessor {
public:
    ContactProcessor();

    void initialize(std::string connectionString, std::string accessToken);
    void processContact(std::multimap<Poco::DateTime, Contact> contacts, Poco::DateTime since);
    // 2 a friend row exists, 1 the folders were made, 0 not.
    int isContactDirectoryExists();
    // 7 new, 3 stored.
    int isNewContact(const Contact& contact, const std::string& storedName) const;

private:
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_accessToken;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

// One friend: the picture in the friends' pictures folder, the vCard 2.1
// with the picture embedded and its Data.xml entry, the row, the folder's
// entry. A changed friend's old card and picture stay until the new ones
// are closed.
class ContactDownloadActivity {
public:
    ContactDownloadActivity();

    void initialize(const std::string& connectionString);
    void setData(Contact contact, bool isChanged);
    void runActivity();
    void tearDown();

    // 4 written, 5 not, 0 the picture was not saved.
    int tryDownload(const std::string& title);
    int download(const std::string& title, int attempt);
    // The card's text: vCard 2.1, lines ended by a line feed, the last not.
    std::string cardText(const std::string& photoBase64) const;

private:
    Contact m_contact;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    FacebookDbInterface m_dbInterface;
    bool m_isChanged = false;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::string m_storedCard;
    std::string m_storedPicture;
};

}  // namespace Kelvoda_Plugin_Facebook
