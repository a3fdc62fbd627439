/*
 * Brings friends onto the drive as vCard files, each with an optional picture beside it.
 * ContactProcessor compares every listed friend with its database row and skips those whose
 * revision is unchanged; the others each get a ContactDownloadActivity. That activity sets a
 * changed friend's old files aside, stores the picture and then the card, and only then updates
 * the row and the folder summary. The row's revision is therefore the mark that a friend is done,
 * and must not be written before the files stand.
 */
#include "plugins/facebook/core/ContactProcessor.h"

#include "plugins/facebook/core/DriveDownload.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FolderSummary.h"
#include "plugins/facebook/core/MediaFetch.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ContactTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/SetAsideCopies.h"
#include "plugincore/VCardLine.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

// Line length 0 turns off the encoder's line breaks, which would otherwise split the card's PHOTO
// value. close() writes out the last incomplete group with its padding: "abcd" gives "YWJjZA==",
// and without close the "ZA==" would be missing.
std::string base64OneLine(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    encoder.close();
    return out.str();
}

}  // namespace

ContactProcessor::ContactProcessor() : m_exceptionHandler("Facebook") {}

void ContactProcessor::initialize(std::string connectionString, std::string accessToken) {
    m_connectionString = std::move(connectionString);
    m_accessToken = std::move(accessToken);
    m_dbInterface.setConnectionString(m_connectionString);
}

// Returns 2 when friends already have rows (the host is then not asked), 1 when both the contacts
// folder and its resources folder were made, and 0 when either failed. processContact stops only
// on 0.
int ContactProcessor::isContactDirectoryExists() {
    if (m_dbInterface.isExists("FacebookContact")) return 2;
    const std::string contacts = params().getValue("ContactsKey");
    std::string result, status, error;
    m_hostServiceClient.createDirectory(contacts, result, status, error);
    int made = status == "SUC" ? 1 : 0;
    if (made == 1) {
        // Cleared so that the "SUC" of the first call cannot be taken for the result of the
        // second.
        status.clear();
        m_hostServiceClient.createDirectory(contacts + "/" + params().getValue("ResourcesKey"), result, status, error);
        made = status == "SUC" ? 1 : 0;
    }
    return made;
}

// Returns 7 for a new friend and 3 for a known one, judged by the stored name alone: a row with an
// empty name counts as new.
int ContactProcessor::isNewContact(const Contact& /*contact*/, const std::string& storedName) const {
    return storedName.empty() ? 7 : 3;
}

// The multimap is ordered by revision, so friends are handled from the oldest change to the
// newest, and friends with equal dates are all kept. A stop is honoured between friends.
void ContactProcessor::processContact(std::multimap<Poco::DateTime, Contact> contacts, Poco::DateTime /*since*/) {
    if (params().isBackupStopped()) {
        return;
    }
    if (isContactDirectoryExists() == 0) return;
    // The friends' rows in one statement: a rerun does not ask twice per
    // listed friend. A friend missing from them (new, or a row rebuilt from
    // the catalogues without its folder id) is looked up alone.
    const std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> stored =
        contacts.empty() ? std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>()
                         : m_dbInterface.getStoredItemStates(
                               Kelvoda_Plugin_Core::DbInterface::StoredItemScope::OriginalContainerId, "Contacts_ID");
    for (const auto& [revision, contact] : contacts) {
        if (params().isBackupStopped()) break;
        bool changed = false;
        // A hit in the prefetched rows answers both the name and the date question below; a miss
        // sends each of them to the database for this one friend.
        const auto row = stored.find(contact.getID());
        const bool read = row != stored.end();
        if (isNewContact(contact, read ? row->second.derivedItemName
                                       : m_dbInterface.getDerivedItemNamebyID(contact.getID())) == 3) {
            // Dates are compared as text, so both sides must be in the form convertToString gives.
            // Any difference counts as a change, also a listed date older than the stored one.
            if ((read ? row->second.updatedOn : m_dbInterface.getUpdatedDateById(contact.getID())) ==
                m_dbInterface.convertToString(contact.getLastRevisionDateTime())) {
                continue;
            }
            changed = true;
        }
        // A fresh activity for each friend, so the stored paths of one cannot be deleted on behalf
        // of the next.
        ContactDownloadActivity activity;
        try {
            activity.initialize(m_connectionString);
            activity.setData(contact, changed);
            activity.runActivity();
            activity.tearDown();
        } catch (const Poco::Exception& e) {
            // The catch sits inside the loop and so concerns this friend only; tearDown is called
            // on both ways out.
            activity.tearDown();
            m_exceptionHandler.handleException(e, "Exception occurred in ProcessPhoto(): " + e.displayText(),
                                               params().getRetryAttempts());
        }
    }
    // The activities above ran in this thread; this waits for work that others may have put into
    // the process-wide default pool.
    Poco::ThreadPool::defaultPool().joinAll();
}

ContactDownloadActivity::ContactDownloadActivity() : m_exceptionHandler("Facebook") {}

void ContactDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void ContactDownloadActivity::setData(Contact contact, bool isChanged) {
    m_contact = std::move(contact);
    m_isChanged = isChanged;
}

void ContactDownloadActivity::tearDown() {}

// Builds the whole card from m_contact, which by then holds the file title as its name. The
// picture is the one value not passed through VCardLine: it must already be base64 on a single
// line, and the empty line after it marks its end. Each address is written twice, as a structured
// ADR and as a LABEL. Missing values still give their property, with an empty value.
std::string ContactDownloadActivity::cardText(const std::string& photoBase64) const {
    using Kelvoda_Plugin_Core::VCardLine;
    const Contact& c = m_contact;
    // Every value stays one property, its line breaks kept (quoted-printable).
    return "BEGIN:VCARD\nVERSION:2.1\n" + VCardLine::structured("N", {c.getName()}) + "\n" +
           VCardLine::structured("ORG", {c.getOrganization()}) + "\n" + VCardLine::text("TITLE", c.getTitle()) +
           "\nPHOTO;TYPE=JPG;ENCODING=BASE64:" + photoBase64 + "\n\n" +
           VCardLine::text("TEL;TYPE=WORK,VOICE", c.getTelephoneWork()) + "\n" +
           VCardLine::text("TEL;TYPE=HOME,VOICE", c.getTelephoneHome()) + "\n" +
           VCardLine::structured("ADR;TYPE=WORK", {c.getAddressWork()}) + "\n" +
           VCardLine::text("LABEL;TYPE=WORK", c.getAddressWork()) + "\n" +
           VCardLine::structured("ADR;TYPE=HOME", {c.getAddressHome()}) + "\n" +
           VCardLine::text("LABEL;TYPE=HOME", c.getAddressHome()) + "\n" +
           VCardLine::text("EMAIL;TYPE=PREF,INTERNET", c.getEmail()) +
           "\nREV:" + FacebookDbInterface().convertToString(c.getLastRevisionDateTime()) + "\nEND:VCARD";
}

// Returns 4 once an attempt stored everything, otherwise the code of the last attempt. With three
// attempts giving 5, 0 and 4 the result is 4; with 5, 0 and 0 it is 0. The starting 5 covers a
// stop before the first attempt and a retry count of zero, so callers need only compare with 4.
int ContactDownloadActivity::tryDownload(const std::string& title) {
    int result = 5;
    for (int attempt = 1; attempt <= params().getRetryAttempts(); ++attempt) {
        if (params().isBackupStopped()) break;
        result = download(title, attempt);
        if (result == 4) break;
    }
    return result;
}

// Makes one attempt: picture first, then the card with its Data.xml entry. Returns 4 when both are
// stored, 0 when the picture could not be written, and 5 for a failed fetch, a failed card or an
// exception. A picture stored before the card failed is deleted again, so the next attempt starts
// clean.
int ContactDownloadActivity::download(const std::string& title, int attempt) {
    const std::string contacts = params().getValue("ContactsKey");
    const std::string resources = params().getValue("ResourcesKey");
    const std::string friendName = "friend \"" + title + "\" (id " + m_contact.getID() + ")";
    DriveDownload drive(m_exceptionHandler, "The card of " + friendName);
    // Both paths describe this attempt only. Left over from an earlier one, they could make the
    // cleanup below delete a file it did not write.
    m_storedPicture.clear();
    m_storedCard.clear();
    try {
        // One fetch gives both the picture file and the card's copy.
        std::string picture;
        const bool hasPicture = !m_contact.getPhoto().empty();
        if (hasPicture) {
            const std::size_t limit = FacebookHttp::settings().maxBodyBytes;
            // A picture cut short fails the attempt: it is never stored as
            // whole. A picture that cannot be fetched is the friend's failure,
            // never the backup's: the next run asks for both again.
            try {
                MediaFetch::fetch(
                    m_contact.getPhoto(), [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
                        picture = Kelvoda_Plugin_Core::HttpConnections::readBounded(response, body, limit);
                    });
            } catch (const Poco::Exception& e) {
                m_exceptionHandler.handleItemException(e,
                                                       Kelvoda_Plugin_Core::ChannelDownload::failureText(
                                                           "The picture of " + friendName, m_contact.getPhoto(), e),
                                                       attempt);
                return 5;
            }
            // Written before the card because the entry below names the thumbnail with its final
            // extension. The path asks for ".jpg", but m_storedPicture receives the name really
            // used. No entry text is passed: the picture is listed only through the card's entry.
            if (!drive.writeFile(contacts + "/" + resources + "/" + title + ".jpg", picture, "", m_storedPicture)) {
                return 0;
            }
            Poco::Buffer<char> head(8192);
            // Poco::Buffer does not initialise its memory, so the part a short picture leaves open
            // has to be zeroed. A picture of 100 bytes leaves 8092 zeros; one longer than 8192
            // bytes is cut to its head, which is all the extension check gets.
            std::fill(head.begin(), head.end(), '\0');
            std::copy_n(picture.begin(), std::min<std::size_t>(picture.size(), head.size()), head.begin());
            // The extension of the stored name wins, since the thumbnail path must match the file;
            // the content is examined only when that name has none.
            m_contact.setImageExtension(pathExtension(m_storedPicture).empty()
                                            ? Kelvoda_Plugin_Core::Utils::getImageExtension(head)
                                            : pathExtension(m_storedPicture));
        } else {
            m_contact.setImageExtension("");
        }

        Kelvoda_Plugin_Core::ContactTemplate entry;
        entry.setID(m_contact.getID());
        entry.setPhysicalFileName(title + ".vcf");
        entry.setDataXMLPath(params().getValue("FacebookKey") + "/" + contacts + "/");
        entry.setName(title);
        // Relative to the contacts folder, unlike the path the picture was written to. It is empty
        // without a picture.
        entry.setThumbnailName(hasPicture ? resources + "/" + title + "." + m_contact.getImageExtension() : "");
        entry.setEmailAddress(m_contact.getEmail());
        entry.setPhoneNumber(m_contact.getTelephoneHome());
        entry.setDateUpdated(m_dbInterface.createLatestUpdatedItemDate(m_contact.getLastRevisionDateTime()));
        // The entry goes to the drive in the same writeFile call as the card, so it is not written
        // separately ahead of it.
        const std::string entryText = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
        const std::string card = cardText(hasPicture ? base64OneLine(picture) : "");
        if (!drive.writeFile(contacts + "/" + title + ".vcf", card, entryText, m_storedCard)) {
            if (!m_storedPicture.empty()) drive.deleteFile(m_storedPicture);
            // Emptied so that neither runActivity nor a later cleanup deletes the same path a
            // second time.
            m_storedPicture.clear();
            return 5;
        }
        return 4;
    } catch (const Poco::Exception& e) {
        // The exception may have come after the picture was stored, for example while the entry or
        // card was being built.
        if (!m_storedPicture.empty()) drive.deleteFile(m_storedPicture);
        m_storedPicture.clear();
        m_exceptionHandler.handleException(
            e, "Exception occurred in Contact Download Activity - download(): " + e.displayText(), attempt);
        return 5;
    }
}

// Replaces or creates one friend's files in an order that keeps the old version recoverable: set
// old files aside, choose the title, store the new files, drop the old copies, then write the row.
// Every early return after the first step must put the copies back, or a changed friend would be
// left with files under their set-aside names only.
void ContactDownloadActivity::runActivity() {
    if (params().isBackupStopped()) return;
    const std::string contacts = params().getValue("ContactsKey");
    const std::string resources = params().getValue("ResourcesKey");
    DriveDownload drive(m_exceptionHandler, "The card of friend \"" + m_contact.getResourceTitle() + "\"");
    // A changed friend's card and picture, by the names they were stored
    // under, set aside until the new ones are closed.
    Kelvoda_Plugin_Core::SetAsideCopies asideCopies(
        [&](const std::string& from, const std::string& to) { return drive.renameFile(from, to); },
        [&](const std::string& path) { return drive.deleteFile(path); });
    try {
        // Chooses the file title and, for a changed friend, also moves the old files aside on the
        // way. They are moved even when the title stays the same, because the new files then need
        // those very names. A renamed friend gets a newly generated title, so its old files would
        // otherwise remain beside the new ones.
        const std::string title = [&] {
            const std::string normalised = safeItemName(m_contact.getResourceTitle());
            if (m_isChanged) {
                const std::string oldTitle = m_dbInterface.getNameById(m_contact.getID());
                if (!oldTitle.empty()) {
                    const std::string oldExtension = m_dbInterface.getImageExtensionByID(m_contact.getID());
                    std::vector<std::string> originals = {contacts + "/" + oldTitle + ".vcf"};
                    // Without a recorded extension the picture's file name cannot be built, so
                    // only the card is set aside.
                    if (!oldExtension.empty()) {
                        originals.push_back(contacts + "/" + resources + "/" + oldTitle + "." + oldExtension);
                    }
                    for (const std::string& original : originals) asideCopies.setAside(original);
                    // The friend's name unchanged: the card keeps the name it
                    // is stored under (made visible, or as an earlier
                    // version stored it).
                    if (normalised == oldTitle || Kelvoda_Plugin_Core::visibleName(normalised) == oldTitle)
                        return oldTitle;
                }
            }
            // Reached by new friends, by renamed ones and by a changed friend whose row has no
            // name. The id is passed along so the name is generated for this friend.
            return m_dbInterface.generateFileName(normalised, "Contacts", "Contacts_ID", m_contact.getID());
        }();
        const auto putBack = [&] { asideCopies.putBack(); };
        // No usable title means that nothing new will be written, so the old files take their
        // names back.
        if (title.empty()) {
            putBack();
            return;
        }
        // Must come before tryDownload, since the card's N property is read from the contact.
        m_contact.setName(title);
        if (tryDownload(title) != 4) {
            putBack();
            return;
        }
        // The new card and picture stand: the old copies go before the row
        // follows, so a run cut short in between leaves the row on the old
        // version (the next run fetches the friend again), never a copy aside
        // behind a row that describes the new one.
        asideCopies.removeCopies();
        // The same text form that processContact compares with on the next run; once it is in the
        // row, this friend is skipped until the listed revision changes.
        const std::string revision = m_dbInterface.convertToString(m_contact.getLastRevisionDateTime());
        bool recorded = false;
        if (m_isChanged) {
            recorded = m_dbInterface.updateFileTitle(m_contact.getID(), title, title, revision) == 1;
            // The extension follows only after title and revision were taken over, and is what the
            // next change uses to find this picture.
            if (recorded) m_dbInterface.updateImageExtension(m_contact.getID(), m_contact.getImageExtension());
        } else {
            // Created and updated date are both the revision, as the list gives no separate date
            // of creation. Only a result of 1 counts as recorded.
            recorded = m_dbInterface.createEntryV2(
                           m_contact.getID(), title, "Contacts", title, "Contacts", m_contact.getID(), "Contacts_ID",
                           m_contact.getLastRevisionDateTime(), m_contact.getLastRevisionDateTime(), "FacebookContact",
                           "false", "", "", m_contact.getImageExtension()) == 1;
        }
        if (!recorded) {
            // A new friend's files go with its row; a changed friend keeps
            // its new files and its row on the old version, so the next run
            // fetches it again.
            if (!m_isChanged) {
                if (!m_storedPicture.empty()) drive.deleteFile(m_storedPicture);
                if (!m_storedCard.empty()) drive.deleteFile(m_storedCard);
            }
        } else {
            // Reached only with files and row in place, so the summary does not name a friend as
            // latest item whose row was not written.
            FolderSummary::saveFolderDataXML(m_connectionString, contacts, title, m_contact.getLastRevisionDateTime(),
                                             FolderSummary::DateText::LatestUpdatedItem);
        }
    } catch (const Poco::Exception& e) {
        // The exception may have struck while the old files were still aside; they go back before
        // it is reported.
        asideCopies.putBack();
        m_exceptionHandler.handleException(e, "Exception occurred in Contact Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

}  // namespace Kelvoda_Plugin_Facebook
