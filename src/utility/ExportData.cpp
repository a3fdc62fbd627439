#include "utility/ExportData.h"

#include "exception/KTRVLogger.h"
#include "platform/Console.h"
#include "platform/PlatformException.h"
#include "platform/SafeXmlParse.h"
#include "utility/DriveTextFile.h"
#include "utility/NumberText.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
const char* const kItemDateFormat = "MM/dd/yyyy";

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

using XmlDocument = SafeXmlParse::Document;
struct XPathContextFree {
    void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
using XPathContext = std::unique_ptr<xmlXPathContext, XPathContextFree>;

// The document of a Data.xml text, repaired where the parser can; nothing
// when it is too large, not UTF-8, cannot be parsed or carries a DTD.
XmlDocument parseDataXml(const std::string& text) {
    if (text.empty() || text.size() > ExportData::kMaxDataXmlBytes || !DriveTextFile::isValidUtf8(text)) return nullptr;
    // No XML_PARSE_HUGE: libxml2 keeps its own limits. The text is read as
    // UTF-8 whatever its declaration says. Data.xml never has a document
    // type; one that does could have its entities expanded by every text
    // lookup below, so it is not read.
    return SafeXmlParse::readMemory(
        text, {.extraOptions = XML_PARSE_RECOVER, .url = "Data.xml", .encoding = "UTF-8", .requireRoot = true});
}

std::vector<xmlNodePtr> select(xmlXPathContextPtr ctx, const char* expression) {
    std::vector<xmlNodePtr> nodes;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression), ctx);
    if (!result) return nodes;
    if (result->type == XPATH_NODESET && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(result);
    return nodes;
}

xmlNodePtr firstChildElement(xmlNodePtr entry, const char* name) {
    for (xmlNodePtr child = entry->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, X(name))) return child;
    return nullptr;
}

bool has(xmlNodePtr entry, const char* name) { return firstChildElement(entry, name) != nullptr; }

// The integer of the entry's first child element of that name (0 when its
// text is not a number, or there is none).
std::int64_t valueOf(xmlNodePtr entry, const char* name) {
    xmlNodePtr child = firstChildElement(entry, name);
    return child ? NumberText::intValue(SafeXmlParse::textOf(child)) : 0;
}

// The counts while they are gathered: wide enough that no sum of 32-bit
// values from a hostile file can overflow, narrowed when handed out.
struct Tally {
    std::int64_t contacts = 0, documents = 0, folders = 0, images = 0, messages = 0, posts = 0, videos = 0,
                 mediaFolder = 0;

    static std::int32_t narrow(std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    }
    MediaItems items() const {
        MediaItems m;
        m.setContacts(narrow(contacts));
        m.setDocuments(narrow(documents));
        m.setFolders(narrow(folders));
        m.setImages(narrow(images));
        m.setMessages(narrow(messages));
        m.setPosts(narrow(posts));
        m.setVideos(narrow(videos));
        m.setMediaFolder(narrow(mediaFolder));
        return m;
    }
};

// Counts the entries of the document. Every query is matched with
// "contains", and case matters ('folder' for albums, 'Folder' otherwise).
void countEntries(xmlXPathContextPtr ctx, Tally& t) {
    // Folder entries report the items they hold; with them, the wall's
    // entry reports its posts here too (and again under posts below).
    const auto walls = select(ctx, "//entry[contains(@template, 'Wall')]");
    if (!select(ctx, "//entry[contains(@template, 'Folder')]").empty()) {
        for (xmlNodePtr e : select(ctx, "//entry[contains(@template, 'Folder')]"))
            if (has(e, "totalItems")) t.folders += valueOf(e, "totalItems");
        for (xmlNodePtr e : walls)
            if (has(e, "totalItems")) t.folders += valueOf(e, "totalItems");
    }

    const auto files = select(ctx, "//entry[contains(@template, 'File')]");
    if (!files.empty()) {
        if (select(ctx, "//entry[contains(type,'Folder')]").empty()) {
            t.documents += static_cast<std::int64_t>(files.size());
        } else {
            // A folder that lists message folders (the Inbox and Outbox
            // entries of a messages folder: template "File", type "Folder")
            // holds no documents; each such entry reports the messages it
            // holds in "totalItems".
            for (xmlNodePtr e : select(ctx, "//entry[contains(@template, 'File') and contains(type,'Folder')]"))
                if (has(e, "totalItems")) t.messages += valueOf(e, "totalItems");
        }
    }

    t.documents += static_cast<std::int64_t>(select(ctx, "//entry[contains(@template, 'Document')]").size());

    if (!select(ctx, "//entry[contains(@template, 'Media')]").empty()) {
        t.mediaFolder += static_cast<std::int64_t>(select(ctx, "//entry[contains(type, 'folder')]").size());
        t.images += static_cast<std::int64_t>(select(ctx, "//entry[contains(type, 'Image')]").size());
        t.videos += static_cast<std::int64_t>(select(ctx, "//entry[contains(type, 'Video')]").size());
    }

    t.contacts += static_cast<std::int64_t>(select(ctx, "//entry[contains(@template, 'Contact')]").size());

    const auto messages = select(ctx, "//entry[contains(@template, 'Message')]");
    if (!messages.empty()) {
        const auto folderTyped = select(ctx, "//entry[contains(type,'Folder')]");
        if (!folderTyped.empty()) {
            for (xmlNodePtr e : folderTyped)
                if (has(e, "totalItems")) t.folders += valueOf(e, "totalItems");
        } else {
            t.messages += static_cast<std::int64_t>(messages.size());
        }
    }

    t.posts += static_cast<std::int64_t>(select(ctx, "//entry[contains(type, 'Posts')]").size());

    for (xmlNodePtr e : walls) {
        if (has(e, "totalItems")) t.posts += valueOf(e, "totalItems");
        if (has(e, "totalImages") && has(e, "totalVideos")) {
            t.images += valueOf(e, "totalImages");
            t.videos += valueOf(e, "totalVideos");
        }
    }

    const auto trees = select(ctx, "//entry[contains(@template, 'Tree')]");
    t.posts += static_cast<std::int64_t>(trees.size());
    for (xmlNodePtr e : trees) {
        if (has(e, "totalImages") && has(e, "totalVideos")) {
            t.images += valueOf(e, "totalImages");
            t.videos += valueOf(e, "totalVideos");
        }
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\n";
        text += lines[i];
    }
    return text;
}

bool hasExtension(const fs::path& name) {
    // "name." has no extension, nor has ".hidden".
    std::string ext = name.extension().string();
    return ext.size() > 1;
}
}  // namespace

MediaItems ExportData::getNumberOfItemsByMedia(const fs::path& folder) {
    Tally tally;
    try {
        const fs::path file(folder.string() + "/Data.xml");
        std::error_code ec;
        if (!fs::exists(file, ec)) return tally.items();
        auto text = DriveTextFile::read(file, kMaxDataXmlBytes);
        if (!text) return tally.items();
        XmlDocument doc = parseDataXml(*text);
        if (!doc) return tally.items();
        XPathContext ctx(xmlXPathNewContext(doc.get()));
        if (!ctx) return tally.items();
        countEntries(ctx.get(), tally);
    } catch (const std::exception& e) {
        // The error log gets the call stack of the failure; the counts
        // reached so far stand.
        try {
            const auto* platform = dynamic_cast<const PlatformException*>(&e);
            KTRVLogger logger(std::nullopt, nullptr);
            logger.logMessage(platform ? joinLines(platform->callStackSymbols()) : std::string(e.what()));
        } catch (...) {
            // The error log cannot be written; the counts reached stand.
        }
    }
    return tally.items();
}

std::int64_t ExportData::getSize(const fs::path& folder, const std::string& /*extension*/, bool /*recursive*/) {
    std::int64_t total = 0;
    try {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return 0;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return 0;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& item = it->path();
            const std::string relative = item.lexically_relative(folder).generic_string();
            // The folder's own generated files; the same names deeper down
            // are items of their subfolders and count.
            if (relative == "index.htm" || relative == "Data.xml" || relative == "clone.htm") continue;
            if (!hasExtension(item.filename())) continue;
            // Only files hold data; a link counts with its own size.
            struct stat st {};
            if (::lstat(item.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            if (st.st_size > 0 && total <= std::numeric_limits<std::int64_t>::max() - st.st_size) total += st.st_size;
        }
    } catch (...) {
        // A folder that cannot be walked counts with what was reached.
    }
    return total;
}

std::optional<SHDate> ExportData::getModifiedDateForPath(const fs::path& folder, bool isEncrypted,
                                                         const std::optional<std::string>& data,
                                                         const std::string& serviceName) {
    try {
        std::string text;
        if (isEncrypted) {
            if (!data) return std::nullopt;
            text = *data;
        } else {
            const fs::path file(folder.string() + "/Data.xml");
            std::error_code ec;
            if (!fs::exists(file, ec)) return std::nullopt;
            auto read = DriveTextFile::read(file, kMaxDataXmlBytes);
            if (!read) return std::nullopt;
            text = std::move(*read);
        }
        XmlDocument doc = parseDataXml(text);
        if (!doc) return std::nullopt;
        XPathContext ctx(xmlXPathNewContext(doc.get()));
        if (!ctx) return std::nullopt;

        std::string lower = serviceName;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const char* query = lower.find("twitter") != std::string::npos ? "//updatedDate" : "//latestUpdatedDate";

        std::vector<SHDate> dates;
        const DateFormat format(kItemDateFormat);
        for (xmlNodePtr node : select(ctx.get(), query))
            if (auto date = format.parse(SafeXmlParse::textOf(node))) dates.push_back(*date);
        if (dates.empty()) return std::nullopt;
        std::sort(dates.begin(), dates.end());
        return dates.back();
    } catch (const PlatformException& e) {
        Console::log(e.reason().value_or("(null)"));
        throw;
    } catch (const std::exception& e) {
        Console::log(e.what());
        throw;
    }
}

int dateSort(const std::string& a, const std::string& b, void* /*context*/) {
    const DateFormat format("yyyy-MM-dd HH:mm:ss Z", "en_US_POSIX");
    auto da = format.parse(a);
    auto db = format.parse(b);
    if (!da || !db) return da ? 1 : (db ? -1 : 0);
    if (*da < *db) return -1;
    if (*da > *db) return 1;
    return 0;
}
