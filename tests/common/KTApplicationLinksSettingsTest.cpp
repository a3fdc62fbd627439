/*
 * Checks a record of fourteen optional link texts that can be reached in two ways, by named
 * getters and setters or by text keys. A table pairs each key with its getter and setter, which
 * lets the tests compare both ways field by field. A second part loads the link file of each of
 * seven languages with libxml2, passes its settings through setValue into a fresh record, and then
 * checks that no field stayed empty and that the texts look like https addresses.
 */
#include "common/KTApplicationLinksSettings.h"
#include "platform/AppPaths.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Text = KTApplicationLinksSettings::Text;
using Getter = std::function<const Text&(const KTApplicationLinksSettings&)>;
using Setter = std::function<void(KTApplicationLinksSettings&, Text)>;

// One table row. The member function pointers are wrapped in std::function, so a test calls them
// with the record as the first argument.
struct Field {
    std::string key;
    Getter get;
    Setter set;
};

// Every field with its key text, in the order of the record.
const std::vector<Field>& fields() {
    using L = KTApplicationLinksSettings;
    // Built once, on the first call; later calls hand out the same vector, so an index stands for
    // the same row throughout a test. A new key needs a row here, an entry in the constants list
    // below and a new count in FreshRecordIsEmpty.
    static const std::vector<Field> f = {
        {"app.shHomePageURL", &L::homePageURL, &L::setHomePageURL},
        {"app.kelvodaWebURL", &L::kelvodaWebURL, &L::setKelvodaWebURL},
        {"app.shopForNewDeviceURL", &L::shopForNewDeviceURL, &L::setShopForNewDeviceURL},
        {"app.getNewDeviceURL", &L::getNewDeviceURL, &L::setGetNewDeviceURL},
        {"app.shUpdateURL", &L::updateURL, &L::setUpdateURL},
        {"app.eulaURL", &L::eulaURL, &L::setEulaURL},
        {"gmail.setupURL", &L::gmailSetupURL, &L::setGmailSetupURL},
        {"gdoc.setupURL", &L::gdocSetupURL, &L::setGdocSetupURL},
        {"picasa.setupURL", &L::picasaSetupURL, &L::setPicasaSetupURL},
        {"youtube.setupURL", &L::youTubeSetupURL, &L::setYouTubeSetupURL},
        {"flickr.setupURL", &L::flickrSetupURL, &L::setFlickrSetupURL},
        {"facebook.setupURL", &L::facebookSetupURL, &L::setFacebookSetupURL},
        {"twitter.setupURL", &L::twitterSetupURL, &L::setTwitterSetupURL},
        {"gmail.ImapHelpURL", &L::gmailImageHelpURL, &L::setGmailImageHelpURL},
    };
    return f;
}

// The table spells its keys as literals, so a change to the text of a constant shows up here. Both
// comparisons are between vectors, so the order counts as well as the content.
TEST(KTApplicationLinksSettings, KeyConstantsAndOrder) {
    const std::vector<std::string> constants = {
        kSHHomePageURLKey, kKelvodaWebURLKey, kShopForNewDeviceURL, kGetNewDeviceURL,   kSHUpdateURL,
        kEulaURL,          kGmailSetupURL,    kGdocSetupURL,        kPicasaSetupURL,    kYouTubeSetupURL,
        kFlickrSetupURL,   kFacebookSetupURL, kTwitterSetupURL,     kGmailImageHelpURL,
    };
    std::vector<std::string> keys;
    for (const auto& f : fields()) keys.push_back(f.key);
    EXPECT_EQ(constants, keys);
    EXPECT_EQ(KTApplicationLinksSettings().copyKeys(), keys);
}

TEST(KTApplicationLinksSettings, FreshRecordIsEmpty) {
    KTApplicationLinksSettings links;
    for (const auto& f : fields()) {
        EXPECT_EQ(f.get(links), std::nullopt) << f.key;
        EXPECT_EQ(links.valueForKey(f.key), std::nullopt) << f.key;
    }
    auto dict = links.dictionaryRepresentation();
    // Unset fields must still appear in the dictionary, with a null value, instead of being left
    // out.
    EXPECT_EQ(dict.size(), 14u);
    for (const auto& f : fields()) {
        // Stops the test before at(), which would throw for an absent key.
        ASSERT_TRUE(dict.count(f.key)) << f.key;
        EXPECT_EQ(dict.at(f.key), std::nullopt) << f.key;
    }
}

// Setting one key fills exactly its own field, through the key and through
// the setter alike.
TEST(KTApplicationLinksSettings, EachKeyReachesOnlyItsField) {
    for (std::size_t i = 0; i < fields().size(); ++i) {
        // The index in the text tells which row a stray value came from: row 3 stores a text
        // ending in "/3", and the other thirteen getters must still give null.
        const std::string value = "https://example.invalid/" + std::to_string(i);
        KTApplicationLinksSettings byKey;
        byKey.setValue(value, fields()[i].key);
        KTApplicationLinksSettings bySetter;
        fields()[i].set(bySetter, value);
        for (std::size_t j = 0; j < fields().size(); ++j) {
            // The explicit Text gives both branches of the conditional a common type.
            const Text expected = (i == j) ? Text(value) : std::nullopt;
            EXPECT_EQ(fields()[j].get(byKey), expected) << fields()[i].key << " -> " << fields()[j].key;
            EXPECT_EQ(byKey.valueForKey(fields()[j].key), expected);
            EXPECT_EQ(fields()[j].get(bySetter), expected) << fields()[i].key << " -> " << fields()[j].key;
        }
    }
}

TEST(KTApplicationLinksSettings, EulaKeyLeavesTheOthersAsTheyWere) {
    KTApplicationLinksSettings links;
    // Starts from a full record, because a neighbour that gets cleared by mistake would not show
    // in an empty one.
    for (const auto& f : fields()) links.setValue("old " + f.key, f.key);
    links.setValue(std::string("new eula"), kEulaURL);
    EXPECT_EQ(links.eulaURL(), "new eula");
    for (const auto& f : fields()) {
        if (f.key != kEulaURL) {
            EXPECT_EQ(f.get(links), "old " + f.key);
        }
    }
    // Null under a known key empties the field; it is not skipped as "nothing to set".
    links.setValue(std::nullopt, kEulaURL);
    EXPECT_EQ(links.eulaURL(), std::nullopt);
}

// Keys match exactly. The list holds a foreign key, the empty key, a wrong case, a trailing blank,
// and "gmail.imapHelpURL", which differs from the real key only in its small "i".
TEST(KTApplicationLinksSettings, OtherKeysAreIgnored) {
    KTApplicationLinksSettings links;
    links.setHomePageURL(std::string("home"));
    const auto before = links.dictionaryRepresentation();
    for (const std::string key : {"app.culture", "", "APP.SHHOMEPAGEURL", "app.shHomePageURL ", "gmail.imapHelpURL"}) {
        links.setValue(std::string("changed"), key);
        EXPECT_EQ(links.valueForKey(key), std::nullopt) << key;
    }
    EXPECT_EQ(links.dictionaryRepresentation(), before);
    EXPECT_EQ(links.dictionaryRepresentation().at(kSHHomePageURLKey), "home");
}

// ---------------------------------------------------------------- link files

// Settings of a settings-XML file, read as the configuration reader reads
// them: root, its "Configuration", its "appSettings", every "setting".
std::vector<std::pair<std::string, Text>> readLinkFile(const std::string& lang) {
    // A list of pairs and not a map, so that a key listed twice stays visible to the caller.
    std::vector<std::pair<std::string, Text>> out;
    auto file = AppPaths::resourcesDir() / "KTH" / ("ApplicationLinks_" + lang + ".xml");
    xmlDoc* doc = xmlReadFile(file.c_str(), "UTF-8", XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << file;
    // The EXPECT above does not stop the function, and an ASSERT cannot be used in a function that
    // returns a value, so the null document is handled by hand.
    if (!doc) return out;
    // Accepts a null parent, so calls can be nested: without a "Configuration" element the inner
    // call gives null and the outer one passes it on.
    auto firstChild = [](xmlNode* parent, const char* name) -> xmlNode* {
        for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
            if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0)
                return n;
        return nullptr;
    };
    xmlNode* app = firstChild(firstChild(xmlDocGetRootElement(doc), "Configuration"), "appSettings");
    EXPECT_NE(app, nullptr) << file;
    for (xmlNode* s = app ? app->children : nullptr; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE || xmlStrcmp(s->name, reinterpret_cast<const xmlChar*>("setting")) != 0)
            continue;
        // xmlGetProp returns an allocated copy, or null for an absent attribute. Both copies are
        // released at the end of the pass, after the name has been copied into the result.
        xmlChar* name = xmlGetProp(s, reinterpret_cast<const xmlChar*>("name"));
        xmlChar* type = xmlGetProp(s, reinterpret_cast<const xmlChar*>("type"));
        EXPECT_STREQ(reinterpret_cast<const char*>(type), "string") << file;
        // The reader takes the text of the setting's first child node, so
        // that child must be the value element itself.
        Text value;
        if (s->children) {
            // The parser keeps blank text nodes, so a line break before the value element would
            // become the first child and its white space would be read as the value.
            EXPECT_EQ(s->children->type, XML_ELEMENT_NODE) << file << " " << name;
            xmlChar* content = xmlNodeGetContent(s->children);
            value = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
        out.emplace_back(name ? reinterpret_cast<const char*>(name) : "", value);
        xmlFree(name);
        xmlFree(type);
    }
    xmlFreeDoc(doc);
    return out;
}

TEST(KTApplicationLinksFiles, EveryLanguageFileHasTheFourteenKeys) {
    const std::vector<std::string> keys = KTApplicationLinksSettings().copyKeys();
    for (const std::string lang : {"en", "es", "fr", "ja", "zh", "de", "it"}) {
        const auto settings = readLinkFile(lang);
        std::vector<std::string> names;
        KTApplicationLinksSettings links;
        for (const auto& [name, value] : settings) {
            names.push_back(name);
            links.setValue(value, name);
        }
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(keys.begin(), keys.end()))
            << lang;
        // The sets above hide repeats. With one key listed twice the sets still agree, but there
        // are fifteen names against fourteen keys.
        EXPECT_EQ(names.size(), keys.size()) << lang << ": a key listed twice";
        for (const auto& [key, value] : links.dictionaryRepresentation()) {
            ASSERT_TRUE(value.has_value()) << lang << " " << key;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test.
            EXPECT_EQ(value->rfind("https://", 0), 0u) << lang << " " << key << " = " << *value;
            EXPECT_EQ(value->find_first_of(" \t\r\n"), std::string::npos) << lang << " " << key;
        }
    }
}

}  // namespace
