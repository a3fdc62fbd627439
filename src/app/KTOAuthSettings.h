#pragma once
#include <optional>
#include <string>

// Where the OAuth grants go: the Twitter host, Flickr's REST and
// authorisation addresses, the Facebook web host, and the authority file
// their TLS peers are checked against (empty: the system's). Each is the
// application configuration's value of its key when set there, else the
// service's public address; an override replaces both (a loopback service).
class KTOAuthSettings {
public:
    static constexpr const char* kTwitterURL = "oauth.twitterURL";
    static constexpr const char* kFlickrRestURL = "oauth.flickrRestURL";
    static constexpr const char* kFlickrAuthURL = "oauth.flickrAuthURL";
    static constexpr const char* kFacebookURL = "oauth.facebookURL";
    static constexpr const char* kCaFile = "oauth.caFile";

    static std::string value(const std::string& key);
    static void setOverride(const std::string& key, std::optional<std::string> value);
    static void clearOverrides();
};
