#pragma once
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/GmailContact.h"
#include "plugins/gmail/core/GmailDbInterface.h"

#include <string>

namespace Kelvoda_Plugin_Gmail {

// Writes one contact: its photo in the Resources folder, its vCard 2.1 with
// the photo embedded, its Data.xml entry and its row. A changed contact's
// earlier card stays (aside) until the new one and its row are safe. A photo
// the service keeps failing to give (other than 404) is that photo's failure:
// the card is stored without it, and its row says so (kPhotoMissing), so the
// next run asks for the photo again.
class ContactDownloadActivity {
public:
    // The row's ImageExtension of a contact stored without the photo the
    // service failed to give.
    static constexpr const char* kPhotoMissing = "PhotoMissing";

    ContactDownloadActivity();
    void initialize(std::string connectionString);
    void setData(GmailContact contact, bool isUpdate, std::string token);
    void setFeed(std::string feedUrl, std::string caFile);
    void runActivity();
    void tearDown() {}

    int tryDownload(std::string fileName);
    int download(std::string fileName, int attempt);
    int trySavingImage(std::string photoPath, const std::string& photo);
    int saveImage(std::string photoPath, const std::string& photo);
    int trySavingContact(std::string vcardPath, long handle, std::string photoBase64, std::string photoFileName);
    int saveContact(std::string vcardPath, long handle, std::string photoBase64, std::string photoFileName,
                    int attempt);

    // The vCard text of a contact with its photo (Base64, may be empty).
    static std::string vCardText(const GmailContact& contact, const std::string& photoBase64);
    // A title made a name the drive can hold: no control characters, not
    // empty, not only dots (slashes and the like are gone already).
    static std::string confinedTitle(std::string title);

    const GmailContact& contact() const { return m_contact; }

private:
    bool openFile(const std::string& path, long handle);
    bool closeFile(long handle, const std::string& entry);
    void deleteFile(long handle);
    void deletePath(const std::string& path);
    bool renamePath(const std::string& oldPath, const std::string& newPath);
    std::string entryText(const std::string& fileName, const std::string& photoFileName);
    // The contact's photo, into m_photo (empty: none), with the attempts the
    // retry setting allows; m_photoFailed when the last one failed.
    void fetchPhoto();
    // The row's ImageExtension: kPhotoMissing after a failed photo.
    std::string photoState() const;

    GmailContact m_contact;
    std::string m_connectionString;
    std::string m_token;
    Kelvoda_Plugin_Core::HostServiceClientMac m_channel;
    GmailDbInterface m_db;
    bool m_isUpdate = false;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::string m_feedUrl;
    std::string m_caFile;
    std::string m_photo;
    bool m_photoFailed = false;
};

}  // namespace Kelvoda_Plugin_Gmail
