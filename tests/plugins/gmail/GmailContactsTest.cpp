// Google contacts: the feed parser on a page of cases, the vCard text, and
// the whole contacts step against the HTTPS stand-in onto a temp drive.
#include "PluginChannelServerTestDrive.h"

#include "GmailStandIn.h"
#include "HeapGrowth.h"
#include "LoopbackTls.h"
#include "SqliteFileCounter.h"
#include "VCardReader.h"

#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/FeedSaxParser.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/gmail/core/ContactDownloadActivity.h"
#include "plugins/gmail/core/ContactProcessor.h"
#include "plugins/gmail/core/ContactSaxHandler.h"
#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/DownloadContactListActivity.h"
#include "plugins/gmail/core/GmailPluginCore.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using namespace Kelvoda_Plugin_Gmail;
namespace fs = std::filesystem;

namespace {

// One object is passed for both handler arguments, so after the parse it holds the records and the
// next-page link. The tests read them from the handler they pass in and leave the returned copy
// unused.
ContactSaxHandler parsePage(const std::string& xml, ContactSaxHandler& handler) {
    Kelvoda_Plugin_Core::parseWithSaxParser(xml, &handler, &handler);
    return handler;
}

// Only the opening tag: each page adds its entries and the closing feed tag itself. The two
// prefixes must be declared here, because the entries below use gd: and gContact: names.
const char* const kHead =
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gd='http://schemas.google.com/g/2005' "
    "xmlns:gContact='http://schemas.google.com/contact/2008'>";

// One feed holds the odd cases side by side: repeated elements, short and full rel values,
// attributes in either order, an empty value, and ids with and without a slash. Each expectation
// below names the value that must win.
TEST(ContactFeedParserTest, EntriesBecomeRecords) {
    const std::string page =
        std::string(kHead) +
        "<link rel='next' type='application/atom+xml' href='https://h/next?x=1&amp;y=2'/>"
        "<entry><id>http://www.google.com/m8/feeds/contacts/u/base/abc123</id>"
        "<updated>2011-03-04T05:06:07.000Z</updated><title>A/B: C? </title><content>line1\nline2</content>"
        "<link rel='next' type='image/*' href='https://h/photo/abc123'/>"
        "<gd:name><gd:givenName>Ann &amp; Co</gd:givenName><gd:familyName>Lee</gd:familyName></gd:name>"
        "<gd:email rel='http://schemas.google.com/g/2005#home' address='h1@x'/>"
        "<gd:email rel='http://schemas.google.com/g/2005#home' address='h2@x'/>"
        "<gd:email address='w@x' rel='http://schemas.google.com/g/2005#work'/>"
        "<gd:email rel='other' address='o@x'/>"
        "<gd:im address='a@im' protocol='http://schemas.google.com/g/2005#JABBER'/>"
        "<gd:im protocol='http://schemas.google.com/g/2005#SKYPE' address='sk'/>"
        "<gd:im protocol='ICQ' address='no'/>"
        "<gd:phoneNumber rel='http://schemas.google.com/g/2005#mobile'>111</gd:phoneNumber>"
        "<gd:phoneNumber rel='mobile'>222</gd:phoneNumber>"
        "<gd:phoneNumber rel='http://schemas.google.com/g/2005#mobile'></gd:phoneNumber>"
        "<gd:phoneNumber rel='http://schemas.google.com/g/2005#main'>333</gd:phoneNumber>"
        "<gd:structuredPostalAddress rel='http://schemas.google.com/g/2005#home'>"
        "<gd:formattedAddress>1 Road\nTown</gd:formattedAddress></gd:structuredPostalAddress>"
        "<gContact:website href='http://blog' rel='blog'/><gContact:website href='http://home' rel='home-page'/>"
        "<gContact:website href='http://other' rel='profile'/>"
        "<gContact:relation rel='spouse'>Sam</gContact:relation><gContact:relation rel='child'>Kid</gContact:relation>"
        "<gContact:event rel='anniversary'><gd:when startTime='2001-02-03'/></gContact:event>"
        "<gd:when startTime='1999-01-01'/>"
        "</entry>"
        "<entry><id>noslash</id><title></title></entry>"
        "<entry><id>x/abc123</id><title>Duplicate</title></entry>"
        "</feed>";
    ContactSaxHandler handler;
    parsePage(page, handler);
    // The link at feed level gives the next page, with its &amp; decoded. The entry's own link
    // also says rel='next', but its image type makes it the photo's address (checked below), so it
    // must not replace this one.
    EXPECT_EQ(handler.nextBatchUrl(), "https://h/next?x=1&y=2");
    const ContactsById contacts = handler.getContacts();
    // Three entries give two records. The key is what follows the id's last slash, so
    // ".../base/abc123" and "x/abc123" meet under "abc123", and the title check below shows that
    // the first of them stays.
    ASSERT_EQ(contacts.size(), 2u);
    const GmailContact& a = contacts.at("abc123");
    // From "A/B: C? " the slash, the colon and the question mark each become an underscore and the
    // trailing space goes, which leaves "A_B_ C_".
    EXPECT_EQ(a.getContactTitle(), "A_B_ C_");
    EXPECT_EQ(a.getResourceContactTitle(), "A_B_ C_");
    EXPECT_EQ(a.getNote(), "line1\nline2");
    EXPECT_EQ(a.getImageSource(), "https://h/photo/abc123");
    EXPECT_EQ(a.getFirstName(), "Ann & Co");
    // Of two home addresses the later one stands.
    EXPECT_EQ(a.getHomeEmail(), "h2@x");
    // The page does hold a work address, but in that element address comes before rel, and the
    // field is expected to stay empty. The address with the bare rel='other' likewise fills
    // nothing.
    EXPECT_EQ(a.getWorkEmail(), "");
    EXPECT_EQ(a.getOtherEmail(), "");
    // Each account adds "protocol:address;", with the protocol cut from behind the '#'. Unlike the
    // e-mail elements, both attribute orders count here. The bare "ICQ" has no schema address
    // before it and is left out.
    EXPECT_EQ(a.getIM(), "JABBER:a@im;SKYPE:sk;");
    // The numbers arrive as 111, 222, an empty one and 333. The short rel "mobile" counts like the
    // full one and replaces 111, the empty element does not wipe 222, and 333 belongs to "main".
    EXPECT_EQ(a.getMobilePhoneNumber(), "222");
    EXPECT_EQ(a.getHomePostalAddress(), "1 Road\nTown");
    EXPECT_EQ(a.getHomeWebsite(), "http://home");
    // Every website whose rel is not home-page is gathered here in page order, each followed by a
    // semicolon, the last one included.
    EXPECT_EQ(a.getOtherWebsite(), "http://blog;http://other;");
    EXPECT_EQ(a.getSpouse(), "Sam");
    // The date is the one inside the event element. The bare gd:when after it, with 1999-01-01,
    // must not replace it.
    EXPECT_EQ(a.getAnniversary(), "2001-02-03");
    EXPECT_EQ(a.getUpdatedDateTime(), Poco::DateTime(2011, 3, 4, 5, 6, 7));
    const GmailContact& b = contacts.at("noslash");
    // An empty title falls back to the id, so the record still has something to name its card by.
    EXPECT_EQ(b.getContactTitle(), "noslash");
    EXPECT_EQ(b.getUpdatedDateTime(), a.getUpdatedDateTime());  // carried over: no updated element

    // A next link inside an entry is not the feed's next link, so a page with nothing but that one
    // ends the paging.
    ContactSaxHandler empty;
    parsePage(std::string(kHead) + "<entry><id>1</id><link rel='next' type='x' href='in-entry'/></entry></feed>",
              empty);
    EXPECT_EQ(empty.nextBatchUrl(), "");

    // "soon" is no date, and the exception has to come out through the parser to the caller
    // instead of being swallowed with the entry.
    ContactSaxHandler bad;
    EXPECT_THROW(parsePage(std::string(kHead) + "<entry><id>1</id><updated>soon</updated></entry></feed>", bad),
                 Poco::Exception);
}

// A page whose date the reader refuses fails whole, and leaves nothing of
// the parser behind (each refused page would otherwise cost some 10 KB).
TEST(ContactFeedParserTest, ARefusedDateFailsThePageAndLeavesNothingBehind) {
    const std::string page = std::string(kHead) +
                             "<entry><id>1</id><title>Kept</title></entry>"
                             "<entry><id>2</id><updated>soon</updated><title>Refused</title></entry></feed>";
    // Activity and stream are made anew in each call and are gone when it returns, so growth
    // measured over many calls is not held by objects of this test.
    auto refuse = [&] {
        DownloadContactListActivity list;
        std::istringstream body(page);
        EXPECT_THROW(list.parseDataV2(body), Poco::Exception);
    };
    // The bound is 1 KB a page, 204,800 bytes for the 200. Pages that each left some 10 KB behind
    // would come to about 2 MB and fail it clearly, while small unrelated allocations still fit.
    const long long grown = heapGrowth(200, refuse);
    EXPECT_LT(grown, 200 * 1024) << grown << " bytes left behind by 200 refused pages";
}

// Line positions are part of the expectation: properties without a value keep their line, so a
// card has the same line count however little is known of the contact.
TEST(ContactVCardTest, LinesAsWritten) {
    GmailContact c;
    c.setFirstName("Ann");
    c.setLastName("Lee");
    c.setOtherEmail("o@x;p@x");
    c.setOtherWebsite("http://a;http://b;");
    c.setUpdatedDateTime(Poco::DateTime(2012, 3, 4, 15, 6));
    const std::string text = ContactDownloadActivity::vCardText(c, "QUJD");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Thirty properties and the empty line after the photo.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "BEGIN:VCARD");
    EXPECT_EQ(lines[1], "VERSION:2.1");
    // The spaces are part of the expected text: one after the colon, two between the names and one
    // at the end, though only a first and a last name are set.
    EXPECT_EQ(lines[2], "FN: Ann  Lee ");
    EXPECT_EQ(lines[3], "N:Lee;Ann;;;");
    // The other-address field holds two addresses joined by a semicolon, and this line carries the
    // first alone. The website list below is different: it stays whole on one line.
    EXPECT_EQ(lines[7], "EMAIL;TYPE=INTERNET:o@x");
    EXPECT_EQ(lines[21], "URL:http://a;http://b;");
    EXPECT_EQ(lines[22], "PHOTO;TYPE=JPG;ENCODING=BASE64:QUJD");
    EXPECT_EQ(lines[23], "");
    // The time is written without leading zeros and on a twelve-hour clock: 2012-03-04 15:06
    // becomes 3/4/2012 and 3:6 PM.
    EXPECT_EQ(lines[29], "REV:3/4/2012 3:6 PM");
    EXPECT_EQ(lines[30], "END:VCARD");
    // Checked by itself because getline gives the same 31 lines whether or not the text ends in a
    // newline.
    EXPECT_NE(text.back(), '\n');

    struct Case {
        const char* title;
        const char* confined;
    };
    // An empty title becomes a single underscore, ".." loses both dots, and a control character or
    // a slash is replaced one for one. The literal with \x01 is split because the following b
    // would otherwise be read as another hex digit of the escape.
    const Case cases[] = {{"Ann", "Ann"},
                          {"", "_"},
                          {"..", "__"},
                          {"a\x01"
                           "b",
                           "a_b"},
                          {"a/b", "a_b"}};
    for (const Case& k : cases) EXPECT_EQ(ContactDownloadActivity::confinedTitle(k.title), k.confined) << k.title;
}

// Runs the contacts step against a local HTTPS server and a temporary drive. A test sets the
// server's contacts, calls backup(), then looks at the files, the database rows, the recorded
// error and the requests. The usage parameters and the plug-in channel are shared by the whole
// process, so they are released before and after each test, and the parameters are set anew before
// each further run.
class IntegrationGmailContacts : public ::testing::Test {
protected:
    // What an earlier test left in the process is released before anything is set. resetParams()
    // comes last because it hands over root, which is filled in here.
    void SetUp() override {
        _releasePluginChannel();
        HostServiceUsageParams::release();
        // The probe is replaced by one that reports a network, so the outcome does not depend on
        // the machine's own connection.
        m_networkProbeSeam.emplace([] { return true; });
        root = drive.product + "/Gmail";
        fs::create_directories(root);
        dbPath = drive.product + "/Settings/Gmail_BackupMetaData.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        // Each test starts from a fresh copy of the database in the resources folder, so rows
        // written by one test are not seen by another.
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        // A CA path of this test's own: TLS contexts are kept per CA file.
        caFile = (temp.path() / "ca.pem").string();
        fs::copy_file(standIn.caFile(), caFile);
        resetParams();
    }
    // The contacts settings seam is not reset here; it goes with the fixture's members, the first
    // of them to be destroyed because it is declared last.
    void TearDown() override {
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        HostServiceUsageParams::release();
    }
    // Makes the parameters object anew, which also drops a recorded error. Without this between
    // two runs, recordedError() could report the failure of the earlier one.
    void resetParams() {
        HostServiceUsageParams::release();
        auto* params = HostServiceUsageParams::getInstance();
        params->setKeywords("");
        params->setCulture("en-US");
        params->setParams(root, "", false, 1, drive.mount);
        // Two attempts per request; the test with a refused feed counts on exactly this number.
        params->setRetryAttempts("2");
    }
    // The contacts step as the core runs it: over the plug-in's kept
    // connections for the whole step.
    bool backup(Poco::DateTime from = Poco::DateTime(2011, 6, 1)) {
        // emplace ends the previous seam before it sets the new one, and takes caFile as it is at
        // this moment, so a test can change caFile between runs.
        m_contactsHttpSettingsSeam.emplace(ContactsHttpSettings{caFile});
        // Lives until the function returns and so spans both the listing and the photos; that is
        // what lets them share a connection. It must be made before the first request.
        Kelvoda_Plugin_Core::HttpConnections::Run connections(ContactsHttp::connections());
        DownloadContactListActivity list;
        list.setData(standIn.feedUrl(), "tok-123", from);
        list.setCaFile(caFile);
        // Set beforehand, so a false at the end comes from the run itself.
        list.m_bSuccess = true;
        list.runActivity();
        ContactProcessor processor;
        processor.initialize(dbPath, "tok-123");
        processor.setFeed(standIn.feedUrl(), caFile);
        // Goes ahead even if the listing failed part way: whatever was listed by then is still
        // stored, which the test of a failing later page relies on.
        processor.processContact(list.getContacts(), from);
        _releasePluginChannel();
        // Speaks for the listing alone. A photo that failed does not show here, so tests look at
        // recordedError() as well.
        return list.m_bSuccess;
    }
    // Gives content and write time for each file below root whose extension, dot included, equals
    // ext. The write time lets a test notice a file rewritten with the same content. The key is
    // the bare file name, so files of one name in different folders would count once.
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files(const std::string& ext) const {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file() && e.path().extension() == ext) {
                out[e.path().filename().string()] = {readTextFile(e.path()), e.last_write_time()};
            }
        }
        return out;
    }
    // Stays 0 when no error has been recorded since the parameters were last made.
    static int recordedError() {
        int code = 0;
        std::string text;
        HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        return code;
    }
    // Runs one statement on the item database, as another program would.
    void exec(const std::string& sql) const {
        // The connector has to be registered before a session can be opened under the name
        // "SQLite".
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        // The trailing "now" is what executes the statement; without it the SQL would only be
        // prepared.
        session << sql, Poco::Data::Keywords::now;
    }
    // The contacts' rows: derived name and update time, by item name.
    std::map<std::string, std::pair<std::string, std::string>> contactRows() const {
        // Rows with another or an empty ItemType are not seen here, and two rows with one id end
        // up as a single map entry. A test that must count such rows asks the database itself.
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        std::vector<std::string> ids, names, updated;
        // Each column goes into a vector of its own, so position i in all three belongs to the
        // same row.
        session << "SELECT ItemID, DerivedItemName, ItemUpdatedOn FROM backupmetadata WHERE ItemType = 'GmailContact'",
            Poco::Data::Keywords::into(ids), Poco::Data::Keywords::into(names), Poco::Data::Keywords::into(updated),
            Poco::Data::Keywords::now;
        std::map<std::string, std::pair<std::string, std::string>> out;
        for (std::size_t i = 0; i < ids.size(); ++i) out[ids[i]] = {names[i], updated[i]};
        return out;
    }

    channel_test::TestDrive drive;
    TempDir temp;
    GmailStandIn standIn;
    // The folder the run stores into and files() searches. It lies on the temporary drive, as does
    // the database.
    std::string root;
    std::string dbPath;
    // The certificate file both halves of the step are given. A test may point it at another
    // authority between two runs.
    std::string caFile;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedHttpSettings<ContactsHttp>> m_contactsHttpSettingsSeam;
};

// Covers the names and photos a first run may meet, then repeats the run to show that an unchanged
// listing causes no writing and no photo request.
TEST_F(IntegrationGmailContacts, EveryContactOnceWithItsPhotoThenNothing) {
    const std::string longTitle(300, 'x');
    // The cases by id: c1 has a PNG and c2 a JPEG; c2 and c3 share a title; c4 has a slash among
    // UTF-8 letters; c5's title is longer than a file name may be; c6's photo lies on another
    // host; c7 has no photo; c8 has a tab in its title. In c4 the literal is split so that the
    // letter e is not read as part of the hex escape.
    standIn.setContacts({
        {"http://g/base/c1", "Ann Lee", "2020-01-02T03:04:05.000Z", "Ann", "Lee", "ann@x", "111", "note",
         GmailStandIn::pngBytes("c1"), ""},
        {"http://g/base/c2", "Bob", "2020-01-03T03:04:05.000Z", "Bob", "", "", "", "", GmailStandIn::jpegBytes("c2"),
         ""},
        {"http://g/base/c3", "Bob", "2020-01-04T03:04:05.000Z", "Bob", "Two", "", "", "", "", ""},
        {"http://g/base/c4",
         "J\xC3\xBCrgen/Stra\xC3\x9F"
         "e",
         "2020-01-05T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/c5", longTitle, "2020-01-06T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/c6", "Elsewhere", "2020-01-07T03:04:05.000Z", "", "", "", "", "", "",
         "https://photos.example.invalid/p.png"},
        {
            "http://g/base/c7",
            "Empty photo link",
            "2020-01-08T03:04:05.000Z",
            "",
            "",
            "",
            "",
            "",
            "",
            "",
        },
        {"http://g/base/c8", "Ctl\tname", "2020-01-09T03:04:05.000Z", "", "", "", "", "", "", ""},
    });
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);

    const auto cards = files(".vcf");
    EXPECT_EQ(cards.size(), 8u);
    // The slash and the tab have become underscores, while the bytes of the UTF-8 letters are
    // unchanged.
    for (const char* name : {"Ann Lee.vcf", "Bob.vcf",
                             "J\xC3\xBCrgen_Stra\xC3\x9F"
                             "e.vcf",
                             "Elsewhere.vcf", "Ctl_name.vcf"}) {
        EXPECT_TRUE(cards.count(name)) << name;
    }
    // Two contacts with one title: two files.
    int bobs = 0;
    // rfind with position 0 can match only at the start, so this counts the names beginning with
    // "Bob".
    for (const auto& [name, content] : cards) bobs += name.rfind("Bob", 0) == 0 ? 1 : 0;
    EXPECT_EQ(bobs, 2);
    // 255 bytes is the usual limit for one file name. With its extension the 300-character title
    // would need 304, so it has to be shortened.
    for (const auto& [name, content] : cards) EXPECT_LE(name.size(), 255u) << name;

    // The photo travels in the card and as its own file, with its real type.
    const std::string ann = cards.at("Ann Lee.vcf").first;
    const std::size_t at = ann.find("PHOTO;TYPE=JPG;ENCODING=BASE64:");
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = at + std::string("PHOTO;TYPE=JPG;ENCODING=BASE64:").size();
    // The encoded photo is a single line, so it is cut out from behind the colon up to the next
    // newline.
    std::istringstream encoded(ann.substr(start, ann.find('\n', start) - start));
    Poco::Base64Decoder decoder(encoded);
    std::string decoded((std::istreambuf_iterator<char>(decoder)), std::istreambuf_iterator<char>());
    // The card's label says JPG although this picture is a PNG. The bytes are unchanged, and the
    // separate file's extension is where the real type shows.
    EXPECT_EQ(decoded, GmailStandIn::pngBytes("c1"));
    EXPECT_NE(ann.find("TEL;TYPE=CELL:111\n"), std::string::npos);
    const auto pngs = files(".png");
    const auto jpgs = files(".jpg");
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_EQ(pngs.begin()->second.first, GmailStandIn::pngBytes("c1"));
    ASSERT_EQ(jpgs.size(), 1u);
    EXPECT_EQ(jpgs.begin()->second.first, GmailStandIn::jpegBytes("c2"));
    // No photo data: the newline follows the colon at once, and the empty line after the photo is
    // still there.
    EXPECT_NE(cards.at("Elsewhere.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n\n"), std::string::npos);

    // The token went to the feed's origin only, and nothing asked elsewhere.
    for (const auto& request : standIn.requests()) {
        EXPECT_EQ(request.authorization, "GoogleLogin auth=tok-123") << request.target;
    }

    // Second run: nothing written again.
    resetParams();
    // From here the list holds the second run's requests alone, which the photo check at the end
    // depends on.
    standIn.clearRequests();
    ASSERT_TRUE(backup());
    const auto again = files(".vcf");
    ASSERT_EQ(again.size(), cards.size());
    // Compares write times, not content, because a rewrite with the same text would count as
    // writing too.
    for (const auto& [name, content] : cards) EXPECT_EQ(again.at(name).second, content.second) << name;
    for (const auto& request : standIn.requests()) EXPECT_EQ(request.target.find("/photos/"), std::string::npos);
}

// Titles that would name hidden cards and pictures get visible names, which
// the cards' entries give; the title of an extension alone too.
TEST_F(IntegrationGmailContacts, TitlesWithALeadingDotGetVisibleCardsAndPictures) {
    standIn.setContacts({
        {"http://g/base/h1", "../../escape", "2020-01-02T03:04:05.000Z", "", "", "", "", "",
         GmailStandIn::pngBytes("h1"), ""},
        {"http://g/base/h2", ".hidden", "2020-01-03T03:04:05.000Z", "", "", "", "", "", GmailStandIn::jpegBytes("h2"),
         ""},
        {"http://g/base/h3", ".vcf", "2020-01-04T03:04:05.000Z", "", "", "", "", "", "", ""},
    });
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    std::set<std::string> stored;
    for (const auto& file : fs::recursive_directory_iterator(root))
        if (file.is_regular_file()) stored.insert(fs::relative(file.path(), root).string());
    std::set<std::string> items;
    for (const auto& path : stored) {
        // If the path has no slash, rfind gives npos, and adding 1 wraps to 0, so the whole path
        // is taken as the name.
        const std::string leaf = path.substr(path.rfind('/') + 1);
        // These three are neither cards nor pictures. Leaving them out allows an exact comparison,
        // so an unexpected further file fails the test.
        if (leaf != "Data.xml" && leaf != "index.htm" && leaf != "stats.txt") items.insert(leaf);
    }
    // ".vcf" reads as a name of an extension alone, as ".hidden" does: the
    // second of the two gets a number.
    EXPECT_EQ(items, (std::set<std::string>{"_.._.._escape.vcf", "_.._.._escape.png", "_.hidden.vcf", "_.hidden.jpg",
                                            "_(1).vcf.vcf"}))
        << testing::PrintToString(stored);
    // The database must give the visible name as well, not just the file on the drive.
    for (const auto& [id, row] : contactRows()) EXPECT_NE(row.first.front(), '.') << id;
}

// Real contacts keep addresses and notes on several lines, and semicolons in
// them: each stays one property of its card, and a vCard reader gets it back.
TEST_F(IntegrationGmailContacts, AddressesAndNotesOnSeveralLinesStayOnePropertyEach) {
    const std::string home = "1600 Amphitheatre Pkwy\nMountain View, CA 94043\nUSA";
    const std::string work = "Suite 5; Floor 2\n10 Downing St\nLondon SW1A 2AA\nUnited Kingdom";
    // The middle line looks like a property of its own and would become one if the newline were
    // written raw. The equals sign is there because it is the escape character of quoted-printable
    // and must itself be encoded.
    const std::string note = "Met at the fair.\nX-Injected: no\nCall after 5pm = late";
    standIn.setContacts(
        {{"http://g/base/m1", "Ann Lee", "2020-01-02T03:04:05.000Z", "Ann", "Lee", "ann@x", "111", note, "", ""}});
    // Addresses are set separately and find their contact by id, so the id must be the one used
    // above.
    standIn.setAddresses("http://g/base/m1", home, work);
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    const auto cards = files(".vcf");
    ASSERT_EQ(cards.size(), 1u);
    const std::string card = cards.begin()->second.first;

    // The card's 30 lines (and the empty one after the photo), each one
    // property of the card's own.
    std::vector<std::string> lines;
    std::istringstream in(card);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The count shows that no value broke its line. The texts hold 2, 3 and 2 newlines, so written
    // raw they would make 38 lines.
    ASSERT_EQ(lines.size(), 31u) << card;
    // Each newline is written as an encoded CR LF pair. The value starts with a semicolon, which
    // leaves the first address part empty and puts the whole address into the second.
    EXPECT_EQ(lines[14],
              "ADR;TYPE=HOME;ENCODING=QUOTED-PRINTABLE:;1600 Amphitheatre Pkwy=0D=0AMountain View, CA 94043=0D=0AUSA");
    // The semicolon inside the address is escaped with a backslash; unescaped it would start the
    // next address part.
    EXPECT_EQ(lines[15],
              "ADR;TYPE=WORK;ENCODING=QUOTED-PRINTABLE:;Suite 5\\; Floor 2=0D=0A10 Downing St=0D=0ALondon SW1A "
              "2AA=0D=0AUnited Kingdom");
    EXPECT_EQ(lines[28],
              "NOTE;ENCODING=QUOTED-PRINTABLE:Met at the fair.=0D=0AX-Injected: no=0D=0ACall after 5pm =3D late");

    // The raw lines have been checked by now, so without the reader the test ends here as passed
    // and says what it left out.
    if (!vcard_reader::available()) {
        std::cout << "python3-vobject is not installed: the card is not read back\n";
        return;
    }
    const auto read = vcard_reader::read(card);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(vcard_reader::find(read[0], "X-INJECTED"), nullptr);
    // The card holds CR LF where the contact had a plain newline, so the CRs are removed before
    // comparing. After each erase, at points to the remaining newline, and the search goes on from
    // there.
    auto lf = [](std::string text) {
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
        return text;
    };
    const vcard_reader::Property* note_ = vcard_reader::find(read[0], "NOTE");
    ASSERT_NE(note_, nullptr);
    EXPECT_EQ(lf(note_->components.at(0)), note);
    int addresses = 0;
    for (const vcard_reader::Property& property : read[0]) {
        if (property.name != "ADR") continue;
        ++addresses;
        ASSERT_EQ(property.components.size(), 7u);
        EXPECT_EQ(property.components[0], "");
        // The comparison is with the whole parameter text, so it holds only if the reader no
        // longer lists the encoding once it has decoded the value.
        const bool isHome = property.parameters == "TYPE=HOME";
        EXPECT_EQ(lf(property.components[1]), isHome ? home : work) << property.parameters;
    }
    // Without this count the checks in the loop would also pass on a card with no address at all.
    EXPECT_EQ(addresses, 2);
    const vcard_reader::Property* name = vcard_reader::find(read[0], "N");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->components, (std::vector<std::string>{"Lee", "Ann", "", "", ""}));
}

TEST_F(IntegrationGmailContacts, FeedPagesAndPhotosShareOneVerifiedConnection) {
    std::vector<GmailStandIn::Contact> contacts;
    for (int i = 1; i <= 5; ++i) {
        const std::string id = "k" + std::to_string(i);
        // Even numbers get a photo, which makes two: k2 and k4.
        contacts.push_back({"http://g/base/" + id, "Kept " + id, "2020-01-02T03:04:05.000Z", "", "", "", "", "",
                            i % 2 == 0 ? GmailStandIn::jpegBytes(id) : "", ""});
    }
    standIn.setContacts(contacts);
    // Taken as a starting point because the connection counter is not this fixture's own and may
    // already have counted other runs.
    const std::size_t before = ContactsHttp::connections().connectsMade();
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(files(".vcf").size(), 5u);
    EXPECT_EQ(files(".jpg").size(), 2u);
    // Three feed pages and two photos, one connection.
    EXPECT_EQ(standIn.requests().size(), 5u);
    EXPECT_EQ(ContactsHttp::connections().connectsMade() - before, 1u);
    // backup() has returned and its Run has ended, so no connection may be left open for later.
    EXPECT_EQ(ContactsHttp::connections().idleConnections(), 0u);

    // A server that authorities other than the configured ones vouch for
    // gets no request, and the run says so.
    TempDir otherCa;
    makeTestCertificates(otherCa.path(), "Some Other Test CA");
    // backup() reads caFile anew, so the next run trusts this other authority alone, while the
    // server keeps its certificate.
    caFile = (otherCa.path() / "ca.pem").string();
    standIn.clearRequests();
    resetParams();
    // The result is not looked at here; the recorded error and the absence of requests decide.
    backup(Poco::DateTime(2019, 1, 1));
    EXPECT_NE(recordedError(), 0);
    EXPECT_TRUE(standIn.requests().empty());
}

// A contact is recognised by its id, so a new title must move the existing card to a new name
// instead of adding a second one. The unrenamed contact shows that a plain update keeps its file
// name.
TEST_F(IntegrationGmailContacts, AChangedContactIsRewrittenUnderItsNewNameAndPhotoType) {
    GmailStandIn::Contact ann{"http://g/base/u1",           "Ann", "2020-01-02T03:04:05.000Z", "Ann", "Lee", "", "", "",
                              GmailStandIn::pngBytes("u1"), ""};
    GmailStandIn::Contact same{"http://g/base/u2", "Same", "2020-01-02T03:04:05.000Z", "S", "", "", "", "", "", ""};
    standIn.setContacts({ann, same});
    ASSERT_TRUE(backup());
    ASSERT_TRUE(files(".vcf").count("Ann.vcf"));
    ASSERT_EQ(files(".png").size(), 1u);

    // Renamed, updated, and its photo now a JPEG; the other one only updated.
    ann.title = "Ann Renamed";
    // The later date goes with the edits: a contact whose update time equals the stored one is
    // left alone by a rerun.
    ann.updated = "2020-02-02T03:04:05.000Z";
    ann.photo = GmailStandIn::jpegBytes("u1-new");
    same.updated = "2020-02-03T03:04:05.000Z";
    same.note = "new note";
    standIn.setContacts({ann, same});
    resetParams();
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    const auto cards = files(".vcf");
    EXPECT_FALSE(cards.count("Ann.vcf"));
    ASSERT_TRUE(cards.count("Ann Renamed.vcf"));
    ASSERT_TRUE(cards.count("Same.vcf"));
    EXPECT_NE(cards.at("Same.vcf").first.find("NOTE:new note\n"), std::string::npos);
    const auto jpgs = files(".jpg");
    ASSERT_EQ(jpgs.size(), 1u);
    EXPECT_EQ(jpgs.begin()->second.first, GmailStandIn::jpegBytes("u1-new"));
    // Still two cards for two contacts, so the renamed card took the place of the old one.
    EXPECT_EQ(cards.size(), 2u);
}

// Takes the feed address the plug-in is configured with and puts its path and query on the local
// server, to see what is really asked for.
TEST_F(IntegrationGmailContacts, ShippedFeedAddressTakesTheDateAsItsQuery) {
    const std::string shipped =
        GmailPluginCore(temp.path().string(), (AppPaths::plugInsDir() / "Gmail.bundle").string() + "/")
            .contactsFeedUrl();
    const Poco::URI configured(shipped);
    standIn.setContacts({{"http://g/base/q1", "Quinn", "2020-01-02T03:04:05.000Z", "", "", "", "", "", "", ""}});
    DownloadContactListActivity list;
    // Everything after the host is kept, including a query the configured address may have, so the
    // date has to join it correctly.
    list.setData(standIn.origin() + configured.getPathEtc(), "tok", Poco::DateTime(2011, 6, 1));
    list.setCaFile(caFile);
    list.runActivity();
    EXPECT_EQ(list.getContacts().size(), 1u);
    EXPECT_EQ(recordedError(), 0);
    // One contact fits on one page, so a second request would mean that paging did not stop.
    ASSERT_EQ(standIn.requests().size(), 1u);
    const Poco::URI asked(standIn.requests()[0].target);
    EXPECT_EQ(asked.getPath(), configured.getPath());
    // Stays empty if the parameter is absent, and the comparison below then fails. The expected
    // value is the date alone, without a time.
    std::string from;
    for (const auto& [key, value] : asked.getQueryParameters())
        if (key == "updated-min") from = value;
    EXPECT_EQ(from, "2011-06-01");
}

// A photo the service keeps failing to give is that photo's failure: the
// card is stored without it (a changed contact's new card replaces the
// earlier one), the failure names the contact and the host, and the next run
// asks for the photo again and writes the card with it.
TEST_F(IntegrationGmailContacts, APhotoThatKeepsFailingLeavesItsCardWithoutItAndIsAskedForAgain) {
    GmailStandIn::Contact ann{
        "http://g/base/f1",           "Ann", "2020-01-02T03:04:05.000Z", "Ann", "Lee", "", "", "first",
        GmailStandIn::pngBytes("f1"), ""};
    GmailStandIn::Contact bob{"http://g/base/f2",
                              "Bob",
                              "2020-01-03T03:04:05.000Z",
                              "Bob",
                              "",
                              "",
                              "",
                              "",
                              GmailStandIn::jpegBytes("f2"),
                              ""};
    standIn.setContacts({ann});
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);

    // Ann changed, Bob new; the service fails every photo.
    ann.updated = "2020-02-02T03:04:05.000Z";
    ann.note = "second";
    standIn.setContacts({ann, bob});
    standIn.setPhotoStatus(500);
    resetParams();
    backup();
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    // The recorded code is 502 although the server answered 500; the server's own answer appears
    // in the text.
    EXPECT_EQ(code, 502);
    // A photo's failure must not stop the rest of the backup.
    EXPECT_FALSE(HostServiceUsageParams::getInstance()->isBackupStopped());
    // Ann's photo was asked for last: her contact is the later one.
    EXPECT_EQ(text, "The photo of contact \"Ann\" (id f1) from " +
                        standIn.origin().substr(std::string("https://").size()) +
                        ": NetworkException: The server answered 500 Internal Server Error");
    auto cards = files(".vcf");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_NE(cards.at("Ann.vcf").first.find("NOTE:second\n"), std::string::npos);
    // A newline right after the colon means that no photo data follows. Ann's earlier card had her
    // photo, so this also shows that the old card did not stay in place.
    EXPECT_NE(cards.at("Ann.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n"), std::string::npos);
    EXPECT_NE(cards.at("Bob.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n"), std::string::npos);
    // No file with this extension may remain after a card has been replaced.
    EXPECT_TRUE(files(".vcf_old").empty());

    // The next run asks for both photos again, though neither contact
    // changed, and writes the cards with them.
    standIn.setPhotoStatus(200);
    standIn.clearRequests();
    resetParams();
    ASSERT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    int photosAsked = 0;
    for (const auto& request : standIn.requests()) photosAsked += request.target.rfind("/photos/", 0) == 0 ? 1 : 0;
    // One each for Ann and Bob, so a missing photo is asked for once and not several times when it
    // succeeds.
    EXPECT_EQ(photosAsked, 2);
    cards = files(".vcf");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_NE(cards.at("Ann.vcf").first.find("NOTE:second\n"), std::string::npos);
    EXPECT_EQ(cards.at("Ann.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n"), std::string::npos);
    EXPECT_EQ(cards.at("Bob.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n"), std::string::npos);
    EXPECT_EQ(files(".jpg").size(), 1u);
    EXPECT_EQ(files(".png").size(), 1u);
    EXPECT_TRUE(files(".vcf_old").empty());

    // Then nothing is asked for again.
    standIn.clearRequests();
    resetParams();
    ASSERT_TRUE(backup());
    // A result of 0 would mean that the target starts with /photos/, so anything else passes.
    for (const auto& request : standIn.requests()) EXPECT_NE(request.target.rfind("/photos/", 0), 0u);
}

// A later feed page that keeps failing keeps the contacts listed before it:
// they are stored, and the failure names the page, the host and the answer,
// so the run reports it and the next one lists again.
TEST_F(IntegrationGmailContacts, ALaterPageThatFailsKeepsTheContactsListedBeforeIt) {
    std::vector<GmailStandIn::Contact> five;
    for (const char* name : {"One", "Two", "Three", "Four", "Five"})
        five.push_back(
            {std::string("http://g/base/") + name, name, "2020-01-02T03:04:05.000Z", "", "", "", "", "", "", ""});
    standIn.setContacts(five);
    standIn.setPageStatus(1, 500);
    resetParams();
    EXPECT_FALSE(backup());
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    EXPECT_EQ(code, 502);
    EXPECT_NE(text.find("UNABLE TO DOWNLOAD CONTACTS (page 2) from " +
                        standIn.origin().substr(std::string("https://").size()) +
                        ": The server answered 500 Internal Server Error"),
              std::string::npos)
        << text;
    auto cards = files(".vcf");
    // The first page holds two contacts, and those two have to be on the drive.
    EXPECT_EQ(cards.size(), 2u);
    EXPECT_TRUE(cards.count("One.vcf") && cards.count("Two.vcf"));

    standIn.setPageStatus(1, 200);
    resetParams();
    EXPECT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    // The second run lists all pages again and adds the three contacts that were missing.
    EXPECT_EQ(files(".vcf").size(), 5u);
}

// Photos named on a host that no longer resolves or a port that refuses lie
// away from the feed's origin, where the sign-in never goes: they are not
// asked for, and their cards and every other contact are stored.
TEST_F(IntegrationGmailContacts, PhotosOnHostsThatAreGoneStopNoContact) {
    // All three have a photo. The first two links are then made dead, each in its own way, and the
    // third stays good to show that the run carries on past them.
    std::vector<GmailStandIn::Contact> three = {
        {"http://g/base/d1", "Gone", "2020-01-02T03:04:05.000Z", "", "", "", "", "", GmailStandIn::pngBytes("d1"), ""},
        {"http://g/base/d2", "Refused", "2020-01-03T03:04:05.000Z", "", "", "", "", "", GmailStandIn::pngBytes("d2"),
         ""},
        {"http://g/base/d3", "Here", "2020-01-04T03:04:05.000Z", "", "", "", "", "", GmailStandIn::pngBytes("d3"), ""},
    };
    standIn.setContacts(three);
    standIn.setDeadPhoto("http://g/base/d1", DeadLink::Unresolvable);
    standIn.setDeadPhoto("http://g/base/d2", DeadLink::Refused);
    resetParams();
    EXPECT_TRUE(backup());
    EXPECT_EQ(recordedError(), 0);
    EXPECT_FALSE(HostServiceUsageParams::getInstance()->isBackupStopped());
    const auto cards = files(".vcf");
    EXPECT_EQ(cards.size(), 3u);
    EXPECT_NE(cards.at("Gone.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n"), std::string::npos);
    EXPECT_NE(cards.at("Refused.vcf").first.find("PHOTO;TYPE=JPG;ENCODING=BASE64:\n"), std::string::npos);
    const auto pngs = files(".png");
    // The one picture is that of d3, whose link was left alone.
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_EQ(pngs.begin()->second.first, GmailStandIn::pngBytes("d3"));
}

TEST_F(IntegrationGmailContacts, PagingEndsAtForeignOrRepeatedLinksAndFailuresAreRecorded) {
    std::vector<GmailStandIn::Contact> three = {
        {"http://g/base/p1", "One", "2020-01-02T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/p2", "Two", "2020-01-02T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/p3", "Three", "2020-01-02T03:04:05.000Z", "", "", "", "", "", "", ""},
    };
    standIn.setContacts(three);
    // The first link leads to another host, the second back to the page just read. Following the
    // one would leave the feed's origin, following the other would never end.
    for (const std::string& link :
         {std::string("https://other.example.invalid/m8/feeds/contacts/default/full"), standIn.feedUrl()}) {
        standIn.setNextLink(link);
        standIn.clearRequests();
        resetParams();
        DownloadContactListActivity list;
        list.setData(standIn.feedUrl(), "tok", Poco::DateTime(0, 1, 1));
        list.setCaFile(caFile);
        list.runActivity();
        // The contacts listed are kept, but the listing is incomplete: the
        // run reports it.
        EXPECT_EQ(list.getContacts().size(), 2u) << link;
        EXPECT_EQ(standIn.requests().size(), 1u) << link;
        EXPECT_NE(recordedError(), 0) << link;
    }
    resetParams();
    standIn.setNextLink("");

    standIn.setFeedStatus(401);
    standIn.clearRequests();
    EXPECT_FALSE(backup());
    EXPECT_EQ(standIn.requests().size(), 2u);  // the retry count
    EXPECT_NE(recordedError(), 0);
    EXPECT_TRUE(files(".vcf").empty());

    standIn.setFeedStatus(200);
    standIn.setTruncatedFeed(true);
    resetParams();
    EXPECT_FALSE(backup());
    // A page that is cut off is not stored in part: even entries that came before the cut leave no
    // card.
    EXPECT_TRUE(files(".vcf").empty());

    standIn.setTruncatedFeed(false);
    // A photo the server does not have is no reason to fail the listing or to lose the card. Here
    // all three cards are stored and no picture is.
    standIn.setPhotoStatus(404);
    three[0].photo = GmailStandIn::pngBytes("p1");
    standIn.setContacts(three);
    resetParams();
    EXPECT_TRUE(backup());
    EXPECT_EQ(files(".vcf").size(), 3u);
    EXPECT_TRUE(files(".png").empty());
}

// A rerun with nothing new reads the contacts' rows in one statement: its
// reads do not grow with every listed contact.
TEST_F(IntegrationGmailContacts, ARerunReadsTheContactsRowsInOneStatementNotOnePerContact) {
    // Stores count contacts, then runs again on the same listing and returns how many reads that
    // second run made.
    const auto rerunReads = [&](int count) {
        std::vector<GmailStandIn::Contact> contacts;
        for (int i = 0; i < count; ++i) {
            const std::string id = "n" + std::to_string(i);
            contacts.push_back(
                {"http://g/base/" + id, "Name " + id, "2020-01-02T03:04:05.000Z", "", "", "", "", "", "", ""});
        }
        standIn.setContacts(contacts);
        // Emptied first, so that each measurement begins with no rows and its first run has to
        // store every contact.
        exec("DELETE FROM backupmetadata");
        resetParams();
        EXPECT_TRUE(backup());
        resetParams();
        // Made after the first run, so that the first run's statements are not counted.
        SqliteFileCounter counter;
        EXPECT_TRUE(backup());
        EXPECT_EQ(recordedError(), 0);
        return SqliteFileCounter::readCount();
    };
    const long few = rerunReads(4);
    const long many = rerunReads(40);
    EXPECT_GT(few, 0) << "the counter sees the run's statements";
    EXPECT_LT(many, 40) << "not one statement per listed contact";
    // With one read per contact, 40 contacts would need 36 reads more than 4 do; a difference of
    // up to 4 is allowed.
    EXPECT_LE(many, few + 4) << few << " reads at 4 contacts, " << many << " at 40";
}

// A rerun writes exactly the cards of contacts whose rows do not match the
// listing: an edited one and a new one among unchanged ones, and those whose
// rows the list's one lookup leaves to a lookup of their own (a row rebuilt
// from the catalogues has no type; an id held by two rows fails its lookup
// and is taken as new, as the single lookup always did).
struct ContactRerunCase {
    // Also becomes the last part of the test's name, so it must be unique among the cases and made
    // of letters, digits or underscores.
    const char* name;
    // Edits the listing between the two runs. An empty function means the listing stays as it was.
    std::function<void(std::vector<GmailStandIn::Contact>&)> atTheService;
    const char* onTheDrive;            // SQL run on the item database before the rerun; "" for none
    std::vector<std::string> written;  // cards written by the rerun
    // Rows the rerun itself adds. A row that onTheDrive inserts is not included and is added
    // separately in the final count.
    int newRows;
    bool failed;  // the run records an error
};

// GoogleTest finds this function by its name and uses it to show the parameter; without it a
// failure would print the struct as raw bytes.
void PrintTo(const ContactRerunCase& c, std::ostream* os) { *os << c.name; }

class ContactRerunTest : public IntegrationGmailContacts, public ::testing::WithParamInterface<ContactRerunCase> {};

TEST_P(ContactRerunTest, WritesExactlyTheCardsWhoseRowsDoNotMatch) {
    const ContactRerunCase& c = GetParam();
    std::vector<GmailStandIn::Contact> contacts;
    // Each contact has a photo, so every card written must bring exactly one photo request with
    // it.
    for (const char* id : {"r1", "r2", "r3", "r4"}) {
        contacts.push_back({std::string("http://g/base/") + id, std::string("Card ") + id, "2020-01-02T03:04:05.000Z",
                            "", "", "", "", "", GmailStandIn::jpegBytes(id), ""});
    }
    standIn.setContacts(contacts);
    ASSERT_TRUE(backup());
    ASSERT_EQ(recordedError(), 0);
    const auto before = files(".vcf");
    const int rows = static_cast<int>(contactRows().size());

    if (c.atTheService) c.atTheService(contacts);
    standIn.setContacts(contacts);
    // An empty string means no statement to run.
    if (*c.onTheDrive) exec(c.onTheDrive);
    standIn.clearRequests();
    resetParams();
    // The result is not asserted because some cases are meant to record an error; c.failed checks
    // that further down.
    backup();

    std::vector<std::string> written;
    for (const auto& [name, content] : files(".vcf")) {
        const auto earlier = before.find(name);
        // Compares content and write time together, so a card rewritten with the same text also
        // counts as written.
        if (earlier == before.end() || earlier->second != content) written.push_back(name);
    }
    // The names come out of a map and so in sorted order; the lists in the cases must be sorted as
    // well.
    EXPECT_EQ(written, c.written);
    std::size_t photos = 0;
    for (const auto& request : standIn.requests()) photos += request.target.find("/photos/") != std::string::npos;
    EXPECT_EQ(photos, c.written.size()) << "each written card's photo, nothing else";
    EXPECT_EQ(recordedError() != 0, c.failed);
    Poco::Data::SQLite::Connector::registerConnector();
    Poco::Data::Session session("SQLite", dbPath);
    int count = 0;
    // In LIKE the underscore stands for exactly one character, so this counts r1 to r5 whatever
    // their type, and counts both rows of a doubled id.
    session << "SELECT COUNT(*) FROM backupmetadata WHERE ItemID LIKE 'r_'", Poco::Data::Keywords::into(count),
        Poco::Data::Keywords::now;
    // Four rows from the first run, plus those the rerun adds, plus one if the case inserted a row
    // itself. A doubled id gives 4 + 1 + 1 = 6, the edited and new pair 4 + 1 = 5.
    EXPECT_EQ(count, rows + c.newRows + (std::string(c.onTheDrive).rfind("INSERT", 0) == 0 ? 1 : 0));
}

// In the rebuilt case r3's emptied row no longer matches, so its card is written again under its
// old name and no row is added. In both cases with a doubled id, r2 is taken as new: the name
// "Card r2" is in use, so the card becomes "Card r2(1).vcf" and one more row appears.
INSTANTIATE_TEST_SUITE_P(
    Changes, ContactRerunTest,
    ::testing::Values(ContactRerunCase{"NothingNew", {}, "", {}, 0, false},
                      ContactRerunCase{"OneEditedAndOneNewAmongUnchanged",
                                       [](std::vector<GmailStandIn::Contact>& contacts) {
                                           // Index 1 is r2. Its update time changes along with the
                                           // note, as it would at the service.
                                           contacts[1].updated = "2020-02-02T03:04:05.000Z";
                                           contacts[1].note = "edited";
                                           // A fifth contact the first run never saw, which
                                           // accounts for the one new row.
                                           contacts.push_back({"http://g/base/r5", "Card r5",
                                                               "2020-02-03T03:04:05.000Z", "", "", "", "", "",
                                                               GmailStandIn::jpegBytes("r5"), ""});
                                       },
                                       "",
                                       {"Card r2.vcf", "Card r5.vcf"},
                                       1,
                                       false},
                      ContactRerunCase{
                          "RowRebuiltFromTheCatalogues",
                          {},
                          "UPDATE backupmetadata SET OriginalContainerId = '', ItemType = '', ItemCreatedOn = '', "
                          "ItemUpdatedOn = '' WHERE ItemID = 'r3'",
                          {"Card r3.vcf"},
                          0,
                          false},
                      ContactRerunCase{"IdHeldByTwoRowsOfTheList",
                                       {},
                                       "INSERT INTO backupmetadata SELECT * FROM backupmetadata WHERE ItemID = 'r2'",
                                       {"Card r2(1).vcf"},
                                       1,
                                       true},
                      ContactRerunCase{"IdHeldByARowOfTheListAndOneOutsideIt",
                                       {},
                                       "INSERT INTO backupmetadata (ItemID, ItemName, ItemUpdatedOn) "
                                       "VALUES ('r2', 'Card r2', '')",
                                       {"Card r2(1).vcf"},
                                       1,
                                       true}),
    [](const ::testing::TestParamInfo<ContactRerunCase>& info) { return std::string(info.param.name); });

}  // namespace
