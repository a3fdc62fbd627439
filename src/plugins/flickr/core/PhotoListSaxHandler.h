#pragma once
#include "plugins/flickr/core/Photo.h"
#include "plugins/flickr/core/PhotoSet.h"

#include <Poco/SAX/DefaultHandler.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Poco {
class Exception;
}

namespace Kelvoda_Plugin_Flickr {

// Reads one page of a photo list ("flickr.photosets.getPhotos" or
// "flickr.photos.getNotInSet") into Photo records. After the parse,
// completePhotos names each photo read and puts it into the photo map, keyed
// by "<raw id>_<set id>", an id already there keeping its first record. Its
// media and thumbnail URLs are not in the list: they come from a sizes
// request (parsePhotoInformationV2) made only for an item that is fetched.
//
// Photos that start after the backup was stopped are ignored. A failure in
// the page itself (a date that is not a number) ends the page: rethrowIfFailed
// raises it after the parse.
class PhotoListSaxHandler : public Poco::XML::DefaultHandler {
public:
    PhotoListSaxHandler();
    ~PhotoListSaxHandler() override;

    void setData(PhotoSet photoSet, std::map<std::string, Photo> photoMap);
    std::map<std::string, Photo> takePhotoList() { return std::move(m_photoMap); }
    // Keys of this page's photos (new or not).
    const std::vector<std::string>& pageKeys() const { return m_pageKeys; }
    void rethrowIfFailed() const;
    // Every photo read, named, into the map.
    void completePhotos();

    // Line feeds, then tabs, then blanks removed at both ends.
    static std::string sanetizeString(std::string text);
    // Reads a sizes reply into the photo; a parse failure is thrown.
    static void parsePhotoInformationV2(const std::string& body, Photo& photo);

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    std::string m_text;
    bool m_inPhoto = false;
    bool m_inDescription = false;
    Photo m_current;
    std::vector<Photo> m_read;
    std::map<std::string, Photo> m_photoMap;
    std::vector<std::string> m_pageKeys;
    PhotoSet m_photoSet;
    std::shared_ptr<Poco::Exception> m_failure;
};

// Picks the sizes of one photo from a "flickr.photos.getSizes" reply: for a
// photo the last matching size decides; a video's source is chosen once the
// whole reply is read (see the table in the source).
class PhotoInformationSaxHandler : public Poco::XML::DefaultHandler {
public:
    PhotoInformationSaxHandler() = default;
    void setPhoto(Photo photo) { m_photo = std::move(photo); }
    Photo getPhoto() const { return m_photo; }
    void rethrowIfFailed() const;
    // After the parse: a video's media URL and size become those of the
    // source chosen; nothing changes when it lists none.
    void chooseVideoSource();

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;

private:
    struct VideoSource {
        std::string source;
        int width = 0;
        int height = 0;
    };
    Photo m_photo;
    bool m_inSize = false;
    std::optional<VideoSource> m_original;
    std::optional<VideoSource> m_largest;
    std::shared_ptr<Poco::Exception> m_failure;
};

}  // namespace Kelvoda_Plugin_Flickr
