/*
 * Carries a folder's name, type, item counts and latest change from the caller that sets them to
 * the text entry toString builds. The values are independent strings: setting one updates no
 * other, and nothing here relates the total to the image and video counts. The template type is
 * not declared here and is separate from setType, which fills only the "type" element.
 */
#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// A folder of items (a service's top folders, the wall, the messages, contacts), handed over
// as a folder-level entry; the template attribute is the template type as set
// ("Folder", "Wall", "File").
class KTRV_CORE_API FolderTemplate final : public Template {
public:
    FolderTemplate();
    ~FolderTemplate();
    FolderTemplate(const FolderTemplate&) = default;
    FolderTemplate& operator=(const FolderTemplate&) = default;

    std::string getName() const { return m_name; }
    void setName(std::string value) { m_name = std::move(value); }
    std::string getType() const { return m_type; }
    void setType(std::string value) { m_type = std::move(value); }
    // The counts are text, stored without a number check; one that was never set is an empty
    // string, not "0".
    std::string getTotalItems() const { return m_totalItems; }
    void setTotalItems(std::string value) { m_totalItems = std::move(value); }
    std::string getTotalImages() const { return m_totalImages; }
    void setTotalImages(std::string value) { m_totalImages = std::move(value); }
    std::string getTotalVideos() const { return m_totalVideos; }
    void setTotalVideos(std::string value) { m_totalVideos = std::move(value); }
    std::string getLatestUpdatedDate() const { return m_latestUpdatedDate; }
    void setLatestUpdatedDate(std::string value) { m_latestUpdatedDate = std::move(value); }
    std::string getLatestUpdatedItem() const { return m_latestUpdatedItem; }
    void setLatestUpdatedItem(std::string value) { m_latestUpdatedItem = std::move(value); }

    std::string toString() const override;

private:
    std::string m_name;
    std::string m_type;
    std::string m_totalItems;
    std::string m_totalImages;
    std::string m_totalVideos;
    std::string m_latestUpdatedDate;
    std::string m_latestUpdatedItem;
    Utils m_utils;
};

}  // namespace Kelvoda_Plugin_Core
