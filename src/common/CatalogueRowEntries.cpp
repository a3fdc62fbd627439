/*
 * Rebuilds catalogue entries from a service's item database and clears dates in that database so
 * that items are sent again. entriesFor reads the rows, keeps those whose file lies beside the
 * Data.xml, and turns each into entry text; the element list comes from the first surviving entry,
 * or from the item type when there is none. markForResend runs separately, on ids the caller
 * passes, and opens the database for writing. Small owner structs release the SQLite handles on
 * every return path.
 */
#include "common/CatalogueRowEntries.h"

#include "common/XmlText.h"

#include "common/SafeXmlReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Closes the handle on scope exit. Declare it before any Statement that uses it, so that the
// statement is finalized first.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() {
        if (stmt) sqlite3_finalize(stmt);
    }
};

struct Row {
    std::string id, name, fileName, container, type, createdOn, updatedOn;
};

// Copies the text at once, since SQLite's pointer lasts only until the next step or finalize. SQL
// NULL becomes an empty string.
std::string column(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return text ? text : "";
}

// The entry shape: the template name and the element names in order.
struct Shape {
    std::string templateName;
    std::vector<std::string> elements;
};

const Shape kMedia{
    "Media", {"physicalFileName", "name", "type", "thumbnail", "caption", "dateTaken", "latestUpdatedDate", "tags"}};
const Shape kDocument{"Document",
                      {"physicalFileName", "name", "type", "creationDate", "latestUpdatedDate", "labels", "author",
                       "authorEmailAddress", "sortKey", "latestUpdatedDisplayDate"}};
const Shape kMail{
    "GmailMessage",
    {"physicalFileName", "type", "to", "from", "subject", "hasAttachment", "date", "latestUpdatedDate", "sortKey"}};
const Shape kContact{"Contact",
                     {"physicalFileName", "name", "thumbnail", "emailAddress", "phoneNumber", "latestUpdatedDate"}};

// Only the text is lowered, so part must already be in lower case.
bool contains(const std::string& text, std::string_view part) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(part) != std::string::npos;
}

// The order of the tests decides when a type matches several words: "Contact message" gives
// kContact, because contacts are tested before mail.
const Shape& shapeOfType(const std::string& itemType) {
    if (contains(itemType, "photo") || contains(itemType, "video") || contains(itemType, "media")) return kMedia;
    if (contains(itemType, "contact")) return kContact;
    if (contains(itemType, "mail") || contains(itemType, "message")) return kMail;
    return kDocument;
}

// The first entry of the surviving text: the shape every entry of the
// folder shares (the folder's page is chosen by it).
std::optional<Shape> survivingShape(const std::string& text) {
    // Text that cannot be parsed yields no shape, and the caller then falls back to the item type.
    XmlDocPtr doc = SafeXmlReader::readDocument(text, {false}, nullptr);
    const xmlNode* top = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!top) return std::nullopt;
    for (const xmlNode* entry = top->children; entry; entry = entry->next) {
        if (entry->type != XML_ELEMENT_NODE || xmlStrcmp(entry->name, BAD_CAST "entry") != 0) continue;
        Shape shape;
        // A first entry without a template name ends the search; later entries are not tried.
        if (!SafeXmlReader::attributeValue(entry, "template", &shape.templateName) || shape.templateName.empty())
            return std::nullopt;
        for (const xmlNode* child = entry->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE)
                shape.elements.emplace_back(reinterpret_cast<const char*>(child->name));
        }
        // An entry has to name its file, so this element is put in front when the surviving entry
        // lacked it.
        if (std::find(shape.elements.begin(), shape.elements.end(), "physicalFileName") == shape.elements.end())
            shape.elements.insert(shape.elements.begin(), "physicalFileName");
        return shape;
    }
    return std::nullopt;
}

// An element without a counterpart in the row gives empty text, and entryText still writes it, so
// the rebuilt entry keeps the full element list.
std::string valueFor(const std::string& element, const Row& row, const Shape& shape) {
    if (element == "physicalFileName") return row.fileName;
    if (element == "name") {
        std::string name = row.name.empty() ? row.fileName : row.name;
        // A media entry names the file without its extension.
        if (shape.templateName == "Media") {
            // Only the last extension goes: "trip.old.jpg" becomes "trip.old". A name whose only
            // dot comes first, such as ".jpg", stays whole.
            if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        }
        return name;
    }
    if (element == "subject") return row.name;
    if (element == "type" && shape.templateName == "Media") return contains(row.type, "video") ? "Video" : "Image";
    if (element == "dateTaken" || element == "creationDate" || element == "date") return row.createdOn;
    if (element == "latestUpdatedDate" || element == "latestUpdatedDisplayDate") return row.updatedOn;
    return {};
}

std::string entryText(const Row& row, const Shape& shape) {
    // Id and template name go through attribute escaping and values into CDATA, as they may hold
    // markup characters. Element names are written as they are, since they come from the tables
    // above or from parsed XML.
    std::string text = "<entry id=\"" + XmlText::attributeValue(row.id) + "\" template=\"" +
                       XmlText::attributeValue(shape.templateName) + "\">\n";
    for (const std::string& element : shape.elements)
        text += "<" + element + ">" + XmlText::cdataSections(valueFor(element, row, shape)) + "</" + element + ">\n";
    return text + "</entry>";
}

// symlink_status does not follow links, so a symbolic link is refused even when it points to a
// regular file. A missing path also gives false.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool openDatabase(const std::string& path, int flags, Connection& c) {
    if (path.empty() || !isRegularFile(path)) return false;
    // SQLite may set the handle even when opening fails; the caller's Connection closes it in that
    // case too.
    if (sqlite3_open_v2(path.c_str(), &c.db, flags, nullptr) != SQLITE_OK) return false;
    // Waits up to two seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(c.db, 2000);
    return true;
}

}  // namespace

std::vector<CatalogueRowEntries::Rebuilt> CatalogueRowEntries::entriesFor(
    const std::string& databasePath, const std::string& dataPath, const std::string& survivingText,
    const std::function<bool(const std::string& id)>& present) {
    std::vector<Rebuilt> out;
    Connection c;
    if (!openDatabase(databasePath, SQLITE_OPEN_READONLY, c)) return out;
    Statement select;
    if (sqlite3_prepare_v2(c.db,
                           "SELECT ItemID, ItemName, DerivedItemName, DerivedContainerName, ItemType, ItemCreatedOn, "
                           "ItemUpdatedOn FROM backupmetadata WHERE ItemID <> '' AND DerivedItemName <> ''",
                           -1, &select.stmt, nullptr) != SQLITE_OK)
        return out;
    const fs::path folder = fs::path(dataPath).parent_path();
    const std::string folderName = folder.filename().string();
    const std::optional<Shape> surviving = survivingShape(survivingText);
    std::vector<std::string> seen;
    while (sqlite3_step(select.stmt) == SQLITE_ROW) {
        Row row{column(select.stmt, 0), column(select.stmt, 1), column(select.stmt, 2), column(select.stmt, 3),
                column(select.stmt, 4), column(select.stmt, 5), column(select.stmt, 6)};
        // An empty container matches any folder, so for such rows the file check below decides
        // alone.
        if (!row.container.empty() && row.container != folderName) continue;
        // A drive name is one component: anything else names no file here.
        if (row.fileName == "." || row.fileName == ".." || row.fileName.find('/') != std::string::npos ||
            row.fileName.find('\0') != std::string::npos)
            continue;
        if (!isRegularFile(folder / row.fileName)) continue;
        // An empty present function counts as knowing no id. When several rows share an id, the
        // first one that passed the checks above wins.
        if ((present && present(row.id)) || std::find(seen.begin(), seen.end(), row.id) != seen.end()) continue;
        seen.push_back(row.id);
        out.push_back({row.id, entryText(row, surviving ? *surviving : shapeOfType(row.type))});
    }
    return out;
}

bool CatalogueRowEntries::markForResend(const std::string& databasePath, const std::vector<std::string>& ids) {
    // With nothing to mark, success is reported without touching the database.
    if (ids.empty()) return true;
    Connection c;
    if (!openDatabase(databasePath, SQLITE_OPEN_READWRITE, c)) return false;
    // Takes the write lock at the start, so a database that stays locked is noticed before any row
    // is changed.
    if (sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    Statement update;
    bool ok = sqlite3_prepare_v2(c.db, "UPDATE backupmetadata SET ItemUpdatedOn = '' WHERE ItemID = ?1", -1,
                                 &update.stmt, nullptr) == SQLITE_OK;
    for (const std::string& id : ids) {
        if (!ok) break;
        sqlite3_bind_text(update.stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        // An id that matches no row also ends in SQLITE_DONE and counts as success.
        ok = sqlite3_step(update.stmt) == SQLITE_DONE;
        // The statement must be reset before the next id can be bound to it.
        sqlite3_reset(update.stmt);
    }
    if (!ok) {
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    // If the commit fails, the transaction is still open and closing the connection rolls it back.
    return sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}
