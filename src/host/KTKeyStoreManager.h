#pragma once
#include <filesystem>
#include <optional>
#include <string>

// The key store of a drive protected by a device password:
// "<mount point>/Stratoharbor/Settings/KeyStore.xml" (KEYSTOREXML_PATH). It
// holds the raw V2 cipher bytes (no salt, key size 256, key type 0) of a
// small fixed XML document under the device password, so that a typed
// password can be checked without the password being stored on the drive.
//
// A password is right only when the key store decrypts under it to exactly
// the document that was stored (compared in constant time); decrypting to
// some other bytes is not enough. An empty or missing password stands for
// the default pass phrase on both sides.
//
// The single instance has no state; its operations take no lock.
class KTKeyStoreManager {
public:
    // The single instance, created on first use (thread-safe). It holds
    // nothing, so tests need no reset.
    static KTKeyStoreManager* sharedInstance();

    KTKeyStoreManager(const KTKeyStoreManager&) = delete;
    KTKeyStoreManager& operator=(const KTKeyStoreManager&) = delete;

    // Creates or replaces the drive's key store under the pass phrase (the
    // device password). The new file is written under a temporary name and
    // renamed over the old one, so a failed write leaves the old key store
    // in place; missing folders are created. Failures are dropped silently.
    void createKeyStoreForDevice(const std::string& mountPoint, const std::optional<std::string>& AKEK);

    // True when the password opens the drive's key store; false without a
    // key store, for a wrong password and for a damaged file.
    bool isUserAuthenticatedDevice(const std::string& mountPoint, const std::optional<std::string>& password);

    // Does nothing: the key store holds no service keys.
    void updateKeyStoreForService(const std::string& service, const std::optional<std::string>& CEK);

    // <mount point>/Stratoharbor/Settings/KeyStore.xml
    static std::filesystem::path keyStorePath(const std::string& mountPoint);
    // The plain document: the XML declaration (version "1.0", encoding
    // "UTF-8") and the root "KtrvKeyStore" holding one empty "Keys".
    static std::string keyStoreDocument();

private:
    KTKeyStoreManager() = default;
    ~KTKeyStoreManager() = default;
};
