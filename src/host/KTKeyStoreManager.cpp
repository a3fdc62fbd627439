#include "host/KTKeyStoreManager.h"

#include "common/KTSecurity.h"
#include "host/HostController.h"
#include "hostcommon/AtomicFile.h"
#include "platform/Crypto.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The V2 cipher parameters of the key store: no salt, a 256-bit key, key
// type 0 (the host salt).
constexpr int kKeySize = 256;
constexpr int kKeyType = 0;

// A key store is a few blocks; anything much larger is not one of ours.
constexpr std::size_t kMaxKeyStoreBytes = 64 * 1024;

}  // namespace

KTKeyStoreManager* KTKeyStoreManager::sharedInstance() {
    // A function-local static is created once, under the compiler's lock.
    static KTKeyStoreManager* instance = new KTKeyStoreManager();
    return instance;
}

fs::path KTKeyStoreManager::keyStorePath(const std::string& mountPoint) {
    return fs::path(mountPoint + "/" + KEYSTOREXML_PATH);
}

std::string KTKeyStoreManager::keyStoreDocument() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvKeyStore><Keys></Keys></KtrvKeyStore>";
}

void KTKeyStoreManager::createKeyStoreForDevice(const std::string& mountPoint, const std::optional<std::string>& AKEK) {
    try {
        fs::path path = keyStorePath(mountPoint);
        auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(keyStoreDocument()), AKEK,
                                                                   std::nullopt, kKeySize, kKeyType);
        if (!cipher) return;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);  // a failure shows in the write
        // The old key store stays in place until the new one is complete, so
        // a failed write never leaves a protected drive without one.
        AtomicFile::write(path, Crypto::toString(*cipher));
    } catch (...) {
        // The caller learns nothing of a failed creation.
    }
}

bool KTKeyStoreManager::isUserAuthenticatedDevice(const std::string& mountPoint,
                                                  const std::optional<std::string>& password) {
    fs::path path = keyStorePath(mountPoint);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    auto stored = AtomicFile::read(path, kMaxKeyStoreBytes);
    if (!stored) return false;
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(*stored), password, std::nullopt,
                                                              kKeySize, kKeyType);
    if (!plain) return false;
    // A wrong key now and then still passes the padding check and yields
    // some bytes; only the exact document proves the password.
    return Crypto::constantTimeEquals(*plain, Crypto::toBytes(keyStoreDocument()));
}

void KTKeyStoreManager::updateKeyStoreForService(const std::string& /*service*/,
                                                 const std::optional<std::string>& /*CEK*/) {}
