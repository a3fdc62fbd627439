/*
 * Turns the events of one parsed feed page into document records and the page's next link. A field
 * element inside an entry raises its flag at the start event, text events fill one shared buffer
 * while a field flag is up, and the end event lowers the flag and stores the buffer in the current
 * record. Links and content carry their data in attributes and are read at the start event. When
 * the entry ends, the export rule sets file name and address, and the record is filed under its
 * id.
 */
#include "plugins/googledocs/core/DocumentSaxHandler.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FeedDateTime.h"
#include "plugincore/FeedSaxParser.h"
#include "plugincore/ItemNames.h"
#include "plugincore/Utils.h"

#include <Poco/SAX/Attributes.h>
#include <Poco/Timespan.h>

#include <ctime>
#include <iostream>
#include <utility>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::Utils;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

bool isOneOf(const std::string& value, std::initializer_list<const char*> values) {
    for (const char* v : values)
        if (value == v) return true;
    return false;
}

}  // namespace

DocumentSaxHandler::DocumentSaxHandler() = default;
DocumentSaxHandler::~DocumentSaxHandler() = default;

void DocumentSaxHandler::parse(const std::string& body) {
    // As a SAX parser with namespaces and prefixes on and external entities
    // off would hand it over, without its copies of every name.
    Kelvoda_Plugin_Core::parseFeedPage(body, *this);
}

void DocumentSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    if (localName == "entry") {
        logInfo("*********************** Entry Started**************************");
        // One record object serves entry after entry and may have been moved from when the last
        // one ended, so it is reset before any field is set.
        m_document.Initialize();
        m_inEntry = true;
        return;
    }
    // Links are handled before the entry check because the page's next link stands outside the
    // entries, while parent links stand inside one; onLink tells them apart by m_inEntry.
    if (localName == "link") {
        onLink(attributes);
        return;
    }
    // An Atom feed has a title and an updated time of its own; outside an entry they must not
    // reach a record.
    if (!m_inEntry) return;
    // The author flag collects no text itself; it lets the name and email elements inside author
    // count, so a name elsewhere in the entry is ignored.
    bool* flag = nullptr;
    if (qname == "published")
        flag = &m_published;
    else if (qname == "updated")
        flag = &m_updated;
    else if (qname == "title")
        flag = &m_title;
    else if (qname == "author")
        flag = &m_author;
    else if (qname == "gd:resourceId")
        flag = &m_resourceId;
    else if (m_author && qname == "name")
        flag = &m_name;
    else if (m_author && qname == "email")
        flag = &m_email;
    else if (qname == "content")
        onContent(attributes);
    if (flag != nullptr) {
        *flag = true;
        m_text.clear();
    }
}

void DocumentSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                    const Poco::XML::XMLString& qname) {
    if (qname == "entry") {
        logInfo("*********************** Entry Ended**************************");
        appendExtensionExportFormatV2(m_document);
        // The first record of an id stays (a later one is not even moved);
        // the next entry starts from a new record.
        m_documentList.try_emplace(m_document.getDocumentID(), std::move(m_document));
        m_inEntry = false;
        return;
    }
    if (!m_inEntry) return;
    // Each field takes the element's whole text; an empty text changes nothing.
    // Read in place: most elements of an entry are not fields.
    const std::string& text = m_text;
    // The flag is lowered even when the text is empty; otherwise characters would go on collecting
    // text outside the field.
    if (qname == "published" && m_published) {
        m_published = false;
        if (!text.empty()) m_document.setPublishedDateTime(localTimeOf(text));
    } else if (qname == "updated" && m_updated) {
        m_updated = false;
        if (!text.empty()) m_document.setUpdatedDateTime(localTimeOf(text));
    } else if (qname == "title" && m_title) {
        m_title = false;
        if (!text.empty()) m_document.setDocumentTitle(text);
    } else if (qname == "name" && m_name) {
        m_name = false;
        if (!text.empty()) m_document.setAuthorName(text);
    } else if (qname == "email" && m_email) {
        m_email = false;
        if (!text.empty()) m_document.setAuthorEmail(text);
    } else if (qname == "gd:resourceId" && m_resourceId) {
        m_resourceId = false;
        // Type and id stand around the first colon: "document:abc" gives type "document" and id
        // "abc". Without a colon neither is set.
        const auto colon = text.find(':');
        if (colon != std::string::npos) {
            m_document.setDocumentType(text.substr(0, colon));
            m_document.setDocumentID(text.substr(colon + 1));
        }
    } else if (qname == "author") {
        m_author = false;
    }
}

// A SAX parser may hand over one element's text in several pieces, so they are appended here and
// the value is read only at the end event. Text outside a flagged field is dropped.
void DocumentSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (m_published || m_updated || m_title || m_name || m_email || m_resourceId)
        m_text.append(ch + start, static_cast<std::size_t>(length));
}

void DocumentSaxHandler::onLink(const Poco::XML::Attributes& attributes) {
    const int count = attributes.getLength();
    for (int i = 0; i < count; ++i) {
        if (attributes.getLocalName(i) != "rel") continue;
        const std::string rel = attributes.getValue(i);
        if (m_inEntry && rel.find("parent") != std::string::npos) {
            // rel, type, href, title: a parent link of another shape is not read.
            if (i + 3 >= count || attributes.getLocalName(i + 1) != "type" || attributes.getLocalName(i + 2) != "href")
                continue;
            const std::string href = attributes.getValue(i + 2);
            // The folder id follows "%3A" up to the query, if any: the
            // service writes the link with and without "?v=3".
            const auto marker = href.find("%3A");
            // For "folder%3Aabc?v=3" the marker is at 6 and the query at 12, so the three
            // characters from 9 on are taken: "abc".
            if (marker != std::string::npos) {
                const auto end = href.find_first_of("?#", marker + 3);
                const std::string folderId =
                    href.substr(marker + 3, end == std::string::npos ? std::string::npos : end - marker - 3);
                if (!folderId.empty()) m_document.setDocumentParentFolderID(folderId);
            }
            const std::string title = attributes.getValue(i + 3);
            m_document.setDocumentParentFolder(title);
            // The parent list yields one path per known parent in folderPathsOf and
            // getLabelParentFullPathV2; the walk further up follows the single parent fields set
            // above.
            m_document.setParentFolder(m_document.getDocumentParentFolderID(), title);
        } else if (!m_inEntry && rel == "next") {
            if (i + 2 >= count || attributes.getLocalName(i + 2) != "href") continue;
            m_nextBatchUrl = attributes.getValue(i + 2);
            std::cout << "Next Document Link - " << m_nextBatchUrl << "\n";
            if (m_nextLinkSeen) m_nextLinkSeen(m_nextBatchUrl);
        }
    }
}

// Runs at the element's start, so the address is in place before the export rule extends it.
// Without a type attribute the data type is set empty; a type that is present but not recognised
// becomes "Others".
void DocumentSaxHandler::onContent(const Poco::XML::Attributes& attributes) {
    std::string type;
    std::string source;
    bool hasType = false;
    for (int i = 0; i < attributes.getLength(); ++i) {
        if (attributes.getLocalName(i) == "type") {
            type = attributes.getValue(i);
            hasType = true;
        } else if (attributes.getLocalName(i) == "src") {
            source = attributes.getValue(i);
        }
    }
    m_document.setDocumentDataType(hasType ? dataTypeOf(type) : std::string());
    m_document.setDocumentSource(source);
}

// The part before the slash decides: "image/png" gives "Images", "application/pdf" gives "Others".
// A value without a slash is compared whole.
std::string DocumentSaxHandler::dataTypeOf(const std::string& contentType) {
    const std::string major = contentType.substr(0, contentType.find('/'));
    if (major == "video") return "Videos";
    if (major == "image") return "Images";
    if (major == "document" || major == "text") return "Documents";
    return "Others";
}

Poco::DateTime DocumentSaxHandler::localTimeOf(const std::string& text) {
    int differential = 0;
    // The offset the text carries is not applied: the clock time is UTC.
    Poco::DateTime utc = Kelvoda_Plugin_Core::parseFeedDateTime(text, differential);
    const std::time_t seconds = utc.timestamp().epochTime();
    std::tm local{};
    long offset = 0;
    // The offset is the one in force at that very instant, so daylight saving follows the feed's
    // date and not today's. With an offset of 7200 seconds, 12:00 becomes 14:00; if the call
    // fails, the offset stays 0 and UTC is returned.
    if (localtime_r(&seconds, &local) != nullptr) offset = local.tm_gmtoff;
    utc += Poco::Timespan(offset, 0);
    return utc;
}

// Call it once per record: a second call would append a second exportFormat to the address. The
// parameter is joined with "&", so the address must already have a query.
void DocumentSaxHandler::appendExtensionExportFormatV2(GDocument& document) {
    const std::string type = document.getDocumentType();
    const std::string title = document.getDocumentTitle();
    const std::string id = document.getDocumentID();
    if (type == "folder") {
        const std::string name =
            Kelvoda_Plugin_Core::safeItemName(Kelvoda_Plugin_Core::titleOrId(Utils::NormalizeString(title), id));
        document.setDocumentTitle(name);
        document.setResourceDocumentTitle(name);
        return;
    }
    const std::string base = Utils::getFileNameWithoutExtension(title);
    const std::string titleExtension = Kelvoda_Plugin_Core::titleExtension(title);

    std::string format;
    std::string extension;
    if (type == "spreadsheet") {
        format = extension = "xls";
    } else if (type == "presentation") {
        format = extension = "ppt";
    } else if (type == "pdf") {
        format = extension = "pdf";
    } else if (type == "document") {
        format = extension = "doc";
    } else if (type == "drawing") {
        // No format is set, so a drawing keeps its address and only its file name gets the
        // extension.
        extension = "jpg";
    } else if (type == "Images") {
        extension = titleExtension.empty() ? "jpg" : titleExtension;
    } else if (type == "file") {
        extension = titleExtension;
        // Only a title without an extension falls back to jpg. As "jpg" is not among the formats
        // below, the address then stays unchanged.
        if (extension.empty() && document.getDocumentDataType() == "Images") extension = "jpg";
        if (isOneOf(extension, {"doc", "html", "jpeg", "odt", "pdf", "png", "rtf", "svg", "txt", "zip"}))
            format = extension;
    }
    if (!format.empty()) document.setDocumentSource(document.getDocumentSource() + "&exportFormat=" + format);

    // The extension may come from the title: it gets the same mapping. An
    // item without a title (or titled with an extension alone) is named
    // after its id, not hidden behind a name of its extension alone.
    const std::string stem = titleExtension == extension ? Utils::NormalizeString(base) : Utils::NormalizeString(title);
    // A "document" titled "Report" becomes "Report.doc". "Report.doc" loses its extension first
    // and so does not become "Report.doc.doc", while "notes.txt" keeps its own and becomes
    // "notes.txt.doc".
    const std::string name = Kelvoda_Plugin_Core::safeItemName(Kelvoda_Plugin_Core::titleOrId(stem, id) + "." +
                                                               Utils::NormalizeString(extension));
    document.setDocumentTitle(name);
    document.setResourceDocumentTitle(name);
}

}  // namespace Kelvoda_Plugin_Gdocs
