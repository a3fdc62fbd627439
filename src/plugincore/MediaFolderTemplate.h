/*
 * Holds the values of one album entry and turns them into text. A caller fills it through the
 * setters, in any order, and then calls toString(), which reads the fields as they stand and
 * changes nothing. Counts and dates are kept as text, so they must arrive already formatted.
 */
#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// An album (Facebook album, Flickr photo set, Picasa album), handed over as a
// folder-level entry; template "Media", type always "folder".
class KTRV_CORE_API MediaFolderTemplate final : public Template {
public:
    MediaFolderTemplate();
    ~MediaFolderTemplate();
    // With the destructor and copy operations declared, the compiler makes no move operations;
    // moving an entry copies its strings.
    MediaFolderTemplate(const MediaFolderTemplate&) = default;
    MediaFolderTemplate& operator=(const MediaFolderTemplate&) = default;

    std::string getName() const { return m_name; }
    // Taken by value and moved in, so a caller passing a temporary pays for no copy.
    void setName(std::string value) { m_name = std::move(value); }
    std::string getTotalItems() const { return m_totalItems; }
    void setTotalItems(std::string value) { m_totalItems = std::move(value); }
    std::string getLatestUpdatedDate() const { return m_latestUpdatedDate; }
    void setLatestUpdatedDate(std::string value) { m_latestUpdatedDate = std::move(value); }
    std::string getCoverImage() const { return m_coverImage; }
    void setCoverImage(std::string value) { m_coverImage = std::move(value); }
    std::string getLatestUpdatedItem() const { return m_latestUpdatedItem; }
    void setLatestUpdatedItem(std::string value) { m_latestUpdatedItem = std::move(value); }

    std::string toString() const override;

private:
    std::string m_name;
    std::string m_totalItems;
    std::string m_latestUpdatedDate;
    std::string m_coverImage;
    std::string m_latestUpdatedItem;
    Utils m_utils;
};

}  // namespace Kelvoda_Plugin_Core
