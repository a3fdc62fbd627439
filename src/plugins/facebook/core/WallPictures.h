#pragma once
// What the attachment, comment and like picture downloads share: the wall's
// resources folder, the pictures' Data.xml entry and the FQL lookup of a
// user's square picture.
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Facebook {

class WallPictures {
public:
    // ⟨WallMessages⟩/⟨Resources⟩ (placeholder tokens).
    static std::string resourcesFolder();
    // Asks the channel for the folder; true when it is there.
    static bool createResourcesFolder(Kelvoda_Plugin_Core::HostServiceClientMac& client);
    // The path a picture is opened under: the folder, the id made safe as
    // one name, the suffix and ".jpg".
    static std::string picturePath(const std::string& id, const std::string& suffix = std::string());
    // The media entry of a picture in the resources folder's Data.xml,
    // followed by that folder's path (handed over with the close): it names
    // the file as it is stored (storedPath, the extension its content
    // called for).
    static std::string pictureEntry(const std::string& id, const std::string& storedPath, Poco::DateTime taken,
                                    Poco::DateTime updated);
    // The type a stored picture got: its extension, else the sniffed one.
    static std::string storedExtension(const std::string& storedPath, const std::string& sniffed);

    // The user's "pic_square" address: attempts until one gives an address;
    // each failure reported with the prefix and its attempt number.
    static std::string tryGettingPhotoSource(const std::string& dataUrl, const std::string& token,
                                             const std::string& userId, const std::string& reportPrefix,
                                             Kelvoda_Plugin_Core::ExceptionHandlerMac& handler);
    // The last "pic_square" of a "user" of the answer; empty when none.
    static std::string parsePhotoSourceInfo(const std::string& body);
};

}  // namespace Kelvoda_Plugin_Facebook
