/*
 * Reads Flickr's XML through SAX callbacks: one handler takes a page of a photo list, the other
 * the sizes reply for a single photo. In the list handler, startElement fills a working record
 * from attributes, characters gathers the description, endElement stores the record, and
 * completePhotos turns the stored records into map entries. The sizes handler starts from a photo
 * whose media type is already set, since that type decides which URLs and dimensions it takes.
 * Both hold the first Poco exception raised in startElement and ignore later start elements, so
 * rethrowIfFailed has to run after the parse and before the result is used.
 */
#include "plugins/flickr/core/PhotoListSaxHandler.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FeedDateTime.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemNames.h"
#include "plugincore/Utils.h"

#include <Poco/NumberParser.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <set>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Flickr {

namespace {

void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }

// The text counts seconds since 1970-01-01 UTC: "86400" gives 2 January 1970, 00:00. parse64
// throws on text that is not a number, and startElement catches that.
Poco::DateTime fromEpoch(const std::string& value) {
    return Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(Poco::NumberParser::parse64(value))));
}

// Removes every trailing, then every leading, c (a text of c alone stays).
std::string trimChar(std::string text, char c) {
    // Without this test a text of c alone would be emptied: find_last_not_of returns npos, npos +
    // 1 wraps to 0, and the erase takes everything.
    if (text.find_first_not_of(c) == std::string::npos) return text;
    text.erase(text.find_last_not_of(c) + 1);
    text.erase(0, text.find_first_not_of(c));
    return text;
}

// Both features are needed because the handlers compare localName in some places and qname in
// others. The parser keeps the handler as a plain pointer, so the handler must live until the
// parse is over.
void configure(Poco::XML::SAXParser& parser, Poco::XML::ContentHandler* handler) {
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(handler);
}

}  // namespace

PhotoListSaxHandler::PhotoListSaxHandler() = default;
PhotoListSaxHandler::~PhotoListSaxHandler() = default;

// Has to run before completePhotos, which builds keys from the set's id and adds to this map;
// entries already in it take precedence over the page's records.
void PhotoListSaxHandler::setData(PhotoSet photoSet, std::map<std::string, Photo> photoMap) {
    m_photoSet = std::move(photoSet);
    m_photoMap = std::move(photoMap);
}

void PhotoListSaxHandler::rethrowIfFailed() const {
    // Poco's rethrow is virtual, so the caller catches the concrete exception class and not just
    // Poco::Exception.
    if (m_failure) m_failure->rethrow();
}

std::string PhotoListSaxHandler::sanetizeString(std::string text) {
    // Each character gets one pass, in this order: "\n\tSea\t\n" loses its line feeds first, which
    // brings the tabs to the ends for the second pass. What then remains at the ends is left to
    // trimString.
    text = trimChar(std::move(text), '\n');
    text = trimChar(std::move(text), '\t');
    return Kelvoda_Plugin_Core::Utils::trimString(std::move(text));
}

void PhotoListSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                       const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    if (m_failure) return;
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) {
        logInfo("Backup Stopped in PhotoListSaxHandler::startElement()", __LINE__);
        // Returning before m_inPhoto is set makes endElement ignore this photo as well. A photo
        // already open when the stop came is still closed and stored.
        return;
    }
    try {
        if (localName == "photo") {
            logInfo("*********************** Photo Started**************************", __LINE__);
            // One record serves all photos of the page, so it is reset here. The text buffer is
            // emptied too, because nothing else clears it and a description would otherwise begin
            // with the previous photo's.
            m_current.Initialize();
            m_inPhoto = true;
            m_text.clear();
            for (int i = 0; i < attributes.getLength(); ++i) {
                const std::string name = attributes.getLocalName(i);
                const std::string value = attributes.getValue(i);
                if (name == "id") {
                    m_current.setPhotoID(value);
                    // Kept apart because completePhotos later appends the set id to the photo id;
                    // the raw id is still needed there to name an untitled item.
                    m_current.setRawPhotoID(value);
                } else if (name == "title") {
                    m_current.setPhotoTitle(value);
                } else if (name == "dateupload") {
                    m_current.setUploadDateTime(fromEpoch(value));
                } else if (name == "lastupdate") {
                    m_current.setUpdatedDateTime(fromEpoch(value));
                } else if (name == "datetaken") {
                    // Filled by the call and not used afterwards.
                    int tzd = 0;
                    m_current.setTakenDateTime(Kelvoda_Plugin_Core::parseFeedDateTime(value, tzd));
                } else if (name == "media") {
                    m_current.setMediaType(value);
                } else if (name == "tags" && !value.empty()) {
                    // Splits the list at blanks: for "sea sun" the first blank is at 3, so "sea"
                    // is passed on and start becomes 4; no further blank is found, so the rest,
                    // "sun", is passed on and the loop ends.
                    std::size_t start = 0;
                    while (true) {
                        const std::size_t blank = value.find(' ', start);
                        m_current.setTags(value.substr(start, blank == std::string::npos ? blank : blank - start));
                        if (blank == std::string::npos) break;
                        start = blank + 1;
                    }
                }
            }
        } else if (m_inPhoto && qname == "description") {
            // Opens the gate for characters; text outside a photo's description is not collected.
            m_inDescription = true;
        }
    } catch (const Poco::Exception& e) {
        // The clone outlives the catch block, and the shared pointer owns it.
        m_failure.reset(e.clone());
    }
}

void PhotoListSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                     const Poco::XML::XMLString& qname) {
    if (m_failure || !m_inPhoto) return;
    if (qname == "description") {
        // The text is judged here, at the closing tag, because the parser may have delivered it in
        // several pieces.
        const std::string description = sanetizeString(m_text);
        // trimChar leaves a text of line feeds alone as it is, hence the second test. A blank
        // description leaves the record's field untouched.
        if (!description.empty() && description != "\n") m_current.setDescription(description);
        m_inDescription = false;
    } else if (qname == "photo") {
        logInfo("*********************** Photo Ended**************************", __LINE__);
        // Stored as a copy, since m_current is reused for the next photo.
        m_read.push_back(m_current);
        m_inPhoto = false;
    }
}

void PhotoListSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    // ch is a buffer with no terminator of its own, so start and length mark the piece. A parser
    // may split one text over several calls, so pieces are appended, not assigned.
    if (m_inDescription && length > 0) m_text.append(ch + start, static_cast<std::size_t>(length));
}

void PhotoListSaxHandler::completePhotos() {
    for (Photo& photo : m_read) {
        photo.setPhotoSetID(m_photoSet.getPhotoSetID());
        photo.setPhotoSet(m_photoSet);
        // Raw id "12" in set "7" becomes "12_7", so the same photo listed in two sets has two
        // distinct keys.
        photo.setPhotoID(photo.getPhotoID() + "_" + m_photoSet.getPhotoSetID());
        const std::string media = photo.getMediaType();
        // An untitled item is named after its id, never after its extension
        // alone (a hidden file that its entry would not name).
        photo.setPhotoTitle(Kelvoda_Plugin_Core::titleOrId(photo.getPhotoTitle(), photo.getRawPhotoID()) +
                            (media == "photo"   ? ".jpg"
                             : media == "video" ? ".mp4"
                                                : ""));
        // Must precede the emplace, which may move the record away. The key is noted even when the
        // map already holds it and the emplace changes nothing.
        m_pageKeys.push_back(photo.getPhotoID());
        m_photoMap.emplace(photo.getPhotoID(), std::move(photo));
    }
    // The records may have been moved from; clearing them also makes a second call add nothing.
    m_read.clear();
}

// The photo must come with its media type set. It is replaced in the last step, so when the parse
// or a size value fails, the caller's photo is unchanged.
void PhotoListSaxHandler::parsePhotoInformationV2(const std::string& body, Photo& photo) {
    PhotoInformationSaxHandler handler;
    handler.setPhoto(photo);
    Poco::XML::SAXParser parser;
    configure(parser, &handler);
    parser.parseString(body);
    handler.rethrowIfFailed();
    handler.chooseVideoSource();
    photo = handler.getPhoto();
}

// ---------------------------------------------------------------- sizes

void PhotoInformationSaxHandler::rethrowIfFailed() const {
    if (m_failure) m_failure->rethrow();
}

namespace {

// The Flash player a video's sizes list among its sources: by its label, or
// by a source that is a Flash file.
bool isFlashPlayer(const std::string& label, const std::string& source) {
    if (label == "Video Player") return true;
    // A query or fragment is cut off first, so "player.SWF?x=1" is tested as "player.SWF" and
    // matches, case being ignored.
    std::string path = source.substr(0, source.find_first_of("?#"));
    return path.size() >= 4 && Poco::icompare(path.substr(path.size() - 4), ".swf") == 0;
}

// A size that is the video itself, in some encoding: one the reply marks as
// video, or, where it marks none, one the labels name so.
bool isVideoSize(const std::string& label, const std::string& mediaAttribute) {
    // A media attribute outranks the label: a size marked "photo" is refused even if its label
    // contains "MP4".
    if (!mediaAttribute.empty()) return mediaAttribute == "video";
    return label == "Site MP4" || label == "Mobile MP4" || label == "Video Original" ||
           label.find("MP4") != std::string::npos;
}

// Missing, unreadable, zero and negative sizes all become 0 without an exception, so a video
// source with a poor size stays usable but loses to one with a real area.
int sizeValue(const std::string& text) {
    int value = 0;
    return Poco::NumberParser::tryParse(text, value) && value > 0 ? value : 0;
}

}  // namespace

// Which sizes a media type takes:
//   photo: "Thumbnail" -> thumbnail URL and media URL (no size read);
//          "Medium", "Medium 640", "Large", "Original" -> media URL, size;
//          the last of these decides.
//   video: "Thumbnail" -> thumbnail URL; the media URL is "Video Original"
//          when it has a source, else the largest (width x height) of the
//          other video sources, whatever their labels; never the Flash
//          player ("Video Player", a .swf source).
void PhotoInformationSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                              const Poco::XML::XMLString& qname,
                                              const Poco::XML::Attributes& attributes) {
    if (m_failure) return;
    if (localName == "size") {
        logInfo("*********************** Photo Started**************************", __LINE__);
        m_inSize = true;
    }
    if (!m_inSize || qname != "size") return;
    try {
        static const std::set<std::string> kPhotoSizes{"Medium", "Medium 640", "Large", "Original"};
        for (int i = 0; i < attributes.getLength(); ++i) {
            // Work is done once, at the label attribute; the others are fetched by name, so their
            // order in the element does not matter. A size without a label is ignored.
            if (attributes.getLocalName(i) != "label") continue;
            const std::string label = attributes.getValue(i);
            const std::string source = attributes.getValue("source");
            const std::string media = m_photo.getMediaType();
            if (label == "Thumbnail" && (media == "photo" || media == "video")) {
                if (!source.empty()) {
                    m_photo.setThumbnailUrl(source);
                    if (media == "photo") m_photo.setImagePath(source);
                }
            } else if (media == "photo" && kPhotoSizes.count(label)) {
                if (!source.empty()) {
                    m_photo.setImagePath(source);
                } else if (label == "Original") {
                    logInfo("Original Image Source Not Available.", __LINE__);
                }
                // Unlike sizeValue, parse throws when the number is missing or malformed; the
                // catch below then ends the reading of this reply.
                m_photo.setHeight(Poco::NumberParser::parse(attributes.getValue("height")));
                m_photo.setWidth(Poco::NumberParser::parse(attributes.getValue("width")));
            } else if (media == "video" && !source.empty() && !isFlashPlayer(label, source) &&
                       isVideoSize(label, attributes.getValue("media"))) {
                const VideoSource found{source, sizeValue(attributes.getValue("width")),
                                        sizeValue(attributes.getValue("height"))};
                if (label == "Video Original") {
                    // Held apart from the size comparison so that chooseVideoSource can prefer it
                    // even when another source is larger.
                    m_original = found;
                } else if (!m_largest || static_cast<long long>(found.width) * found.height >
                                             static_cast<long long>(m_largest->width) * m_largest->height) {
                    // Reached for the first source or a strictly larger area, so equal areas keep
                    // the earlier one. The products are long long because 70000 x 70000, for
                    // instance, exceeds a 32-bit int.
                    m_largest = found;
                }
            }
        }
    } catch (const Poco::Exception& e) {
        m_failure.reset(e.clone());
    }
}

void PhotoInformationSaxHandler::chooseVideoSource() {
    const std::optional<VideoSource>& chosen = m_original ? m_original : m_largest;
    // Runs after the whole reply is read, because the original may be listed after the other
    // sources. Width and height may be 0 here when the reply gave no usable size.
    if (m_photo.getMediaType() != "video" || !chosen) return;
    m_photo.setImagePath(chosen->source);
    m_photo.setWidth(chosen->width);
    m_photo.setHeight(chosen->height);
}

void PhotoInformationSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                            const Poco::XML::XMLString& qname) {
    if (qname == "size" && m_inSize) {
        logInfo("*********************** Size Ended**************************", __LINE__);
        m_inSize = false;
    }
}

}  // namespace Kelvoda_Plugin_Flickr
