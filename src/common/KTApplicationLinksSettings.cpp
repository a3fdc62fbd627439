/*
 * Maps the text keys of the application links to the fields of the settings record. Reading and
 * writing by key both go through field, which searches keyTable and returns the member at the same
 * position. The key list and the dictionary are built from that table too, so a new link needs a
 * key, a member and an entry at the same place in both arrays.
 */
#include "common/KTApplicationLinksSettings.h"

#include <array>

// The extern declarations in the header give these constants external linkage; without them, const
// at namespace scope would keep each one private to this source.
const char* const kSHHomePageURLKey = "app.shHomePageURL";
const char* const kKelvodaWebURLKey = "app.kelvodaWebURL";
const char* const kShopForNewDeviceURL = "app.shopForNewDeviceURL";
const char* const kGetNewDeviceURL = "app.getNewDeviceURL";
const char* const kSHUpdateURL = "app.shUpdateURL";
const char* const kEulaURL = "app.eulaURL";
const char* const kGmailSetupURL = "gmail.setupURL";
const char* const kGdocSetupURL = "gdoc.setupURL";
const char* const kPicasaSetupURL = "picasa.setupURL";
const char* const kYouTubeSetupURL = "youtube.setupURL";
const char* const kFlickrSetupURL = "flickr.setupURL";
const char* const kFacebookSetupURL = "facebook.setupURL";
const char* const kTwitterSetupURL = "twitter.setupURL";
const char* const kGmailImageHelpURL = "gmail.ImapHelpURL";

namespace {
// The keys in field order; the record's fields follow the same order.
const std::array<const char* const*, 14>& keyTable() {
    static const std::array<const char* const*, 14> keys = {
        &kSHHomePageURLKey, &kKelvodaWebURLKey, &kShopForNewDeviceURL, &kGetNewDeviceURL,   &kSHUpdateURL,
        &kEulaURL,          &kGmailSetupURL,    &kGdocSetupURL,        &kPicasaSetupURL,    &kYouTubeSetupURL,
        &kFlickrSetupURL,   &kFacebookSetupURL, &kTwitterSetupURL,     &kGmailImageHelpURL,
    };
    return keys;
}
}  // namespace

// The two arrays are paired by position only, so an entry out of place would silently return
// another link's field. Keys are compared exactly, including case, and an unknown key gives
// nullptr.
KTApplicationLinksSettings::Text* KTApplicationLinksSettings::field(const std::string& key) {
    Text* fields[] = {
        &m_homePageURL,    &m_kelvodaWebURL,    &m_shopForNewDeviceURL, &m_getNewDeviceURL,   &m_updateURL,
        &m_eulaURL,        &m_gmailSetupURL,    &m_gdocSetupURL,        &m_picasaSetupURL,    &m_youTubeSetupURL,
        &m_flickrSetupURL, &m_facebookSetupURL, &m_twitterSetupURL,     &m_gmailImageHelpURL,
    };
    const auto& keys = keyTable();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (key == *keys[i]) return fields[i];
    return nullptr;
}

// Passing std::nullopt clears the field again.
void KTApplicationLinksSettings::setValue(Text value, const std::string& key) {
    if (Text* f = field(key)) *f = std::move(value);
}

KTApplicationLinksSettings::Text KTApplicationLinksSettings::valueForKey(const std::string& key) const {
    // field() only picks a member; it changes nothing.
    if (const Text* f = const_cast<KTApplicationLinksSettings*>(this)->field(key)) return *f;
    return std::nullopt;
}

std::vector<std::string> KTApplicationLinksSettings::copyKeys() const {
    std::vector<std::string> out;
    for (const char* const* k : keyTable()) out.emplace_back(*k);
    return out;
}

std::map<std::string, KTApplicationLinksSettings::Text> KTApplicationLinksSettings::dictionaryRepresentation() const {
    std::map<std::string, Text> out;
    // All keys are present even when their links were never set, so test the mapped value and not
    // whether the key is found. The map sorts by key, so field order is lost here.
    for (const auto& k : copyKeys()) out[k] = valueForKey(k);
    return out;
}
