#pragma once
#include "plugins/flickr/core/PhotoSet.h"

#include <Poco/SAX/DefaultHandler.h>

#include <map>
#include <memory>
#include <string>

namespace Poco {
class Exception;
}

namespace Kelvoda_Plugin_Flickr {

// Reads a "flickr.photosets.getList" reply into PhotoSet records keyed by
// set id (the first record of an id stays). A set's item count is its
// "photos" plus its "videos", whichever attribute comes first. A root "rsp"
// whose first attribute is "fail" records error 503 "Invalid Auth Token" and
// stops the backup. Element starts are ignored once the backup is stopped.
//
// A failure inside a callback (a count that is not a number) is kept and
// ignores the rest of the document; rethrowIfFailed raises it after the parse.
class PhotosetSaxHandler : public Poco::XML::DefaultHandler {
public:
    PhotosetSaxHandler();
    ~PhotosetSaxHandler() override;

    std::map<std::string, PhotoSet> getPhotosetList() const { return m_photoSets; }
    void rethrowIfFailed() const;

    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    bool m_insidePhotoSet = false;
    bool m_insideTitle = false;
    bool m_insideDescription = false;
    std::string m_text;
    int m_photos = 0;
    int m_videos = 0;
    PhotoSet m_current;
    std::map<std::string, PhotoSet> m_photoSets;
    std::shared_ptr<Poco::Exception> m_failure;
};

}  // namespace Kelvoda_Plugin_Flickr
