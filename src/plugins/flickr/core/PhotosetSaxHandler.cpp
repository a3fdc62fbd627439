/*
 * Builds photo set records from a service listing as a SAX parser walks through it. An opening
 * "photoset" tag resets the shared current record and reads its attributes, the text callback
 * fills in the title or description, and the closing tag adds up the counts and stores a copy
 * under the set's id. Flags carry the position in the document from one callback to the next. An
 * exception does not leave the callbacks: it is kept, every later callback returns at once, and
 * the caller must ask for it once parsing is over.
 */
#include "plugins/flickr/core/PhotosetSaxHandler.h"

#include "plugincore/DevLogger.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/Utils.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/Attributes.h>

#include <limits>
#include <memory>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Flickr {

namespace {
void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }
}  // namespace

PhotosetSaxHandler::PhotosetSaxHandler() = default;
PhotosetSaxHandler::~PhotosetSaxHandler() = default;

void PhotosetSaxHandler::rethrowIfFailed() const {
    if (m_failure) m_failure->rethrow();
}

void PhotosetSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    if (m_failure) return;
    // Only element starts look at the stop flag. A set already open when the stop comes is still
    // stored at its closing tag, while later sets never open and their closing tags are passed
    // over.
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) {
        logInfo("Backup Stopped in PhotosetSaxHandler::startElement()", __LINE__);
        return;
    }
    try {
        if (localName == "rsp" && !m_insidePhotoSet && attributes.getLength() > 0 && attributes.getValue(0) == "fail") {
            Kelvoda_Plugin_Core::ExceptionHandlerMac handler("Flickr");
            handler.handleException(Kelvoda_Plugin_Core::CSConfigException("Invalid Auth Token", 0),
                                    "Invalid Auth Token", HostServiceUsageParams::getInstance()->getRetryAttempts());
        }
        if (localName == "photoset") {
            logInfo("*********************** Photoset Started**************************", __LINE__);
            m_current.Initialize();
            // Both counts start at zero for each set, since a set lacking one of the attributes
            // would otherwise inherit the count of the set before it.
            m_photos = 0;
            m_videos = 0;
            m_insidePhotoSet = true;
            for (int i = 0; i < attributes.getLength(); ++i) {
                const std::string name = attributes.getLocalName(i);
                const std::string value = attributes.getValue(i);
                if (name == "id") {
                    m_current.setPhotoSetID(value);
                } else if (name == "primary") {
                    m_current.setCoverImageID(value);
                } else if (name == "photos") {
                    // A value that is no number makes the parser throw, which the catch below
                    // keeps as the failure of the whole listing.
                    m_photos = Poco::NumberParser::parse(value);
                } else if (name == "videos") {
                    m_videos = Poco::NumberParser::parse(value);
                }
            }
            return;
        }
        if (m_insidePhotoSet && qname == "title") {
            m_insideTitle = true;
            m_text.clear();
        } else if (m_insidePhotoSet && qname == "description") {
            m_insideDescription = true;
            m_text.clear();
        }
    } catch (const Poco::Exception& e) {
        // The caught exception ends with this block, so a heap copy that keeps its concrete type
        // is stored.
        m_failure.reset(e.clone());
    }
}

void PhotosetSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                                    const Poco::XML::XMLString& qname) {
    if (m_failure || !m_insidePhotoSet) return;
    if (qname == "title") {
        m_insideTitle = false;
    } else if (qname == "description") {
        m_insideDescription = false;
    } else if (qname == "photoset") {
        logInfo("*********************** Photoset Ended**************************", __LINE__);
        // Two counts that each fit may not fit together: such a set is as
        // unreadable as one whose count is no number.
        const long long items = static_cast<long long>(m_photos) + m_videos;
        // The sum was formed in 64 bits so that it can be tested before narrowing: 2000000000
        // photos and 2000000000 videos give 4000000000, above the int limit of 2147483647.
        if (items > std::numeric_limits<int>::max() || items < std::numeric_limits<int>::min()) {
            m_failure = std::make_shared<Poco::RangeException>("Photo set item count out of range");
            return;
        }
        PhotoSet copy = m_current;
        copy.setNumberOfPhotos(static_cast<int>(items));
        copy.setTitle(Kelvoda_Plugin_Core::Utils::NormalizeString(copy.getTitle()));
        copy.setResourceTitle(copy.getTitle());
        m_photoSets.emplace(copy.getPhotoSetID(), copy);
        m_insidePhotoSet = false;
    }
}

void PhotosetSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (m_failure) return;
    if (m_insideTitle) {
        // A parser may deliver one text in several pieces, so the pieces are collected and the
        // field is set again from the whole: "Sum" and then "mer" end as "Summer".
        m_text.append(ch + start, static_cast<std::size_t>(length));
        m_current.setTitle(m_text);
    } else if (m_insideDescription) {
        m_text.append(ch + start, static_cast<std::size_t>(length));
        m_current.setDescription(m_text);
    }
}

}  // namespace Kelvoda_Plugin_Flickr
