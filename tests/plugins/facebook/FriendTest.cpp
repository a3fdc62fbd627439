// The friends backup: the list's reading and selection, the vCards read back
// line by line with their pictures decoded, the rows, reruns, changed friends
// and what stays when a changed friend's new files cannot be written.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/ContactProcessor.h"
#include "plugins/facebook/core/DownloadContactListActivity.h"
#include "VCardReader.h"

#include <Poco/Base64Decoder.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;

namespace {

// Paths in the fixture's file map are relative to the backup's root, and this prefix includes the
// slash.
const std::string kFriends = "Contacts/";

// An account without albums and videos, so that media requests and files in these tests come from
// the friends alone.
FacebookStandIn::Options friendAccount() {
    FacebookStandIn::Options options;
    options.albums = 0;
    options.videos = 0;
    options.friends = true;
    return options;
}

// The card's lines by property (the text before the first ":"), in order.
std::vector<std::pair<std::string, std::string>> cardLines(const std::string& card) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(card);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first colon keeps later colons in the value. A line without any becomes
        // a key with an empty value, so stray text still adds to the line count.
        const auto colon = line.find(':');
        out.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
    }
    return out;
}

std::string value(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& key) {
    for (const auto& [k, v] : lines) {
        if (k == key) return v;
    }
    // Tells a property that is absent from one that is present but empty, as PHOTO is for a friend
    // without a picture.
    return "<missing>";
}

std::string decodeBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    // Stream buffer iterators take the bytes as they are. Formatted reading would skip those that
    // look like white space.
    return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// The users are inserted as markup without escaping, so callers must pass well-formed elements.
std::string page(const std::string& users) {
    return "<?xml version=\"1.0\"?><fql_query_response xmlns=\"http://api.facebook.com/1.0/\">" + users +
           "</fql_query_response>";
}

// Without extra the user has no profile_update_time, which is the case of a friend with no known
// change date.
std::string user(const std::string& uid, const std::string& name, const std::string& extra = "") {
    return "<user><uid>" + uid + "</uid><name>" + name + "</name>" + extra + "</user>";
}

}  // namespace

TEST(FacebookFriendList, ReadingSelectionAndPaging) {
    Fixture f;
    DownloadContactListActivity list;
    // The strings may stay empty because the test feeds pages straight to parseData() and sends no
    // request.
    list.setData("", "", "", Poco::DateTime(2011, 3, 13, 12, 0, 0));
    bool next = true;
    // The since date is 1300017600 in epoch seconds. User 1 changed exactly then and is dropped,
    // user 2 changed one second later and is kept, and the second entry for uid 2 is ignored
    // although it is newer.
    list.parseData(
        page(user("1", "A/B: c", "<profile_update_time>1300017600</profile_update_time>") +
             user("2", "Later", "<profile_update_time>1300017601</profile_update_time><email>e@x</email>") +
             user("2", "Again", "<profile_update_time>1300020000</profile_update_time>") + user("3", "No time")),
        0, next);
    // next went in as true, so parseData() must have cleared it: four users are no full page.
    EXPECT_FALSE(next);
    // start() isn't used here, so the test takes the sorting step itself before it reads the
    // contacts.
    list.sortContacts();
    const auto contacts = list.getContacts();
    // Changed exactly at the since date: not kept; the first of one uid stays;
    // no time: stamped when read, so kept.
    ASSERT_EQ(contacts.size(), 2u);
    // Contacts are keyed by time, so they are put in a map by id for the checks. The id is "C_"
    // plus the uid.
    std::map<std::string, Contact> byId;
    for (const auto& [when, c] : contacts) byId[c.getID()] = c;
    ASSERT_EQ(byId.count("C_2"), 1u);
    EXPECT_EQ(byId.at("C_2").getName(), "Later");
    EXPECT_EQ(byId.at("C_2").getEmail(), "e@x");
    EXPECT_EQ(byId.count("C_3"), 1u);

    DownloadContactListActivity names;
    names.setData("", "", "", Poco::DateTime(0, 1, 1));
    names.parseData(page(user("4", " A/B: c* ")), 0, next);
    names.sortContacts();
    // The outer blanks are trimmed, and slash, colon and asterisk each become an underscore, while
    // the inner blank stays.
    EXPECT_EQ(names.getContacts().begin()->second.getResourceTitle(), "A_B_ c_");

    std::string full;
    // Exactly 500 users fill a page, which is what makes parseData() ask for the next one.
    for (int i = 0; i < 500; ++i) full += user(std::to_string(i), "n");
    DownloadContactListActivity paged;
    paged.parseData(page(full), 0, next);
    EXPECT_TRUE(next);
}

TEST(FacebookFriendRun, CardsReadBackWithTheirPicturesRowsAndReruns) {
    Fixture f(friendAccount());
    // run() returns 1 when the backup succeeded. The failing runs further down return 511 or 503.
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    const auto files = f.files();
    const auto rows = f.rows("FacebookContact");
    ASSERT_EQ(rows.size(), 5u);
    std::map<std::string, std::vector<std::string>> byId;
    // Column 0 holds the item id. The checks below also use column 1 for the title, 4 for the
    // folder and 10 for the picture's extension.
    for (const auto& row : rows) byId[row[0]] = row;

    for (const auto& served : f.standIn.friends()) {
        const auto& row = byId.at("C_" + served.uid);
        const std::string title = row[1];
        const std::string cardPath = kFriends + title + ".vcf";
        ASSERT_EQ(files.count(cardPath), 1u) << cardPath;
        const std::string card = files.at(cardPath);
        // The name line carries the stored title, which is also the file name, and not the name as
        // the service sent it.
        EXPECT_EQ(card.rfind("BEGIN:VCARD\nVERSION:2.1\nN:" + title + "\n", 0), 0u) << card;
        // The nine characters of the end marker close the file, with no line break after them.
        EXPECT_EQ(card.substr(card.size() - 9), "END:VCARD");
        const auto lines = cardLines(card);
        // Every property on its own line: an address with a line break in it
        // adds none.
        EXPECT_EQ(lines.size(), 16u) << card;
        for (const auto& [key, v] : lines) EXPECT_EQ(key.find("X-Injected"), std::string::npos) << card;
        // The Base64 text stands unfolded on the property's own line. If it were wrapped, value()
        // would return only its first part and the line count would rise.
        const std::string photo = value(lines, "PHOTO;TYPE=JPG;ENCODING=BASE64");
        if (served.picture.empty()) {
            // Written without a picture.
            EXPECT_EQ(photo, "");
            EXPECT_EQ(row[10], "");
        } else {
            EXPECT_EQ(decodeBase64(photo), f.standIn.extraBody(served.picture)) << served.uid;
            const std::string ext = served.picture.substr(served.picture.rfind('.') + 1);
            EXPECT_EQ(row[10], ext);
            // The picture is stored twice, inside the card and as a file under Resources, and both
            // must hold the bytes that were served.
            EXPECT_EQ(files.at(kFriends + "Resources/" + title + "." + ext), f.standIn.extraBody(served.picture));
        }
        EXPECT_EQ(row[4], "Contacts");
    }
    // Two friends of one name get two titles; names stay one component.
    EXPECT_NE(byId.at("C_21")[1], byId.at("C_24")[1]);
    EXPECT_EQ(byId.at("C_22")[1].find('/'), std::string::npos);
    EXPECT_NE(files.at(kFriends + "Data.xml").find("<entry id=\"C_23\""), std::string::npos);
    EXPECT_NE(files.at("Data.xml").find("Contacts"), std::string::npos);

    // A rerun without changes fetches no picture again and leaves every file, the indexes
    // included, byte for byte the same.
    const int media = f.standIn.mediaRequests();
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    EXPECT_EQ(f.standIn.mediaRequests(), media);
    EXPECT_EQ(f.files(), files);
}

// Values on several lines (addresses, a mail address with a line in it) keep
// their lines and stay one property each: the card reads back as it was.
TEST(FacebookFriendCard, ValuesOnSeveralLinesStayOnePropertyEach) {
    Contact contact;
    contact.setName("Lee; Ann");
    contact.setOrganization("Smith; Sons");
    // Some values below are split by a bare line feed and one by carriage return and line feed, so
    // both kinds of break are covered.
    contact.setTitle("Head of\nSales");
    contact.setAddressHome("221B Baker Street\nLondon NW1 6XE\nUnited Kingdom");
    contact.setAddressWork("Suite 5; Floor 2\r\n10 Downing St");
    contact.setEmail("bob@example.com\nX-Injected:1");
    contact.setLastRevisionDateTime(Poco::DateTime(2011, 3, 13, 12, 0, 0));
    ContactDownloadActivity writer;
    writer.setData(contact, false);
    const std::string card = writer.cardText("QUJD");
    const auto lines = cardLines(card);
    // As many lines as a card from a full run, despite the breaks in the title, addresses and
    // mail. One break written raw would make it 17.
    ASSERT_EQ(lines.size(), 16u) << card;
    // A semicolon separates the parts of N, so one inside the name is escaped. The
    // quoted-printable label below keeps its semicolon bare.
    EXPECT_EQ(value(lines, "N"), "Lee\\; Ann");
    EXPECT_EQ(value(lines, "ADR;TYPE=HOME;ENCODING=QUOTED-PRINTABLE"),
              "221B Baker Street=0D=0ALondon NW1 6XE=0D=0AUnited Kingdom");
    // The break was already carriage return plus line feed here and is encoded once, not doubled.
    EXPECT_EQ(value(lines, "LABEL;TYPE=WORK;ENCODING=QUOTED-PRINTABLE"), "Suite 5; Floor 2=0D=0A10 Downing St");

    // The skip leaves the test at this point, so the checks above also run on machines without the
    // Python reader.
    if (!vcard_reader::available()) GTEST_SKIP() << "needs python3-vobject (scripts/install-deps.sh --test)";
    const auto read = vcard_reader::read(card);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(vcard_reader::find(read[0], "X-INJECTED"), nullptr);
    auto lf = [](std::string text) {
        // Drops the carriage return of each pair. After the erase, at points to the line feed, and
        // the search goes on from there.
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
        return text;
    };
    const auto* name = vcard_reader::find(read[0], "N");
    ASSERT_NE(name, nullptr);
    // The name comes back whole as the first component. Without the escape it would have been cut
    // at the semicolon.
    EXPECT_EQ(name->components.at(0), "Lee; Ann");
    const auto* org = vcard_reader::find(read[0], "ORG");
    ASSERT_NE(org, nullptr);
    // Comparing the whole vector also proves that there is no second component.
    EXPECT_EQ(org->components, std::vector<std::string>{"Smith; Sons"});
    const auto* title = vcard_reader::find(read[0], "TITLE");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(lf(title->components.at(0)), "Head of\nSales");
    const auto* email = vcard_reader::find(read[0], "EMAIL");
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(lf(email->components.at(0)), "bob@example.com\nX-Injected:1");
    // ADR and LABEL each occur for home and for work, so they are collected by their parameters
    // rather than looked up by name.
    std::map<std::string, std::string> addresses, labels;
    for (const auto& property : read[0]) {
        if (property.name == "ADR") addresses[property.parameters] = lf(property.components.at(0));
        if (property.name == "LABEL") labels[property.parameters] = lf(property.components.at(0));
    }
    const std::map<std::string, std::string> expected = {
        {"TYPE=HOME", "221B Baker Street\nLondon NW1 6XE\nUnited Kingdom"},
        {"TYPE=WORK", "Suite 5; Floor 2\n10 Downing St"}};
    EXPECT_EQ(addresses, expected);
    EXPECT_EQ(labels, expected);
}

// A picture whose answer ends before its declared length is no picture: the
// friend's card and picture wait for the next run, which stores them whole.
TEST(FacebookFriendRun, APictureCutShortIsNotStored) {
    Fixture f(friendAccount());
    // No count is given, so the fault isn't limited to the first picture.
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::ShortBody);
    EXPECT_EQ(f.run("Friends;"), 511);
    for (const auto& [path, bytes] : f.files()) {
        EXPECT_EQ(path.rfind(kFriends + "Resources/", 0), std::string::npos) << path;
        if (path.size() > 4 && path.substr(path.size() - 4) == ".vcf") {
            // The friend without a picture doesn't depend on a download, so that card is written
            // even in the failed run.
            EXPECT_EQ(path, kFriends + "No Picture.vcf");
        }
    }
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::None);
    // Nothing has changed on the service since, yet the friends left out before are fetched now,
    // so a failed run must not count them as done.
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    const auto files = f.files();
    for (const auto& served : f.standIn.friends()) {
        if (served.picture.empty()) continue;
        const std::string ext = served.picture.substr(served.picture.rfind('.') + 1);
        std::size_t pictures = 0;
        for (const auto& [path, bytes] : files) {
            // Matches by content, because friends of the same name get different titles. Exactly
            // one match means that no picture is missing or stored twice.
            if (path.rfind(kFriends + "Resources/", 0) == 0 && bytes == f.standIn.extraBody(served.picture)) ++pictures;
        }
        EXPECT_EQ(pictures, 1u) << served.uid;
    }
}

TEST(FacebookFriendRun, ChangedFriendIsRewrittenAloneAndKeepsItsOldFilesUntilTheNewAreSafe) {
    Fixture f(friendAccount());
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    const auto before = f.files();
    // The title is read from the row and not assumed, since friend 21 shares a name with friend 24
    // and either may have got the plain one.
    const std::string oldTitle = [&] {
        for (const auto& row : f.rows("FacebookContact")) {
            if (row[0] == "C_21") return row[1];
        }
        return std::string();
    }();

    // The new picture cannot be fetched: the old card and picture stay.
    f.standIn.changeFriend("21", "Ann Renamed");
    // Only media requests fail. The friend query still works, so the run learns of the change and
    // then can't complete it.
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status404);
    EXPECT_EQ(f.run("Friends;"), 511);
    EXPECT_EQ(f.files().at(kFriends + oldTitle + ".vcf"), before.at(kFriends + oldTitle + ".vcf"));
    EXPECT_EQ(f.files().at(kFriends + "Resources/" + oldTitle + ".jpg"),
              before.at(kFriends + "Resources/" + oldTitle + ".jpg"));
    // No file with "_old" in its name may be left behind when the rewrite fails.
    for (const auto& [path, bytes] : f.files()) EXPECT_EQ(path.find("_old"), std::string::npos) << path;

    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::None);
    // The change is still pending after the failed run, so this one picks it up without another
    // changeFriend().
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    const auto after = f.files();
    EXPECT_EQ(after.count(kFriends + oldTitle + ".vcf"), 0u);
    EXPECT_EQ(after.count(kFriends + "Resources/" + oldTitle + ".jpg"), 0u);
    ASSERT_EQ(after.count(kFriends + "Ann Renamed.vcf"), 1u);
    // changeFriend() also gives the friend a new picture, named with a "v2_" prefix.
    EXPECT_EQ(after.at(kFriends + "Resources/Ann Renamed.jpg"), f.standIn.extraBody("v2_f21.jpg"));
    for (const auto& [path, bytes] : before) {
        // The friend's own files, the indexes and the statistics may differ after the rewrite. All
        // other files must be unchanged.
        if (path.find(oldTitle) != std::string::npos || path.find("Data.xml") != std::string::npos ||
            path.find("index.htm") != std::string::npos || path == "stats.txt") {
            continue;
        }
        EXPECT_EQ(after.at(path), bytes) << path;
    }
    // A picture stored under another type goes by the name it was stored under.
    f.standIn.changeFriend("22", "Bob Renamed");
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    const auto renamed = f.files();
    EXPECT_EQ(renamed.count(kFriends + "Resources/Bob_.._Slash.png"), 0u);
    EXPECT_EQ(renamed.count(kFriends + "Bob_.._Slash.vcf"), 0u);
    EXPECT_EQ(renamed.at(kFriends + "Resources/Bob Renamed.png"), f.standIn.extraBody("v2_f22.png"));
    // Friend 21's row keeps its new title while friend 22 is being renamed.
    for (const auto& row : f.rows("FacebookContact")) {
        if (row[0] == "C_21") {
            EXPECT_EQ(row[1], "Ann Renamed");
        }
    }
}

// A friend whose name would name a hidden card gets a visible one, which it
// keeps when it changes under the same name; a card an earlier version
// stored under the hidden name keeps that name too.
TEST(FacebookFriendRun, AFriendNamedWithALeadingDotKeepsItsVisibleCardWhenItChanges) {
    FacebookStandIn::Options options = friendAccount();
    options.untidyTitles = true;  // friends "../../escape" (26) and ".hidden" (27)
    Fixture f(options);
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    // A title that starts with a dot gets an underscore in front. In "../../escape" the slashes
    // become underscores first, giving ".._.._escape", and the leading dot then adds one more.
    ASSERT_EQ(f.files().count(kFriends + "_.hidden.vcf"), 1u);
    ASSERT_EQ(f.files().count(kFriends + "_.._.._escape.vcf"), 1u);
    EXPECT_EQ(f.files().count(kFriends + "Resources/_.hidden.png"), 1u);

    // Called without a name, this changes only the picture, so the title has to stay the same.
    f.standIn.changeFriend("27");
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    ASSERT_EQ(f.files().count(kFriends + "_.hidden.vcf"), 1u) << testing::PrintToString(f.rows("FacebookContact"));
    EXPECT_EQ(f.files().at(kFriends + "Resources/_.hidden.png"), f.standIn.extraBody("v2_f27.png"));

    // As an earlier version left it: card, picture and row under ".hidden".
    const std::string contacts = f.drive.root + "/" + kFriends;
    // Card, picture and row are renamed together, because the next run finds the friend's old
    // files through the title in its row.
    std::filesystem::rename(contacts + "_.hidden.vcf", contacts + ".hidden.vcf");
    std::filesystem::rename(contacts + "Resources/_.hidden.png", contacts + "Resources/.hidden.png");
    f.exec("UPDATE backupmetadata SET ItemName = '.hidden', DerivedItemName = '.hidden' WHERE ItemID = 'C_27'");
    f.standIn.changeFriend("27");
    ASSERT_EQ(f.run("Friends;"), 1) << f.recordedError().second;
    ASSERT_EQ(f.files().count(kFriends + ".hidden.vcf"), 1u) << testing::PrintToString(f.rows("FacebookContact"));
    // The second change puts another prefix on the picture's name, hence "v2_v2_". The stored
    // title decides the file name, so no underscore is added this time.
    EXPECT_EQ(f.files().at(kFriends + "Resources/.hidden.png"), f.standIn.extraBody("v2_v2_f27.png"));
    EXPECT_EQ(f.files().count(kFriends + "_.hidden.vcf"), 0u);
}

TEST(FacebookFriendRun, QueryFailuresAndTheErrorAnswer) {
    {
        // Each case has its own block, so the first fixture is gone before the next one is set up.
        Fixture f(friendAccount());
        f.standIn.setFault(FacebookStandIn::Kind::Friend, FacebookStandIn::Fault::Status500);
        EXPECT_EQ(f.run("Friends;"), 511);
        EXPECT_EQ(f.recordedError().second,
                  "Exception occurred in getContactList() : NetworkException: UNABLE TO "
                  "DOWNLOAD CONTACTS. Response Status : 500");
        // The friend query is tried three times like the album query, and the error names the
        // status of the failed answer.
        EXPECT_EQ(f.standIn.queries("user").size(), 3u);
        // 978307200 is 2001-01-01 00:00 UTC, the since date of a first run.
        EXPECT_NE(f.standIn.queries("user")[0].query.find("profile_update_time >= 978307200 LIMIT 500 OFFSET 0"),
                  std::string::npos);
    }
    {
        Fixture f(friendAccount());
        f.standIn.setFault(FacebookStandIn::Kind::Friend, FacebookStandIn::Fault::ErrorResponse);
        // An error answer gives 503 instead of the 511 for failed downloads, so callers can tell
        // the two apart.
        EXPECT_EQ(f.run("Friends;"), 503);
        EXPECT_TRUE(f.rows("FacebookContact").empty());
    }
}
