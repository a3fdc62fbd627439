/*
 * Turns a photo feed into Photo values, one entry at a time. A single m_photo is filled from two
 * sides: entryElement takes addresses from attributes, setField takes element texts. endEntry then
 * gives it its album and combined id and files it in m_photos unless its title names a video. The
 * album passed in supplies dates for entries whose own cannot be parsed.
 */
#include "plugins/picasa/core/PhotoListSaxHandler.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FeedDateTime.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>

#include <array>
#include <utility>

namespace Kelvoda_Plugin_Picasa {

using Kelvoda_Plugin_Core::DevLogger;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

}  // namespace

// These names match the branches of setField; a new text field needs both. media:content and
// media:thumbnail are absent because entryElement reads their attributes instead.
PhotoListSaxHandler::PhotoListSaxHandler(std::string albumId, Album album)
    : FeedSaxHandler({"published", "updated", "title", "gphoto:id", "gphoto:access", "gphoto:width", "gphoto:height",
                      "media:description", "media:keywords"}),
      m_albumId(std::move(albumId)),
      m_album(std::move(album)) {}

PhotoListSaxHandler::~PhotoListSaxHandler() = default;

// Compares the lowercased extension with the list: "CLIP.MP4" gives "mp4" and true, while a name
// without a dot gives "" and false.
bool PhotoListSaxHandler::isVideo(std::string name) {
    static const std::array<const char*, 10> kVideoExtensions = {"3gp", "avi", "asf", "mov", "wmv",
                                                                 "mpg", "mp4", "m2t", "mmv", "m2ts"};
    const auto dot = name.find('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* video : kVideoExtensions)
        if (extension == video) return true;
    return false;
}

void PhotoListSaxHandler::beginEntry() { m_photo.Initialize(); }

void PhotoListSaxHandler::entryElement(const std::string& qname, const Poco::XML::Attributes& attributes) {
    if (qname == "media:content") {
        for (int i = 0; i < attributes.getLength(); ++i)
            if (attributes.getLocalName(i) == "url") m_photo.setImagePath(attributes.getValue(i));
    }
    // The first thumbnail of an entry wins; later ones are skipped until endEntry clears the flag.
    if (qname == "media:thumbnail" && !m_bThumbnailTaken) {
        for (int i = 0; i < attributes.getLength(); ++i)
            if (attributes.getLocalName(i) == "url") m_photo.setThumbnailUrl(attributes.getValue(i));
        m_bThumbnailTaken = true;
    }
}

void PhotoListSaxHandler::setField(const std::string& qname, const std::string& text) {
    int tzd = 0;
    if (qname == "published") {
        logInfo("Published End");
        try {
            m_photo.setPublishedDateTime(Kelvoda_Plugin_Core::parseFeedDateTime(text, tzd));
        } catch (const Poco::Exception&) {
            // An unreadable date does not end the parse: the photo takes the album's date.
            m_photo.setPublishedDateTime(m_album.getPublishedDateTime());
            logInfo("Published : " + text);
        }
    } else if (qname == "updated") {
        logInfo("Updated : " + text);
        try {
            m_photo.setUpdatedDateTime(Kelvoda_Plugin_Core::parseFeedDateTime(text, tzd));
        } catch (const Poco::Exception&) {
            m_photo.setUpdatedDateTime(m_album.getUpdatedDateTime());
        }
    } else if (qname == "title") {
        m_photo.setPhotoTitle(text);
    } else if (qname == "gphoto:id") {
        m_photo.setPhotoID(text);
    } else if (qname == "gphoto:access") {
        m_photo.setAccess(text);
    } else if (qname == "gphoto:width") {
        m_photo.setWidth(Poco::Dynamic::Var(text).convert<int>());
    } else if (qname == "gphoto:height") {
        m_photo.setHeight(Poco::Dynamic::Var(text).convert<int>());
    } else if (qname == "media:description") {
        m_photo.setDescription(text);
    } else if (qname == "media:keywords") {
        // Without this check an empty element would add one empty tag. Otherwise "sun,sea" is cut
        // at index 3 into "sun" and "sea".
        if (text.empty()) return;
        std::size_t start = 0;
        while (true) {
            const auto comma = text.find(',', start);
            if (comma == std::string::npos) {
                m_photo.setTags(text.substr(start));
                break;
            }
            m_photo.setTags(text.substr(start, comma - start));
            start = comma + 1;
        }
    }
}

void PhotoListSaxHandler::endEntry() {
    // The next entry starts from a new photo (beginEntry): this one moves on.
    Photo photo = std::move(m_photo);
    // Moved-from strings have unspecified contents, so the member is reset before anything reads
    // it again.
    m_photo.Initialize();
    photo.setAlbumID(m_albumId);
    // Photo "12" in album "7" becomes "12_7". PhotoDownloadActivity cuts at the first underscore
    // to get the service's own id back.
    photo.setPhotoID(photo.getPhotoID() + "_" + m_albumId);
    // getPhotoID returns a copy, so the key does not depend on the photo being moved in the same
    // call.
    if (!isVideo(photo.getPhotoTitle())) m_photos.emplace(photo.getPhotoID(), std::move(photo));
    m_bThumbnailTaken = false;
}

}  // namespace Kelvoda_Plugin_Picasa
