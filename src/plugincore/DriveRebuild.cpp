/*
 * Walks a drive's folder tree and gathers what is needed to put lost catalogue entries back.
 * readDrive lets Walk fill a DriveIndex, folder by folder, with decoded names and the entries that
 * entriesOf parses from each catalogue and its kept copy. lostEntries builds on that index: it
 * first returns entries whose file or folder is still there, then passes the remaining database
 * rows, filtered by isConfined, to the given rebuild's entriesFor. Rows come from rowsOf, or from
 * keptRowsOf when the database itself can't be read. The only shared state is the current rebuild,
 * held behind a mutex.
 */
#include "plugincore/DriveRebuild.h"

#include "common/DataXmlDocument.h"
#include "common/HostService.h"
#include "common/ItemDatabaseFile.h"
#include "common/KTSecurity.h"
#include "common/SafeXmlReader.h"
#include "platform/TextEncoding.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace Kelvoda_Plugin_Core {

namespace {

// A drive is read, never trusted: bounds on what one rebuild walks.
constexpr int kMaxDepth = 32;
// Reaching this count ends the walk without an error: the index keeps the folders found so far.
constexpr std::size_t kMaxFolders = 100000;
// Compared with the size on disk before a file is read; a file of exactly 64 MiB still passes.
constexpr std::uintmax_t kMaxReadBytes = 64u * 1024u * 1024u;

// Guards only the pointer below, not the rebuild it points to.
std::mutex g_currentMutex;
std::shared_ptr<const DriveRebuild> g_current;

// Gives the node as XML with its own tags and attributes, unindented; empty when libxml2 can't
// allocate the buffer or dump the node.
std::string nodeText(xmlDoc* doc, xmlNode* node) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return {};
    std::string text;
    if (xmlNodeDump(buffer, doc, node, 0, 0) >= 0)
        text.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return text;
}

// Text of the node and all its descendants without markup. libxml2 hands over a copy, so it has to
// be freed here.
std::string childText(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// The bytes are compared as unsigned: as signed chars the bytes of multi-byte UTF-8 letters would
// be negative and count as control characters.
bool hasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A name as it lies on the drive, decoded: on a protected drive a folder's
// whole name is encoded, a file's name before its extension.
std::optional<std::string> decodedName(const std::string& onDrive, bool isFolder, bool protectedDrive) {
    std::string name = onDrive;
    if (protectedDrive) {
        // Only the last dot splits a file name: of "abc.def.xml" the part "abc.def" is decoded and
        // ".xml" is put back as it was.
        const auto dot = isFolder ? std::string::npos : onDrive.rfind('.');
        const std::string stem = dot == std::string::npos ? onDrive : onDrive.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : onDrive.substr(dot);
        const auto decoded = KTSecurity::sharedInstance().pathFromBase64String(stem);
        if (!decoded) return std::nullopt;
        name = *decoded + extension;
    }
    // Checked after decoding, because the encoded form can hide a slash or a ".." that would turn
    // the name into a path.
    if (!DriveRebuild::isPlainName(name)) return std::nullopt;
    return name;
}

std::optional<std::string> readBounded(const DriveRebuild::FileReader& readFile, const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxReadBytes) return std::nullopt;
    return readFile(file.string());
}

// Depth-first walk that writes into the caller's index, so the index must outlive it.
struct Walk {
    bool protectedDrive;
    DriveRebuild::FileReader readFile;
    DriveIndex& index;
    std::string serviceFolder;

    // The catalogue's name on this drive: the name part encoded on a
    // protected one.
    std::vector<std::string> catalogueNames() const {
        if (!protectedDrive) return {"Data.xml"};
        const auto encoded = KTSecurity::sharedInstance().pathToBase64String("Data");
        // When the name can't be encoded the list is empty, and the folder's kept copy is simply
        // not looked for.
        return encoded ? std::vector<std::string>{*encoded + ".xml"} : std::vector<std::string>{};
    }

    // onDrive is the real, possibly encoded location, path the decoded one used as key in the
    // index. Two encoded folders that decode to the same path are not merged: the first one walked
    // stays and the other is skipped.
    void folder(const fs::path& onDrive, const std::string& path, int depth) {
        if (depth > kMaxDepth || index.folders.size() >= kMaxFolders || index.folders.count(path)) return;
        DriveFolder& here = index.folders[path];
        here.path = path;
        std::map<std::string, fs::path> realFiles;
        std::vector<std::pair<std::string, fs::path>> below;
        std::optional<fs::path> catalogue;
        std::error_code ec;
        // A listing error ends the loop instead of throwing; the names read up to then stay in the
        // index.
        for (fs::directory_iterator it(onDrive, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string leaf = it->path().filename().string();
            std::error_code typeError;
            // The link itself is examined, not its target, so a symbolic link is neither a
            // directory nor a regular file here and is passed over. Following links could loop or
            // lead out of the service folder.
            const fs::file_status status = it->symlink_status(typeError);
            if (typeError) continue;
            if (leaf.empty() || leaf.front() == '.') continue;
            if (fs::is_directory(status)) {
                if (auto name = decodedName(leaf, true, protectedDrive)) {
                    here.folders.insert(*name);
                    // Subfolders are visited only after this listing is finished, so a deep tree
                    // doesn't hold one open directory per level.
                    below.emplace_back(*name, it->path());
                }
            } else if (fs::is_regular_file(status)) {
                if (auto name = decodedName(leaf, false, protectedDrive)) {
                    here.files.insert(*name);
                    realFiles[*name] = it->path();
                    if (*name == "Data.xml") catalogue = it->path();
                }
            }
        }
        // The first entry with an id wins. The catalogue is taken before its kept copy, so the
        // copy only adds ids the catalogue no longer has.
        std::set<std::string> seen;
        const auto take = [&](const fs::path& file) {
            const auto text = readBounded(readFile, file);
            if (!text) return;
            for (auto& entry : DriveRebuild::entriesOf(*text))
                if (seen.insert(entry.id).second) here.entries.push_back(std::move(entry));
        };
        if (catalogue) take(*catalogue);
        // Its kept copy, under the name the catalogue has on this drive.
        for (const std::string& leaf : catalogueNames()) {
            const std::string kept = HostService::keptCopyPathOf(serviceFolder, (onDrive / leaf).string());
            std::error_code missing;
            if (!kept.empty() && fs::is_regular_file(fs::symlink_status(kept, missing))) take(kept);
        }
        // The reader and the name map are captured by value because the function is called after
        // this walk has ended. Only names listed in this folder can be read, so a name such as
        // "../x" finds nothing.
        here.read = [reader = readFile, realFiles](const std::string& name) -> std::optional<std::string> {
            const auto found = realFiles.find(name);
            if (found == realFiles.end()) return std::nullopt;
            return readBounded(reader, found->second);
        };
        // The root has the empty path, so its child is "Mail" rather than "/Mail", and the next
        // level becomes "Mail/Inbox".
        for (const auto& [name, real] : below) folder(real, path.empty() ? name : path + "/" + name, depth + 1);
    }
};

// SQLite may hand out a handle even when opening fails, so it is closed on every way out. The v2
// close also accepts a connection that still has an unfinished statement.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

// NULL becomes an empty string. The text is copied because SQLite's pointer is valid only until
// the next step or finalize.
std::string column(sqlite3_stmt* statement, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text ? text : "";
}

}  // namespace

// An absent field and an empty one look the same to the caller.
std::string CatalogueEntry::field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

std::string DriveFolder::name() const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pointer leads into this index and is valid only as long as the index is; null when the path
// was not walked.
const DriveFolder* DriveIndex::folder(const std::string& path) const {
    const auto found = folders.find(path);
    return found == folders.end() ? nullptr : &found->second;
}

DriveRebuild::~DriveRebuild() = default;

// The caller shares ownership, so a rebuild in use stays alive when setCurrent replaces it
// meanwhile.
std::shared_ptr<const DriveRebuild> DriveRebuild::current() {
    std::lock_guard lock(g_currentMutex);
    return g_current;
}

// If this releases the last reference, the old rebuild is destroyed while the mutex is held, so a
// destructor must not call current() or setCurrent().
void DriveRebuild::setCurrent(std::shared_ptr<const DriveRebuild> rebuild) {
    std::lock_guard lock(g_currentMutex);
    g_current = std::move(rebuild);
}

// True for a single path component only, so that joining it to a folder can't leave that folder.
bool DriveRebuild::isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return TextEncoding::isValidUtf8(name);
}

// Row texts end up in paths and XML, so each one must be valid UTF-8 without control characters,
// and the names must not climb out of their folder.
bool DriveRebuild::isConfined(const ItemRow& row) {
    for (const std::string* text :
         {&row.itemId, &row.itemName, &row.itemContainerName, &row.derivedItemName, &row.derivedContainerName,
          &row.originalItemId, &row.originalContainerId, &row.itemType, &row.itemCreatedOn, &row.itemUpdatedOn,
          &row.isPartOfWall, &row.wallId, &row.metaDataHash, &row.imageExtension}) {
        if (hasControl(*text) || !TextEncoding::isValidUtf8(*text)) return false;
    }
    // An empty derived name is allowed here, though isPlainName refuses one.
    if (!row.derivedItemName.empty() && !isPlainName(row.derivedItemName)) return false;
    for (const std::string* container : {&row.itemContainerName, &row.derivedContainerName}) {
        std::size_t start = 0;
        // With <= an empty container, or the end after a trailing slash, is still checked once as
        // an empty part, which passes.
        while (start <= container->size()) {
            const auto slash = container->find('/', start);
            const std::string part = container->substr(start, slash == std::string::npos ? slash : slash - start);
            if (part == "." || part == ".." || part.find('\\') != std::string::npos) return false;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return true;
}

std::string DriveRebuild::keptCopyPath(const std::string& path) { return HostService::keptDatabaseCopyPathOf(path); }

// Reads the text as XML first and salvages what it can only when that fails. Entries without a
// usable id or a plain physicalFileName are left out, so the result may be shorter than the
// catalogue.
std::vector<CatalogueEntry> DriveRebuild::entriesOf(const std::string& catalogueText) {
    std::vector<CatalogueEntry> out;
    XmlDocPtr doc = SafeXmlReader::readDocument(catalogueText, {false}, nullptr);
    if (!doc) {
        std::size_t recovered = 0;
        const DataXmlDocument salvaged = DataXmlDocument::salvage(catalogueText, &recovered);
        if (recovered == 0) return out;
        // The salvaged document is written out and parsed again, so both cases go through the same
        // checks below.
        doc = SafeXmlReader::readDocument(salvaged.toString(), {false}, nullptr);
    }
    xmlNode* top = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    for (xmlNode* entry = top ? top->children : nullptr; entry; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE || xmlStrcmp(entry->name, BAD_CAST "entry") != 0) continue;
        CatalogueEntry read;
        if (!SafeXmlReader::attributeValue(entry, "id", &read.id) || read.id.empty() ||
            !TextEncoding::isValidUtf8(read.id) || hasControl(read.id))
            continue;
        SafeXmlReader::attributeValue(entry, "template", &read.templateName);
        for (const xmlNode* child = entry->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            // emplace keeps the first of several children with the same name.
            read.fields.emplace(reinterpret_cast<const char*>(child->name), childText(child));
        }
        // An entry stands for a file or folder of its own folder.
        if (!isPlainName(read.field("physicalFileName"))) continue;
        read.text = nodeText(doc.get(), entry);
        out.push_back(std::move(read));
    }
    return out;
}

// Returns an empty index, not an error, when there is no reader or the service folder is empty,
// absent or a symbolic link.
DriveIndex DriveRebuild::readDrive(const std::string& serviceFolder, bool protectedDrive, const FileReader& readFile) {
    DriveIndex index;
    std::error_code ec;
    if (serviceFolder.empty() || !readFile || !fs::is_directory(fs::symlink_status(serviceFolder, ec))) return index;
    Walk walk{protectedDrive, readFile, index, serviceFolder};
    walk.folder(serviceFolder, "", 0);
    return index;
}

// Gives back entries the catalogue at dataPath should have beyond the ids in held. Surviving
// entries are preferred to rebuilt ones, since they carry their original text. Each early return
// leaves what was collected so far.
DriveRebuild::LostEntries DriveRebuild::lostEntries(const std::string& serviceFolder, bool protectedDrive,
                                                    const FileReader& readFile, const std::string& databasePath,
                                                    const std::string& dataPath, const std::set<std::string>& held,
                                                    const DriveRebuild& rebuild) {
    LostEntries lost;
    // The catalogue's folder below the service folder, by its plain names.
    const fs::path relative = fs::path(dataPath).parent_path().lexically_relative(serviceFolder);
    std::string path;
    for (const fs::path& part : relative) {
        // A catalogue directly in the service folder has the relative folder ".", which leaves
        // path empty, the key of the root.
        if (part == ".") continue;
        const auto name = decodedName(part.string(), true, protectedDrive);
        if (!name) return lost;
        path += (path.empty() ? "" : "/") + *name;
    }
    const DriveIndex drive = readDrive(serviceFolder, protectedDrive, readFile);
    const DriveFolder* folder = drive.folder(path);
    if (!folder) return lost;
    // Grows with each entry returned, so no id comes back twice, whether held, kept or rebuilt.
    std::set<std::string> given = held;
    for (const CatalogueEntry& entry : folder->entries) {
        const std::string name = entry.field("physicalFileName");
        if (given.count(entry.id) || (!folder->holdsFile(name) && !folder->holdsFolder(name))) continue;
        given.insert(entry.id);
        lost.kept.push_back(entry.text);
    }
    std::optional<std::vector<ItemRow>> rows = rowsOf(databasePath);
    // Only an unreadable database leads to its kept copy; a readable table without rows gives an
    // empty list and is taken as it is.
    if (!rows) rows = keptRowsOf(databasePath, readFile);
    if (!rows) return lost;
    std::vector<ItemRow> confined;
    for (ItemRow& row : *rows)
        if (!given.count(row.itemId) && isConfined(row)) confined.push_back(std::move(row));
    for (auto& [id, text] : rebuild.entriesFor(*folder, confined, drive)) {
        // The rebuild's answer is filtered as well: it may give an id that was just used, or none.
        if (id.empty() || !given.insert(id).second) continue;
        lost.rebuilt.push_back(std::move(text));
    }
    return lost;
}

// Reads the rows of the database's kept copy, which has to pass through readFile first and so
// can't be opened by SQLite in place.
std::optional<std::vector<ItemRow>> DriveRebuild::keptRowsOf(const std::string& databasePath,
                                                             const FileReader& readFile) {
    const std::string kept = keptCopyPath(databasePath);
    std::error_code ec;
    if (!readFile || !fs::is_regular_file(fs::symlink_status(kept, ec))) return std::nullopt;
    const std::optional<std::string> bytes = readBounded(readFile, kept);
    // A prefix test: bytes that don't begin as an SQLite file are refused before anything is
    // written to the drive.
    if (!bytes || bytes->rfind("SQLite format 3", 0) != 0) return std::nullopt;
    // SQLite reads a file: the plain bytes go to one beside it for as long
    // as it takes.
    const std::string plain = kept + ".reading";
    {
        // The enclosing block closes the stream, and so empties its buffer, before rowsOf opens
        // the file. Truncating replaces a file left by an interrupted run.
        std::ofstream out(plain, std::ios::binary | std::ios::trunc);
        out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        if (!out) {
            fs::remove(plain, ec);
            return std::nullopt;
        }
    }
    std::optional<std::vector<ItemRow>> rows = rowsOf(plain);
    fs::remove(plain, ec);
    return rows;
}

// nullopt means the table could not be read in full; an empty vector means it was read and has no
// rows. lostEntries relies on the difference.
std::optional<std::vector<ItemRow>> DriveRebuild::rowsOf(const std::string& databasePath) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(databasePath, ec)) || fs::file_size(databasePath, ec) == 0)
        return std::nullopt;
    if (ItemDatabaseFile::inspect(databasePath, nullptr) != ItemDatabaseFile::State::WithTable) return std::nullopt;
    Connection c;
    if (sqlite3_open_v2(databasePath.c_str(), &c.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return std::nullopt;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(c.db,
                           "SELECT ItemID, ItemName, ItemContainerName, DerivedItemName, DerivedContainerName, "
                           "OriginalItemId, OriginalContainerId, ItemType, ItemCreatedOn, ItemUpdatedOn, "
                           "IsPartOfWall, WallID, MetaDataHash, ImageExtension FROM backupmetadata ORDER BY rowid",
                           -1, &select, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::vector<ItemRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        // The values are filled in by position, so the column order of the SELECT and the field
        // order of ItemRow must change together.
        rows.push_back({column(select, 0), column(select, 1), column(select, 2), column(select, 3), column(select, 4),
                        column(select, 5), column(select, 6), column(select, 7), column(select, 8), column(select, 9),
                        column(select, 10), column(select, 11), column(select, 12), column(select, 13)});
    }
    sqlite3_finalize(select);
    // Any end but SQLITE_DONE is a read error. The rows gathered so far are dropped, so that a
    // damaged table doesn't pass for a short one.
    if (step != SQLITE_DONE) return std::nullopt;
    return rows;
}

// Takes a number in brackets off a name, but only when the plain name is among names:
// "photo(2).jpg" becomes "photo.jpg" if that is there, and otherwise stays, as the brackets may
// belong to the name.
std::string DriveRebuild::unnumbered(const std::string& name, const std::set<std::string>& names) {
    const std::string stem = stemOf(name);
    const std::string extension = name.size() > stem.size() ? name.substr(stem.size()) : std::string();
    // The shortest stem that can carry a number is four characters long, as in "a(1)".
    if (stem.size() < 4 || stem.back() != ')') return name;
    const auto open = stem.rfind('(');
    // Refuses "(12)", which has nothing before the bracket, and "ab()", where open is 2 and 2 + 2
    // reaches the stem's size of 4.
    if (open == std::string::npos || open == 0 || open + 2 >= stem.size()) return name;
    for (std::size_t i = open + 1; i + 1 < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return name;
    const std::string plain = stem.substr(0, open) + extension;
    return names.count(plain) ? plain : name;
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar", and ".jpg" gives an empty stem.
std::string DriveRebuild::stemOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Without the dot, unlike the extension unnumbered puts back: "a.tar.gz" gives "gz".
std::string DriveRebuild::extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Counts the rows whose type and container match exactly, case included. last points into rows, so
// the vector must outlive the result and not be changed; for rows from rowsOf it is the match with
// the highest rowid.
DriveRebuild::ContainerRows DriveRebuild::rowsIn(const std::vector<ItemRow>& rows, const std::string& type,
                                                 const std::string& container) {
    ContainerRows found;
    for (const ItemRow& row : rows) {
        if (row.itemType != type || row.derivedContainerName != container) continue;
        ++found.total;
        found.last = &row;
    }
    return found;
}

}  // namespace Kelvoda_Plugin_Core
