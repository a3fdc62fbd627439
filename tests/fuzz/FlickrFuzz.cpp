// The Flickr REST replies: the photo set list, a photo list page and a
// photo's sizes. Every set is filed under its own id with a title that is
// one plain path component and an item count that is the sum of its
// counts; a page read adds nothing to the photo map before its sizes are
// known; a sizes reply changes only the sizes, and sets a media URL only for
// a photo or a video.
//
// Input: the first byte picks the reply (0: set list, 1: photo list page,
// 2..4: sizes of a photo, a video, an item of another media type); the rest
// is the body.
#include "FuzzSupport.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/flickr/core/PhotoListSaxHandler.h"
#include "plugins/flickr/core/PhotosetSaxHandler.h"

#include <Poco/Exception.h>
#include <Poco/SAX/SAXParser.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using namespace Kelvoda_Plugin_Flickr;

namespace {

void checkFileName(const std::string& name) {
    FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
               "a title is not one path component: " + name);
    FUZZ_CHECK(name != "." && name != "..", "a title names a folder itself: " + name);
}

void parseWith(Poco::XML::ContentHandler* handler, const std::string& body) {
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(handler);
    parser.parseString(body);
}

void checkSets(const std::string& body) {
    PhotosetSaxHandler handler;
    try {
        parseWith(&handler, body);
        handler.rethrowIfFailed();
    } catch (const Poco::Exception&) {
        return;
    }
    for (const auto& [id, set] : handler.getPhotosetList()) {
        FUZZ_CHECK(id == set.getPhotoSetID(), "set " + set.getPhotoSetID() + " filed under " + id);
        checkFileName(set.getTitle());
        checkFileName(set.getResourceTitle());
        // The item count sums the reply's counts: negative only if one was.
        FUZZ_CHECK(set.getNumberOfPhotos() >= 0 || body.find("=\"-") != std::string::npos ||
                       body.find("='-") != std::string::npos,
                   "set " + id + " counts " + std::to_string(set.getNumberOfPhotos()) + " items");
    }
}

void checkPhotoPage(const std::string& body) {
    PhotoSet set;
    set.setPhotoSetID("7215");
    set.setTitle("Holiday");
    Photo known;
    known.setPhotoID("1_7215");
    known.setImagePath("https://farm1.example/1.jpg");
    PhotoListSaxHandler handler;
    handler.setData(set, {{"1_7215", known}});
    try {
        parseWith(&handler, body);
        handler.rethrowIfFailed();
    } catch (const Poco::Exception&) {
        // A page that fails ends the walk.
    }
    const auto photos = handler.takePhotoList();
    FUZZ_CHECK(photos.size() == 1 && photos.count("1_7215"), "a photo joined the map before it was completed");
    FUZZ_CHECK(handler.pageKeys().empty(), "a page key exists before the photos were completed");
}

void checkSizes(const std::string& body, const std::string& media) {
    Photo photo;
    photo.setPhotoID("99");
    photo.setRawPhotoID("99");
    photo.setPhotoTitle("Sunset");
    photo.setMediaType(media);
    Photo read = photo;
    try {
        PhotoListSaxHandler::parsePhotoInformationV2(body, read);
    } catch (const Poco::Exception&) {
        FUZZ_CHECK(read.getImagePath().empty() && read.getThumbnailUrl().empty(),
                   "a refused sizes reply changed the photo");
        return;
    }
    FUZZ_CHECK(read.getPhotoID() == "99" && read.getRawPhotoID() == "99" && read.getPhotoTitle() == "Sunset" &&
                   read.getMediaType() == media,
               "a sizes reply changed more than the sizes");
    if (media != "photo" && media != "video") {
        FUZZ_CHECK(read.getImagePath().empty() && read.getThumbnailUrl().empty(),
                   "an item of media type '" + media + "' got a media URL");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool once = [] {
        // Failures are reported without probing the network.
        Kelvoda_Plugin_Core::ExceptionHandlerMac::setNetworkProbe([] { return true; });
        return true;
    }();
    (void)once;
    // A failure reply stops the backup; each input starts a running one.
    HostServiceUsageParams::getInstance()->setBackupState(false);
    const std::string body = fuzzText(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            checkSets(body);
            break;
        case 1:
            checkPhotoPage(body);
            break;
        case 2:
            checkSizes(body, "photo");
            break;
        case 3:
            checkSizes(body, "video");
            break;
        default:
            checkSizes(body, "audio");
            break;
    }
    return 0;
}
