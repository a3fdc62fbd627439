// Entries made by the item templates, merged by the device file service into
// a temp drive's Data.xml, read back with their texts intact.
#include "plugincore/ContactTemplate.h"
#include "plugincore/FileTemplate.h"
#include "plugincore/FolderTemplate.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"
#include "plugincore/MediaTemplate.h"
#include "plugincore/MessageTemplate.h"
#include "plugincore/WallTemplate.h"

#include "common/DataXmlDocument.h"
#include "common/HostService.h"
#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Kelvoda_Plugin_Core;
namespace fs = std::filesystem;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct StoredEntry {
    std::string id;
    std::string templateName;
    Fields fields;  // leaf elements in document order, "parent/child" paths below the entry
};

// Walks the children depth first and appends to out, so the list keeps document order and repeats.
// Two comments on a wall post give "comments/comment/text" twice, told apart by position alone. An
// element with child elements adds just those children; text of its own beside them is not
// recorded.
void collectLeaves(const xmlNode* element, const std::string& prefix, Fields& out) {
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string path = prefix + reinterpret_cast<const char*>(child->name);
        bool hasElementChild = false;
        // CDATA and text nodes are not elements, so a field that holds nothing else counts as a
        // leaf, as does an empty one.
        for (const xmlNode* c = child->children; c; c = c->next) hasElementChild |= c->type == XML_ELEMENT_NODE;
        if (hasElementChild) {
            collectLeaves(child, path + "/", out);
        } else {
            // xmlNodeGetContent joins neighbouring text and CDATA nodes, so a value cut into
            // several CDATA sections to carry "]]>" comes back as one string. The copy it returns
            // belongs to the caller and has to go through xmlFree; null is recorded as an empty
            // text.
            xmlChar* content = xmlNodeGetContent(child);
            out.emplace_back(path, content ? reinterpret_cast<const char*>(content) : "");
            if (content) xmlFree(content);
        }
    }
}

std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "<none>";
    if (value) xmlFree(value);
    return text;
}

// The entries of a Data.xml text, read with libxml2 on its own.
std::vector<StoredEntry> entriesOf(const std::string& text) {
    std::vector<StoredEntry> entries;
    // Parsed without the recover option, so text that is not well formed yields no document and an
    // empty list, which then fails the callers' check on the number of entries.
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return entries;
    // Each element directly below the root counts as an entry whatever its name, so a stray
    // element there shows up as a wrong count.
    for (const xmlNode* e = xmlDocGetRootElement(doc)->children; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE) continue;
        StoredEntry entry{attribute(e, "id"), attribute(e, "template"), {}};
        collectLeaves(e, "", entry.fields);
        entries.push_back(std::move(entry));
    }
    xmlFreeDoc(doc);
    return entries;
}

// Splits an entry text as the channel does: the entry proper ends with the
// first "</entry>" outside every CDATA section; what follows is the folder.
std::pair<std::string, std::string> splitEntry(const std::string& text) {
    // Scans byte by byte and tests for a CDATA opening before the closing tag. In "<![CDATA[Hi
    // </entry> there]]></entry>X" the first tag is jumped over with its section, and the split
    // falls after the second, leaving "X" as the folder.
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, 9, "<![CDATA[") == 0) {
            const auto end = text.find("]]>", pos + 9);
            // A CDATA section without an end leaves no closing tag to be found, so the whole text
            // is returned as the entry with no folder.
            if (end == std::string::npos) break;
            pos = end + 3;
        } else if (text.compare(pos, 8, "</entry>") == 0) {
            // 8 is the length of "</entry>": the tag stays with the entry, and the folder starts
            // right behind it.
            return {text.substr(0, pos + 8), text.substr(pos + 8)};
        } else {
            ++pos;
        }
    }
    return {text, ""};
}

// Gives each test a temp drive and a file service of its own. A test calls store, which writes
// through the service, and passes the folder it returns to readBack.
class ItemDataManagerRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
        fs::create_directories(drive / "Stratoharbor");
        service = std::make_shared<HostService>("5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7", drive.path().string(), false,
                                                (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
    }
    void TearDown() override { m_recheckDelaySeam.reset(); }

    // Hands a template's entry to the device file service: an entry that
    // carries its folder goes there, a folder-level entry to the folder given.
    fs::path store(const Template& item, const std::string& folderLevelFolder = "") {
        // The manager returns one string, the entry followed by its folder if it has one. An empty
        // second half makes the folderLevelFolder argument decide.
        const auto [entry, folderText] = splitEntry(ItemDataManager().saveItemData(&item));
        // The folder has to be a relative path: joining an absolute one with / would discard the
        // temp drive in front of it.
        const fs::path folder = drive / "Stratoharbor" / (folderText.empty() ? folderLevelFolder : folderText);
        fs::create_directories(folder);
        const KTResult result = service->writeDataFile((folder / "Data.xml").string(), entry, entry.size());
        // EXPECT rather than ASSERT, because a function that returns a value cannot use gtest's
        // ASSERT macros. After a failed write the test therefore goes on, and the checks on what
        // was read back fail as well.
        EXPECT_EQ(result.statusCode(), 1) << result.toString() << "\n" << entry;
        // Each store is a run of its own: its end writes the catalogue.
        EXPECT_EQ(service->flushDataFiles().statusCode(), 1);
        return folder;
    }

    // The folder's Data.xml as the device file service reads it, and its
    // entries as an independent reader sees them.
    std::vector<StoredEntry> readBack(const fs::path& folder, std::string* templateType = nullptr) {
        const std::string text = readTextFile(folder / "Data.xml");
        std::string reason;
        std::optional<DataXmlDocument> doc = DataXmlDocument::parse(text, &reason);
        EXPECT_TRUE(doc.has_value()) << reason << "\n" << text;
        // An unreadable file gives no entries and leaves templateType as the caller set it; the
        // caller's ASSERT on the count then ends the test.
        if (!doc) return {};
        if (templateType) *templateType = doc->templateType().value_or("<none>");
        // Reads the text the document writes out again, not the file's own, so a value damaged by
        // either the parse or the rewrite shows up in the comparison.
        return entriesOf(doc->toString());
    }

    // Declared ahead of mounted, which is built from its path; members are destroyed in reverse,
    // so the folder outlives the mount.
    TempDir drive;
    MountedFolder mounted{drive.path()};
    std::shared_ptr<HostService> service;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

// Compares the fields by position, so a changed order, a lost field or an extra one fails even
// when the values are right.
void expectEntry(const StoredEntry& actual, const std::string& id, const std::string& templateName,
                 const Fields& fields) {
    SCOPED_TRACE("entry " + id);
    EXPECT_EQ(actual.id, id);
    EXPECT_EQ(actual.templateName, templateName);
    // Stops before the loop could index past the shorter list. ASSERT leaves this function only,
    // and the calling test carries on.
    ASSERT_EQ(actual.fields.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(actual.fields[i].first, fields[i].first);
        EXPECT_EQ(actual.fields[i].second, fields[i].second) << fields[i].first;
    }
}

}  // namespace

// The cases share one drive, and each stores into a folder no other case uses. A new case needs
// its own folder too, or its Data.xml would hold two entries and fail the count.
TEST_F(ItemDataManagerRoundTrip, EveryKindKeepsItsTextsThroughTheMerge) {
    struct KindCase {
        std::string name;
        // Storing is put off until the loop calls this, so that a failure inside store is reported
        // under the case's name.
        std::function<fs::path()> storeIt;
        std::string id;
        std::string templateName;
        Fields fields;
        // Listed for each case because it does not follow from the template name: "Document" goes
        // with GDocTemplateRenderer.js, "Tree" with TreeTemplateRenderer.js.
        std::string pageScript;
    };
    const std::vector<KindCase> cases{
        {"contact",
         [this] {
             ContactTemplate t;
             // The outer blanks are expected to go while the quotes, ampersand and angle brackets
             // stay, although the id is stored in an attribute.
             t.setID(" c&1<\"2\"> ");
             t.setPhysicalFileName("c1.vcf");
             t.setDataXMLPath("Gmail/Contacts/");
             t.setName("Zo\xC3\xAB \"Z\" <z> & ]]> \xE6\x9D\xB1\xE4\xBA\xAC");
             t.setEmailAddress(" z@example.org ");
             // The phone number is expected back untouched even when it is nothing but blanks,
             // whereas the email address above loses its outer ones.
             t.setPhoneNumber("   ");
             return store(t);
         },
         "c&1<\"2\">",
         "Contact",
         {{"physicalFileName", "c1.vcf"},
          {"name", "Zo\xC3\xAB \"Z\" <z> & ]]> \xE6\x9D\xB1\xE4\xBA\xAC"},
          {"thumbnail", ""},
          {"emailAddress", "z@example.org"},
          {"phoneNumber", "   "},
          {"latestUpdatedDate", ""}},
         "ContactTemplateRenderer.js"},
        {"document",
         [this] {
             FileTemplate t;
             // XML readers turn a raw tab in an attribute into a space, so this id survives only
             // if the tab is written as a character reference.
             t.setID("doc\t1");
             t.setPhysicalFileName("Q&A.doc");
             t.setDataXMLPath("GDocs/Work/");
             // The "]]>" here has two more brackets in front of it, which a split of the CDATA
             // section at the wrong place would lose or double.
             t.setFileName("Q&A ]]]]> draft");
             t.setFileExtension("doc");
             t.setLabelsPath("Work;Work/<2010>");
             t.setAuthor("Bj\xC3\xB6rk");
             t.setSortKeyValue("1273104000");
             return store(t);
         },
         "doc\t1",
         "Document",
         {{"physicalFileName", "Q&A.doc"},
          {"name", "Q&A ]]]]> draft"},
          {"type", "doc"},
          {"creationDate", ""},
          {"latestUpdatedDate", ""},
          {"labels", "Work;Work/<2010>"},
          {"author", "Bj\xC3\xB6rk"},
          {"authorEmailAddress", ""},
          {"sortKey", "1273104000"},
          {"latestUpdatedDisplayDate", ""}},
         "GDocTemplateRenderer.js"},
        {"folder",
         [this] {
             FolderTemplate t;
             t.setID("wall");
             t.setTemplateType("Folder");
             t.setPhysicalFileName("Wall");
             // Trimmed at both ends, and the carriage return with its line feed becomes a single
             // "~~", giving "Wall~~posts".
             t.setName(" Wall\r\nposts ");
             t.setType("Wall");
             t.setTotalItems("3");
             // A closing tag inside a text: were it taken for the end of the entry, " there" and
             // what follows would be read as the folder.
             t.setLatestUpdatedItem("Hi </entry> there");
             return store(t, "Facebook");
         },
         "wall",
         "Folder",
         {{"physicalFileName", "Wall"},
          {"type", "Wall"},
          {"name", "Wall~~posts"},
          {"totalItems", "3"},
          {"totalImages", ""},
          {"totalVideos", ""},
          {"latestUpdatedItem", "Hi </entry> there"},
          {"latestUpdatedDate", ""}},
         "FolderTemplateRenderer.js"},
        {"album",
         [this] {
             MediaFolderTemplate t;
             t.setID("album-7");
             t.setPhysicalFileName("\xC3\x89t\xC3\xA9 2010");
             // A line feed alone gives the same "~~" as the pair in the folder case.
             t.setName("\xC3\x89t\xC3\xA9\n2010");
             t.setTotalItems("24");
             t.setCoverImage("\xC3\x89t\xC3\xA9 2010/cover.jpg");
             return store(t, "Picasa");
         },
         "album-7",
         "Media",
         {{"physicalFileName", "\xC3\x89t\xC3\xA9 2010"},
          {"name", "\xC3\x89t\xC3\xA9~~2010"},
          {"type", "folder"},
          {"totalItems", "24"},
          {"latestUpdatedItem", ""},
          {"latestUpdatedDate", ""},
          {"coverImage", "\xC3\x89t\xC3\xA9 2010/cover.jpg"}},
         "MediaTemplateRenderer.js"},
        {"photo",
         [this] {
             MediaTemplate t;
             t.setID("5501");
             t.setPhysicalFileName("IMG_0001.JPG");
             t.setDataXMLPath("Picasa/Summer/");
             // The name is expected without its extension, "IMG_0001", while physicalFileName
             // keeps it.
             t.setFileName("IMG_0001.JPG");
             // Ends in a control character that XML 1.0 does not allow in a document; it is
             // expected to be dropped, with the three "]]>" kept and the line break turned into
             // "~~".
             t.setDescription("a]]>b\r\n]]>]]>c \xF0\x9F\x8E\x89\x01");
             t.setMediaType("Image");
             // The last tag is written as two literals because a hex escape takes in every hex
             // digit after it, and the letter "a" is one. The tags come back joined with a comma
             // and a space.
             t.setTags({"beach",
                        "s\xC3\xA9"
                        "a"});
             return store(t);
         },
         "5501",
         "Media",
         {{"physicalFileName", "IMG_0001.JPG"},
          {"name", "IMG_0001"},
          {"type", "Image"},
          {"thumbnail", ""},
          {"caption", "a]]>b~~]]>]]>c \xF0\x9F\x8E\x89"},
          {"dateTaken", ""},
          {"latestUpdatedDate", ""},
          {"tags",
           "beach, s\xC3\xA9"
           "a"}},
         "MediaTemplateRenderer.js"},
        {"message",
         [this] {
             MessageTemplate t;
             t.setID("1337");
             t.setTemplateType("GMailMessage");
             t.setPhysicalFileName("1337.eml");
             t.setDataXMLPath("Gmail/Messages/");
             // The line break between the addresses is expected to stay as it is, unlike the one
             // in the subject, which becomes "~~".
             t.setTo("\"Ann\" <ann@example.org>,\n Bo <bo@example.org>");
             // A lone byte that is not valid UTF-8; the replacement character, EF BF BD, is
             // expected in its place.
             t.setFrom("caf\xE9 <cafe@example.org>");
             t.setSubject("Re: ]]> \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n!");
             t.setHasAttachment("0");
             t.setMessageType("Inbox;Work");
             t.setSortKeyValue("1267697700");
             return store(t);
         },
         "1337",
         "GMailMessage",
         {{"physicalFileName", "1337.eml"},
          {"type", "Inbox;Work"},
          {"to", "\"Ann\" <ann@example.org>,\n Bo <bo@example.org>"},
          {"from", "caf\xEF\xBF\xBD <cafe@example.org>"},
          {"subject", "Re: ]]> \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82~~!"},
          {"hasAttachment", "0"},
          {"date", ""},
          {"latestUpdatedDate", ""},
          {"sortKey", "1267697700"}},
         "GMailMessageTemplateRenderer.js"},
        {"wall post",
         [this] {
             WallTemplate t;
             t.setID("100_200");
             t.setPhysicalFileName("100_200.xml");
             t.setDataXMLPath("Facebook/Wall/");
             t.setActorName("Ann & <Bo>");
             t.setMessage("Look ]]> here\nnow");
             t.setAttachmentVia("Phone");
             t.setTotalImages("1");
             t.setAttachmentType("photo");
             t.setAttachmentCaption("Sea ]]> sun");
             t.setAttachmentSource("Photos/p1.jpg");
             // The tag is built from the attachment values set so far, so it has to come after
             // those setters. It is passed on as markup and read back as nested elements, not as
             // one text.
             t.setAttachments(t.createAttachmentTag());
             t.setCommentFromName("\xE5\xA4\xAA\xE9\x83\x8E");
             t.setCommentText("\xF0\x9F\x91\x8D\r\n]]>");
             std::string comments = t.createCommentTag();
             // Only the text is changed between the two tags. The sender's name carries over from
             // the first, which is why the expected list has it in both comments.
             t.setCommentText("second");
             comments += t.createCommentTag();
             t.setComments(comments);
             return store(t);
         },
         "100_200",
         "Tree",
         {{"physicalFileName", "100_200.xml"},
          {"sourceId", ""},
          {"createdDate", ""},
          {"updatedDate", ""},
          {"createdTime", ""},
          {"updatedTime", ""},
          {"screenName", ""},
          {"actorId", ""},
          {"actorName", "Ann & <Bo>"},
          {"actorThumbnail", ""},
          {"targetId", ""},
          {"targetName", ""},
          {"targetThumbnail", ""},
          {"message", "Look ]]> here~~now"},
          {"via", "Phone"},
          {"icon", ""},
          {"totalImages", "1"},
          {"totalVideos", ""},
          {"totalLinks", ""},
          {"sourceLink", ""},
          {"attachments/attachment/type", "photo"},
          {"attachments/attachment/name", ""},
          {"attachments/attachment/caption", "Sea ]]> sun"},
          {"attachments/attachment/description", ""},
          {"attachments/attachment/thumbnail", ""},
          {"attachments/attachment/owner", ""},
          {"attachments/attachment/ownerName", ""},
          {"attachments/attachment/width", ""},
          {"attachments/attachment/height", ""},
          {"attachments/attachment/source", "Photos/p1.jpg"},
          {"attachments/attachment/videoLength", ""},
          {"comments/comment/commentId", ""},
          {"comments/comment/fromId", ""},
          {"comments/comment/fromName", "\xE5\xA4\xAA\xE9\x83\x8E"},
          {"comments/comment/fromThumbnail", ""},
          {"comments/comment/date", ""},
          {"comments/comment/time", ""},
          {"comments/comment/text", "\xF0\x9F\x91\x8D~~]]>"},
          {"comments/comment/commentId", ""},
          {"comments/comment/fromId", ""},
          {"comments/comment/fromName", "\xE5\xA4\xAA\xE9\x83\x8E"},
          {"comments/comment/fromThumbnail", ""},
          {"comments/comment/date", ""},
          {"comments/comment/time", ""},
          {"comments/comment/text", "second"}},
         "TreeTemplateRenderer.js"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.storeIt();
        std::string templateType;
        const std::vector<StoredEntry> entries = readBack(folder, &templateType);
        // Leaves the whole test, so the kinds after a failing one are not run.
        ASSERT_EQ(entries.size(), 1u);
        expectEntry(entries[0], c.id, c.templateName, c.fields);

        // The folder's page is the one of the entry's template.
        std::string lowered = c.templateName;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // may hold. "GMailMessage" becomes "gmailmessage", the form expected as the document's
        // template type.
        for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(templateType, lowered);
        const std::string page = readTextFile(folder / "index.htm");
        EXPECT_NE(page.find(c.pageScript), std::string::npos) << c.pageScript;
    }
}

// The id holds an ampersand, which is escaped in the file. The merge has to match it by its real
// value, or the third store would add an entry instead of replacing one.
TEST_F(ItemDataManagerRoundTrip, ReplacingAnEntryKeepsTheOthersTexts) {
    auto contact = [](const std::string& id, const std::string& name, const std::string& phone) {
        ContactTemplate t;
        t.setID(id);
        t.setPhysicalFileName(id + ".vcf");
        t.setDataXMLPath("Gmail/Contacts/");
        t.setName(name);
        t.setPhoneNumber(phone);
        return t;
    };
    // Name and phone differ from those of the later store, three blanks against two, so that a
    // leftover of the first version cannot pass for the second.
    store(contact("a&1", "First ]]> one", "   "));
    store(contact("b", "\xE6\x9D\xB1\xE4\xBA\xAC", "\t+1 555\t"));
    // Merged again under the same id: replaced and moved to the end. The
    // earlier entries are parsed and written again on every merge.
    const fs::path folder = store(contact("a&1", "First ]]]]> again", "  "));

    const std::vector<StoredEntry> entries = readBack(folder);
    ASSERT_EQ(entries.size(), 2u);
    const auto fields = [](const std::string& file, const std::string& name, const std::string& phone) {
        return Fields{{"physicalFileName", file}, {"name", name},         {"thumbnail", ""},
                      {"emailAddress", ""},       {"phoneNumber", phone}, {"latestUpdatedDate", ""}};
    };
    // This entry was not stored again, so its tabs and multi-byte name show that the merge of the
    // other one left it intact.
    expectEntry(entries[0], "b", "Contact", fields("b.vcf", "\xE6\x9D\xB1\xE4\xBA\xAC", "\t+1 555\t"));
    expectEntry(entries[1], "a&1", "Contact", fields("a&1.vcf", "First ]]]]> again", "  "));
}
