/*
 * Runs ExportData against small folders on disk and checks the item counts it takes from a
 * Data.xml, the file sizes it sums and the latest date it finds. The helpers entry and dataXml
 * build a document as text, the test writes it into the fixture's own folder, and a fresh
 * ExportData reads it back, so a test passes its state on through files alone. The fixture pins
 * locale and time zone first, because the expected dates are UTC midnights, and it collects
 * console lines so a test can require silence. MediaItems' text form and the dateSort comparison
 * are checked without a document.
 */
#include "utility/ExportData.h"

#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {
// GoogleTest makes a new fixture object for each test, so a Data.xml written by one test is not
// there for the next. The tests of absent documents rely on that.
class ExportDataTest : public ::testing::Test {
protected:
    // The pins have to be in place before a test body parses a date: with another default zone, a
    // date read as local midnight would differ from the UTC values the tests expect.
    void SetUp() override {
        m_defaultLocaleSeam.emplace("en_US");
        m_defaultTimeZoneSeam.emplace("UTC");
        // The sink keeps a pointer to this fixture, so it must be gone before the fixture is.
        // TearDown resets it first.
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
    }
    void TearDown() override {
        m_consoleSinkSeam.reset();
        m_defaultLocaleSeam.reset();
        m_defaultTimeZoneSeam.reset();
    }

    TempDir m_folder;
    // Declared before the seams on purpose of order: members are destroyed last to first, so the
    // sink that appends here goes before the vector does.
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};

// The eight counts in the order of MediaItems' text form.
struct Counts {
    // The zero defaults let a case name just the counts it expects, as in {.images = 2, .videos =
    // 1}, and still check that the rest stay at zero. Designated initializers must follow the
    // order of declaration, so moving a member here can break the cases below.
    std::int32_t contacts = 0, documents = 0, folders = 0, images = 0, messages = 0, posts = 0, videos = 0,
                 mediaFolder = 0;
};

Counts countsOf(const MediaItems& m) {
    // Filled by position, not by name: the getters must stand in the order of Counts' members, or
    // a count is compared under the wrong label.
    return {m.contacts(), m.documents(), m.folders(), m.images(), m.messages(), m.posts(), m.videos(), m.mediaFolder()};
}

// Uses EXPECT for each count, so one mismatch does not hide the others and a failure shows the
// whole wrong split, for example images counted as folders.
void expectCounts(const MediaItems& actual, const Counts& expected) {
    Counts a = countsOf(actual);
    EXPECT_EQ(a.contacts, expected.contacts) << "contacts";
    EXPECT_EQ(a.documents, expected.documents) << "documents";
    EXPECT_EQ(a.folders, expected.folders) << "folders";
    EXPECT_EQ(a.images, expected.images) << "images";
    EXPECT_EQ(a.messages, expected.messages) << "messages";
    EXPECT_EQ(a.posts, expected.posts) << "posts";
    EXPECT_EQ(a.videos, expected.videos) << "videos";
    EXPECT_EQ(a.mediaFolder, expected.mediaFolder) << "mediaFolder";
}

// An entry as the plug-in core writes it: id, template, CDATA children.
std::string entry(const std::string& id, const std::string& templ,
                  const std::vector<std::pair<std::string, std::string>>& children) {
    // The children come as a vector of pairs and not as a map, so a name can occur twice and the
    // order is kept; the case with two totalItems needs both. Values are not escaped: a value
    // containing "]]>" would close its CDATA section early.
    std::string text = "<entry id=\"" + id + "\" template=\"" + templ + "\">\n";
    for (const auto& [name, value] : children) text += "<" + name + "><![CDATA[" + value + "]]></" + name + ">\n";
    return text + "</entry>";
}

// An empty list gives a well-formed document with an empty ItemData element, which is a different
// case from having no document.
std::string dataXml(const std::vector<std::string>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData>";
    for (const auto& e : entries) text += e;
    return text + "</ItemData>";
}
}  // namespace

// The entry's template picks the rule, and its type and totals refine it. In the service folder
// case the totals 5 and 7, nothing for Friends and the wall's 4 make 16 folders, while the wall
// also gives 4 posts, 2 images and 1 video. The same wall alone leaves folders at 0. A messages
// folder adds its totals, 10 + 3 = 13.
TEST_F(ExportDataTest, CountsTheEntriesOfDataXmlByKind) {
    // The text in what becomes the trace of a failure, so it should tell the cases apart by their
    // rule.
    struct Case {
        const char* what;
        std::string xml;
        Counts expected;
    };
    // Some sums are not obvious. In the leading integer case "12abc" gives 12, the second
    // totalItems of 100 is passed over, "abc" gives 0 and " 3" gives 3, so 15. The label of 6
    // items beside two messages is expected as 12 folders and no messages. Tree entries give one
    // post each, but the second, with 5 images and no video total, adds no images. Two totals of
    // 2147483647 stay at INT_MAX instead of wrapping. A document type or bytes that are not UTF-8
    // bring all counts to zero, even for the contact beside them.
    const std::vector<Case> cases = {
        {"no entries", dataXml({}), {}},
        {"an album: Media entries of type folder, Image and Video",
         dataXml({entry("a1", "Media", {{"type", "folder"}, {"totalItems", "3"}}),
                  entry("p1", "Media", {{"type", "Image"}}), entry("p2", "Media", {{"type", "Image"}}),
                  entry("v1", "Media", {{"type", "Video"}})}),
         {.images = 2, .videos = 1, .mediaFolder = 1}},
        {"types are only counted beside a Media entry",
         dataXml({entry("p1", "Contact", {{"type", "Image"}}), entry("f", "Contact", {{"type", "folder"}})}),
         {.contacts = 2}},
        {"case matters: type 'Folder' is no album",
         dataXml({entry("a1", "Media", {{"type", "Folder"}}), entry("p1", "Media", {{"type", "Image"}})}),
         {.images = 1}},
        {"case matters: template 'media' is no Media",
         dataXml({entry("a1", "media", {{"type", "folder"}}), entry("p1", "media", {{"type", "Image"}})}),
         {}},
        {"contacts",
         dataXml({entry("c1", "Contact", {}), entry("c2", "Contact", {}), entry("c3", "Contact", {})}),
         {.contacts = 3}},
        {"documents and files without folders",
         dataXml({entry("d1", "Document", {}), entry("d2", "Document", {}), entry("f1", "File", {{"type", "pdf"}})}),
         {.documents = 3}},
        {"a service folder: Folder entries and the wall",
         dataXml({entry("Albums", "Folder", {{"type", "Albums"}, {"totalItems", "5"}}),
                  entry("Messages", "Folder", {{"type", "Messages"}, {"totalItems", "7"}}),
                  entry("Friends", "Folder", {{"type", "Friends"}}),
                  entry("WallMessages", "Wall",
                        {{"type", "Wall"}, {"totalItems", "4"}, {"totalImages", "2"}, {"totalVideos", "1"}})}),
         {.folders = 16, .images = 2, .posts = 4, .videos = 1}},
        {"the wall alone counts in posts only",
         dataXml({entry("WallMessages", "Wall",
                        {{"type", "Wall"}, {"totalItems", "4"}, {"totalImages", "2"}, {"totalVideos", "1"}})}),
         {.images = 2, .posts = 4, .videos = 1}},
        {"a wall without video total adds no images",
         dataXml({entry("WallMessages", "Wall", {{"totalItems", "4"}, {"totalImages", "2"}})}),
         {.posts = 4}},
        {"a messages folder: Inbox and Outbox entries of template File and type Folder",
         dataXml({entry("Inbox", "File", {{"type", "Folder"}, {"totalItems", "10"}}),
                  entry("Outbox", "File", {{"type", "Folder"}, {"totalItems", "3"}})}),
         {.messages = 13}},
        {"message entries",
         dataXml({entry("m1", "Message", {}), entry("m2", "GmailMessage", {}), entry("m3", "Message", {})}),
         {.messages = 3}},
        {"message entries beside a folder-typed entry count that entry's items as folders",
         dataXml({entry("Label", "Folder", {{"type", "Folder"}, {"totalItems", "6"}}), entry("m1", "GmailMessage", {}),
                  entry("m2", "GmailMessage", {})}),
         {.folders = 12}},
        {"posts by type",
         dataXml({entry("p1", "Post", {{"type", "Posts"}}), entry("p2", "Post", {{"type", "WallPosts"}})}),
         {.posts = 2}},
        {"tree entries",
         dataXml({entry("t1", "Tree", {{"totalImages", "3"}, {"totalVideos", "1"}}),
                  entry("t2", "Tree", {{"totalImages", "5"}})}),
         {.images = 3, .posts = 2, .videos = 1}},
        {"values are leading integers; only the first child of a name counts",
         dataXml({entry("Albums", "Folder", {{"totalItems", "12abc"}, {"totalItems", "100"}}),
                  entry("Docs", "Folder", {{"totalItems", "abc"}}), entry("Mail", "Folder", {{"totalItems", " 3"}})}),
         {.folders = 15}},
        {"entries at any depth",
         "<ItemData><group>" + entry("c1", "Contact", {}) + "</group>" + entry("c2", "Contact", {}) + "</ItemData>",
         {.contacts = 2}},
        {"sums beyond the 32-bit range are held at its end",
         dataXml({entry("a", "Folder", {{"totalItems", "2147483647"}}),
                  entry("b", "Folder", {{"totalItems", "2147483647"}})}),
         {.folders = INT_MAX}},
        {"broken markup is repaired: an entry left open at the end still counts",
         "<ItemData>" + entry("c1", "Contact", {}) + "<entry id=\"c2\" template=\"Contact\"><name>x</name>",
         {.contacts = 2}},
        {"text that is not XML", "this is not a Data.xml", {}},
        {"a document type is not read, so no entity is expanded",
         "<?xml version=\"1.0\"?><!DOCTYPE ItemData [<!ENTITY n \"5\">]><ItemData>" + entry("c1", "Contact", {}) +
             "</ItemData>",
         {}},
        {"an external entity is never fetched",
         "<?xml version=\"1.0\"?><!DOCTYPE ItemData [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><ItemData>"
         "<entry template=\"Folder\"><totalItems>&x;</totalItems></entry></ItemData>",
         {}},
        {"bytes that are not UTF-8", dataXml({entry("c1", "Contact", {{"name", "\xff\xfe"}})}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one file name, so each write has to replace the document of the case
        // before.
        writeTextFile(m_folder / "Data.xml", c.xml);
        expectCounts(ExportData().getNumberOfItemsByMedia(m_folder.path()), c.expected);
    }
}

// A missing document is an ordinary state and not an error: the result is a MediaItems with all
// counts zero, whether the file or the whole folder is absent.
TEST_F(ExportDataTest, AFolderWithoutDataXmlHasNoItems) {
    expectCounts(ExportData().getNumberOfItemsByMedia(m_folder.path()), {});
    expectCounts(ExportData().getNumberOfItemsByMedia(m_folder / "missing"), {});
    // A folder named Data.xml is not a document.
    fs::create_directories(m_folder / "Data.xml");
    expectCounts(ExportData().getNumberOfItemsByMedia(m_folder.path()), {});
}

TEST_F(ExportDataTest, ADataXmlBeyondTheSizeBoundIsNotRead) {
    std::string xml = dataXml({entry("c1", "Contact", {})});
    // Pads with blanks just before the closing tag, so the document stays well formed and its
    // length is the only reason left for not reading it. With n bytes before, max - n + 1 blanks
    // make max + 1, the smallest size that is refused; if it were read, the contact would count as
    // 1.
    xml.insert(xml.size() - std::string("</ItemData>").size(),
               std::string(ExportData::kMaxDataXmlBytes - xml.size() + 1, ' '));
    // Checks the padding arithmetic first. A document that came out at the bound or below would
    // test something else.
    ASSERT_EQ(xml.size(), ExportData::kMaxDataXmlBytes + 1);
    writeTextFile(m_folder / "Data.xml", xml);
    expectCounts(ExportData().getNumberOfItemsByMedia(m_folder.path()), {});
}

// Each setter gets a different number, so two fields swapped in a setter or in the text would
// show.
TEST_F(ExportDataTest, MediaItemsDescribeThemselvesInAFixedOrder) {
    MediaItems items;
    EXPECT_EQ(items.description(),
              "Contacts : 0 | Documents : 0 | Folders : 0 | Images : 0 | Messages : 0 | Posts : 0 | Videos : 0 | "
              "Media Folder : 0");
    items.setContacts(1);
    items.setDocuments(2);
    items.setFolders(3);
    items.setImages(4);
    items.setMessages(5);
    items.setPosts(6);
    items.setVideos(7);
    // A negative count is printed as it is, neither clamped to 0 nor shown without its sign.
    items.setMediaFolder(-8);
    EXPECT_EQ(items.description(),
              "Contacts : 1 | Documents : 2 | Folders : 3 | Images : 4 | Messages : 5 | Posts : 6 | Videos : 7 | "
              "Media Folder : -8");
}

TEST_F(ExportDataTest, SizeSumsTheFilesWithExtensionsBelowTheFolder) {
    const fs::path f = m_folder.path();
    writeTextFile(f / "Data.xml", std::string(1000, 'd'));                      // the folder's own: left out
    writeTextFile(f / "index.htm", std::string(2000, 'i'));                     // left out
    writeTextFile(f / "clone.htm", std::string(4000, 'c'));                     // left out
    writeTextFile(f / "photo.jpg", std::string(10, 'p'));                       // 10
    writeTextFile(f / "README", std::string(100000, 'r'));                      // no extension: left out
    // For std::filesystem a leading dot belongs to the stem, so the extension of this name is
    // empty.
    writeTextFile(f / ".hidden", std::string(200000, 'h'));                     // no extension: left out
    // std::filesystem gives "." as the extension here, not an empty one, so a bare test for an
    // empty extension would add these 300000 bytes.
    writeTextFile(f / "trailing.", std::string(300000, 't'));                   // no extension: left out
    writeTextFile(f / "Album/Data.xml", std::string(20, 'd'));                  // a subfolder's: counted
    writeTextFile(f / "Album/index.htm", std::string(40, 'i'));                 // counted
    writeTextFile(f / "Album/clip.mp4", std::string(80, 'v'));                  // counted
    writeTextFile(f / "Album/Deeper/Further/note.txt", std::string(160, 'n'));  // counted
    writeTextFile(f / "album.2012/song.mp3", std::string(320, 's'));            // counted; the folder is not a file
    EXPECT_EQ(ExportData().getSize(f, "", false), 10 + 20 + 40 + 80 + 160 + 320);
    // Neither the extension nor the flag filters anything.
    EXPECT_EQ(ExportData().getSize(f, "jpg", true), 10 + 20 + 40 + 80 + 160 + 320);
}

TEST_F(ExportDataTest, SizeOfSomethingThatIsNotAFolderIsZero) {
    writeTextFile(m_folder / "file.jpg", "12345");
    // A path to a regular file gives 0 and not the file's 5 bytes: the size is that of a folder's
    // content.
    EXPECT_EQ(ExportData().getSize(m_folder / "file.jpg", "", false), 0);
    EXPECT_EQ(ExportData().getSize(m_folder / "missing", "", false), 0);
    fs::create_directories(m_folder / "empty");
    EXPECT_EQ(ExportData().getSize(m_folder / "empty", "", false), 0);
}

// The service name chooses the element: with "twitter" in it, in any letter case, updatedDate is
// read, otherwise latestUpdatedDate, also for an empty name. Dates are month/day/year and must be
// compared as dates, since as text "3/5/2011" would beat "11/30/2012" and "12/31/2013" would beat
// "01/02/2015". "2019-01-01" and "13/01/2020", which has no such month, are skipped although they
// look later.
TEST_F(ExportDataTest, LatestDateFollowsTheServiceAndIgnoresOtherFormats) {
    const std::string xml = dataXml({
        entry("a", "Folder", {{"latestUpdatedDate", "3/5/2011"}, {"updatedDate", "01/02/2015"}}),
        entry("b", "Folder", {{"latestUpdatedDate", "11/30/2012"}, {"updatedDate", "12/31/2013"}}),
        entry("c", "Folder", {{"latestUpdatedDate", "2019-01-01"}, {"updatedDate", "not a date"}}),
        entry("d", "Folder", {{"latestUpdatedDate", "13/01/2020"}}),
    });
    writeTextFile(m_folder / "Data.xml", xml);
    const SHDate nov30 = time_point_cast<milliseconds>(sys_days{year{2012} / 11 / 30});
    // 01/02/2015 is January 2; read day first it would be February 1.
    const SHDate jan2 = time_point_cast<milliseconds>(sys_days{year{2015} / 1 / 2});
    struct Case {
        const char* service;
        std::optional<SHDate> expected;
    };
    const std::vector<Case> cases = {
        {"Picasa", nov30}, {"Gmail", nov30}, {"Twitter", jan2}, {"MyTWITTERFeed", jan2}, {"", nov30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), false, std::nullopt, c.service), c.expected);
    }
}

// The file on disk is readable here and carries the later date, 2020, so the expected 2010 proves
// that it was not consulted.
TEST_F(ExportDataTest, LatestDateOfAProtectedDriveComesFromTheGivenBytes) {
    // The file on a protected drive is enciphered; only the given bytes count.
    writeTextFile(m_folder / "Data.xml", dataXml({entry("a", "Folder", {{"latestUpdatedDate", "01/01/2020"}})}));
    const std::string deciphered = dataXml({entry("a", "Folder", {{"latestUpdatedDate", "07/04/2010"}})});
    EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), true, deciphered, "Picasa"),
              time_point_cast<milliseconds>(sys_days{year{2010} / 7 / 4}));
    // Without bytes, or with empty ones, there is no date: the call does not fall back to the
    // file.
    EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), true, std::nullopt, "Picasa"), std::nullopt);
    EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), true, std::string(), "Picasa"), std::nullopt);
}

TEST_F(ExportDataTest, NoLatestDateWithoutDatesOrDocument) {
    EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), false, std::nullopt, "Picasa"), std::nullopt);
    writeTextFile(m_folder / "Data.xml", dataXml({entry("a", "Folder", {{"name", "x"}})}));
    EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), false, std::nullopt, "Picasa"), std::nullopt);
    writeTextFile(m_folder / "Data.xml", "<<<not xml");
    EXPECT_EQ(ExportData().getModifiedDateForPath(m_folder.path(), false, std::nullopt, "Picasa"), std::nullopt);
    // None of the three calls may write to the console, not even the one whose document cannot be
    // parsed.
    EXPECT_TRUE(m_console.empty());
}

// A plain TEST without the fixture's pinned zone: the well-formed texts carry their own offsets.
TEST(ExportDataDateSort, OrdersDateTextsAscending) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Texts are compared as instants. 10:00 +0200 and 09:00 +0100 are both 08:00 UTC, so they tie,
    // while 09:30 +0100 is 08:30 and comes later. 23:59:59 -0500 on December 31 is 04:59:59 UTC on
    // January 1, one second before 05:00 although its written date is a day earlier. Two texts
    // that are both in another form tie as well, so "yesterday" and "tomorrow" give 0.
    const std::vector<Case> cases = {
        {"2012-01-01 10:00:00 +0000", "2012-01-01 10:00:01 +0000", -1},
        {"2012-01-01 10:00:01 +0000", "2012-01-01 10:00:00 +0000", 1},
        {"2012-01-01 10:00:00 +0000", "2012-01-01 10:00:00 +0000", 0},
        // The same instant written in two zones.
        {"2012-01-01 10:00:00 +0200", "2012-01-01 09:00:00 +0100", 0},
        {"2012-01-01 10:00:00 +0200", "2012-01-01 09:30:00 +0100", -1},
        {"2011-12-31 23:59:59 -0500", "2012-01-01 05:00:00 +0000", -1},
        {"2011-12-31 23:59:59 -0500", "2012-01-01 04:00:00 +0000", 1},
        // A text in another form comes first.
        {"yesterday", "2012-01-01 10:00:00 +0000", -1},
        {"2012-01-01 10:00:00 +0000", "01/01/2012", 1},
        {"yesterday", "tomorrow", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Compares the exact values -1, 0 and 1, not just the sign.
        EXPECT_EQ(dateSort(c.a, c.b, nullptr), c.expected);
    }
}
