// Free names for the files and folders a plug-in writes: the item database is
// the record of which names are taken.

#include "DbInterface.h"

#include <set>
#include <string>

namespace Kelvoda_Plugin_Core {

namespace {

// A service title made into one plain name on the drive: separators, NUL and
// control characters would cut the path short or reach outside the folder,
// and "", "." and ".." would name the folder itself or its parent.
std::string confinedName(const std::string& name)
{
    if (name.empty() || name == ".") {
        return "_";
    }
    if (name == "..") {
        return "__";
    }
    std::string confined = name;
    for (char& c : confined) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return confined;
}

// The part of a name before its last "."; the whole name when it has none.
std::string baseOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// From the last "." to the end; empty when there is no ".".
std::string extensionOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string numbered(const std::string& base, int number, const std::string& extension = {})
{
    return base + "(" + std::to_string(number) + ")" + extension;
}

}  // namespace

bool DbInterface::isDownloadedFileExists(const std::string& name, const std::string& derivedContainerName,
                                         const std::string& originalContainerId)
{
    return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE ItemName = :dwItemName AND "
                       "DerivedContainerName = :dwContainerName AND OriginalContainerId = :orgContainerId",
                       {name, derivedContainerName, originalContainerId},
                       "Exception in isDownloadedFileExists(): - ") > 0;
}

bool DbInterface::isDerivedFileExists(const std::string& name, const std::string& derivedContainerName,
                                      const std::string& originalContainerId)
{
    return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE DerivedItemName = :dervItemName AND "
                       "DerivedContainerName = :dwContainerName AND OriginalContainerId = :orgContainerId",
                       {name, derivedContainerName, originalContainerId}, "Exception in isDerivedFileExists(): - ") > 0;
}

int DbInterface::isDownloadedFolderExistsV2(const std::string& name)
{
    return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE ItemName = :dwItemName", {name},
                       "Exception in isDownloadedFolderExists(): - ");
}

bool DbInterface::isDerivedFolderExists(const std::string& name)
{
    return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE DerivedContainerName = :dervItemName", {name},
                       "Exception in isDerivedFolderExists(): - ") > 0;
}

std::string DbInterface::generateFileName(const std::string& fileName, const std::string& derivedContainerName,
                                          const std::string& originalContainerId, const std::string& itemId)
{
    (void)itemId;
    std::string candidate = confinedName(fileName);
    const std::string base = baseOf(candidate);
    identifyFileName(candidate, base, derivedContainerName, originalContainerId, 0);
    return m_lastGeneratedFileName;
}

void DbInterface::identifyFileName(std::string& candidate, const std::string& base,
                                   const std::string& derivedContainerName, const std::string& originalContainerId,
                                   int counter)
{
    // Counts up until a name is free; every candidate is new, so the search
    // ends after at most one step per row of the folder. A failing test
    // answers "free", which ends it too.
    for (;;) {
        const std::string extension = extensionOf(candidate);
        const bool taken = isDownloadedFileExists(candidate, derivedContainerName, originalContainerId) ||
                           isDerivedFileExists(candidate, derivedContainerName, originalContainerId);
        if (!taken) {
            m_lastGeneratedFileName = candidate;
            return;
        }
        ++counter;
        candidate = numbered(base, counter, extension);
    }
}

std::string DbInterface::generateFolderName(const std::string& folderName, const std::string& folderId)
{
    const std::string name = confinedName(folderName);
    identifyFolderNameV2(name, name, folderId, 0);
    return m_lastGeneratedFolderName;
}

void DbInterface::identifyFolderNameV2(const std::string& candidate, const std::string& base,
                                       const std::string& folderId, int counter)
{
    (void)folderId;
    (void)counter;
    // The number put in is the count of rows carrying the candidate as their
    // service name. That rule can lead back to a candidate already tested
    // (base(k) carried by exactly k rows); the search then counts up from
    // there, so it always ends with a name that no row uses.
    //
    // A folder's own row carries its drive name as DerivedItemName. An empty
    // folder has no rows inside it, yet its name is taken on the drive: a
    // second album must not land in it.
    const auto isFolderRowName = [this](const std::string& name) {
        return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE DerivedItemName = :dervItemName", {name},
                           "Exception in identifyFolderNameV2(): - ") > 0;
    };
    std::set<std::string> tested;
    std::string current = candidate;
    for (;;) {
        tested.insert(current);
        const int carriers = isDownloadedFolderExistsV2(current);
        int number = 0;
        if (carriers > 0) {
            number = carriers;
        } else if (isDerivedFolderExists(current) || isFolderRowName(current)) {
            number = 1;
        } else {
            m_lastGeneratedFolderName = current;
            return;
        }
        std::string next = numbered(base, number);
        while (tested.count(next) != 0) {
            next = numbered(base, ++number);
        }
        current = next;
    }
}

}  // namespace Kelvoda_Plugin_Core
