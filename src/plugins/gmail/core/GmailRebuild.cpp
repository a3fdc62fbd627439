/*
 * Rebuilds the item rows from the drive's catalogue and files, and the catalogue entries from the
 * rows and files. rowsFor starts from a folder's catalogue entries and reads each mail or vCard
 * for what they lack; entriesFor goes the other way and returns each entry's text under its item
 * id; holds tells whether a row's file is still on the drive. A row and its file are tied together
 * by the item type and by derivedItemName, which is the file name without its extension. A file
 * that cannot be read costs its own item or some of its fields, not the whole rebuild.
 */
#include "plugins/gmail/core/GmailRebuild.h"

#include "plugins/gmail/core/Email.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/MailFields.h"

#include "plugincore/ContactTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MessageTemplate.h"

#include <Poco/Exception.h>

#include <sstream>

using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Gmail {

namespace {

// These types are written into the rows by rowsFor and compared by the other two methods. Rows
// stored under a different text would be passed over by entriesFor, and holds would answer true
// for them without looking for a file.
constexpr const char* kMessageType = "GmailMessages";
constexpr const char* kContactType = "GmailContact";
// Both extensions are four characters long, and rowsFor cuts exactly four from the file names; an
// extension of another length needs those cuts changed too.
constexpr const char* kMessageFile = ".eml";
constexpr const char* kContactFile = ".vcf";

std::string token(const char* name) {
    return Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getValue(name);
}

// The text has to be longer than the ending, so a file called just ".eml" does not count and a
// name cut by the extension is never empty. Upper and lower case are told apart.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The folder of the messages ("Messages") or the contacts ("Contacts"): the
// one the service folder's catalogue names so, else a folder right below it
// holding such files.
const DriveFolder* roleFolder(const DriveIndex& drive, const std::string& entryId, const std::string& suffix) {
    const DriveFolder* top = drive.folder("");
    if (!top) return nullptr;
    // An entry naming a folder the index does not know is passed over, and the search below still
    // gets its chance.
    for (const CatalogueEntry& entry : top->entries)
        if (entry.id == entryId)
            if (const DriveFolder* named = drive.folder(entry.field("physicalFileName"))) return named;
    // One file with the right extension is enough, and the first such folder in the index's order
    // wins.
    for (const std::string& name : top->folders) {
        const DriveFolder* below = drive.folder(name);
        if (!below) continue;
        for (const std::string& file : below->files)
            if (endsWith(file, suffix)) return below;
    }
    return nullptr;
}

// One line's value of a vCard: "NAME:value" or "NAME;params:value".
std::string cardValue(const std::string& card, const std::string& name) {
    std::istringstream lines(card);
    for (std::string line; std::getline(lines, line);) {
        // std::getline leaves the carriage return of a CRLF line ending, which would otherwise
        // become part of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        // Everything before the first colon has to equal the name, parameters included: "N" finds
        // "N:Lee;Ann" but not "NOTE:x", and "EMAIL;TYPE=INTERNET" does not find a line that also
        // has "TYPE=WORK". The first matching line wins.
        if (colon != std::string::npos && line.compare(0, colon, name) == 0) return line.substr(colon + 1);
    }
    return {};
}

// The n-th ";"-separated part of a text.
std::string part(const std::string& text, std::size_t n) {
    // Parts count from 0. For part 1 of "Lee;Ann;" the loop finds the ";" at 3 and moves start to
    // 4; the next ";" is at 7, so three characters, "Ann", are returned. Too few separators give
    // an empty text.
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        start = text.find(';', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    // Without a further ";" the length comes out larger than what is left, and substr stops at the
    // end of the text.
    return text.substr(start, text.find(';', start) - start);
}

// The stored date text when it reads as one.
std::string storedDate(const std::string& text, GmailDbInterface& dates) {
    if (text.empty()) return {};
    try {
        // Going to a date and back gives the row the form convertToString writes, whatever form
        // the card used. A text that cannot be converted gives an empty date.
        return dates.convertToString(dates.convertToDateTime(text));
    } catch (const Poco::Exception&) {
        return {};
    }
}

// The date of a message as the plug-in recorded it: its Date header, else
// the time the row holds.
std::optional<Poco::DateTime> messageDate(const MailFields& fields, const std::string& stored,
                                          GmailDbInterface& dates) {
    // parseMessageDate would not do here: it answers the current time for an unreadable header,
    // and the item would then carry the time of the rebuild as its date.
    if (auto read = dates.readMessageDate(fields.date)) return read;
    if (stored.empty()) return std::nullopt;
    try {
        return dates.convertToDateTime(stored);
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
}

// The file of the contacts' resources folder that holds the contact's photo.
std::string photoOf(const DriveFolder& contacts, const DriveIndex& drive, const std::string& stem,
                    std::string* folderName) {
    for (const std::string& name : contacts.folders) {
        const DriveFolder* below = drive.folder(contacts.path + "/" + name);
        if (!below) continue;
        for (const std::string& file : below->files) {
            // The photo shares the card's file name up to the extension, so "Ann Lee.jpg" belongs
            // to "Ann Lee.vcf". The first match ends the search, and folderName is written only
            // then.
            if (DriveRebuild::stemOf(file) != stem) continue;
            *folderName = name;
            return file;
        }
    }
    return {};
}

}  // namespace

std::vector<ItemRow> GmailRebuild::rowsFor(const DriveFolder& folder, const DriveIndex&) const {
    std::vector<ItemRow> rows;
    // Only folders right below the service folder give rows. The service folder itself has an
    // empty path, and a deeper one, such as the photo folder inside the contacts, has a "/" in its
    // path.
    if (folder.path.empty() || folder.path.find('/') != std::string::npos) return rows;
    // Used only for reading and converting dates; no row is looked up or stored through it here.
    GmailDbInterface dates;
    const std::string contacts = token("ContactsGmailKey");
    // The card names are gathered in a pass of their own, because unnumbered is given the complete
    // set for every contact and not just the names met so far.
    std::set<std::string> cards;
    for (const CatalogueEntry& entry : folder.entries)
        if (entry.templateName == "Contact")
            cards.insert(entry.field("physicalFileName").substr(0, entry.field("physicalFileName").size() - 4));
    for (const CatalogueEntry& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        // An entry whose file is gone gives no row, so the rebuilt rows do not claim an item the
        // drive has lost.
        if (!folder.holdsFile(file)) continue;
        if (entry.templateName == "GMailMessage" && endsWith(file, kMessageFile)) {
            const std::optional<std::string> bytes = folder.read(file);
            // A message needs its bytes for both the date and the content hash, so an unreadable
            // one is left out. A contact further down keeps its row and only loses its dates.
            if (!bytes) continue;
            const MailFields fields = MailFields::read(*bytes);
            const std::string labels = entry.field("type");
            ItemRow row;
            row.itemId = row.originalItemId = entry.id;
            row.derivedItemName = file.substr(0, file.size() - 4);
            row.itemName = entry.field("subject");
            // The labels as recorded: each followed by ";", the first one
            // naming the container it was stored for.
            row.itemContainerName = row.derivedContainerName = labels + ";";
            // With the labels "Inbox;Work" the container columns become "Inbox;Work;" and this id
            // becomes "Inbox;_ID", made from the first label alone.
            row.originalContainerId = part(labels, 0) + ";_ID";
            row.itemType = kMessageType;
            // No stored time exists yet, so the second source is passed empty; a message without a
            // readable Date header gets a row with blank dates.
            if (const auto date = messageDate(fields, {}, dates))
                row.itemCreatedOn = row.itemUpdatedOn = dates.convertToString(*date);
            row.metaDataHash = MailFields::contentId(*bytes);
            rows.push_back(std::move(row));
        } else if (entry.templateName == "Contact" && endsWith(file, kContactFile)) {
            const std::optional<std::string> card = folder.read(file);
            ItemRow row;
            row.itemId = row.originalItemId = entry.id;
            row.derivedItemName = file.substr(0, file.size() - 4);
            row.itemName = DriveRebuild::unnumbered(row.derivedItemName, cards);
            row.itemContainerName = row.derivedContainerName = contacts;
            row.originalContainerId = contacts + "_ID";
            row.itemType = kContactType;
            row.itemCreatedOn = row.itemUpdatedOn = card ? storedDate(cardValue(*card, "REV"), dates) : std::string();
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

bool GmailRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    if (row.itemType == kMessageType) {
        const DriveFolder* messages = roleFolder(drive, "Messages", kMessageFile);
        // When no message folder can be found, every message row counts as not held; the contacts
        // below follow the same rule.
        return messages && messages->holdsFile(row.derivedItemName + kMessageFile);
    }
    if (row.itemType == kContactType) {
        const DriveFolder* contacts = roleFolder(drive, "Contacts", kContactFile);
        return contacts && contacts->holdsFile(row.derivedItemName + kContactFile);
    }
    // Rows of other types have no file to look for, so a missing file cannot be held against them.
    return true;
}

std::vector<std::pair<std::string, std::string>> GmailRebuild::entriesFor(const DriveFolder& folder,
                                                                          const std::vector<ItemRow>& rows,
                                                                          const DriveIndex& drive) const {
    std::vector<std::pair<std::string, std::string>> entries;
    GmailDbInterface dates;
    Kelvoda_Plugin_Core::ItemDataManager writer;
    const DriveFolder* messages = roleFolder(drive, "Messages", kMessageFile);
    const DriveFolder* contacts = roleFolder(drive, "Contacts", kContactFile);
    for (const ItemRow& row : rows) {
        // The folders are compared by address, not by path. The folder passed in has to be the
        // object inside this same drive index; a copy of it would match neither role and give no
        // entries.
        if (row.itemType == kMessageType && messages == &folder) {
            const std::string file = row.derivedItemName + kMessageFile;
            const std::optional<std::string> bytes = folder.holdsFile(file) ? folder.read(file) : std::nullopt;
            if (!bytes) continue;
            const MailFields fields = MailFields::read(*bytes);
            // Here the row's created time can stand in for an unreadable Date header, which
            // rowsFor has no means to do.
            const std::optional<Poco::DateTime> date = messageDate(fields, row.itemCreatedOn, dates);
            Kelvoda_Plugin_Core::MessageTemplate entry;
            entry.setID(row.itemId);
            entry.setMessageType(Email::messageType(row.derivedContainerName));
            entry.setPhysicalFileName(file);
            entry.setTemplateType("GMailMessage");
            // A message without "Delivered-To" names the account, which the
            // drive does not hold.
            entry.setTo(Email::cutTrailingSeparator(fields.deliveredTo));
            entry.setFrom(Email::cutTrailingSeparator(fields.from));
            entry.setSubject(fields.subject.empty() ? "NA" : fields.subject);
            entry.setHasAttachment(fields.attachmentCount > 0 ? "1" : "0");
            // Without any date the three date fields stay unset and the entry is still written.
            if (date) {
                entry.setMessageDate(dates.createMessageDate(*date));
                entry.setLatestUpdatedDate(dates.createLatestUpdatedItemDate(*date));
                entry.setSortKeyValue(dates.getPosixTime(*date));
            }
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        } else if (row.itemType == kContactType && contacts == &folder) {
            const std::string file = row.derivedItemName + kContactFile;
            const std::optional<std::string> card = folder.holdsFile(file) ? folder.read(file) : std::nullopt;
            if (!card) continue;
            // The vCard N line puts the family name first and the given name second, so
            // "N:Lee;Ann" becomes "Ann Lee".
            const std::string names = cardValue(*card, "N");
            Kelvoda_Plugin_Core::ContactTemplate entry;
            entry.setID(row.itemId);
            entry.setPhysicalFileName(file);
            entry.setName(part(names, 1) + " " + part(names, 0));
            std::string resources;
            // The found photo supplies only its extension; the folder in the thumbnail path comes
            // from the ResourcesKey setting and the file name from the row.
            const std::string photo = photoOf(folder, drive, row.derivedItemName, &resources);
            if (!photo.empty())
                entry.setThumbnailName(token("ResourcesKey") + "/" + row.derivedItemName + "." +
                                       DriveRebuild::extensionOf(photo));
            // The entry has room for one address: work comes before home, and home before one with
            // neither type. Since cardValue compares the whole name, the last lookup cannot return
            // a work or home line.
            const std::string work = cardValue(*card, "EMAIL;TYPE=INTERNET;TYPE=WORK");
            const std::string home = cardValue(*card, "EMAIL;TYPE=INTERNET;TYPE=HOME");
            entry.setEmailAddress(!work.empty()   ? work
                                  : !home.empty() ? home
                                                  : cardValue(*card, "EMAIL;TYPE=INTERNET"));
            // One number is kept as well, with mobile before work and work before home; it is
            // empty when the card has none of them.
            const std::string mobile = cardValue(*card, "TEL;TYPE=CELL");
            const std::string workPhone = cardValue(*card, "TEL;TYPE=WORK");
            entry.setPhoneNumber(!mobile.empty()      ? mobile
                                 : !workPhone.empty() ? workPhone
                                                      : cardValue(*card, "TEL;TYPE=HOME"));
            // Caught for each row, so an update time that does not convert leaves only this field
            // unset. Without the catch it would end the method and lose the entries already built.
            try {
                if (!row.itemUpdatedOn.empty())
                    entry.setDateUpdated(dates.createLatestUpdatedItemDate(dates.convertToDateTime(row.itemUpdatedOn)));
            } catch (const Poco::Exception&) {
            }
            entries.emplace_back(row.itemId, writer.saveItemData(&entry));
        }
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Gmail
