#pragma once
// A temp folder standing in for a drive: "<temp>/<label>" is the mount point,
// "<mount>/Stratoharbor/Picasa" the plug-in root. Helpers read what the
// channel wrote, decrypting it on a protected drive with KTSecurity.
#include "common/HostService.h"
#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "platform/Crypto.h"
#include "platform/MountTable.h"
#include "TempDir.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace channel_test {

inline const std::string kCEK = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
inline const std::string kPicasaToken = "1B862A5C-1BD5-4e14-85B5-8390869C402F_Picasa";
inline const std::string kThumbnailToken = "26721A28-718C-4796-A52E-13C0E252F97C_Thumbnail";
inline const std::string kResourcesToken = "16DC0EF4-CDCC-4265-A24B-25870C3C5539_Resources";
inline const std::string kJanToken = "9D5247C1-9B20-49ca-9896-717661E513D1_Jan";

struct TestDrive {
    TempDir temp;
    std::string mount;
    std::string product;
    std::string root;

    explicit TestDrive(const std::string& label = "drive") {
        mount = (temp.path() / label).string();
        product = mount + "/Stratoharbor";
        root = product + "/Picasa";
        std::filesystem::create_directories(root);
        // The folder stands for a mounted drive until it is removed.
        MountTable::declareMounted(mount);
        // Drive checks answer at once: no second look after a miss.
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
    }
    ~TestDrive() { MountTable::withdrawMounted(mount); }

    // A path inside the plug-in root.
    std::string at(const std::string& relative) const { return root + "/" + relative; }

public:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

// The Base64 form of a relative path, as names are stored on a protected drive.
inline std::string encoded(const std::string& path) {
    return KTSecurity::sharedInstance().pathToBase64String(path).value();
}

inline std::string readRaw(const std::string& path) { return readTextFile(path); }

// The plain bytes of a content-cipher file written under the test CEK.
inline std::optional<std::string> decryptContent(const std::string& path) {
    const std::string raw = readTextFile(path);
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(raw), std::nullopt, kCEK, 128, 1);
    if (!plain) return std::nullopt;
    return Crypto::toString(*plain);
}

}  // namespace channel_test
