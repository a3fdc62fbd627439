#pragma once
#include "platform/DateFormat.h"
#include "utility/MediaItems.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What the export page, the data viewer and the media summary ask of a
// backed-up folder on a drive: item counts from its "Data.xml", the bytes
// of its files and the date of its most recently updated item. Holds no
// data; callers make one and drop it. Nothing here writes to the drive.
//
// "Data.xml" is outside input: it is parsed with libxml2 without loading
// any DTD or external entity and without network access, up to
// kMaxDataXmlBytes; a document that declares a DTD is not read at all, so
// no entity is ever expanded.
class ExportData {
public:
    // The counts of the folder's "Data.xml"; all 0 when it is missing,
    // unreadable or cannot be parsed. Markup that is broken is repaired as
    // far as the parser's recovery goes.
    MediaItems getNumberOfItemsByMedia(const std::filesystem::path& folder);

    // Bytes of the files at any depth below the folder whose names have an
    // extension, leaving out the folder's own "index.htm", "Data.xml" and
    // "clone.htm" (files of these names in subfolders count). 0 when the
    // path is not a folder. The extension and the flag change nothing.
    std::int64_t getSize(const std::filesystem::path& folder, const std::string& extension, bool recursive);

    // The latest "MM/dd/yyyy" date (user locale, local time) among the
    // "updatedDate" elements (a service whose lower-cased name contains
    // "twitter") or the "latestUpdatedDate" elements (every other service).
    // On a protected drive (isEncrypted) the document is the given bytes,
    // which the caller has deciphered; without bytes the answer is nothing.
    // Otherwise the folder's "Data.xml" is read; nothing when it is missing.
    // A failure is written to the console and thrown on.
    std::optional<SHDate> getModifiedDateForPath(const std::filesystem::path& folder, bool isEncrypted,
                                                 const std::optional<std::string>& data,
                                                 const std::string& serviceName);

    // Largest "Data.xml" that is read; a larger one counts as unreadable.
    static constexpr std::size_t kMaxDataXmlBytes = 128u << 20;
};

// The order of two date texts in the form "yyyy-MM-dd HH:mm:ss ±HHMM":
// -1 when a is earlier, 0 when equal, 1 when later. A text in another form
// comes before every readable one; two such texts are equal. The context
// is not used.
int dateSort(const std::string& a, const std::string& b, void* context);

// Kept for the library's users; it has no fields and no operations.
class BackupStorageInfo {};
