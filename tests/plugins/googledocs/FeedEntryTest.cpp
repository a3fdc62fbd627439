// The document record and the feed page parser with its export rule.
#include "plugins/googledocs/core/DocumentSaxHandler.h"
#include "plugins/googledocs/core/GDocument.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Kelvoda_Plugin_Gdocs::DocumentSaxHandler;
using Kelvoda_Plugin_Gdocs::GDocument;

// Times move to the computer's local time: pin the zone.
class PinnedZone {
public:
    // The value from getenv is copied into m_old before setenv runs, since the pointer may not
    // stay valid once the environment changes. tzset makes the C library take up the new zone.
    explicit PinnedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        // Remembers whether TZ was set at all, because an unset variable has to be removed again
        // and not left behind with an empty value.
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // TZ belongs to the whole process, so it is put back when the test's scope ends; otherwise
    // later tests would convert their times in the pinned zone.
    ~PinnedZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Compares the records getter by getter with EXPECT, so one call reports every field that differs.
// A field added to GDocument is covered by the copy test only once it is compared here as well.
void expectSameRecord(const GDocument& a, const GDocument& b) {
    EXPECT_EQ(a.getDocumentID(), b.getDocumentID());
    EXPECT_EQ(a.getDocumentTitle(), b.getDocumentTitle());
    EXPECT_EQ(a.getResourceDocumentTitle(), b.getResourceDocumentTitle());
    EXPECT_EQ(a.getDocumentSource(), b.getDocumentSource());
    EXPECT_EQ(a.getDocumentType(), b.getDocumentType());
    EXPECT_EQ(a.getDocumentDataType(), b.getDocumentDataType());
    EXPECT_EQ(a.getDocumentParentFolder(), b.getDocumentParentFolder());
    EXPECT_EQ(a.getDocumentParentFolderID(), b.getDocumentParentFolderID());
    EXPECT_EQ(a.getDocumentLocalPath(), b.getDocumentLocalPath());
    EXPECT_EQ(a.getPublishedDateTime(), b.getPublishedDateTime());
    EXPECT_EQ(a.getUpdatedDateTime(), b.getUpdatedDateTime());
    EXPECT_EQ(a.getAuthorName(), b.getAuthorName());
    EXPECT_EQ(a.getAuthorEmail(), b.getAuthorEmail());
    EXPECT_EQ(a.getParentFolderList(), b.getParentFolderList());
    EXPECT_EQ(a.getParentFolders(), b.getParentFolders());
}

TEST(GDocumentTest, CopiesAreWholeAndIndependentAndInitializeEmpties) {
    GDocument record;
    record.setDocumentID("abc");
    record.setDocumentTitle("Minutes.doc");
    record.setResourceDocumentTitle("Minutes.doc");
    record.setDocumentSource("https://x/export?id=abc");
    record.setDocumentType("document");
    record.setDocumentDataType("Documents");
    record.setDocumentParentFolder("Work");
    record.setDocumentParentFolderID("f1");
    record.setPublishedDateTime(Poco::DateTime(2011, 1, 2, 3, 4, 5));
    record.setUpdatedDateTime(Poco::DateTime(2012, 1, 2, 3, 4, 5));
    record.setAuthorName("A");
    record.setAuthorEmail("a@example.com");
    // The pair for f2 goes in before those for f1, so the order checked below can come only from
    // sorting by id and not from the order of the calls.
    record.setParentFolder("f2", "Second");
    record.setParentFolder("f1", "First");
    record.setParentFolder("f1", "First again");
    record.setParentFolders("Work;Home");

    // Pairs of one id keep the order they came in; ids sort byte-wise.
    const auto list = record.getParentFolderList();
    // ASSERT and not EXPECT, because the iterator steps below would run past the end of a shorter
    // list.
    ASSERT_EQ(list.size(), 3u);
    auto it = list.begin();
    EXPECT_EQ(it->second, "First");
    EXPECT_EQ((++it)->second, "First again");
    EXPECT_EQ((++it)->first, "f2");

    // Copy construction, assignment and Clone are three separate ways to copy, and each must carry
    // every field.
    GDocument copied(record);
    GDocument assigned;
    assigned = record;
    GDocument cloned;
    cloned.Clone(record);
    expectSameRecord(copied, record);
    expectSameRecord(assigned, record);
    expectSameRecord(cloned, record);

    copied.setDocumentTitle("Changed");
    EXPECT_EQ(record.getDocumentTitle(), "Minutes.doc");

    // A default Poco::DateTime is the current time. It is taken before Initialize, and the later
    // checks allow equality because the clock may not have advanced in between.
    const Poco::DateTime before;
    record.Initialize();
    EXPECT_EQ(record.getDocumentID(), "");
    EXPECT_EQ(record.getDocumentTitle(), "");
    EXPECT_EQ(record.getParentFolders(), "");
    EXPECT_TRUE(record.getParentFolderList().empty());
    // Both times become "now".
    EXPECT_GE(record.getUpdatedDateTime(), before);
    EXPECT_GE(record.getPublishedDateTime(), before);
}

TEST(ExportRuleTest, TitleExtensionAndExportFormatByType) {
    struct Case {
        const char* type;
        const char* dataType;
        const char* title;
        const char* newTitle;
        const char* format;  // "" when none is added
    };
    // An exported type gets its extension unless the title already ends in it: "Report.doc" stays,
    // but a document called "notes.txt" becomes "notes.txt.doc". A plain file keeps its own
    // extension, and a title without one can end in a bare dot, as "README." does. Folders get no
    // extension; " Work/Home " is only trimmed and its slash replaced.
    const Case cases[] = {
        {"document", "Documents", "Minutes", "Minutes.doc", "doc"},
        {"document", "Documents", "Report.doc", "Report.doc", "doc"},
        {"document", "Documents", "notes.txt", "notes.txt.doc", "doc"},
        {"spreadsheet", "Documents", "Budget.final", "Budget.final.xls", "xls"},
        {"presentation", "Documents", "Deck", "Deck.ppt", "ppt"},
        {"pdf", "Others", "Guide", "Guide.pdf", "pdf"},
        {"file", "Others", "scan.PDF", "scan.PDF", ""},
        {"file", "Documents", "notes.txt", "notes.txt", "txt"},
        {"file", "Others", "archive.zip", "archive.zip", "zip"},
        {"file", "Images", "photo.jpg", "photo.jpg", ""},
        {"file", "Images", "photo", "photo.jpg", ""},
        {"file", "Documents", "README", "README.", ""},
        {"drawing", "Images", "Plan", "Plan.jpg", ""},
        {"Images", "Images", "shot.png", "shot.png", ""},
        {"Images", "Images", "shot", "shot.jpg", ""},
        {"", "", "untyped", "untyped.", ""},
        {"document", "Documents", "a/b:c?", "a_b_c_.doc", "doc"},
        {"folder", "Others", " Work/Home ", "Work_Home", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.title);
        GDocument record;
        record.setDocumentType(c.type);
        record.setDocumentDataType(c.dataType);
        record.setDocumentTitle(c.title);
        // The address already carries a query, so the format is expected to follow with "&" and
        // not with "?".
        record.setDocumentSource("https://host/export?id=1");
        DocumentSaxHandler::appendExtensionExportFormatV2(record);
        EXPECT_EQ(record.getDocumentTitle(), c.newTitle);
        // The rule writes the finished name to both title fields, which have to agree.
        EXPECT_EQ(record.getResourceDocumentTitle(), c.newTitle);
        // Looks at the first character of the format: an empty string starts with its terminator,
        // so nothing is added to the expected address.
        const std::string expectedSource =
            std::string("https://host/export?id=1") + (*c.format ? std::string("&exportFormat=") + c.format : "");
        EXPECT_EQ(record.getDocumentSource(), expectedSource);
    }
}

TEST(ExportRuleTest, StoredNamesAreOnePlainPathComponent) {
    struct Case {
        const char* type;
        const char* title;
        const char* newTitle;
    };
    // Separators and control characters turn into underscores, and no result is "." or "..": a
    // file named ".." becomes "_." and a folder of that name "__". The title with the control
    // character is split into two literals because a hex escape takes in every hex digit that
    // follows, and "c" is one.
    const Case cases[] = {
        {"", "", "_"},
        {"file", ".", "_"},
        {"file", "..", "_."},
        {"file", "a./b", "a._b"},
        {"file", "a.\\", "a._"},
        {"file",
         "a.b\x01"
         "c",
         "a.b_c"},
        {"Images", "shot./", "shot._"},
        {"folder", "", "_"},
        {"folder", "..", "__"},
        {"folder", "a\x1F/b", "a__b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.title);
        GDocument record;
        // No id is set in this test, so an empty title has nothing to fall back on and ends up as
        // a single underscore.
        record.setDocumentType(c.type);
        record.setDocumentTitle(c.title);
        DocumentSaxHandler::appendExtensionExportFormatV2(record);
        EXPECT_EQ(record.getDocumentTitle(), c.newTitle);
        EXPECT_EQ(record.getResourceDocumentTitle(), c.newTitle);
    }
}

// Items the service lists without a title are named after their ids, never
// after their extension alone (a hidden file, or one whose content type adds
// its extension a second time).
TEST(ExportRuleTest, UntitledItemsAreNamedAfterTheirIds) {
    struct Case {
        const char* type;
        const char* title;
        const char* newTitle;
    };
    // A title of blanks counts as missing, and ".txt" is an extension with no name before it, so
    // the id is put in front: "1aB-x_9.txt". The last case shows that a real title wins over the
    // id.
    const Case cases[] = {
        {"document", "", "1aB-x_9.doc"},        {"spreadsheet", "  ", "1aB-x_9.xls"}, {"drawing", "", "1aB-x_9.jpg"},
        {"Images", "", "1aB-x_9.jpg"},          {"file", ".txt", "1aB-x_9.txt"},      {"folder", "", "1aB-x_9"},
        {"document", "Minutes", "Minutes.doc"},
    };
    for (const auto& c : cases) {
        // The quotes keep empty and blank titles visible in the failure message.
        SCOPED_TRACE(std::string(c.type) + " \"" + c.title + "\"");
        GDocument record;
        record.setDocumentType(c.type);
        record.setDocumentID("1aB-x_9");
        record.setDocumentTitle(c.title);
        DocumentSaxHandler::appendExtensionExportFormatV2(record);
        EXPECT_EQ(record.getDocumentTitle(), c.newTitle);
        EXPECT_EQ(record.getResourceDocumentTitle(), c.newTitle);
    }
}

TEST(ExportRuleTest, ContentTypeGivesTheDataType) {
    // The part before the slash is compared as a whole: "image/png" gives Images, but "images/png"
    // falls through to Others. A type without a slash, such as "text", is still recognised.
    const std::pair<const char*, const char*> cases[] = {
        {"video/mp4", "Videos"}, {"image/png", "Images"},     {"text/html", "Documents"},
        {"text", "Documents"},   {"document/x", "Documents"}, {"application/pdf", "Others"},
        {"", "Others"},          {"images/png", "Others"},
    };
    for (const auto& [type, dataType] : cases) EXPECT_EQ(DocumentSaxHandler::dataTypeOf(type), dataType) << type;
}

// The feed element is left open, so each test appends its entries and the closing tag. The title,
// author and next link given here belong to the feed and stand before the first entry.
const char* kHead =
    "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
    "xmlns:gd='http://schemas.google.com/g/2005'><title>Feed title</title>"
    "<author><name>Feed owner</name><email>owner@example.com</email></author>"
    "<link rel='next' type='application/atom+xml' href='https://host/feed?start-index=3&amp;v=3'/>";

TEST(FeedPageTest, EntriesBecomeRecordsWithTheirParentsAndTheNextLink) {
    // With the zone at UTC the conversion to local time changes nothing, and the times below can
    // be compared as written in the page.
    PinnedZone zone("UTC+0");
    DocumentSaxHandler handler;
    // The first entry mixes in data that must not win: a next link inside the entry, and the name
    // and address of the last editor after those of the author. Its parent links come with f2
    // before f1, so link order and id order differ.
    handler.parse(std::string(kHead) +
                  "<entry><published>2011-06-01T09:00:00.000Z</published>"
                  "<updated>2012-02-01T10:30:00.000Z</updated><title>Fish &amp; Chips</title>"
                  "<content type='text/html' src='https://host/export?id=d1'/>"
                  "<link rel='http://schemas.google.com/docs/2007#parent' type='application/atom+xml' "
                  "href='https://host/full/folder%3Af2?v=3' title='Second'/>"
                  "<link rel='http://schemas.google.com/docs/2007#parent' type='application/atom+xml' "
                  "href='https://host/full/folder%3Af1?v=3' title='First'/>"
                  "<link rel='next' type='application/atom+xml' href='https://host/inside-entry'/>"
                  "<author><name>Ann</name><email>ann@example.com</email></author>"
                  "<gd:lastModifiedBy><name>Bob</name><email>bob@example.com</email></gd:lastModifiedBy>"
                  "<gd:resourceId>document:d1</gd:resourceId></entry>"
                  // The same id again: the first record stays.
                  "<entry><title>Other</title><gd:resourceId>document:d1</gd:resourceId></entry>"
                  "<entry><title>Link without id</title>"
                  "<link rel='http://schemas.google.com/docs/2007#parent' type='application/atom+xml' "
                  "href='https://host/full/folder%3Af9?v=3' title='Nine'/>"
                  "<link rel='http://schemas.google.com/docs/2007#parent' type='application/atom+xml' "
                  "href='https://host/full/nomarker' title='Lost'/>"
                  "<gd:resourceId>file:d2</gd:resourceId></entry></feed>");
    // The link of the feed is kept although an entry brings one of its own later, and the parser
    // has turned "&amp;" into "&".
    EXPECT_EQ(handler.nextBatchUrl(), "https://host/feed?start-index=3&v=3");
    const auto list = handler.getDocumentList();
    // Three entries leave two records, since the second entry repeats the id of the first.
    ASSERT_EQ(list.size(), 2u);
    const GDocument& d1 = list.at("d1");
    EXPECT_EQ(d1.getDocumentType(), "document");
    // The entity is decoded before the export rule runs. "&" is allowed in a name and stays, and
    // the type taken from the resource id adds ".doc".
    EXPECT_EQ(d1.getDocumentTitle(), "Fish & Chips.doc");
    EXPECT_EQ(d1.getDocumentSource(), "https://host/export?id=d1&exportFormat=doc");
    EXPECT_EQ(d1.getDocumentDataType(), "Documents");
    EXPECT_EQ(d1.getAuthorName(), "Ann");
    EXPECT_EQ(d1.getAuthorEmail(), "ann@example.com");
    // The single parent fields hold the last link read, here f1.
    EXPECT_EQ(d1.getDocumentParentFolder(), "First");
    EXPECT_EQ(d1.getDocumentParentFolderID(), "f1");
    const auto parents = d1.getParentFolderList();
    ASSERT_EQ(parents.size(), 2u);
    // First comes at the front because the list sorts by id, although its link was read second.
    EXPECT_EQ(parents.begin()->second, "First");
    EXPECT_EQ(d1.getPublishedDateTime(), Poco::DateTime(2011, 6, 1, 9, 0, 0));
    EXPECT_EQ(d1.getUpdatedDateTime(), Poco::DateTime(2012, 2, 1, 10, 30, 0));

    // A parent link without the markers keeps the earlier link's id.
    const GDocument& d2 = list.at("d2");
    const auto second = d2.getParentFolderList();
    ASSERT_EQ(second.size(), 2u);
    // Both links of this entry end up under f9, once with the title Nine and once with Lost.
    EXPECT_EQ(second.count("f9"), 2u);
    EXPECT_EQ(d2.getDocumentParentFolder(), "Lost");
    // No content element: no data type.
    EXPECT_EQ(d2.getDocumentDataType(), "");
}

TEST(FeedPageTest, ParentLinksWithAndWithoutTheVersionMarkerNameTheFolder) {
    struct Case {
        const char* href;
        const char* folderId;
    };
    // The id is what stands between "folder%3A" and the question mark, or the end of the link if
    // there is none. The last link writes its ampersand as an entity because the text is pasted
    // into an XML attribute.
    const Case cases[] = {
        {"https://docs.google.com/feeds/default/private/full/folder%3A0B7ab?v=3", "0B7ab"},
        {"https://docs.google.com/feeds/default/private/full/folder%3A0B7ab", "0B7ab"},
        {"https://docs.google.com/feeds/default/private/full/folder%3A0B7ab?alt=atom&amp;v=3", "0B7ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        DocumentSaxHandler handler;
        handler.parse(std::string(kHead) +
                      "<entry><title>Doc</title>"
                      "<link rel='http://schemas.google.com/docs/2007#parent' type='application/atom+xml' href='" +
                      c.href + "' title='Work'/><gd:resourceId>document:d1</gd:resourceId></entry></feed>");
        // Kept as a copy, so the record stays valid even if the list it is looked up in lasts only
        // for this statement.
        const GDocument d1 = handler.getDocumentList().at("d1");
        EXPECT_EQ(d1.getDocumentParentFolderID(), c.folderId);
        EXPECT_EQ(d1.getDocumentParentFolder(), "Work");
        const auto parents = d1.getParentFolderList();
        ASSERT_EQ(parents.size(), 1u);
        EXPECT_EQ(parents.begin()->first, c.folderId);
    }
}

TEST(FeedPageTest, TimesMoveToTheLocalZoneIgnoringTheirOffset) {
    // A zone with summer time, so that the two dates below need different shifts. It has to be
    // pinned before the page is parsed, as the conversion happens there.
    PinnedZone zone("EST5EDT");
    DocumentSaxHandler handler;
    handler.parse(std::string(kHead) +
                  "<entry><published>2011-01-15T12:00:00+02:00</published>"
                  "<updated>2011-07-15T12:00:00.000Z</updated><gd:resourceId>file:t</gd:resourceId></entry></feed>");
    const GDocument t = handler.getDocumentList().at("t");
    // Winter: UTC-5; summer: UTC-4. The "+02:00" is not applied.
    EXPECT_EQ(t.getPublishedDateTime(), Poco::DateTime(2011, 1, 15, 7, 0, 0));
    // 12:00 less four hours is 8:00. In the winter case 12:00 less five is 7:00; had the offset of
    // two hours been applied first, the result would be 5:00.
    EXPECT_EQ(t.getUpdatedDateTime(), Poco::DateTime(2011, 7, 15, 8, 0, 0));
}

TEST(FeedPageTest, EntryWithoutTimesOrIdKeepsItsStartAndTheEmptyKey) {
    // Taken before the handler exists, so it is a lower bound for the time that the entry receives
    // as its default.
    const Poco::DateTime before;
    DocumentSaxHandler handler;
    handler.parse(std::string(kHead) + "<entry><title>bare</title></entry></feed>");
    const auto list = handler.getDocumentList();
    // An entry without a resource id is stored all the same, under the empty key. The check comes
    // first because at() would throw if it were missing.
    ASSERT_EQ(list.count(""), 1u);
    const GDocument bare = list.at("");
    EXPECT_EQ(bare.getDocumentTitle(), "bare.");
    EXPECT_GE(bare.getUpdatedDateTime(), before);
    // The first argument of Timespan is seconds: the default time may lie at most one minute after
    // the start of the test.
    EXPECT_LE(bare.getUpdatedDateTime() - before, Poco::Timespan(60, 0));
}

TEST(FeedPageTest, MalformedPagesAndDatesFailTheParse) {
    // The first page is well-formed XML with a date that cannot be read, the second has a tag that
    // is never closed. Both have to reach the caller as a Poco::Exception, so a caller needs to
    // catch only that type.
    const std::string pages[] = {
        std::string(kHead) + "<entry><updated>yesterday</updated></entry></feed>",
        std::string(kHead) + "<entry><title>unclosed</entry></feed>",
    };
    for (const auto& page : pages) {
        // A new handler for each page, so the failure of the first cannot affect the second.
        DocumentSaxHandler handler;
        EXPECT_THROW(handler.parse(page), Poco::Exception) << page;
    }
}

TEST(FeedPageTest, ExternalEntitiesAreNotRead) {
    DocumentSaxHandler handler;
    // Both outcomes are accepted. If the parser throws, the loop below checks whatever records
    // were collected up to then, which may be none.
    try {
        handler.parse(
            "<?xml version='1.0'?><!DOCTYPE feed [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
            "<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>&x;</title></entry></feed>");
    } catch (const Poco::Exception&) {
        // Refusing the page is as good as leaving the entity out.
    }
    // On Unix systems the password file normally begins with the entry for root, so "root:" in a
    // title would show that the file's content had been pulled in.
    for (const auto& [id, record] : handler.getDocumentList())
        EXPECT_EQ(record.getDocumentTitle().find("root:"), std::string::npos);
}

}  // namespace
