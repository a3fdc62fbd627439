// The Data.xml merge and the page generation of the device file service on
// real temp-folder drives, unprotected and protected.
#include "common/HostService.h"

#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "DataXmlTestReader.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Shared by the services and by decrypt and encrypt below, so the tests can read what a service
// wrote and plant files that it can read.
const std::string kCEK = "5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7";
// The text of a catalogue that has no entry yet. It also serves as readable text where a protected
// drive should hold encrypted bytes.
const std::string kNewFileText = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData></ItemData>";
// The UTF-8 byte order mark, three bytes long, which the tests expect at the start of each page
// they check for it.
const std::string kBom = "\xEF\xBB\xBF";

// The template name decides which renderer the page gets. The values go into CDATA as they are, so
// a name must not contain "]]>".
std::string entry(const std::string& id, const std::string& templateName, const std::string& name) {
    return "<entry id=\"" + id + "\" template=\"" + templateName + "\">\n<physicalFileName><![CDATA[" + id +
           ".bin]]></physicalFileName>\n<name><![CDATA[" + name + "]]></name>\n</entry>";
}

// A failure gives a marker text instead of an empty optional, so a comparison fails with a
// readable message.
std::string decrypt(const std::string& cipher) {
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(cipher), std::nullopt, kCEK, 128, 1);
    return plain ? Crypto::toString(*plain) : std::string("<does not decrypt>");
}

// Lets a test plant a catalogue that decrypts well but whose text is damaged.
std::string encrypt(const std::string& plain) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(plain), std::nullopt, kCEK, 128, 1);
    return cipher ? Crypto::toString(*cipher) : std::string();
}

// Counts without overlap, since the search goes on behind each match: "aa" is found once in "aaa".
// The part must not be empty, or the search would stay at the same place.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

// A set, because a directory is listed in no particular order. Hidden files and subfolders are
// included, so a comparison with the full set also finds leftovers.
std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
}

// Each test has its own temp drive and works through writeDataFile. The first entry that a run
// brings to a folder reaches Data.xml and the page at once, while later ones may wait in a
// journal. A test that writes more than one entry therefore calls flushDataFiles, the end of the
// run, before it reads the catalogue.
class DataXmlWrite : public ::testing::Test {
protected:
    void SetUp() override {
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
        fs::create_directories(drive / "Stratoharbor" / "Picasa");
    }
    void TearDown() override {
        m_recheckDelaySeam.reset();
        m_consoleSinkSeam.reset();
    }

    // An empty template path stands for the shipped template. A test names another one only to see
    // what happens when it cannot be read.
    std::shared_ptr<HostService> makeService(bool locked, std::string templatePath = "") {
        if (templatePath.empty()) templatePath = (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string();
        return std::make_shared<HostService>(kCEK, drive.path().string(), locked, templatePath);
    }
    // Creates the folder below the product folder, with all levels in between, so calling it also
    // brings back a folder that was deleted.
    fs::path folder(const std::string& relative) {
        fs::path path = drive / "Stratoharbor" / relative;
        fs::create_directories(path);
        return path;
    }

    // Declared before the mount, which is built from its path.
    TempDir drive;
    MountedFolder mounted{drive.path()};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

}  // namespace

// Reads both files straight after the write, without a flush, because the first entry of a folder
// must be visible at once.
TEST_F(DataXmlWrite, FirstEntryMakesDataXmlAndThePageOfItsRenderer) {
    auto service = makeService(false);
    const fs::path dir = folder("Picasa");
    KTResult result = service->writeDataFile((dir / "Data.xml").string(), entry("p1", "Media", "Beach"), 0);
    ASSERT_EQ(result.statusCode(), 1) << result.toString();

    const std::string data = readTextFile(dir / "Data.xml");
    EXPECT_EQ(dataXmlEntries(data), (std::vector<std::pair<std::string, std::string>>{{"p1", "Beach"}}));
    EXPECT_NE(data.find("<![CDATA[Beach]]>"), std::string::npos) << data;

    const std::string page = readTextFile(dir / "index.htm");
    ASSERT_EQ(page.substr(0, 3), kBom);
    // The folder lies one level below the product folder, so one "../" leads to Settings.
    EXPECT_NE(page.find("src=\"../Settings/Resources/MediaTemplateRenderer.js\""), std::string::npos);
    EXPECT_NE(page.find("href=\"../Settings/Resources/media.css\""), std::string::npos);
    EXPECT_NE(page.find("renderMedia(data, resourcePath);"), std::string::npos);
    EXPECT_NE(page.find("CDATA[Beach]"), std::string::npos);
    // A placeholder still found here would mean that the catalogue's text was not put into the
    // template.
    EXPECT_EQ(page.find('{' + std::string("IndexDataXML}")), std::string::npos);
    // Nothing else is left in the folder: no clone page, no temporary file.
    EXPECT_EQ(folderNames(dir), (std::set<std::string>{"Data.xml", "index.htm"}));
}

// A drive labelled like the product folder is mounted at ".../Stratoharbor":
// its paths are rebased on the mount point, not on the first folder of that
// name, so entries, pages and folders land where they belong.
TEST_F(DataXmlWrite, ADriveLabelledStratoharborKeepsItsPaths) {
    // Builds its own mount because the fixture's drive does not carry the product folder's name.
    TempDir media;
    const fs::path mount = media / "Stratoharbor";
    MountedFolder mountedThere(mount);
    // The name stands three times in this path: as the mount, as the product folder and as an
    // ordinary folder inside Picasa. Only the second one is the product folder.
    const fs::path dir = mount / "Stratoharbor" / "Picasa" / "Stratoharbor";
    fs::create_directories(dir);
    // makeService always uses the fixture's drive, so the service for this mount is made by hand.
    auto service = std::make_shared<HostService>(
        kCEK, mount.string(), false, (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());

    KTResult result = service->writeDataFile((dir / "Data.xml").string(), entry("p1", "Media", "Beach"), 0);
    ASSERT_EQ(result.statusCode(), 1) << result.toString();
    EXPECT_EQ(dataXmlEntries(readTextFile(dir / "Data.xml")),
              (std::vector<std::pair<std::string, std::string>>{{"p1", "Beach"}}));
    // Two folders below the product folder: two climbs to its Settings.
    EXPECT_NE(readTextFile(dir / "index.htm").find("src=\"../../Settings/Resources/MediaTemplateRenderer.js\""),
              std::string::npos);

    KTResult made = service->createDirectory((dir / "Album").string());
    EXPECT_EQ(made.statusCode(), 1) << made.toString();
    EXPECT_TRUE(fs::is_directory(dir / "Album"));
    // This folder would appear if a path were rebased on the mount's own name: the rest, starting
    // with the product folder, would be added below the product folder once more.
    EXPECT_FALSE(fs::exists(mount / "Stratoharbor" / "Stratoharbor"));
}

TEST_F(DataXmlWrite, AnEntryThatDoesNotParseFailsAndLeavesTheNewFileText) {
    auto service = makeService(false);
    const fs::path dir = folder("Picasa");
    // The entry is never closed, so it cannot be parsed on its own and must not reach the
    // catalogue.
    KTResult result = service->writeDataFile((dir / "Data.xml").string(), "<entry id=\"1\" template=\"Media\">", 0);
    EXPECT_EQ(result.statusCode(), 0);
    // rfind with position 0 looks only at the start of the text, so this checks the prefix and
    // leaves the parser's own message open.
    EXPECT_EQ(result.errorMessage().rfind("Error while writing data file. ", 0), 0u) << result.errorMessage();
    EXPECT_EQ(result.context(), "Device Locked: 0");
    // The new folder's Data.xml is written with the run's next batch, here
    // its end.
    ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    EXPECT_EQ(readTextFile(dir / "Data.xml"), kNewFileText);
    EXPECT_FALSE(fs::exists(dir / "index.htm"));
}

TEST_F(DataXmlWrite, MergeByIdAndThePageFollowsEveryWrite) {
    auto service = makeService(false);
    // One write per run: the folder's first entry of a run rewrites
    // Data.xml and the page at once, merged into what the drive holds.
    const fs::path dir = folder("Picasa/Summer");
    const std::string path = (dir / "Data.xml").string();
    // The expected list is the whole catalogue after the step, in file order.
    struct Step {
        std::string id, name;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // A known id is replaced and not doubled, and its entry moves to the end: after a, b, c the
    // second write of "a" gives b, c, a, and the second write of "c" then gives b, a, c.
    const std::vector<Step> steps = {
        {"a", "first A", {{"a", "first A"}}},
        {"b", "B", {{"a", "first A"}, {"b", "B"}}},
        {"c", "C", {{"a", "first A"}, {"b", "B"}, {"c", "C"}}},
        {"a", "second A", {{"b", "B"}, {"c", "C"}, {"a", "second A"}}},
        {"c", "second C", {{"b", "B"}, {"a", "second A"}, {"c", "second C"}}},
    };
    for (const auto& step : steps) {
        // A hard link keeps the previous copies: a replacement by rename
        // leaves them whole, an in-place rewrite would change them too.
        std::string oldData, oldPage;
        // Before the first step there is no file yet, so there is nothing to link.
        if (fs::exists(dir / "Data.xml")) {
            // A hard link cannot be made over an existing name, so the links of the previous step
            // go first.
            fs::remove(dir / "old-data");
            fs::remove(dir / "old-page");
            fs::create_hard_link(dir / "Data.xml", dir / "old-data");
            fs::create_hard_link(dir / "index.htm", dir / "old-page");
            oldData = readTextFile(dir / "Data.xml");
            oldPage = readTextFile(dir / "index.htm");
        }
        ASSERT_EQ(service->writeDataFile(path, entry(step.id, "Media", step.name), 0).statusCode(), 1);
        const std::string data = readTextFile(dir / "Data.xml");
        EXPECT_EQ(dataXmlEntries(data), step.expected) << step.id;
        const std::string page = readTextFile(dir / "index.htm");
        // The brackets are those of the CDATA section around the name, so "[B]" matches the whole
        // name and not a letter somewhere in the page.
        for (const auto& [id, name] : step.expected) EXPECT_NE(page.find("[" + name + "]"), std::string::npos) << name;
        EXPECT_NE(page.find("../../Settings/Resources/ViewerCommon.js"), std::string::npos);
        // Empty only in the first step, which had no earlier copies to compare.
        if (!oldData.empty()) {
            EXPECT_EQ(readTextFile(dir / "old-data"), oldData);
            EXPECT_EQ(readTextFile(dir / "old-page"), oldPage);
        }
        // Ends the run, so that the next step's write is again the first of its run and is written
        // out at once.
        ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    }
    // The replaced name must be gone from the page as well, not only from Data.xml.
    EXPECT_EQ(occurrences(readTextFile(dir / "index.htm"), "[first A]"), 0u);
}

// Without an id there is nothing to merge by, so even an identical entry is added a second time.
// The reader shows "-" for the missing id.
TEST_F(DataXmlWrite, TwoWritesOfAnEntryWithoutIdLeaveTwoEntries) {
    auto service = makeService(false);
    const fs::path dir = folder("Picasa");
    const std::string noId = "<entry template=\"Contact\"><name><![CDATA[Ann]]></name></entry>";
    ASSERT_EQ(service->writeDataFile((dir / "Data.xml").string(), noId, 0).statusCode(), 1);
    ASSERT_EQ(service->writeDataFile((dir / "Data.xml").string(), noId, 0).statusCode(), 1);
    // The second entry may still be only in the journal, so the run is ended before Data.xml is
    // read.
    ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    EXPECT_EQ(dataXmlEntries(readTextFile(dir / "Data.xml")),
              (std::vector<std::pair<std::string, std::string>>{{"-", "Ann"}, {"-", "Ann"}}));
}

TEST_F(DataXmlWrite, EachTemplateTypeGetsItsRendererAndCloneWhereNeeded) {
    // script, call and css are what the page must name for the template; clone says whether a copy
    // of the page must lie beside it.
    struct Case {
        std::string templateName, script, call, css;
        bool clone;
    };
    // Only GMailMessage and Document get a clone, and both share message.css with Message. Wall
    // has no renderer of its own and falls back to the default one.
    const std::vector<Case> cases = {
        {"Media", "MediaTemplateRenderer.js", "renderMedia(data, resourcePath)", "media.css", false},
        {"File", "FileTemplateRenderer.js", "renderFiles(data, resourcePath)", "file.css", false},
        {"Folder", "FolderTemplateRenderer.js", "renderFolders(data, resourcePath)", "folder.css", false},
        {"Contact", "ContactTemplateRenderer.js", "renderContacts(data, resourcePath)", "contacts.css", false},
        {"Message", "MessageTemplateRenderer.js", "renderMessages(data, resourcePath)", "message.css", false},
        {"GMailMessage", "GMailMessageTemplateRenderer.js", "renderGmailMessages(data, resourcePath)", "message.css",
         true},
        {"Document", "GDocTemplateRenderer.js", "renderGDocFiles(data, resourcePath)", "message.css", true},
        {"Tree", "TreeTemplateRenderer.js", "renderTree(data, resourcePath)", "tree.css", false},
        {"Wall", "DefaultTemplateRenderer.js", "renderDefault(data, resourcePath)", "default.css", false},
    };
    auto service = makeService(false);
    for (const auto& c : cases) {
        // A folder for each template, so no page is influenced by entries of another type. It lies
        // two levels down, hence the two climbs in the paths below.
        const fs::path dir = folder("Service/" + c.templateName);
        ASSERT_EQ(service->writeDataFile((dir / "Data.xml").string(), entry("1", c.templateName, "x"), 0).statusCode(),
                  1)
            << c.templateName;
        // Each folder is a run of its own, written out at its end.
        ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
        const std::string page = readTextFile(dir / "index.htm");
        EXPECT_NE(page.find("../../Settings/Resources/" + c.script), std::string::npos) << c.templateName;
        EXPECT_NE(page.find("../../Settings/Resources/" + c.css), std::string::npos) << c.templateName;
        EXPECT_NE(page.find(c.call + ";"), std::string::npos) << c.templateName;
        // Compares in both directions: a clone that is missing fails, and so does one that should
        // not be there.
        EXPECT_EQ(fs::exists(dir / "clone.htm"), c.clone) << c.templateName;
        if (c.clone) {
            EXPECT_EQ(readTextFile(dir / "clone.htm"), page) << c.templateName;
        }
    }
}

TEST_F(DataXmlWrite, ItemTextIsEscapedForTheScriptAndPlaceholdersInItAreNotExpanded) {
    auto service = makeService(false);
    const fs::path dir = folder("Picasa");
    // Holds what could break out of the script string: a quote, a backslash and a closing script
    // tag. The two placeholder names would be filled in if the template were expanded again after
    // the item text was put in.
    const std::string name = "it's a \\ path </script><img src=x onerror=alert(1)> {CSSFileName} {ResourceLevel}";
    ASSERT_EQ(service->writeDataFile((dir / "Data.xml").string(), entry("1", "Media", name), 0).statusCode(), 1);
    const std::string page = readTextFile(dir / "index.htm");
    EXPECT_NE(page.find("it\\'s a \\\\ path \\u003C/script>\\u003Cimg src=x onerror=alert(1)>"), std::string::npos);
    // An unescaped closing tag would end the script block in the middle of the data, and the
    // browser would read the rest as markup.
    EXPECT_EQ(page.find("</script><img"), std::string::npos);
    EXPECT_NE(page.find("{CSSFileName} {ResourceLevel}"), std::string::npos);
    // Once for the template's own style sheet link. A second match would mean that the placeholder
    // in the item's name was expanded too.
    EXPECT_EQ(occurrences(page, "media.css"), 1u);
    // The data string is one line: the file's line feeds are escaped.
    const auto start = page.find("var indexDataXML = '");
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(page.find("';\n", start), std::string::npos);
    // Looks only at the text between the start of the assignment and the closing quote, because a
    // raw line feed inside a quoted script string is a syntax error.
    EXPECT_EQ(page.substr(start, page.find("';\n", start) - start).find('\n'), std::string::npos);
}

TEST_F(DataXmlWrite, ProtectedDriveEncryptsEverythingAndEncodesPageNames) {
    auto service = makeService(true);
    const fs::path dir = folder("Gmail");
    // Protected drives store the Base64 form of the name in front of the extension, so the test
    // derives it with the function that encodes paths and then pins the result.
    const std::string encodedData = *KTSecurity::sharedInstance().pathToBase64String("Data") + ".xml";
    ASSERT_EQ(encodedData, "RGF0YQ==.xml");
    KTResult result = service->writeDataFile((dir / encodedData).string(), entry("m1", "GMailMessage", "Hello"), 0);
    ASSERT_EQ(result.statusCode(), 1) << result.toString();

    // The page names are "index" and "clone" in Base64. GMailMessage is a type with a clone, so
    // exactly three files are expected.
    EXPECT_EQ(folderNames(dir), (std::set<std::string>{"RGF0YQ==.xml", "aW5kZXg=.htm", "Y2xvbmU=.htm"}));
    const std::string rawData = readTextFile(dir / encodedData);
    // The root element's name cannot be missing from a plain catalogue, so its absence shows that
    // the bytes are encrypted.
    EXPECT_EQ(rawData.find("ItemData"), std::string::npos);
    EXPECT_EQ(dataXmlEntries(decrypt(rawData)), (std::vector<std::pair<std::string, std::string>>{{"m1", "Hello"}}));

    const std::string rawPage = readTextFile(dir / "aW5kZXg=.htm");
    EXPECT_EQ(rawPage.find("<html"), std::string::npos);
    const std::string page = decrypt(rawPage);
    EXPECT_EQ(page.substr(0, 3), kBom);
    EXPECT_NE(page.find("renderGmailMessages(data, resourcePath)"), std::string::npos);
    // The clone holds the same encrypted bytes as the page; encrypting twice is not needed.
    EXPECT_EQ(readTextFile(dir / "Y2xvbmU=.htm"), rawPage);

    // A second write within the second goes to the journal, encrypted too.
    ASSERT_EQ(
        service->writeDataFile((dir / encodedData).string(), entry("m2", "GMailMessage", "Again"), 0).statusCode(), 1);
    // The journal's name is a dot, the catalogue's name without its extension and "-journal".
    ASSERT_TRUE(fs::exists(dir / ".RGF0YQ==-journal"));
    const std::string rawJournal = readTextFile(dir / ".RGF0YQ==-journal");
    // Encrypted in whole blocks of sixteen bytes, so a length that is no multiple of 16 would mean
    // plain or torn bytes.
    EXPECT_EQ(rawJournal.size() % 16, 0u);
    EXPECT_EQ(rawJournal.find("Again"), std::string::npos);
    // The end of the run decrypts nothing: Data.xml is written from memory.
    ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    // Once its entries are in Data.xml the journal has to go.
    EXPECT_FALSE(fs::exists(dir / ".RGF0YQ==-journal"));
    EXPECT_EQ(dataXmlEntries(decrypt(readTextFile(dir / encodedData))),
              (std::vector<std::pair<std::string, std::string>>{{"m1", "Hello"}, {"m2", "Again"}}));
}

TEST_F(DataXmlWrite, UnknownTemplateTypeOnAProtectedDriveGetsTheDefaultPageEncrypted) {
    auto service = makeService(true);
    const fs::path dir = folder("Facebook");
    ASSERT_EQ(service->writeDataFile((dir / "RGF0YQ==.xml").string(), entry("w", "Wall", "Wall Posts"), 0).statusCode(),
              1);
    const std::string page = decrypt(readTextFile(dir / "aW5kZXg=.htm"));
    EXPECT_EQ(page.substr(0, 3), kBom);
    EXPECT_NE(page.find("DefaultTemplateRenderer.js"), std::string::npos);
    EXPECT_EQ(page.find('{' + std::string("CSSFileName}")), std::string::npos);
    // The default page has no clone, so its encoded name must not appear either.
    EXPECT_FALSE(fs::exists(dir / "Y2xvbmU=.htm"));
}

TEST_F(DataXmlWrite, DriveGoneAnswers153AndTouchesNothing) {
    auto service = makeService(false);
    // The path is taken before the drive is removed, since folder() creates what it names and
    // would bring the drive's folder back.
    const std::string path = (folder("Picasa") / "Data.xml").string();
    fs::remove_all(drive.path());
    KTResult result = service->writeDataFile(path, entry("1", "Media", "x"), 0);
    EXPECT_EQ(result.statusCode(), -1);
    EXPECT_EQ(result.errorMessage(), "153_Unable to create file.");
    EXPECT_EQ(result.context(), "");
    // The write must not create the missing folders, or entries would land in a plain folder where
    // the drive used to be mounted.
    EXPECT_FALSE(fs::exists(drive.path()));
}

// A Data.xml that does not parse is kept aside beside it as it was, and the
// folder goes on with the entries still readable in it: the new entry is
// written, the catalogue and its page are whole again, and the service
// reports it once.
TEST_F(DataXmlWrite, AnUnusableDataXmlIsKeptAsideAndRebuiltFromWhatCanBeRead) {
    // Opens the root without closing it, so a case built on it is cut off unless it adds
    // "</ItemData>" itself.
    const std::string head = "<?xml version=\"1.0\"?><ItemData>";
    // ids lists what must be in Data.xml after the new entry "9" was written, in file order.
    struct Case {
        std::string what;
        bool locked;
        std::string fileBytes;
        std::vector<std::string> ids;  // in Data.xml afterwards
    };
    // The cut after a whole entry keeps "1" and loses the torn "2". In the garbled case control
    // characters, which XML forbids even in CDATA, spoil only "2", so "1" and "3" remain. With
    // another root, entity definitions or plain text on a protected drive nothing is taken over.
    // The new entry "9" always comes last.
    const std::vector<Case> cases = {
        {"not xml", false, "garbage <<", {"9"}},
        {"emptied", false, "", {"9"}},
        {"truncated in the first entry", false, head + "<entry id=\"1\" template=\"Media\">", {"9"}},
        {"cut after a whole entry", false, head + entry("1", "Media", "one") + "<entry id=\"2\" templ", {"1", "9"}},
        {"garbled in the middle",
         false,
         head + entry("1", "Media", "one") + entry("2", "Media", "t\x01\x02<<wo") + entry("3", "Media", "three") +
             "</ItemData>",
         {"1", "3", "9"}},
        {"another root", false, "<Settings></Settings>", {"9"}},
        {"entity definitions",
         false,
         "<!DOCTYPE ItemData [<!ENTITY a \"x\">]><ItemData><entry id=\"&a;\" template=\"Media\"/></ItemData>",
         {"9"}},
        {"plain text on a protected drive", true, kNewFileText, {"9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto service = makeService(c.locked);
        std::vector<std::string> reports;
        service->setCatalogueRepairHook([&reports](const std::string& report) { reports.push_back(report); });
        // c refers into the vector, so the distance from its first element is the case's index,
        // and each case gets a folder of its own, from Bad/0 on.
        const fs::path dir = folder("Bad/" + std::to_string(&c - cases.data()));
        const std::string dataName = c.locked ? "RGF0YQ==.xml" : "Data.xml";
        const fs::path file = dir / dataName;
        // Planted before the service first looks at the folder, so the damage is met by the write
        // itself.
        writeTextFile(file, c.fileBytes);
        KTResult result = service->writeDataFile(file.string(), entry("9", "Media", "new"), 0);
        EXPECT_EQ(result.statusCode(), 1) << result.toString();
        EXPECT_EQ(service->flushDataFiles().statusCode(), 1);

        const std::string data = c.locked ? decrypt(readTextFile(file)) : readTextFile(file);
        std::vector<std::string> ids;
        for (const auto& [id, name] : dataXmlEntries(data)) ids.push_back(id);
        EXPECT_EQ(ids, c.ids) << data;
        // The write and the flush both deal with the folder, but the damage is reported once.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports.front().find("was damaged"), std::string::npos) << reports.front();
        // The damaged bytes are kept, under a hidden name without extension.
        std::vector<fs::path> kept;
        // Collects all copies kept aside, so that a second one would be noticed too.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find("-damaged-") != std::string::npos) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        // For Data.xml the copy starts with ".Data-damaged-", on a protected drive with
        // ".RGF0YQ==-damaged-".
        EXPECT_EQ(kept.front().filename().string().rfind("." + fs::path(dataName).stem().string() + "-damaged-", 0),
                  0u);
        EXPECT_EQ(kept.front().extension(), "");
        // Byte for byte the planted file, not a mended or decrypted version, so whatever could not
        // be read is still there.
        EXPECT_EQ(readTextFile(kept.front()), c.fileBytes);
    }
}

// At the start of a run, also one with nothing new, every damaged catalogue
// below the service's folder is mended and its page rendered again, also
// when no entry survived; the next run finds nothing to mend.
TEST_F(DataXmlWrite, ARunStartMendsDamagedCataloguesEvenWithNothingNew) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "protected" : "plain");
        // Both rounds use the same drive, so the second must not find the catalogues of the first.
        fs::remove_all(drive / "Stratoharbor" / "Picasa");
        const fs::path album = folder("Picasa/Album");
        const fs::path sound = folder("Picasa/Other");
        const fs::path emptied = folder("Picasa/Emptied");
        const std::string dataName = locked ? "RGF0YQ==.xml" : "Data.xml";
        {
            auto writer = makeService(locked);
            ASSERT_EQ(writer->writeDataFile((album / dataName).string(), entry("1", "Media", "one"), 0).statusCode(),
                      1);
            ASSERT_EQ(writer->writeDataFile((album / dataName).string(), entry("2", "Media", "two"), 0).statusCode(),
                      1);
            ASSERT_EQ(writer->writeDataFile((sound / dataName).string(), entry("5", "Media", "five"), 0).statusCode(),
                      1);
            ASSERT_EQ(writer->writeDataFile((emptied / dataName).string(), entry("6", "Media", "six"), 0).statusCode(),
                      1);
            // Empties the journals into Data.xml. An entry left in a journal could otherwise come
            // back and change what the mending is expected to find.
            ASSERT_EQ(writer->flushDataFiles().statusCode(), 1);
        }
        fs::resize_file(emptied / dataName, 0);
        // Kept to show later that a sound catalogue is not rewritten at all.
        const std::string soundBytes = readTextFile(sound / dataName);
        // Cut inside the second entry.
        const std::string whole = locked ? decrypt(readTextFile(album / dataName)) : readTextFile(album / dataName);
        // Twenty characters past the start of the second entry is still inside that entry, so only
        // the first one stays whole.
        const std::string cut = whole.substr(0, whole.find("<entry id=\"2\"") + 20);
        // On the protected drive the cut text is encrypted again, so it decrypts but does not
        // parse. The emptied folder covers a file that has no bytes to decrypt.
        writeTextFile(album / dataName, locked ? encrypt(cut) : cut);
        // With the old pages gone, any page found afterwards was rendered by the mending.
        for (const fs::path& dir : {album, emptied})
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().find(".htm") != std::string::npos) fs::remove(e.path());

        auto run = makeService(locked);
        std::vector<std::string> reports;
        run->setCatalogueRepairHook([&reports](const std::string& report) { reports.push_back(report); });
        // The cut and the emptied catalogue count, the sound one does not.
        EXPECT_EQ(run->mendDataFiles((drive / "Stratoharbor" / "Picasa").string()), 2);
        EXPECT_EQ(reports.size(), 2u);
        const std::string none = locked ? decrypt(readTextFile(emptied / dataName)) : readTextFile(emptied / dataName);
        EXPECT_TRUE(dataXmlEntries(none).empty()) << none;
        const std::string mended = locked ? decrypt(readTextFile(album / dataName)) : readTextFile(album / dataName);
        EXPECT_EQ(dataXmlEntries(mended), (std::vector<std::pair<std::string, std::string>>{{"1", "one"}}));
        EXPECT_EQ(readTextFile(sound / dataName), soundBytes);
        std::size_t pages = 0;
        // The comparison adds 0 or 1 for each file, so this counts the pages under their plain or
        // encoded name alike.
        for (const auto& e : fs::directory_iterator(album)) pages += e.path().extension() == ".htm";
        EXPECT_EQ(pages, 1u);
        std::vector<fs::path> emptiedPages;
        for (const auto& e : fs::directory_iterator(emptied))
            if (e.path().extension() == ".htm") emptiedPages.push_back(e.path());
        ASSERT_EQ(emptiedPages.size(), 1u);
        // Rendered from the empty catalogue: the lost entry is not listed.
        const std::string page = readTextFile(emptiedPages.front());
        EXPECT_FALSE(page.empty());
        // On the protected drive the page is encrypted, so not finding the word there would prove
        // nothing.
        if (!locked) {
            EXPECT_EQ(page.find("six"), std::string::npos) << page;
        }

        auto next = makeService(locked);
        // The mended files must parse, also the one without entries, or they would be counted
        // again.
        EXPECT_EQ(next->mendDataFiles((drive / "Stratoharbor" / "Picasa").string()), 0);
    }
}

TEST_F(DataXmlWrite, PathsOutsideTheProductFolderAreRefused) {
    auto service = makeService(false);
    // A temp folder of its own, neither on the mounted drive nor below a product folder.
    TempDir elsewhere;
    KTResult result = service->writeDataFile((elsewhere / "Data.xml").string(), entry("1", "Media", "x"), 0);
    EXPECT_NE(result.statusCode(), 1);
    EXPECT_FALSE(fs::exists(elsewhere / "Data.xml"));
    EXPECT_FALSE(fs::exists(elsewhere / "index.htm"));
}

TEST_F(DataXmlWrite, AMissingTemplateIsReportedAndWrittenToTheConsole) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    m_consoleSinkSeam.emplace([&](const std::string& line) {
        // The console may be written from another thread, so the lines are guarded here and again
        // where they are read below.
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    // The drive itself is in order; only the template file does not exist.
    auto service = makeService(false, (drive / "no-such-template.htm").string());
    const fs::path dir = folder("Picasa");
    KTResult result = service->writeDataFile((dir / "Data.xml").string(), entry("1", "Media", "x"), 0);
    EXPECT_EQ(result.statusCode(), 0);
    // The failure concerns the page alone: the entry is already in Data.xml although the write
    // answers 0.
    EXPECT_EQ(dataXmlEntries(readTextFile(dir / "Data.xml")).size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "index.htm"));
    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    // Checks only the start, because the rest is the text of the exception.
    EXPECT_EQ(lines.back().rfind("Exception while writting INDEX file \n EXCEPTION : ", 0), 0u) << lines.back();
}

// Writes the files directly, so the page can come only from what is on the drive. A catalogue
// without entries and one whose entry names no template get no page; the Tree entry gets its
// renderer.
TEST_F(DataXmlWrite, CreateIndexHTMFileRegeneratesFromTheFileOnTheDrive) {
    auto service = makeService(false);
    const fs::path dir = folder("Twitter");
    writeTextFile(dir / "Data.xml", kNewFileText);
    service->createIndexHTMFile((dir / "Data.xml").string());
    EXPECT_FALSE(fs::exists(dir / "index.htm"));

    writeTextFile(dir / "Data.xml", "<ItemData><entry id=\"1\"><name>one attribute</name></entry></ItemData>");
    service->createIndexHTMFile((dir / "Data.xml").string());
    EXPECT_FALSE(fs::exists(dir / "index.htm"));

    writeTextFile(dir / "Data.xml", "<ItemData>" + entry("t1", "Tree", "tweet") + "</ItemData>");
    service->createIndexHTMFile((dir / "Data.xml").string());
    const std::string page = readTextFile(dir / "index.htm");
    EXPECT_NE(page.find("renderTree(data, resourcePath)"), std::string::npos);
    EXPECT_NE(page.find("[tweet]"), std::string::npos);
}

// ---- culture texts ----

TEST(DataXmlCultureTexts, EveryShippedCultureHasTheSameTokens) {
    // The texts come with the application, so the drive, the key and the template play no part and
    // the path need not exist.
    HostService service(kCEK, "/nonexistent", false, "");
    auto english = service.langaugeResourcesForCulture("en-US");
    ASSERT_TRUE(english.has_value());
    EXPECT_EQ(english->at("A5C418C1-5A89-4461-BAD2-BAF8533FD3CE_Stratoharbor"), "Stratoharbor");
    for (const std::string culture : {"fr-FR", "es-ES", "ja-JP", "zh-CHS", "it-IT", "de-DE"}) {
        auto table = service.langaugeResourcesForCulture(culture);
        ASSERT_TRUE(table.has_value()) << culture;
        // An equal number of tokens, together with each English token being present, means that
        // the two sets are the same and the culture has no extra token.
        ASSERT_EQ(table->size(), english->size()) << culture;
        for (const auto& [token, text] : *english) EXPECT_EQ(table->count(token), 1u) << culture << " " << token;
    }
    EXPECT_FALSE(service.langaugeResourcesForCulture("xx-XX").has_value());
    // The culture's name is matched with its case, so "en-us" is not "en-US".
    EXPECT_FALSE(service.langaugeResourcesForCulture("en-us").has_value());
}

TEST(DataXmlCultureTexts, ReadsTheFirstMatchingCultureAndLaterNamesWin) {
    // fileText without a value leaves the file out, while an empty text creates an empty file. An
    // expected std::nullopt means that no table is returned at all, not an empty one.
    struct Case {
        std::string what;
        std::optional<std::string> fileText;  // nothing: no file
        std::string culture;
        std::optional<IHostService::LanguageTable> expected;
    };
    // In the first case only the first en-US element is read, so "c" is missing. The later "a"
    // wins with "2", the comment, the loose text and the element without a name are skipped, and
    // the escaped value arrives as "<b>".
    const std::vector<Case> cases = {
        {"first match, later names overwrite, non-elements skipped",
         "<LanguageResources><Culture id=\"en-US\"><R name=\"a\" value=\"1\"/><!-- c -->text<R name=\"a\" "
         "value=\"2\"/><R name=\"b\" value=\"&lt;b&gt;\"/><R value=\"no name\"/></Culture>"
         "<Culture id=\"en-US\"><R name=\"c\" value=\"3\"/></Culture></LanguageResources>",
         "en-US", IHostService::LanguageTable{{"a", "2"}, {"b", "<b>"}}},
        {"culture without children", "<L><Culture id=\"fr-FR\"></Culture></L>", "fr-FR", std::nullopt},
        {"no such culture", "<L><Culture id=\"fr-FR\"><R name=\"a\" value=\"1\"/></Culture></L>", "de-DE",
         std::nullopt},
        {"empty file", "", "en-US", std::nullopt},
        {"not xml", "<L><Culture id=\"en-US\">", "en-US", std::nullopt},
        {"entity definitions",
         "<!DOCTYPE L [<!ENTITY x \"1\">]><L><Culture id=\"en-US\"><R name=\"a\" value=\"&x;\"/></Culture></L>",
         "en-US", std::nullopt},
        {"no file", std::nullopt, "en-US", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir app;
        fs::create_directories(app / "Resources" / "KTH");
        if (c.fileText) writeTextFile(app / "Resources" / "KTH" / "LanguageResources.xml", *c.fileText);
        // Points the application's folder at the temp folder for this case, and has to be in place
        // before the service looks for its table.
        ScopedApplicationDir withTable(app.path());
        HostService service(kCEK, "/nonexistent", false, "");
        auto table = service.langaugeResourcesForCulture(c.culture);
        EXPECT_EQ(table, c.expected) << c.what;
    }
}

// A catalogue write looks at the drive's free space once, also when it
// starts the folder's journal (which the write's own check already covers).
TEST_F(DataXmlWrite, EachEntryAsksForTheFreeSpaceOnce) {
    int asked = 0;
    // Stands in for the real volume query and counts its calls. The figures leave ample room, so
    // no write is refused for lack of space.
    ScopedVolumeSpaceQuery space([&asked](const fs::path&) {
        ++asked;
        return std::optional<VolumeInfo>(VolumeInfo{1'000'000'000, 500'000'000});
    });
    auto service = makeService(false);
    const fs::path dir = folder("Picasa");
    // The first entry writes Data.xml at once, and the following ones may go through the journal,
    // so both ways are counted.
    for (const char* id : {"p1", "p2", "p3"}) {
        SCOPED_TRACE(id);
        // Starts the count anew right before each write, so that each one is measured alone.
        asked = 0;
        KTResult result = service->writeDataFile((dir / "Data.xml").string(), entry(id, "Media", id), 0);
        ASSERT_EQ(result.statusCode(), 1) << result.toString();
        EXPECT_EQ(asked, 1);
    }
    EXPECT_EQ(service->flushDataFiles().statusCode(), 1);
    // All three entries must have arrived; a write that saved a query by dropping its entry would
    // show here.
    EXPECT_EQ(dataXmlEntries(readTextFile(dir / "Data.xml")).size(), 3u);
}
