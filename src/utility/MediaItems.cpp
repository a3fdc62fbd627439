/*
 * Builds a one-line text of the eight counts in a fixed order; a fresh object gives "Contacts : 0
 * | Documents : 0" and so on.
 */
#include "utility/MediaItems.h"

std::string MediaItems::description() const {
    return "Contacts : " + std::to_string(m_iContacts) + " | Documents : " + std::to_string(m_iDocs) +
           " | Folders : " + std::to_string(m_iFolders) + " | Images : " + std::to_string(m_iImages) +
           " | Messages : " + std::to_string(m_iMessages) + " | Posts : " + std::to_string(m_iPosts) +
           " | Videos : " + std::to_string(m_iVideos) + " | Media Folder : " + std::to_string(m_iMediaFolder);
}
