#pragma once
#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Gmail {

// One contact of the Google contacts feed, as the feed parser fills it and
// the contact processor and vCard writer use it. A plain value.
class GmailContact {
public:
    // Every text empty; the update time is the moment of construction.
    GmailContact() { Initialize(); }

    // Empties every text the feed parser fills: all but ResourceContactTitle
    // and ImageExtension. The update time stays.
    void Initialize();
    // Every field from the source, except ResourceContactTitle and
    // ImageExtension, which keep this record's values.
    void Clone(GmailContact source);

#define GMAIL_CONTACT_TEXT(Name)                       \
    std::string get##Name() const { return m_##Name; } \
    void set##Name(std::string value) { m_##Name = std::move(value); }
    GMAIL_CONTACT_TEXT(ID)
    GMAIL_CONTACT_TEXT(ContactTitle)
    GMAIL_CONTACT_TEXT(ResourceContactTitle)
    GMAIL_CONTACT_TEXT(FirstName)
    GMAIL_CONTACT_TEXT(MiddleName)
    GMAIL_CONTACT_TEXT(LastName)
    GMAIL_CONTACT_TEXT(Nickname)
    GMAIL_CONTACT_TEXT(NamePrefix)
    GMAIL_CONTACT_TEXT(NameSuffix)
    GMAIL_CONTACT_TEXT(Birthday)
    GMAIL_CONTACT_TEXT(Anniversary)
    GMAIL_CONTACT_TEXT(Spouse)
    GMAIL_CONTACT_TEXT(ImageSource)
    GMAIL_CONTACT_TEXT(OrganizationName)
    GMAIL_CONTACT_TEXT(OrganizationTitle)
    GMAIL_CONTACT_TEXT(HomeEmail)
    GMAIL_CONTACT_TEXT(WorkEmail)
    GMAIL_CONTACT_TEXT(OtherEmail)
    GMAIL_CONTACT_TEXT(IM)
    GMAIL_CONTACT_TEXT(HomePhoneNumber)
    GMAIL_CONTACT_TEXT(WorkPhoneNumber)
    GMAIL_CONTACT_TEXT(MobilePhoneNumber)
    GMAIL_CONTACT_TEXT(HomeFaxNumber)
    GMAIL_CONTACT_TEXT(WorkFaxNumber)
    GMAIL_CONTACT_TEXT(PagerNumber)
    GMAIL_CONTACT_TEXT(HomePostalAddress)
    GMAIL_CONTACT_TEXT(WorkPostalAddress)
    GMAIL_CONTACT_TEXT(HomeWebsite)
    GMAIL_CONTACT_TEXT(WorkWebsite)
    GMAIL_CONTACT_TEXT(OtherWebsite)
    GMAIL_CONTACT_TEXT(Note)
    GMAIL_CONTACT_TEXT(ImageExtension)
#undef GMAIL_CONTACT_TEXT
    Poco::DateTime getUpdatedDateTime() const { return m_UpdatedDateTime; }
    void setUpdatedDateTime(Poco::DateTime value) { m_UpdatedDateTime = value; }

private:
    std::string m_ID, m_ContactTitle, m_ResourceContactTitle, m_FirstName, m_MiddleName, m_LastName, m_Nickname,
        m_NamePrefix, m_NameSuffix, m_Birthday, m_Anniversary, m_Spouse, m_ImageSource, m_OrganizationName,
        m_OrganizationTitle, m_HomeEmail, m_WorkEmail, m_OtherEmail, m_IM, m_HomePhoneNumber, m_WorkPhoneNumber,
        m_MobilePhoneNumber, m_HomeFaxNumber, m_WorkFaxNumber, m_PagerNumber, m_HomePostalAddress, m_WorkPostalAddress,
        m_HomeWebsite, m_WorkWebsite, m_OtherWebsite, m_Note;
    Poco::DateTime m_UpdatedDateTime;
    std::string m_ImageExtension;
};

// The contacts of the feed by ID, and by update time (oldest first).
using ContactsById = std::map<std::string, GmailContact>;
using ContactsByTime = std::multimap<Poco::DateTime, GmailContact>;

}  // namespace Kelvoda_Plugin_Gmail
