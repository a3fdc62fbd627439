#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

// Keys of the application links, as the link files "KTH/ApplicationLinks_<lang>.xml" name them.
extern const char* const kSHHomePageURLKey;     // "app.shHomePageURL"
extern const char* const kKelvodaWebURLKey;     // "app.kelvodaWebURL"
extern const char* const kShopForNewDeviceURL;  // "app.shopForNewDeviceURL"
extern const char* const kGetNewDeviceURL;      // "app.getNewDeviceURL"
extern const char* const kSHUpdateURL;          // "app.shUpdateURL"
extern const char* const kEulaURL;              // "app.eulaURL"
extern const char* const kGmailSetupURL;        // "gmail.setupURL"
extern const char* const kGdocSetupURL;         // "gdoc.setupURL"
extern const char* const kPicasaSetupURL;       // "picasa.setupURL"
extern const char* const kYouTubeSetupURL;      // "youtube.setupURL"
extern const char* const kFlickrSetupURL;       // "flickr.setupURL"
extern const char* const kFacebookSetupURL;     // "facebook.setupURL"
extern const char* const kTwitterSetupURL;      // "twitter.setupURL"
extern const char* const kGmailImageHelpURL;    // "gmail.ImapHelpURL"

// The web addresses the application opens or hands to its updater, filled
// key by key from the link file of the application culture. A field that
// was never set has no value.
class KTApplicationLinksSettings {
public:
    using Text = std::optional<std::string>;

    KTApplicationLinksSettings() = default;

    const Text& homePageURL() const { return m_homePageURL; }
    void setHomePageURL(Text v) { m_homePageURL = std::move(v); }
    const Text& kelvodaWebURL() const { return m_kelvodaWebURL; }
    void setKelvodaWebURL(Text v) { m_kelvodaWebURL = std::move(v); }
    const Text& shopForNewDeviceURL() const { return m_shopForNewDeviceURL; }
    void setShopForNewDeviceURL(Text v) { m_shopForNewDeviceURL = std::move(v); }
    const Text& getNewDeviceURL() const { return m_getNewDeviceURL; }
    void setGetNewDeviceURL(Text v) { m_getNewDeviceURL = std::move(v); }
    const Text& updateURL() const { return m_updateURL; }
    void setUpdateURL(Text v) { m_updateURL = std::move(v); }
    const Text& eulaURL() const { return m_eulaURL; }
    void setEulaURL(Text v) { m_eulaURL = std::move(v); }
    const Text& gmailSetupURL() const { return m_gmailSetupURL; }
    void setGmailSetupURL(Text v) { m_gmailSetupURL = std::move(v); }
    const Text& gdocSetupURL() const { return m_gdocSetupURL; }
    void setGdocSetupURL(Text v) { m_gdocSetupURL = std::move(v); }
    const Text& picasaSetupURL() const { return m_picasaSetupURL; }
    void setPicasaSetupURL(Text v) { m_picasaSetupURL = std::move(v); }
    const Text& youTubeSetupURL() const { return m_youTubeSetupURL; }
    void setYouTubeSetupURL(Text v) { m_youTubeSetupURL = std::move(v); }
    const Text& flickrSetupURL() const { return m_flickrSetupURL; }
    void setFlickrSetupURL(Text v) { m_flickrSetupURL = std::move(v); }
    const Text& facebookSetupURL() const { return m_facebookSetupURL; }
    void setFacebookSetupURL(Text v) { m_facebookSetupURL = std::move(v); }
    const Text& twitterSetupURL() const { return m_twitterSetupURL; }
    void setTwitterSetupURL(Text v) { m_twitterSetupURL = std::move(v); }
    const Text& gmailImageHelpURL() const { return m_gmailImageHelpURL; }
    void setGmailImageHelpURL(Text v) { m_gmailImageHelpURL = std::move(v); }

    // Stores the text in the field of that key; any other key is ignored.
    void setValue(Text value, const std::string& key);
    // The field of that key; nothing for any other key.
    Text valueForKey(const std::string& key) const;
    // The fourteen keys, in field order.
    std::vector<std::string> copyKeys() const;
    // Every key mapped to its field (no value: std::nullopt).
    std::map<std::string, Text> dictionaryRepresentation() const;

private:
    Text* field(const std::string& key);

    Text m_homePageURL;
    Text m_kelvodaWebURL;
    Text m_shopForNewDeviceURL;
    Text m_getNewDeviceURL;
    Text m_updateURL;
    Text m_eulaURL;
    Text m_gmailSetupURL;
    Text m_gdocSetupURL;
    Text m_picasaSetupURL;
    Text m_youTubeSetupURL;
    Text m_flickrSetupURL;
    Text m_facebookSetupURL;
    Text m_twitterSetupURL;
    Text m_gmailImageHelpURL;
};
