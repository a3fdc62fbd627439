/*
 * Holds the details of one contact as plain strings, which a caller fills through the setters
 * before toString turns them into text. The setters check nothing, and a field left unset stays an
 * empty string.
 */
#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// A contact card (".vcf") of the Facebook and Gmail contact downloads; template "Contact".
class KTRV_CORE_API ContactTemplate final : public Template {
public:
    ContactTemplate();
    ~ContactTemplate();
    // With the destructor and copies declared there are no implicit moves, so moving a contact
    // copies it.
    ContactTemplate(const ContactTemplate&) = default;
    ContactTemplate& operator=(const ContactTemplate&) = default;

    std::string getName() const { return m_name; }
    void setName(std::string value) { m_name = std::move(value); }
    std::string getThumbnailName() const { return m_thumbnailName; }
    void setThumbnailName(std::string value) { m_thumbnailName = std::move(value); }
    std::string getEmailAddress() const { return m_emailAddress; }
    void setEmailAddress(std::string value) { m_emailAddress = std::move(value); }
    std::string getPhoneNumber() const { return m_phoneNumber; }
    void setPhoneNumber(std::string value) { m_phoneNumber = std::move(value); }
    // The date is kept as the text it was given, neither parsed nor converted, so its format is
    // the caller's choice.
    std::string getDateUpdated() const { return m_dateUpdated; }
    void setDateUpdated(std::string value) { m_dateUpdated = std::move(value); }

    std::string toString() const override;

private:
    std::string m_name;
    std::string m_thumbnailName;
    std::string m_emailAddress;
    std::string m_phoneNumber;
    std::string m_dateUpdated;
    Utils m_utils;
};

}  // namespace Kelvoda_Plugin_Core
