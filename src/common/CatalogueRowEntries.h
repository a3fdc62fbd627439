#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Entries for a folder's Data.xml rebuilt from the service's item database,
// when the catalogue was damaged and neither its readable part nor its
// journal still names an item that the database records.
//
// A row belongs to the folder when the file it names (DerivedItemName) is a
// regular file in that folder and its container (DerivedContainerName) is
// the folder's name, or empty. Its entry takes the shape of the entries that
// survived in the folder (their template and element names; the first one
// decides), or else, when none did, the shape of the entry the row's item
// type stands for (photos and videos "Media", documents "Document", mail
// "GmailMessage", contacts "Contact", anything else "Document"). It holds
// what the row holds: the drive name, the service's title, the kind of
// media, the created and updated dates; every other element stays empty.
//
// What the row does not hold, the item's next entry restores: the rows
// whose entry was rebuilt lose their updated date (markForResend), so every
// plug-in takes the item for changed at its next look and sends its whole
// entry again.
class CatalogueRowEntries {
public:
    struct Rebuilt {
        std::string id;
        std::string entryText;
    };

    // The entries of the rows of the database at databasePath whose item
    // lies in the folder of dataPath and whose id `present` does not know.
    // survivingText is the Data.xml text left after the salvage (its first
    // entry gives the shape). Empty when the database cannot be read.
    static std::vector<Rebuilt> entriesFor(const std::string& databasePath, const std::string& dataPath,
                                           const std::string& survivingText,
                                           const std::function<bool(const std::string& id)>& present);

    // Clears the updated date of the rows of these ids (bound parameters,
    // one transaction). False when the database could not be written.
    static bool markForResend(const std::string& databasePath, const std::vector<std::string>& ids);
};
