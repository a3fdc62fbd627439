// The shipped texts as KTLanguage and the device file service read them: the
// seven cultures' tables, and the token texts of "KTH/LanguageResources.xml",
// whose service folders must agree with the tables' folder names (the plug-in
// channel writes under one, the drive layer creates the other).
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "platform/AppPaths.h"
#include "platform/StringsTable.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Used both as the application language and to find the "Culture" elements by id, so the spelling
// must agree exactly with the resource file.
const std::vector<std::string> kCultures = {"en-US", "fr-FR", "es-ES", "ja-JP", "zh-CHS", "it-IT", "de-DE"};

// The built-in placeholder tokens of the plug-in core: name, GUID, suffix.
struct Token {
    // Serves in this file only to find a row; it is not part of the token text in the resources.
    const char* name;
    // Compared as plain text, so the mix of capital and small letters must be kept as it stands.
    const char* guid;
    // Not always the name without "Key": "ImagesKey" goes with "Photos" and "TidestorageKey" with
    // "Stratoharbor".
    const char* suffix;
};
// The product token must stay in the first row, because the last test reads it as kTokens[0].
const std::vector<Token> kTokens = {
    {"TidestorageKey", "A5C418C1-5A89-4461-BAD2-BAF8533FD3CE", "Stratoharbor"},
    {"FacebookKey", "AE755D0D-5960-4132-9ED4-F0BA1494A9AC", "Facebook"},
    {"FlickrKey", "D96D9CEA-5FFB-479d-A266-E5F8D8D2E516", "Flickr"},
    {"GoogleDocsKey", "8E6D117A-F91C-4fc4-9A77-A0739981BCA0", "GoogleDocs"},
    {"GmailKey", "D18C7A12-7F80-4d3f-9EE0-1F3953DC4790", "Gmail"},
    {"PicasaKey", "1B862A5C-1BD5-4e14-85B5-8390869C402F", "Picasa"},
    {"TwitterKey", "4B6B4104-CAC3-4c39-866A-0FC28A5AE76A", "Twitter"},
    {"YouTubeKey", "9BDA67F2-CC8B-4b2f-BAF9-E6F09B8012D7", "YouTube"},
    {"ImagesKey", "E8831181-2BEE-4ef6-B311-72E832B2F4FC", "Photos"},
    {"ThumbnailKey", "26721A28-718C-4796-A52E-13C0E252F97C", "Thumbnail"},
    {"ContactsKey", "FCC35BB5-2CC7-40b4-8413-EA5E81F721CF", "Contacts"},
    {"ContactsGmailKey", "ECD09281-DC8C-4694-BD93-4D308932A191", "ContactsGmail"},
    {"ResourcesKey", "16DC0EF4-CDCC-4265-A24B-25870C3C5539", "Resources"},
    {"MessagesKey", "01045DAD-40DA-40be-A1B7-9E1A14698AE8", "Messages"},
    {"InboxKey", "C438DF28-9C82-4706-9FAD-8968CC788F7F", "Inbox"},
    {"OutboxKey", "A1B55707-076E-47f0-9711-2027E1C6AE15", "Outbox"},
    {"VideosKey", "9150DB23-A13C-43be-8EE6-4FB08F6C7AAC", "Videos"},
    {"WallMessagesKey", "E1D0803C-5D04-44e2-8D64-BD25258EDCE3", "WallMessages"},
    {"Sun", "74C55755-285B-4efe-9863-4212D47FD617", "Sun"},
    {"Mon", "47E95C66-3982-4723-A7F8-4A6005E569BD", "Mon"},
    {"Tue", "B242BDA1-D5DF-409d-8FAC-91275A7C07F8", "Tue"},
    {"Wed", "6551A634-24D5-4cc3-90C9-F251D80CBD50", "Wed"},
    {"Thu", "2341D826-FFBF-4d78-8171-15BB9AB4DD57", "Thu"},
    {"Fri", "3F60FB2A-8A4C-46b3-8C3A-772BE2C99DBC", "Fri"},
    {"Sat", "63FEC6BE-CD15-438e-8ACF-662718CCC33A", "Sat"},
    {"Jan", "9D5247C1-9B20-49ca-9896-717661E513D1", "Jan"},
    {"Feb", "AEAD0AC2-E5C1-4df3-9AE6-A2B1535B33DA", "Feb"},
    {"Mar", "2FCA9F0A-1892-4f7f-BFA2-46F4E99A92A7", "Mar"},
    {"Apr", "C84BA6DF-03A6-4e1a-AD60-41BC24E22039", "Apr"},
    {"May", "E8EE7568-C8F5-4401-9662-BCA09CDFABC0", "May"},
    {"Jun", "1A7A033D-C762-45e2-B2BD-B5B3B1D7E283", "Jun"},
    {"Jul", "FED5C18E-89A9-40ea-B15B-A907FF15B254", "Jul"},
    {"Aug", "0556B1ED-4A3D-4d3e-BF25-69CF11833DDE", "Aug"},
    {"Sep", "8398AB3B-EE14-4471-A161-381921294D83", "Sep"},
    {"Oct", "E43821BC-64A3-4d27-B8A5-88F8A6BB1148", "Oct"},
    {"Nov", "A76FF90A-D9BB-4ba3-B75C-EC551F1AA1ED", "Nov"},
    {"Dec", "E54F0044-553F-406f-9A03-90057B436FF0", "Dec"},
    {"AM", "7D5AB85A-DE11-45d8-A6BD-7EDBC7E0204B", "AM"},
    {"PM", "F215BCC3-0F52-45e4-9FFE-6F85682FA988", "PM"},
};

// Joins GUID and suffix with an underscore, which is the form of the name attribute in the
// resources. The row "Sun" gives "74C55755-285B-4efe-9863-4212D47FD617_Sun".
std::string tokenText(const Token& t) { return std::string(t.guid) + "_" + t.suffix; }

// An absent attribute reads as an empty text. The copy made by libxml2 is released here, so
// callers own nothing but the returned string.
std::string attr(xmlNode* node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
}

// Culture id -> (token -> text), read the way the device file service reads it.
std::map<std::string, std::map<std::string, std::string>> readLanguageResources() {
    std::map<std::string, std::map<std::string, std::string>> out;
    auto file = AppPaths::resourcesDir() / "KTH" / "LanguageResources.xml";
    xmlDoc* doc = xmlReadFile(file.c_str(), "UTF-8", XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << file;
    // The function returns a value, so an ASSERT cannot end it. The caller then gets an empty map,
    // and its comparison of culture ids fails as well.
    if (!doc) return out;
    for (xmlNode* c = xmlDocGetRootElement(doc)->children; c; c = c->next) {
        // Blank text between elements and comments are nodes too, so they are skipped here.
        if (c->type != XML_ELEMENT_NODE || xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>("Culture")) != 0)
            continue;
        // Creates the entry on first use. Two "Culture" elements with one id would share it, and a
        // token found in both would be reported as listed twice.
        auto& texts = out[attr(c, "id")];
        for (xmlNode* r = c->children; r; r = r->next)
            if (r->type == XML_ELEMENT_NODE) {
                // Must come before the assignment, which overwrites an earlier text and would hide
                // the repeat.
                EXPECT_FALSE(texts.count(attr(r, "name"))) << "token listed twice: " << attr(r, "name");
                texts[attr(r, "name")] = attr(r, "value");
            }
    }
    xmlFreeDoc(doc);
    return out;
}

// Works on the shipped resources and sets no folder of its own. The cache is cleared first, so
// tables loaded by other tests cannot answer in their place.
class KTLanguageShipped : public ::testing::Test {
protected:
    void SetUp() override {
        StringsTable::clearCache();
        KTLanguage::reset();
    }
    void TearDown() override { KTLanguage::reset(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

TEST_F(KTLanguageShipped, EveryCultureHasItsTable) {
    for (const auto& culture : kCultures) {
        // emplace destroys the previous seam before it builds the new one, so the old language is
        // put back first and the seams do not nest.
        m_applicationLanguageSeam.emplace(culture);
        EXPECT_EQ(KTLanguage::applicationLanguageFolder(), KTLanguage::languageNameFromCode(culture)) << culture;
        for (const char* key : {"Error_153", "Error_501", "DEVICE_NTFS_ERROR", "GoogleDocs_FolderName"}) {
            auto text = KTLanguage::localizedString(key);
            ASSERT_TRUE(text.has_value()) << culture;
            // A lookup without a match hands back the key itself, so having a value proves
            // nothing; the text must differ from the key.
            EXPECT_NE(*text, key) << culture << " has no text for " << key;
        }
    }
}

TEST_F(KTLanguageShipped, TokenTextsCoverEveryCultureAndToken) {
    const auto resources = readLanguageResources();
    std::set<std::string> ids;
    for (const auto& [id, texts] : resources) ids.insert(id);
    // Compared as whole sets, so an extra culture in the file fails just as a missing one does.
    EXPECT_EQ(ids, std::set<std::string>(kCultures.begin(), kCultures.end()));

    std::set<std::string> expectedTokens;
    for (const auto& t : kTokens) expectedTokens.insert(tokenText(t));
    for (const auto& [id, texts] : resources) {
        std::set<std::string> names;
        for (const auto& [name, value] : texts) {
            names.insert(name);
            // Token texts end up in folder names and Data.xml entries on the drive.
            EXPECT_FALSE(value.empty()) << id << " " << name;
            // The length is given because the list contains a zero character. Without it the
            // string would end after the two slashes, and the other eight characters would go
            // unchecked.
            EXPECT_EQ(value.find_first_of(std::string("/\\\0\n\r\t<>&\"", 10)), std::string::npos) << id << " " << name;
        }
        EXPECT_EQ(names, expectedTokens) << id;
    }
}

TEST_F(KTLanguageShipped, ServiceTokensMatchTheServiceFolderNames) {
    const auto resources = readLanguageResources();
    // Pairs the service name that KTLanguage is asked for with the name of its token row. The two
    // spellings differ, as in "Google Docs" and "GoogleDocsKey".
    const std::vector<std::pair<std::string, std::string>> services = {
        {"Picasa", "PicasaKey"},     {"Google Docs", "GoogleDocsKey"}, {"Gmail", "GmailKey"},
        {"YouTube", "YouTubeKey"},   {"Flickr", "FlickrKey"},          {"Twitter", "TwitterKey"},
        {"Facebook", "FacebookKey"},
    };
    for (const auto& culture : kCultures) {
        auto texts = resources.find(culture);
        ASSERT_NE(texts, resources.end()) << culture;
        for (const auto& [service, tokenName] : services) {
            const Token* token = nullptr;
            for (const auto& t : kTokens)
                if (tokenName == t.name) token = &t;
            // Catches a token name in the list above that has no row in kTokens, before the
            // pointer is used.
            ASSERT_NE(token, nullptr);
            // The culture is passed in directly, so this test does not need to change the
            // application language.
            auto folder = KTLanguage::localizedServiceFolderName(service, culture, false);
            ASSERT_TRUE(folder.has_value()) << service;
            auto tokenValue = texts->second.find(tokenText(*token));
            ASSERT_NE(tokenValue, texts->second.end()) << culture << " " << tokenName;
            // Both sources must give the same folder name. If they differed, the plug-in channel
            // would write beside the folder that the drive layer creates.
            EXPECT_EQ(tokenValue->second, *folder) << culture << " " << service;
        }
        // The product folder keeps its one name in every culture.
        EXPECT_EQ(texts->second.at(tokenText(kTokens[0])), "Stratoharbor") << culture;
    }
}

}  // namespace
