/*
 * Lets one contact object be reused: Initialize empties it for the next contact, and Clone fills
 * it from another one, each sparing a few members that keep their present values.
 */
#include "plugins/gmail/core/GmailContact.h"

namespace Kelvoda_Plugin_Gmail {

void GmailContact::Initialize() {
    const std::string resource = m_ResourceContactTitle;
    const std::string extension = m_ImageExtension;
    const Poco::DateTime updated = m_UpdatedDateTime;
    // A text member added to the class needs its own clear here, or the previous contact's value
    // stays in the next one.
    m_ID.clear();
    m_ContactTitle.clear();
    m_FirstName.clear();
    m_MiddleName.clear();
    m_LastName.clear();
    m_Nickname.clear();
    m_NamePrefix.clear();
    m_NameSuffix.clear();
    m_Birthday.clear();
    m_Anniversary.clear();
    m_Spouse.clear();
    m_ImageSource.clear();
    m_OrganizationName.clear();
    m_OrganizationTitle.clear();
    m_HomeEmail.clear();
    m_WorkEmail.clear();
    m_OtherEmail.clear();
    m_IM.clear();
    m_HomePhoneNumber.clear();
    m_WorkPhoneNumber.clear();
    m_MobilePhoneNumber.clear();
    m_HomeFaxNumber.clear();
    m_WorkFaxNumber.clear();
    m_PagerNumber.clear();
    m_HomePostalAddress.clear();
    m_WorkPostalAddress.clear();
    m_HomeWebsite.clear();
    m_WorkWebsite.clear();
    m_OtherWebsite.clear();
    m_Note.clear();
    m_ResourceContactTitle = resource;
    m_ImageExtension = extension;
    m_UpdatedDateTime = updated;
}

void GmailContact::Clone(GmailContact source) {
    // Saved first, since the assignment overwrites every member; m_UpdatedDateTime, unlike in
    // Initialize, is not saved and comes from the source.
    const std::string resource = m_ResourceContactTitle;
    const std::string extension = m_ImageExtension;
    *this = std::move(source);
    m_ResourceContactTitle = resource;
    m_ImageExtension = extension;
}

}  // namespace Kelvoda_Plugin_Gmail
