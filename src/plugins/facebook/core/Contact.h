/*
 * Carries the details of one friend from the friends list to the card writer. The values are
 * filled in through the setters; later the writer adds the final file title and the picture's
 * extension to its own copy. Apart from the resource title, which is normalised on the way in,
 * values are kept as given, so escaping for the card is left to the code that writes it.
 */
#pragma once
#include "plugincore/Utils.h"

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Facebook {

// One friend, as the friends list gives it. Plain, freely copied.
class Contact {
public:
    // "C_" and the service's user id.
    std::string getID() const { return m_id; }
    void setID(std::string v) { m_id = std::move(v); }
    // The file title once the writer chose it.
    std::string getName() const { return m_name; }
    // The card's N property is built from this value, so it has to be set before the card text is
    // made.
    void setName(std::string v) { m_name = std::move(v); }
    // The name made safe as one name (Utils::NormalizeString).
    std::string getResourceTitle() const { return m_resourceTitle; }
    // Normalising here means that getResourceTitle does not return the raw name, whoever calls it.
    void setResourceTitle(std::string v) { m_resourceTitle = Kelvoda_Plugin_Core::Utils::NormalizeString(v); }
    void setFormattedName(std::string v) { m_formattedName = std::move(v); }
    std::string getOrganization() const { return m_organization; }
    void setOrganization(std::string v) { m_organization = std::move(v); }
    std::string getTitle() const { return m_title; }
    void setTitle(std::string v) { m_title = std::move(v); }
    // The picture's address.
    std::string getPhoto() const { return m_photo; }
    // An empty address means that the friend has no picture: the card is then written without one.
    void setPhoto(std::string v) { m_photo = std::move(v); }
    std::string getTelephoneWork() const { return m_telephoneWork; }
    void setTelephoneWork(std::string v) { m_telephoneWork = std::move(v); }
    std::string getTelephoneHome() const { return m_telephoneHome; }
    void setTelephoneHome(std::string v) { m_telephoneHome = std::move(v); }
    std::string getAddressWork() const { return m_addressWork; }
    void setAddressWork(std::string v) { m_addressWork = std::move(v); }
    std::string getAddressHome() const { return m_addressHome; }
    void setAddressHome(std::string v) { m_addressHome = std::move(v); }
    std::string getEmail() const { return m_email; }
    void setEmail(std::string v) { m_email = std::move(v); }
    void setUrl(std::string v) { m_url = std::move(v); }
    void setBirthday(std::string v) { m_birthday = std::move(v); }
    void setContactTimezone(std::string v) { m_timezone = std::move(v); }
    // UTC.
    Poco::DateTime getLastRevisionDateTime() const { return m_lastRevision; }
    void setLastRevisionDateTime(Poco::DateTime v) { m_lastRevision = v; }
    std::string getImageExtension() const { return m_imageExtension; }
    // Set from the stored picture, or to an empty string when there is none. The row keeps it so
    // that a later run can find the old picture file.
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }

private:
    std::string m_id;
    std::string m_name;
    std::string m_resourceTitle;
    std::string m_formattedName;
    std::string m_organization;
    std::string m_title;
    std::string m_photo;
    std::string m_telephoneWork;
    std::string m_telephoneHome;
    std::string m_addressWork;
    std::string m_addressHome;
    std::string m_email;
    std::string m_url;
    std::string m_birthday;
    std::string m_timezone;
    // Poco's default is the current time, so a contact whose revision was not set looks as if it
    // was just changed.
    Poco::DateTime m_lastRevision;
    std::string m_imageExtension;
};

}  // namespace Kelvoda_Plugin_Facebook
