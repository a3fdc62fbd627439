/*
 * Stores one contact as a vCard file on the drive, with its photo, its database row and its folder
 * entry. The setters fill in the connection, contact, token and feed before the run starts. The
 * run picks a file name, fetches the photo once into memory, then writes photo and card through
 * the channel with repeated attempts, and touches the row only after the card stands. The steps
 * report by number: 4 means the card is stored and 5 that it is not, 9 that the image is stored
 * and 8 that it is not.
 */
#include "plugins/gmail/core/ContactDownloadActivity.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ContactTemplate.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugincore/SetAsideCopies.h"
#include "plugincore/Utils.h"
#include "plugincore/VCardLine.h"
#include "plugins/gmail/core/ContactProcessor.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Buffer.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {
void logLine(const std::string& message, int level, int line) {
    Kelvoda_Plugin_Core::DevLogger::writeLog(message, level, "ContactDownloadActivity.cpp", line);
}
HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }
// This one value is used as the folder on the drive and, alone or with "_ID" added, as a name
// handed to the database calls, so both follow from the same setting.
std::string contactsToken() { return params()->getValue("ContactsGmailKey"); }
std::string resourcesToken() { return params()->getValue("ResourcesKey"); }
// Gives a number from 0 to 999, so two calls may well return the same one. Within one activity the
// image file is closed or deleted before the card is opened, so the two handles are not in use
// together.
long clockHandle() { return Poco::DateTime().microsecond() % 1000; }
bool stopped() { return params()->isBackupStopped(); }

std::string base64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Zero turns off the encoder's line breaks, which would otherwise split the photo over several
    // lines of the card.
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // Closing flushes the last incomplete group of three bytes with its padding. Four bytes become
    // eight characters ending in "=="; without this call the fourth byte would be missing.
    encoder.close();
    return out.str();
}
}  // namespace

ContactDownloadActivity::ContactDownloadActivity() : m_exceptionHandler("Gmail") {}

void ContactDownloadActivity::initialize(std::string connectionString) {
    m_connectionString = std::move(connectionString);
    m_db.setConnectionString(m_connectionString);
}

void ContactDownloadActivity::setData(GmailContact contact, bool isUpdate, std::string token) {
    m_contact = std::move(contact);
    m_isUpdate = isUpdate;
    m_token = std::move(token);
}

void ContactDownloadActivity::setFeed(std::string feedUrl, std::string caFile) {
    m_feedUrl = std::move(feedUrl);
    m_caFile = std::move(caFile);
}

// Makes a title usable as a single path component: "a/b" becomes "a_b", ".." becomes "__" and an
// empty title becomes "_". Names made only of dots are replaced because "." and ".." stand for
// directories.
std::string ContactDownloadActivity::confinedTitle(std::string title) {
    for (char& c : title) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters; the cast keeps them out of the test below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '_';
    }
    if (title.empty() || std::all_of(title.begin(), title.end(), [](char c) { return c == '.'; })) {
        title = std::string(std::max<std::size_t>(title.size(), 1), '_');
    }
    return title;
}

// Runs the whole sequence for one contact. Poco exceptions end here and are reported, so the
// caller gets no result back: a stop, a failed download and a success all return normally.
void ContactDownloadActivity::runActivity() {
    try {
        if (stopped()) {
            logLine("Backup Stopped in ContactDownloadActivity", 3, __LINE__);
            return;
        }
        const std::string c = contactsToken();
        // Only confined titles reach a file name or the row.
        m_contact.setContactTitle(confinedTitle(m_contact.getContactTitle()));
        m_contact.setResourceContactTitle(confinedTitle(m_contact.getResourceContactTitle()));
        std::string fileName;
        // A changed contact's earlier card, set aside under "<card>_old"
        // until the new one is written, and put back otherwise.
        Kelvoda_Plugin_Core::SetAsideCopies earlierCard(
            [this](const std::string& from, const std::string& to) { return renamePath(from, to); },
            [this](const std::string& path) {
                // The deletion reports no status, so this callback answers true whatever the drive
                // did.
                deletePath(path);
                return true;
            });
        if (m_isUpdate) {
            const std::string stored = m_db.getDerivedItemNamebyID(m_contact.getID());
            if (!stored.empty()) earlierCard.setAside(c + "/" + stored + ".vcf");
            // An update keeps its stored file name while the title is unchanged, so the new card
            // takes the old one's path. A changed title, or a row without a file name, gets a
            // newly generated name.
            if (m_contact.getContactTitle() != m_db.getNameById(m_contact.getID()) || stored.empty()) {
                fileName = m_db.generateFileName(m_contact.getContactTitle(), c, c + "_ID", m_contact.getID());
            } else {
                fileName = stored;
            }
        } else {
            fileName = m_db.generateFileName(m_contact.getContactTitle(), c, c + "_ID", m_contact.getID());
        }
        // From here on the contact's title is its file name. The title as the service gave it,
        // confined, lives on in the resource title, which is what goes into the row.
        m_contact.setContactTitle(fileName);
        // Any code but 4 leaves the row untouched, so an update that failed or was stopped still
        // has its earlier card and the row describing it.
        if (tryDownload(fileName) != 4) {
            earlierCard.putBack();
            return;
        }
        const std::string vcardPath = c + "/" + fileName + ".vcf";
        logLine("Contact File Name - " + vcardPath, 3, __LINE__);
        const Poco::DateTime updated = m_contact.getUpdatedDateTime();
        if (m_isUpdate) {
            // The new card stands: the earlier one goes before the row
            // follows, so a run cut short in between leaves the row on the
            // earlier version (the next run fetches the contact again), never
            // a card aside behind a row that describes the new one. A row
            // that cannot follow stays on the earlier version for that reason.
            earlierCard.removeCopies();
            m_db.updateFileTitle(m_contact.getID(), m_contact.getResourceContactTitle(), fileName,
                                 m_db.convertToString(updated), "", photoState());
        } else if (m_db.createEntry(m_contact.getID(), m_contact.getResourceContactTitle(), c, fileName, c,
                                    m_contact.getID(), c + "_ID", updated, updated, "GmailContact", "", "", "",
                                    photoState())) {
            logLine(fileName + " successfully downloaded.", 3, __LINE__);
        } else {
            // The card is removed when its row cannot be created, so that no file is left behind
            // that the database does not know.
            deletePath(vcardPath);
        }
        // The folder entry comes last, once card and row are settled; the early returns above for
        // a stop or a failed download do not reach it.
        ContactProcessor folder;
        folder.initialize(m_connectionString, "");
        folder.writeDataXML(m_contact);
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in Contact Download Activity : " + e.displayText(),
                                           params()->getRetryAttempts());
    }
}

// Returns 4 as soon as the card is stored, otherwise the code of the last attempt, or 5 when a
// stop comes before the first. The attempts multiply, because each download repeats its own saving
// steps: with a retry setting of 3, a card the drive keeps refusing is tried 3 times 3, so 9
// times.
int ContactDownloadActivity::tryDownload(std::string fileName) {
    // The photo first, with attempts of its own: a photo the service keeps
    // failing is that photo's failure, and the card is stored without it.
    fetchPhoto();
    int code = 5;
    for (int attempt = 1; attempt <= params()->getRetryAttempts(); ++attempt) {
        if (stopped()) {
            logLine("Backup Stopped in tryDownload()", 3, __LINE__);
            break;
        }
        logLine("Contact Download Attempt - " + std::to_string(attempt), 3, __LINE__);
        code = download(fileName, attempt);
        if (code == 4) break;
    }
    return code;
}

// Leaves its result in two fields: the photo's bytes, and a flag saying that a photo was expected
// but could not be fetched. Both are reset first, so nothing from an earlier contact can end up in
// this card.
void ContactDownloadActivity::fetchPhoto() {
    m_photo.clear();
    m_photoFailed = false;
    const std::string link = m_contact.getImageSource();
    // An empty link, or one away from the feed's origin, is no photo.
    ContactsHttp http(m_feedUrl, m_token, m_caFile);
    // Leaving here is no failure: the flag stays false, and the card is written without a photo
    // and without a missing mark in the row. The origin is tested before the request because the
    // request carries the token.
    if (link.empty() || !http.mayReceiveToken(link)) return;
    const std::string item =
        "The photo of contact \"" + m_contact.getContactTitle() + "\" (id " + m_contact.getID() + ")";
    using Kelvoda_Plugin_Core::ChannelDownload;
    const ChannelDownload::Outcome outcome = ChannelDownload::attempts([&](int attempt) {
        try {
            const std::optional<ContactsHttp::Reply> reply = http.get(link);
            if (reply && reply->status == 200) {
                logLine("Photo Exists", 3, __LINE__);
                m_photo = reply->body;
            } else if (reply && reply->status == 404) {
                // A 404 is a final answer and not an error: the photo stays empty and no further
                // attempt is made.
                logLine("Photo not present, Response Status - 404", 3, __LINE__);
            } else if (reply) {
                // Other statuses are thrown so that they take the same way as connection errors
                // through the catch below, which decides how the attempt ends.
                throw Kelvoda_Plugin_Core::CSNetworkException(ChannelDownload::statusText(reply->status), 0);
            }
            return ChannelDownload::Outcome::Stored;
        } catch (const Poco::Exception& e) {
            return ChannelDownload::failed(e, m_exceptionHandler, ChannelDownload::failureText(item, link, e), attempt);
        }
    });
    // Only a failed outcome marks the photo as missing; other outcomes leave the row's photo state
    // empty.
    m_photoFailed = outcome == ChannelDownload::Outcome::Failed;
}

// Writes the files from the photo already in memory, so a repeated attempt does not ask the
// service again. The photo goes first, since its extension is read while it is saved and the
// card's entry needs it.
int ContactDownloadActivity::download(std::string fileName, int attempt) {
    const long handle = clockHandle();
    const std::string c = contactsToken();
    const std::string vcardPath = c + "/" + fileName + ".vcf";
    const std::string photoPath = c + "/" + resourcesToken() + "/" + fileName + ".jpg";
    try {
        if (!m_photo.empty()) {
            // Zero is not the success code, so the caller's loop tries again; the card is not
            // started without the photo that belongs to it.
            if (trySavingImage(photoPath, m_photo) != 9) return 0;
            return trySavingContact(vcardPath, handle, base64(m_photo), fileName + ".jpg");
        }
        // The contact is handed to the folder's Data.xml later, so an extension must not remain on
        // it when there is no photo.
        m_contact.setImageExtension("");
        return trySavingContact(vcardPath, handle, "", "");
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(
            e, "Exception occurred in Contact Download Activity - download(): " + e.displayText(), attempt);
        return 5;
    }
}

// Returns 9 once the image is stored. A stop before the first attempt yields 8, the same as a
// failed write.
int ContactDownloadActivity::trySavingImage(std::string photoPath, const std::string& photo) {
    int code = 8;
    for (int attempt = 1; attempt <= params()->getRetryAttempts(); ++attempt) {
        if (stopped()) break;
        logLine("Saving Image Attempt - " + std::to_string(attempt), 3, __LINE__);
        code = saveImage(photoPath, photo);
        if (code == 9) break;
    }
    return code;
}

int ContactDownloadActivity::saveImage(std::string photoPath, const std::string& photo) {
    const long handle = clockHandle();
    if (!openFile(photoPath, handle)) return 8;
    try {
        // The type is recognized from the first 8192 bytes. Poco's buffer starts uninitialized, so
        // it is zeroed first: a photo of 5000 bytes then leaves 3192 zeros and not random memory
        // behind it.
        Poco::Buffer<char> head(8192);
        std::fill(head.begin(), head.end(), '\0');
        std::copy_n(photo.begin(), std::min<std::size_t>(photo.size(), 8192), head.begin());
        m_contact.setImageExtension(Kelvoda_Plugin_Core::Utils::getImageExtension(head));
        if (Kelvoda_Plugin_Core::ChannelDownload(m_channel).writeBytes(handle, photo) !=
            Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stored) {
            logLine("Photo not written (stopped, or the drive refused it)", 3, __LINE__);
            deleteFile(handle);
            return 8;
        }
        // The image is closed with an empty entry, because the card's entry names it as thumbnail.
        // A file that will not close counts as not stored and is deleted.
        if (closeFile(handle, "")) return 9;
        deleteFile(handle);
        return 8;
    } catch (const Poco::Exception& e) {
        // The partial file is removed before the error is reported, as its handle is known only
        // here.
        deleteFile(handle);
        m_exceptionHandler.handleException(
            e, "Exception occurred in Contact Image Download Activity - saveImage(): " + e.displayText(),
            params()->getRetryAttempts());
        return 8;
    }
}

// Every round uses the handle it was given, which works because a round either closes its file or
// deletes it before the next one opens.
int ContactDownloadActivity::trySavingContact(std::string vcardPath, long handle, std::string photoBase64,
                                              std::string photoFileName) {
    int code = 5;
    for (int attempt = 1; attempt <= params()->getRetryAttempts(); ++attempt) {
        if (stopped()) break;
        code = saveContact(vcardPath, handle, photoBase64, photoFileName, attempt);
        if (code == 4) break;
    }
    return code;
}

int ContactDownloadActivity::saveContact(std::string vcardPath, long handle, std::string photoBase64,
                                         std::string photoFileName, int attempt) {
    // The text is built ahead of opening the file and outside the try block, so an exception here
    // goes to download's handler with no file open.
    const std::string text = vCardText(m_contact, photoBase64);
    if (!openFile(vcardPath, handle)) return 5;
    const std::string photoPath = contactsToken() + "/" + resourcesToken() + "/" + photoFileName;
    auto abandon = [&]() {
        deleteFile(handle);
        if (!photoFileName.empty()) deletePath(photoPath);
        return 5;
    };
    try {
        if (Kelvoda_Plugin_Core::ChannelDownload(m_channel).writeBytes(handle, text) !=
            Kelvoda_Plugin_Core::ChannelDownload::Outcome::Stored) {
            logLine("Card not written (stopped, or the drive refused it)", 3, __LINE__);
            return abandon();
        }
        // Cuts the bare name out of the path; the 5 stands for the slash and ".vcf". For
        // "Contacts/Ann.vcf" the slash is at 8 and the size is 16, so 16 - 8 - 5 = 3 characters
        // are taken from position 9: "Ann".
        const std::string fileName =
            vcardPath.substr(vcardPath.rfind('/') + 1, vcardPath.size() - vcardPath.rfind('/') - 5);
        // The entry travels with the close call, so it is handed over only after all of the card's
        // bytes were written.
        if (closeFile(handle, entryText(fileName, photoFileName))) return 4;
        logLine("Unable to close contact file for - " + vcardPath + ".vcf. Deleting file from device", 0, __LINE__);
        return abandon();
    } catch (const Poco::Exception& e) {
        abandon();
        m_exceptionHandler.handleException(
            e, "Exception occurred in Contact Download Activity - saveContact(): " + e.displayText(), attempt);
        return 5;
    }
}

// Goes into the row for new and updated contacts alike. An empty text covers both a stored photo
// and a contact that has none.
std::string ContactDownloadActivity::photoState() const { return m_photoFailed ? kPhotoMissing : std::string(); }

std::string ContactDownloadActivity::entryText(const std::string& fileName, const std::string& photoFileName) {
    Kelvoda_Plugin_Core::ContactTemplate entry;
    entry.setID(m_contact.getID());
    entry.setPhysicalFileName(fileName + ".vcf");
    entry.setDataXMLPath(params()->getValue("GmailKey") + "/" + contactsToken() + "/");
    entry.setName(m_contact.getFirstName() + " " + m_contact.getLastName());
    if (!photoFileName.empty()) {
        // The last dot is the one before the extension, so a name with dots of its own stays
        // whole: "J. Doe.jpg" gives "J. Doe".
        const std::size_t dot = photoFileName.rfind('.');
        entry.setThumbnailName(resourcesToken() + "/" + photoFileName.substr(0, dot) + "." +
                               m_contact.getImageExtension());
    }
    // The entry has room for one address: work comes before home, and home before other. All three
    // may be empty, and then the entry's address is too.
    const std::string email = !m_contact.getWorkEmail().empty()   ? m_contact.getWorkEmail()
                              : !m_contact.getHomeEmail().empty() ? m_contact.getHomeEmail()
                                                                  : m_contact.getOtherEmail();
    entry.setEmailAddress(email);
    // The order differs from the addresses: mobile first, then work, then home. A contact with
    // only work and home numbers shows the work number.
    const std::string phone = !m_contact.getMobilePhoneNumber().empty() ? m_contact.getMobilePhoneNumber()
                              : !m_contact.getWorkPhoneNumber().empty() ? m_contact.getWorkPhoneNumber()
                                                                        : m_contact.getHomePhoneNumber();
    entry.setPhoneNumber(phone);
    entry.setDateUpdated(m_db.createLatestUpdatedItemDate(m_contact.getUpdatedDateTime()));
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
}

// Builds the whole card in memory from the contact and the encoded photo. Properties without a
// value are still written, so the set of lines is the same for every contact.
std::string ContactDownloadActivity::vCardText(const GmailContact& c, const std::string& photoBase64) {
    using Kelvoda_Plugin_Core::VCardLine;
    // Needed only for its date formatting; no connection is set on it.
    Kelvoda_Plugin_Core::DbInterface dates;
    // Only the first of several addresses separated by semicolons is used: "x;y" gives "x".
    // Without a semicolon, find returns npos and the whole text is kept.
    const std::string other = c.getOtherEmail().substr(0, c.getOtherEmail().find(';'));
    // Every value is written so that it stays one property: an address or
    // note on several lines would otherwise end its property early.
    std::string v;
    v += "BEGIN:VCARD\n";
    v += "VERSION:2.1\n";
    v += VCardLine::text("FN", c.getNamePrefix() + " " + c.getFirstName() + " " + c.getMiddleName() + " " +
                                   c.getLastName() + " " + c.getNameSuffix()) +
         "\n";
    // The five parts of this property are told apart by position alone, family name first, so an
    // empty part must keep its place in the list.
    v += VCardLine::structured(
             "N", {c.getLastName(), c.getFirstName(), c.getMiddleName(), c.getNamePrefix(), c.getNameSuffix()}) +
         "\n";
    v += VCardLine::text("NICKNAME", c.getNickname()) + "\n";
    v += VCardLine::text("EMAIL;TYPE=INTERNET;TYPE=HOME", c.getHomeEmail()) + "\n";
    v += VCardLine::text("EMAIL;TYPE=INTERNET;TYPE=WORK", c.getWorkEmail()) + "\n";
    v += VCardLine::text("EMAIL;TYPE=INTERNET", other) + "\n";
    v += VCardLine::text("TEL;TYPE=HOME", c.getHomePhoneNumber()) + "\n";
    v += VCardLine::text("TEL;TYPE=WORK", c.getWorkPhoneNumber()) + "\n";
    v += VCardLine::text("TEL;TYPE=CELL", c.getMobilePhoneNumber()) + "\n";
    v += VCardLine::text("TEL;TYPE=HOME;TYPE=FAX", c.getHomeFaxNumber()) + "\n";
    v += VCardLine::text("TEL;TYPE=WORK;TYPE=FAX", c.getWorkFaxNumber()) + "\n";
    v += VCardLine::text("TEL;TYPE=PAGER", c.getPagerNumber()) + "\n";
    // The whole address text in the component after the empty first one.
    v += VCardLine::structured("ADR;TYPE=HOME", {"", c.getHomePostalAddress()}) + "\n";
    v += VCardLine::structured("ADR;TYPE=WORK", {"", c.getWorkPostalAddress()}) + "\n";
    v += VCardLine::structured("ORG", {c.getOrganizationName()}) + "\n";
    v += VCardLine::text("TITLE", c.getOrganizationTitle()) + "\n";
    v += VCardLine::text("BDAY", c.getBirthday()) + "\n";
    v += VCardLine::text("URL;TYPE=HOME", c.getHomeWebsite()) + "\n";
    v += VCardLine::text("URL;TYPE=WORK", c.getWorkWebsite()) + "\n";
    v += VCardLine::text("URL", c.getOtherWebsite()) + "\n";
    // The blank line after the data ends a base64 value in vCard 2.1, so the second line break
    // must stay. Without a photo the property is written with no data.
    v += "PHOTO;TYPE=JPG;ENCODING=BASE64:" + photoBase64 + "\n\n";
    // The "item1." prefix ties this date to the label on the next line, and "item2." does the same
    // for the spouse; changing one of a pair alone would separate value and label.
    v += VCardLine::text("item1.X-ABDATE", c.getAnniversary()) + "\n";
    v += "item1.X-ABLabel:_$!<Anniversary>!$_\n";
    v += VCardLine::text("item2.X-ABRELATEDNAMES", c.getSpouse()) + "\n";
    v += "item2.X-ABLabel:_$!<Spouse>!$_\n";
    v += VCardLine::text("NOTE", c.getNote()) + "\n";
    v += "REV:" + dates.convertToString(c.getUpdatedDateTime()) + "\n";
    v += "END:VCARD";
    return v;
}

// Only the status "SUC" counts as opened; any other text is a failure. The result and error texts
// are not looked at.
bool ContactDownloadActivity::openFile(const std::string& path, long handle) {
    std::string result, status, error;
    m_channel.openFile(path, handle, result, status, error);
    if (status == "SUC") return true;
    logLine("Unable to open file in device for contact - " + path, 0, __LINE__);
    return false;
}

// The length is passed along with the pointer, so an empty entry arrives as zero bytes. The
// pointer belongs to the caller's string and holds only for the duration of the call.
bool ContactDownloadActivity::closeFile(long handle, const std::string& entry) {
    std::string result, status, error;
    m_channel.closeFile(handle, entry.c_str(), static_cast<int>(entry.size()), result, status, error);
    return status == "SUC";
}

// Removes the file an open handle refers to, for writes that broke off; the variant below takes a
// path, for files that are already closed. Neither reports whether the deletion worked.
void ContactDownloadActivity::deleteFile(long handle) {
    std::string result, status, error;
    m_channel.deleteFile(handle, result, status, error);
}

void ContactDownloadActivity::deletePath(const std::string& path) {
    std::string result, status, error;
    m_channel.deleteFile(path, result, status, error);
}

// Unlike the deletions, this reports its outcome, because the code that sets copies aside takes it
// as the result of its rename callback.
bool ContactDownloadActivity::renamePath(const std::string& oldPath, const std::string& newPath) {
    std::string result, status, error;
    m_channel.renameFile(oldPath, newPath, result, status, error);
    return status == "SUC";
}

}  // namespace Kelvoda_Plugin_Gmail
