/*
 * Builds contact records from the parser's events. startElement takes what the feed keeps in
 * attributes and opens the gathering of text for the elements named in textElements, characters
 * collects that text, and endElement stores it in the field that belongs to the element. A single
 * record is filled in place and copied into the result when its entry closes. The flags and m_kind
 * carry context from a start tag to later events, so they have to be cleared at the matching end
 * tag.
 */
#include "plugins/gmail/core/ContactSaxHandler.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FeedDateTime.h"
#include "plugincore/Utils.h"

#include <set>

namespace Kelvoda_Plugin_Gmail {

namespace {

// "x#home" gives "home"; a value without a hash, such as "home", comes back whole.
std::string afterLastHash(const std::string& value) {
    const std::size_t at = value.rfind('#');
    return at == std::string::npos ? value : value.substr(at + 1);
}

// Attributes are read by position here, so callers rely on the order in which the feed writes
// them. A missing one reads as an empty string instead of going out of range.
std::string attribute(const Poco::XML::Attributes& attributes, int index) {
    return index < attributes.getLength() ? attributes.getValue(index) : std::string();
}

// Each name here has its branch in endElement. A name added without one would have its text
// gathered and then dropped.
const std::set<std::string>& textElements() {
    static const std::set<std::string> names = {"id",
                                                "updated",
                                                "title",
                                                "content",
                                                "gd:namePrefix",
                                                "gd:givenName",
                                                "gd:additionalName",
                                                "gd:familyName",
                                                "gd:nameSuffix",
                                                "gContact:nickname",
                                                "gd:orgName",
                                                "gd:orgTitle",
                                                "gd:formattedAddress",
                                                "gd:phoneNumber",
                                                "gContact:relation"};
    return names;
}

}  // namespace

void ContactSaxHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                     const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) {
    // A next link counts just outside an entry, where it belongs to the page. Position 0 holds the
    // relation and position 2 the address. Without such a link the address stays empty, which ends
    // the paging in parseDataV2.
    if (localName == "link" && !m_inEntry && attribute(attributes, 0) == "next") {
        m_nextBatchUrl = attribute(attributes, 2);
    }
    if (localName == "entry") {
        Kelvoda_Plugin_Core::DevLogger::writeLog("*********************** Entry Started**************************", 3,
                                                 "ContactSaxHandler.cpp", __LINE__);
        // The same record serves all entries, so it is reset before the new entry's fields arrive.
        m_record.Initialize();
        m_inEntry = true;
        return;
    }
    // The feed has elements of its own outside the entries, such as id, title and updated, which
    // must not end up in a contact.
    if (!m_inEntry) return;

    // There is one slot for the open text element, not a stack: a listed element starting inside
    // another takes the slot over and discards the text gathered so far.
    if (textElements().count(qname) != 0) {
        m_textElement = qname;
        m_text.clear();
        m_hasText = false;
    }
    if (qname == "gd:phoneNumber" || qname == "gd:structuredPostalAddress") {
        for (int i = 0; i < attributes.getLength(); ++i) {
            if (attributes.getLocalName(i) == "rel") m_kind = afterLastHash(attributes.getValue(i));
        }
        // The address text comes later, in a nested gd:formattedAddress, so the kind and this flag
        // have to last until the structured address closes.
        if (qname == "gd:structuredPostalAddress") m_inStructuredAddress = true;
    } else if (qname == "gContact:relation") {
        m_kind = attribute(attributes, 0);
    } else if (qname == "gContact:event") {
        // gd:when may occur in events of other kinds too; the flag lets just the date of an
        // anniversary through.
        if (attribute(attributes, 0) == "anniversary") m_inAnniversary = true;
    } else if (qname == "gd:when") {
        if (m_inAnniversary) m_record.setAnniversary(attribute(attributes, 0));
    } else if (qname == "gContact:birthday") {
        m_record.setBirthday(attribute(attributes, 0));
    } else if (qname == "gContact:website") {
        const std::string kind = attribute(attributes, 1);
        if (kind == "work") {
            m_record.setWorkWebsite(attribute(attributes, 0));
        } else if (kind == "home-page") {
            m_record.setHomeWebsite(attribute(attributes, 0));
        } else {
            // Sites of other kinds are collected in one field: "a" followed by "b" gives "a;b;".
            // The work and home page fields are set directly instead.
            m_record.setOtherWebsite(m_record.getOtherWebsite() + attribute(attributes, 0) + ";");
        }
    } else if (qname == "link") {
        // The photo's link is told from the entry's other links by the type in position 1; its
        // address is in position 2.
        if (attribute(attributes, 1) == "image/*") m_record.setImageSource(attribute(attributes, 2));
    } else if (qname == "gd:email") {
        parseEmail(attributes);
    } else if (qname == "gd:im") {
        parseIM(attributes);
    }
}

void ContactSaxHandler::characters(const Poco::XML::XMLChar ch[], int start, int length) {
    if (!m_inEntry || m_textElement.empty()) return;
    // A SAX parser may deliver one text in several pieces, so they are appended: "Jo" and "hn"
    // become "John".
    m_text.append(ch + start, static_cast<std::size_t>(length));
    m_hasText = true;
}

void ContactSaxHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                   const Poco::XML::XMLString& qname) {
    if (!m_inEntry) return;
    if (qname == m_textElement) {
        // An element without text calls no setter, so the field keeps the value it had after the
        // reset.
        if (m_hasText) {
            const std::string& t = m_text;
            if (qname == "id") {
                // Keeps the last path segment: "a/b/1f2e" gives "1f2e". This short form is the key
                // of the result map and of the later database lookups.
                const std::size_t slash = t.rfind('/');
                m_record.setID(slash == std::string::npos ? t : t.substr(slash + 1));
            } else if (qname == "updated") {
                int zone = 0;
                // The listing is later filtered and ordered by this time, and ContactProcessor
                // compares it with the stored one.
                m_record.setUpdatedDateTime(Kelvoda_Plugin_Core::parseFeedDateTime(t, zone));
            } else if (qname == "title") {
                m_record.setContactTitle(t);
            } else if (qname == "content") {
                m_record.setNote(t);
            } else if (qname == "gd:namePrefix") {
                m_record.setNamePrefix(t);
            } else if (qname == "gd:givenName") {
                m_record.setFirstName(t);
            } else if (qname == "gd:additionalName") {
                m_record.setMiddleName(t);
            } else if (qname == "gd:familyName") {
                m_record.setLastName(t);
            } else if (qname == "gd:nameSuffix") {
                m_record.setNameSuffix(t);
            } else if (qname == "gContact:nickname") {
                m_record.setNickname(t);
            } else if (qname == "gd:orgName") {
                m_record.setOrganizationName(t);
            } else if (qname == "gd:orgTitle") {
                m_record.setOrganizationTitle(t);
            } else if (qname == "gd:phoneNumber") {
                // The kind was noted at the start tag, since the end tag has no attributes. A
                // number of a kind not listed here is not stored.
                if (m_kind == "home") m_record.setHomePhoneNumber(t);
                if (m_kind == "work") m_record.setWorkPhoneNumber(t);
                if (m_kind == "mobile") m_record.setMobilePhoneNumber(t);
                if (m_kind == "home_fax") m_record.setHomeFaxNumber(t);
                if (m_kind == "work_fax") m_record.setWorkFaxNumber(t);
                if (m_kind == "pager") m_record.setPagerNumber(t);
            } else if (qname == "gd:formattedAddress") {
                if (m_inStructuredAddress && m_kind == "home") m_record.setHomePostalAddress(t);
                if (m_inStructuredAddress && m_kind == "work") m_record.setWorkPostalAddress(t);
            } else if (qname == "gContact:relation") {
                if (m_kind == "spouse") m_record.setSpouse(t);
            }
        }
        // With the slot empty, characters ignores the white space between elements.
        m_textElement.clear();
        m_text.clear();
        m_hasText = false;
    }
    // Has to follow the branches above, which still read the kind. If it were kept, a phone number
    // without a rel coming after a home number would be stored as home too.
    if (qname == "gd:phoneNumber" || qname == "gContact:relation") m_kind.clear();
    if (qname == "gd:structuredPostalAddress") {
        m_kind.clear();
        m_inStructuredAddress = false;
    }
    if (qname == "gContact:event") m_inAnniversary = false;
    if (localName == "entry") {
        Kelvoda_Plugin_Core::DevLogger::writeLog("*********************** Entry Ended**************************", 3,
                                                 "ContactSaxHandler.cpp", __LINE__);
        GmailContact copy;
        copy.Clone(m_record);
        // A contact without a title goes by its ID, so "1f2e" is its title as well. The resource
        // title is set last so that it equals the normalized title.
        if (copy.getContactTitle().empty()) copy.setContactTitle(copy.getID());
        copy.setContactTitle(Kelvoda_Plugin_Core::Utils::NormalizeString(copy.getContactTitle()));
        copy.setResourceContactTitle(copy.getContactTitle());
        m_contacts.emplace(copy.getID(), copy);
        // From here on a link counts as the page's again, so a next link after the entries is
        // found too.
        m_inEntry = false;
    }
}

// Goes through the attributes in order and needs the rel before the address. "x#work" followed by
// "ann" sets the work email to "ann"; a rel without a hash leaves known false and the address is
// passed over.
void ContactSaxHandler::parseEmail(const Poco::XML::Attributes& attributes) {
    std::string kind;
    bool known = false;
    for (int i = 0; i < attributes.getLength(); ++i) {
        const std::string name = attributes.getLocalName(i);
        const std::string value = attributes.getValue(i);
        if (name == "rel") {
            kind = value;
            if (value.find('#') != std::string::npos) {
                kind = afterLastHash(value);
                known = true;
            }
        } else if (name == "address" && known) {
            if (kind == "home") m_record.setHomeEmail(value);
            if (kind == "work") m_record.setWorkEmail(value);
            if (kind == "other") m_record.setOtherEmail(value);
            kind.clear();
            known = false;
        }
    }
}

// Here protocol and address may come in either order, and the pair is stored once both are there.
// "x#CHAT" with "ann" appends "CHAT:ann;" to the field, so several gd:im elements of an entry add
// up.
void ContactSaxHandler::parseIM(const Poco::XML::Attributes& attributes) {
    std::string protocol;
    std::string address;
    bool hasProtocol = false;
    bool hasAddress = false;
    for (int i = 0; i < attributes.getLength(); ++i) {
        const std::string name = attributes.getLocalName(i);
        const std::string value = attributes.getValue(i);
        if (name == "protocol" && value.find('#') != std::string::npos) {
            protocol = afterLastHash(value);
            hasProtocol = true;
        } else if (name == "address") {
            address = value;
            hasAddress = true;
        }
        if (hasProtocol && hasAddress) {
            m_record.setIM(m_record.getIM() + protocol + ":" + address + ";");
            protocol.clear();
            address.clear();
            hasProtocol = hasAddress = false;
        }
    }
}

}  // namespace Kelvoda_Plugin_Gmail
