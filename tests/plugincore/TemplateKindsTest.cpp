// The entry texts of the five simple item kinds, character for character.
#include "plugincore/ContactTemplate.h"
#include "plugincore/FileTemplate.h"
#include "plugincore/FolderTemplate.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/MediaFolderTemplate.h"
#include "plugincore/MediaTemplate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// One item to render and the full text expected for it.
struct EntryCase {
    std::string name;
    // A function instead of a finished text, so the item is built and rendered inside the loop,
    // where a failure carries the name of its case.
    std::function<std::string()> render;
    std::string expected;
};

// Compares whole texts, so a changed element order, a missing line break or an extra character
// fails the case.
void expectEntries(const std::vector<EntryCase>& cases) {
    for (const auto& c : cases) {
        // Adds the case name to failures, which would otherwise all point to the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.render(), c.expected);
    }
}

// What follows the name when a contact has no further values: empty elements are written, not left
// out. There is no line break after the closing tag, because a data XML path follows it directly.
// It is a std::string so that a literal can be joined to it with +.
const std::string kEmptyContactTail =
    "<thumbnail><![CDATA[]]></thumbnail>\n"
    "<emailAddress><![CDATA[]]></emailAddress>\n"
    "<phoneNumber><![CDATA[]]></phoneNumber>\n"
    "<latestUpdatedDate><![CDATA[]]></latestUpdatedDate>\n"
    "</entry>";

}  // namespace

// Contacts trim the blanks around their values but keep line breaks, unlike the folder and media
// kinds below, which write "~~" for them.
TEST(TemplateKinds, ContactEntries) {
    expectEntries({
        {"id, file and name only",
         [] {
             // Three values are set. The four elements after the name must still appear, each with
             // an empty CDATA section.
             ContactTemplate t;
             t.setID("42");
             t.setPhysicalFileName("42.vcf");
             t.setName("Ann");
             return t.toString();
         },
         "<entry id=\"42\" template=\"Contact\">\n"
         "<physicalFileName><![CDATA[42.vcf]]></physicalFileName>\n"
         "<name><![CDATA[Ann]]></name>\n" +
             kEmptyContactTail},
        {"data XML path follows the closing tag untrimmed",
         [] {
             ContactTemplate t;
             t.setID("42");
             t.setPhysicalFileName("42.vcf");
             t.setName("Ann");
             // The blanks around the path must survive, since it is written as set and not trimmed
             // like an element value. No line break separates it from the closing tag.
             t.setDataXMLPath(" GUID_Gmail/GUID_Contacts/ ");
             return t.toString();
         },
         "<entry id=\"42\" template=\"Contact\">\n"
         "<physicalFileName><![CDATA[42.vcf]]></physicalFileName>\n"
         "<name><![CDATA[Ann]]></name>\n"
         "<thumbnail><![CDATA[]]></thumbnail>\n"
         "<emailAddress><![CDATA[]]></emailAddress>\n"
         "<phoneNumber><![CDATA[]]></phoneNumber>\n"
         "<latestUpdatedDate><![CDATA[]]></latestUpdatedDate>\n"
         "</entry> GUID_Gmail/GUID_Contacts/ "},
        {"every field, trimmed; blanks only stay; line breaks stay",
         [] {
             // The setters get blanks on either side, on one side, or nothing but blanks, to cover
             // the trimming in one item.
             ContactTemplate t;
             t.setID(" 42 ");
             // A contact writes "Contact" in its template attribute whatever type is set here.
             t.setTemplateType("Ignored");
             t.setPhysicalFileName("  42.vcf ");
             // The CR LF inside the name comes out unchanged, while the blanks at both ends go.
             t.setName(" Ann\r\nLee ");
             t.setThumbnailName(" Resources/42.jpg");
             t.setEmailAddress("ann@example.org ");
             // A value of blanks alone is not trimmed to nothing: the three blanks come out as
             // they are.
             t.setPhoneNumber("   ");
             t.setDateUpdated(" 03/04/2010 ");
             return t.toString();
         },
         "<entry id=\"42\" template=\"Contact\">\n"
         "<physicalFileName><![CDATA[42.vcf]]></physicalFileName>\n"
         "<name><![CDATA[Ann\r\nLee]]></name>\n"
         "<thumbnail><![CDATA[Resources/42.jpg]]></thumbnail>\n"
         "<emailAddress><![CDATA[ann@example.org]]></emailAddress>\n"
         "<phoneNumber><![CDATA[   ]]></phoneNumber>\n"
         "<latestUpdatedDate><![CDATA[03/04/2010]]></latestUpdatedDate>\n"
         "</entry>"},
        {"nothing set", [] { return ContactTemplate().toString(); },
         "<entry id=\"\" template=\"Contact\">\n"
         "<physicalFileName><![CDATA[]]></physicalFileName>\n"
         "<name><![CDATA[]]></name>\n" +
             kEmptyContactTail},
    });
}

// The element names differ from those of the setters: the extension becomes type, and the
// modification date becomes latestUpdatedDate, apart from the separate display date.
TEST(TemplateKinds, DocumentEntries) {
    expectEntries({
        {"every field in its element and order",
         [] {
             FileTemplate t;
             t.setID("doc:1a2b");
             t.setPhysicalFileName("Budget.xls");
             // Set early, yet written last: the order of the calls has no influence on the order
             // of the text.
             t.setDataXMLPath("GUID_GDocs/Work/");
             // The name is written without its blanks and without an added extension. The
             // extension has its own element.
             t.setFileName(" Budget ");
             t.setFileExtension("xls");
             t.setCreationDate("01/02/2009");
             t.setModificationDate("05/06/2010");
             t.setAuthor("Bo Berg");
             t.setAuthorEmail("bo@example.org");
             t.setLabelsPath("Work;Work/2010");
             t.setSortKeyValue("1273104000");
             t.setLatestUpdatedDisplayDate("GUID_May 06, 2010");
             return t.toString();
         },
         "<entry id=\"doc:1a2b\" template=\"Document\">\n"
         "<physicalFileName><![CDATA[Budget.xls]]></physicalFileName>\n"
         "<name><![CDATA[Budget]]></name>\n"
         "<type><![CDATA[xls]]></type>\n"
         "<creationDate><![CDATA[01/02/2009]]></creationDate>\n"
         "<latestUpdatedDate><![CDATA[05/06/2010]]></latestUpdatedDate>\n"
         "<labels><![CDATA[Work;Work/2010]]></labels>\n"
         "<author><![CDATA[Bo Berg]]></author>\n"
         "<authorEmailAddress><![CDATA[bo@example.org]]></authorEmailAddress>\n"
         "<sortKey><![CDATA[1273104000]]></sortKey>\n"
         "<latestUpdatedDisplayDate><![CDATA[GUID_May 06, 2010]]></latestUpdatedDisplayDate>\n"
         "</entry>GUID_GDocs/Work/"},
        {"nothing set", [] { return FileTemplate().toString(); },
         "<entry id=\"\" template=\"Document\">\n"
         "<physicalFileName><![CDATA[]]></physicalFileName>\n"
         "<name><![CDATA[]]></name>\n"
         "<type><![CDATA[]]></type>\n"
         "<creationDate><![CDATA[]]></creationDate>\n"
         "<latestUpdatedDate><![CDATA[]]></latestUpdatedDate>\n"
         "<labels><![CDATA[]]></labels>\n"
         "<author><![CDATA[]]></author>\n"
         "<authorEmailAddress><![CDATA[]]></authorEmailAddress>\n"
         "<sortKey><![CDATA[]]></sortKey>\n"
         "<latestUpdatedDisplayDate><![CDATA[]]></latestUpdatedDisplayDate>\n"
         "</entry>"},
    });
}

// This kind takes its template attribute from the type that was set, so a caller has to set one.
// Type, name and latest item turn line breaks into "~~".
TEST(TemplateKinds, FolderEntries) {
    expectEntries({
        {"template type Wall; line breaks in type, name and latest item",
         [] {
             FolderTemplate t;
             t.setID("wall");
             // The template type ends up in the entry tag, while setType below fills the type
             // element. The two are independent.
             t.setTemplateType("Wall");
             t.setPhysicalFileName("GUID_Wall");
             // CR LF counts as one break and gives one marker, and the outer blanks go: "
             // My\r\nwall " becomes "My~~wall".
             t.setName(" My\r\nwall ");
             t.setType("Posts\nand links");
             t.setTotalItems("12");
             t.setTotalImages(" 3");
             t.setTotalVideos("0 ");
             // A lone CR is a line break too, just like the lone LF in the type above.
             t.setLatestUpdatedItem("Hello\rthere");
             t.setLatestUpdatedDate("07/08/2010");
             return t.toString();
         },
         "<entry id=\"wall\" template=\"Wall\">\n"
         "<physicalFileName><![CDATA[GUID_Wall]]></physicalFileName>\n"
         "<type><![CDATA[Posts~~and links]]></type>\n"
         "<name><![CDATA[My~~wall]]></name>\n"
         "<totalItems><![CDATA[12]]></totalItems>\n"
         "<totalImages><![CDATA[3]]></totalImages>\n"
         "<totalVideos><![CDATA[0]]></totalVideos>\n"
         "<latestUpdatedItem><![CDATA[Hello~~there]]></latestUpdatedItem>\n"
         "<latestUpdatedDate><![CDATA[07/08/2010]]></latestUpdatedDate>\n"
         "</entry>"},
        {"template type trimmed and written as an attribute value",
         [] {
             FolderTemplate t;
             // The id stands in an attribute, so "&" must become "&amp;" there. In a CDATA section
             // it would stay as it is.
             t.setID("f&1");
             // First the blanks go, then the quote is escaped, since an unescaped one would end
             // the attribute: " A\"B " becomes A&quot;B.
             t.setTemplateType(" A\"B ");
             return t.toString();
         },
         "<entry id=\"f&amp;1\" template=\"A&quot;B\">\n"
         "<physicalFileName><![CDATA[]]></physicalFileName>\n"
         "<type><![CDATA[]]></type>\n"
         "<name><![CDATA[]]></name>\n"
         "<totalItems><![CDATA[]]></totalItems>\n"
         "<totalImages><![CDATA[]]></totalImages>\n"
         "<totalVideos><![CDATA[]]></totalVideos>\n"
         "<latestUpdatedItem><![CDATA[]]></latestUpdatedItem>\n"
         "<latestUpdatedDate><![CDATA[]]></latestUpdatedDate>\n"
         "</entry>"},
    });
}

// An album shares the template name Media with single media items. Its fixed type "folder" is what
// tells the two apart in the entry text.
TEST(TemplateKinds, MediaFolderEntries) {
    expectEntries({
        {"album; type is always folder, template always Media",
         [] {
             MediaFolderTemplate t;
             t.setID("album-7");
             // Has no effect on the entry: Media is written in spite of it.
             t.setTemplateType("Folder");
             t.setPhysicalFileName("Summer 2010");
             // The break becomes a marker and the blank at the end is trimmed, which gives
             // "Summer~~2010".
             t.setName("Summer\r\n2010 ");
             t.setTotalItems("24");
             t.setLatestUpdatedDate("09/10/2010");
             // The blanks around the path go, but the one inside "Summer 2010" stays.
             t.setCoverImage(" Summer 2010/Thumbnails/cover.jpg ");
             t.setLatestUpdatedItem("IMG_0001\n(beach)");
             return t.toString();
         },
         "<entry id=\"album-7\" template=\"Media\">\n"
         "<physicalFileName><![CDATA[Summer 2010]]></physicalFileName>\n"
         "<name><![CDATA[Summer~~2010]]></name>\n"
         "<type><![CDATA[folder]]></type>\n"
         "<totalItems><![CDATA[24]]></totalItems>\n"
         "<latestUpdatedItem><![CDATA[IMG_0001~~(beach)]]></latestUpdatedItem>\n"
         "<latestUpdatedDate><![CDATA[09/10/2010]]></latestUpdatedDate>\n"
         "<coverImage><![CDATA[Summer 2010/Thumbnails/cover.jpg]]></coverImage>\n"
         "</entry>"},
        {"nothing set still names the type folder", [] { return MediaFolderTemplate().toString(); },
         "<entry id=\"\" template=\"Media\">\n"
         "<physicalFileName><![CDATA[]]></physicalFileName>\n"
         "<name><![CDATA[]]></name>\n"
         "<type><![CDATA[folder]]></type>\n"
         "<totalItems><![CDATA[]]></totalItems>\n"
         "<latestUpdatedItem><![CDATA[]]></latestUpdatedItem>\n"
         "<latestUpdatedDate><![CDATA[]]></latestUpdatedDate>\n"
         "<coverImage><![CDATA[]]></coverImage>\n"
         "</entry>"},
    });
}

// Covers the full element order of a media item in one comparison. The tests after it look at
// single elements.
TEST(TemplateKinds, MediaEntryHasEveryElementInOrder) {
    MediaTemplate t;
    t.setID("5501");
    t.setPhysicalFileName("IMG_0001.JPG");
    t.setDataXMLPath("GUID_Picasa/Summer 2010/");
    // The same file name appears twice in the entry: in full as the physical name and without
    // ".JPG" as the name.
    t.setFileName("IMG_0001.JPG");
    // The description is written as the caption, trimmed and with its line break as a marker.
    t.setDescription(" On the beach\r\nat noon ");
    t.setDateTaken("08/01/2010");
    t.setDateUpdated("08/02/2010");
    t.setMediaType("Image");
    t.setThumbnailName("Thumbnails/IMG_0001.JPG");
    t.setTags({"beach", "sea", "sun"});
    EXPECT_EQ(t.toString(),
              "<entry id=\"5501\" template=\"Media\">\n"
              "<physicalFileName><![CDATA[IMG_0001.JPG]]></physicalFileName>\n"
              "<name><![CDATA[IMG_0001]]></name>\n"
              "<type><![CDATA[Image]]></type>\n"
              "<thumbnail><![CDATA[Thumbnails/IMG_0001.JPG]]></thumbnail>\n"
              "<caption><![CDATA[On the beach~~at noon]]></caption>\n"
              "<dateTaken><![CDATA[08/01/2010]]></dateTaken>\n"
              "<latestUpdatedDate><![CDATA[08/02/2010]]></latestUpdatedDate>\n"
              "<tags><![CDATA[beach, sea, sun]]></tags>\n"
              "</entry>GUID_Picasa/Summer 2010/");
}

// The name is cut at the last dot, so "archive.tar.gz" keeps ".tar" and ".hidden" leaves nothing.
// The extension goes before the blanks do: " Holiday\nclip .mp4" first loses ".mp4", and then the
// blank that stood before the dot is at the end and is trimmed as well.
TEST(TemplateKinds, MediaNameIsTheFileNameWithoutItsLastExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"IMG_0001.JPG", "IMG_0001"},
        {"archive.tar.gz", "archive.tar"},
        {"README", "README"},
        {".hidden", ""},
        {"clip.", "clip"},
        {" Holiday\nclip .mp4", "Holiday~~clip"},
        {"", ""},
    };
    for (const auto& [fileName, name] : cases) {
        SCOPED_TRACE(fileName);
        MediaTemplate t;
        t.setFileName(fileName);
        const std::string text = t.toString();
        // The search includes the tags and line breaks around the name, so a longer or shorter
        // name cannot match by chance.
        EXPECT_NE(text.find("\n<name><![CDATA[" + name + "]]></name>\n"), std::string::npos) << text;
    }
}

// The list is joined first and the result trimmed as one value. That is why {"x", ""} gives "x,"
// and not "x, ", and why the outer blanks of " lead" and "trail " go. A comma inside a tag is not
// escaped, so "a,b" looks much like two tags.
TEST(TemplateKinds, MediaTagsAreJoinedByCommaAndBlank) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, ""},         {{"beach"}, "beach"}, {{"beach", "sea", "sun"}, "beach, sea, sun"},
        {{"a,b"}, "a,b"}, {{"x", ""}, "x,"},    {{" lead", "trail "}, "lead, trail"},
    };
    for (const auto& [tags, joined] : cases) {
        SCOPED_TRACE(joined);
        MediaTemplate t;
        t.setTags(tags);
        const std::string text = t.toString();
        // Searching up to the closing tag also shows that the tags are the last element of the
        // entry.
        EXPECT_NE(text.find("\n<tags><![CDATA[" + joined + "]]></tags>\n</entry>"), std::string::npos) << text;
    }
}

// A second call does not append. Both the getter and the rendered text must show the new list
// without "a" and "b".
TEST(TemplateKinds, SetTagsReplacesTheWholeList) {
    MediaTemplate t;
    t.setTags({"a", "b"});
    t.setTags({"c"});
    EXPECT_EQ(t.getTags(), std::vector<std::string>{"c"});
    EXPECT_NE(t.toString().find("<tags><![CDATA[c]]></tags>"), std::string::npos);
}

// Setters store texts untouched, and trimming belongs to the rendering. Code that compares ids
// taken from getters therefore sees the blanks.
TEST(TemplateKinds, AccessorsKeepTextsAsSet) {
    FileTemplate t;
    // A value that was not set reads as an empty text.
    EXPECT_EQ(t.getID(), "");
    EXPECT_EQ(t.getSortKeyValue(), "");
    t.setID(" id ");
    t.setTemplateType("type");
    t.setPhysicalFileName(" a.doc");
    t.setDataXMLPath("GUID_GDocs/");
    t.setSortKeyValue(" 12 ");
    EXPECT_EQ(t.getID(), " id ");
    EXPECT_EQ(t.getTemplateType(), "type");
    EXPECT_EQ(t.getPhysicalFileName(), " a.doc");
    EXPECT_EQ(t.getDataXMLPath(), "GUID_GDocs/");
    EXPECT_EQ(t.getSortKeyValue(), " 12 ");
    // Rendering changes nothing and repeats itself.
    const std::string first = t.toString();
    // A second rendering must equal the first, and the id below must still have its blanks, so
    // trimming works on copies and not on the stored values.
    EXPECT_EQ(t.toString(), first);
    EXPECT_EQ(t.getID(), " id ");
}

// The manager gets the items as pointers to the common base, so the text of the right kind has to
// come from the object itself.
TEST(TemplateKinds, ItemDataManagerReturnsTheKindsText) {
    ContactTemplate contact;
    contact.setID("c1");
    contact.setName("Ann");
    FileTemplate file;
    file.setID("d1");
    FolderTemplate folder;
    folder.setID("f1");
    // Needed for a folder, which writes the type set here. The other kinds in this test name
    // theirs without it.
    folder.setTemplateType("Folder");
    MediaFolderTemplate album;
    album.setID("a1");
    MediaTemplate media;
    media.setID("m1");
    media.setFileName("x.png");

    // The list holds plain pointers to the objects above and does not own them.
    const std::vector<std::pair<const Template*, std::string>> cases{
        {&contact, "<entry id=\"c1\" template=\"Contact\">\n"}, {&file, "<entry id=\"d1\" template=\"Document\">\n"},
        {&folder, "<entry id=\"f1\" template=\"Folder\">\n"},   {&album, "<entry id=\"a1\" template=\"Media\">\n"},
        {&media, "<entry id=\"m1\" template=\"Media\">\n"},
    };
    const ItemDataManager manager;
    for (const auto& [item, openingLine] : cases) {
        SCOPED_TRACE(openingLine);
        const std::string text = manager.saveItemData(item);
        // rfind with position 0 can match at the very start alone, so this tests that the text
        // begins with the expected line.
        EXPECT_EQ(text.rfind(openingLine, 0), 0u) << text;
        // The manager adds nothing to the item's own text and takes nothing away.
        EXPECT_EQ(text, item->toString());
    }
    // A null item gives an empty text instead of a crash.
    EXPECT_EQ(manager.saveItemData(nullptr), "");
}

TEST(TemplateKinds, PluginCallingOrderForOneItem) {
    // Created with new, filled, turned into text, deleted as its kind.
    auto* contact = new ContactTemplate();
    // The name is set after the path here, which again makes no difference to the text.
    contact->setID("42");
    contact->setPhysicalFileName("42.vcf");
    contact->setDataXMLPath("GUID_Gmail/GUID_Contacts/");
    contact->setName("Ann");
    // The text is a string of its own, so it can still be used after the item is deleted. The item
    // has to live until this call returns.
    const std::string text = ItemDataManager().saveItemData(contact);
    delete contact;
    // The path follows the closing tag directly, so a receiver can split the text there.
    EXPECT_EQ(text,
              "<entry id=\"42\" template=\"Contact\">\n"
              "<physicalFileName><![CDATA[42.vcf]]></physicalFileName>\n"
              "<name><![CDATA[Ann]]></name>\n" +
                  kEmptyContactTail + "GUID_Gmail/GUID_Contacts/");
}
