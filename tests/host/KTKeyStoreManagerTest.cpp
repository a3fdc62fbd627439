/*
 * Runs the key store manager against temporary folders that stand in for drives. A key store is
 * one encrypted file holding a fixed document, and a password counts as right when decrypting the
 * file with it yields exactly that document. Most cases follow the same path: create the store for
 * a mount point, perhaps alter the file on disk, then ask for a table of typed passwords whether
 * each is accepted. Some cases call the cipher directly, so that the stored format is checked
 * apart from the manager's own reading.
 */
#include "host/KTKeyStoreManager.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Password = std::optional<std::string>;

// The document the key store must hold, written out here independently of
// the code under test.
const std::string kExpectedDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvKeyStore><Keys></Keys></KtrvKeyStore>";

// Where the store must lie under the mount point, spelled out here rather than taken from
// keyStorePath, so a changed path makes the file checks fail.
fs::path keyStoreFile(const TempDir& drive) { return drive / "Stratoharbor/Settings/KeyStore.xml"; }

// Keeps an empty password and a missing one apart in failure messages: the first prints as "", the
// second as (missing).
std::string describe(const Password& p) { return p ? "\"" + *p + "\"" : std::string("(missing)"); }

struct CheckCase {
    Password typed;
    bool accepted;
};

// Uses EXPECT rather than ASSERT, so one wrong answer does not hide the results for the remaining
// passwords.
void expectChecks(const std::string& mountPoint, const std::vector<CheckCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint, c.typed), c.accepted)
            << "typed password " << describe(c.typed);
}

TEST(KTKeyStoreManagerTest, SharedInstanceIsOneObjectAcrossThreads) {
    std::vector<KTKeyStoreManager*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector is never resized, so no lock is needed;
    // the joins must come before the slots are read.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = KTKeyStoreManager::sharedInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, KTKeyStoreManager::sharedInstance());
}

TEST(KTKeyStoreManagerTest, PathLiesInTheDrivesSettingsFolder) {
    EXPECT_EQ(KTKeyStoreManager::keyStorePath("/media/u/DRIVE"),
              fs::path("/media/u/DRIVE/Stratoharbor/Settings/KeyStore.xml"));
}

TEST(KTKeyStoreManagerTest, DriveWithoutKeyStoreRejectsEveryPassword) {
    TempDir drive;
    // The empty and the missing password are listed too, because they stand for a default
    // elsewhere and that default must not open a drive that has no store.
    expectChecks(drive.path().string(), {{"right", false}, {"", false}, {std::nullopt, false}});
}

TEST(KTKeyStoreManagerTest, CreationMakesMissingFoldersAndStoresRawCipherOfTheDocument) {
    TempDir drive;
    // Makes sure the folders really are absent, otherwise the test would not show that creation
    // makes them.
    ASSERT_FALSE(fs::exists(drive / "Stratoharbor"));
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(drive.path().string(), std::string("P@ss wörd"));

    ASSERT_TRUE(fs::is_regular_file(keyStoreFile(drive)));
    std::string stored = readTextFile(keyStoreFile(drive));
    // Raw cipher bytes, not Base64: whole AES blocks, one more than the plain text fills.
    EXPECT_EQ(stored.size(), 16 * (kExpectedDocument.size() / 16 + 1));
    // Decrypts without the manager, so an error shared by its writing and its checking would still
    // show. The arguments after the password must match those used at creation, here and in the
    // direct encryptions below.
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(stored), std::string("P@ss wörd"),
                                                              std::nullopt, 256, 0);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(Crypto::toString(*plain), kExpectedDocument);
    // Nothing temporary is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(keyStoreFile(drive).parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"KeyStore.xml"});
}

TEST(KTKeyStoreManagerTest, OnlyTheCreatingPasswordIsAccepted) {
    TempDir drive;
    const std::string mp = drive.path().string();
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, std::string("correct horse"));
    // Near misses show that the password is compared exactly: no trimming of the trailing space,
    // no case folding, and no match on a shorter prefix.
    expectChecks(mp, {{"correct horse", true},
                      {"correct horse ", false},
                      {"Correct horse", false},
                      {"correct hors", false},
                      {"", false},
                      {std::nullopt, false},
                      {"something else entirely", false}});
}

TEST(KTKeyStoreManagerTest, ReplacingTheKeyStoreSwitchesThePassword) {
    TempDir drive;
    const std::string mp = drive.path().string();
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, std::string("P-first"));
    expectChecks(mp, {{"P-first", true}, {"Q-second", false}});
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, std::string("Q-second"));
    // Both passwords are asked again, since the second creation must shut out the old one as well
    // as let in the new one.
    expectChecks(mp, {{"P-first", false}, {"Q-second", true}});
}

TEST(KTKeyStoreManagerTest, EmptyOrMissingPassPhraseStandsForTheDefault) {
    for (const Password& creating : {Password(""), Password(std::nullopt)}) {
        TempDir drive;
        const std::string mp = drive.path().string();
        KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, creating);
        SCOPED_TRACE("created with " + describe(creating));
        // Either way of creating must accept both forms of the default. A single space is a
        // password of its own and does not count as empty.
        expectChecks(mp, {{"", true}, {std::nullopt, true}, {"x", false}, {" ", false}});
    }
}

TEST(KTKeyStoreManagerTest, DamagedOrForeignKeyStoresAreRejected) {
    const std::string password = "open sesame";
    // One way to spoil a store: change receives the stored bytes and returns what is to be written
    // in their place.
    struct Damage {
        const char* what;
        std::function<std::string(const std::string&)> change;
    };
    const std::vector<Damage> damages = {
        {"empty file", [](const std::string&) { return std::string(); }},
        {"truncated to less than a block", [](const std::string& s) { return s.substr(0, 15); }},
        {"one block cut off", [](const std::string& s) { return s.substr(0, s.size() - 16); }},
        {"last byte flipped",
         [](std::string s) {
             // XOR with a non-zero value changes the byte whatever it held, so this damage can
             // never leave the file as it was.
             s.back() ^= 0x5a;
             return s;
         }},
        {"first byte flipped",
         [](std::string s) {
             s.front() ^= 0x01;
             return s;
         }},
        {"Base64 text instead of raw bytes",
         [](const std::string& s) { return Crypto::base64Encode(Crypto::toBytes(s)); }},
        // Decrypts cleanly under the right password but is not the key store
        // document: a password must not pass just because bytes come out.
        {"other text under the same password",
         [&password](const std::string&) {
             auto cipher =
                 KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes("hello"), password, std::nullopt, 256, 0);
             return Crypto::toString(*cipher);
         }},
        {"the document with a trailing line break",
         [&password](const std::string&) {
             // The document is 80 bytes, so its cipher takes 96; with the line break it is 81
             // bytes and still takes 96. The file size therefore cannot tell the two apart, only
             // the decrypted text can.
             auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(kExpectedDocument + "\n"),
                                                                        password, std::nullopt, 256, 0);
             return Crypto::toString(*cipher);
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        TempDir drive;
        const std::string mp = drive.path().string();
        KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, password);
        // Shows that the undamaged store opens with this password, so the rejection below can only
        // come from the damage.
        ASSERT_TRUE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mp, password));
        writeTextFile(keyStoreFile(drive), damage.change(readTextFile(keyStoreFile(drive))));
        EXPECT_FALSE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mp, password));
    }
}

TEST(KTKeyStoreManagerTest, AKeyStoreWrittenElsewhereWithTheSameCipherIsAccepted) {
    // A drive protected earlier carries the same cipher of the same document.
    TempDir drive;
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(kExpectedDocument), std::string("older"),
                                                               std::nullopt, 256, 0);
    ASSERT_TRUE(cipher.has_value());
    // The file never passes through createKeyStoreForDevice, so acceptance has to rest on its
    // content alone.
    writeTextFile(keyStoreFile(drive), Crypto::toString(*cipher));
    expectChecks(drive.path().string(), {{"older", true}, {"newer", false}});
}

TEST(KTKeyStoreManagerTest, AFolderInPlaceOfTheKeyStoreIsNoKeyStore) {
    TempDir drive;
    // Puts a folder at the very path of the key store file. Creation must leave it standing and
    // not throw, and afterwards even the creating password is refused.
    fs::create_directories(keyStoreFile(drive));
    const std::string mp = drive.path().string();
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, std::string("pw"));
    EXPECT_TRUE(fs::is_directory(keyStoreFile(drive)));
    expectChecks(mp, {{"pw", false}});
}

TEST(KTKeyStoreManagerTest, CreationOnAMountPointThatIsAFileWritesNothing) {
    TempDir parent;
    fs::path notAFolder = parent / "file";
    writeTextFile(notAFolder, "x");
    // No settings folder can be made below a plain file. The call must return without an exception
    // and leave the file's content alone.
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(notAFolder.string(), std::string("pw"));
    EXPECT_EQ(readTextFile(notAFolder), "x");
    EXPECT_FALSE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(notAFolder.string(), "pw"));
}

TEST(KTKeyStoreManagerTest, UpdatingForAServiceLeavesTheFileAsItWas) {
    TempDir drive;
    const std::string mp = drive.path().string();
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mp, std::string("pw"));
    // The whole content is compared, so even a fresh encryption that gave different bytes for the
    // same document would be noticed.
    std::string before = readTextFile(keyStoreFile(drive));
    KTKeyStoreManager::sharedInstance()->updateKeyStoreForService("some-service", std::string("CEK"));
    EXPECT_EQ(readTextFile(keyStoreFile(drive)), before);
    expectChecks(mp, {{"pw", true}});
}

}  // namespace
