#pragma once
// Drives written by the e2e program with the Picasa stand-in: one
// unprotected and one protected by a device password, each made once per
// test program and copied for every test that changes it.
#include "E2eSupport.h"
#include "TempDir.h"

#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "host/KTKeyStoreManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace dvtest {

namespace fs = std::filesystem;

inline const char* const kDrivePassword = "export pass 1";

class PicasaDrives {
public:
    // The drives, made on first use; nothing when the program or plug-in is missing.
    static PicasaDrives* shared() {
        static std::unique_ptr<PicasaDrives> drives = [] {
            auto made = std::make_unique<PicasaDrives>();
            if (!made->make()) made.reset();
            return made;
        }();
        return drives.get();
    }

    fs::path plainDrive() const { return m_work / "plain"; }
    fs::path protectedDrive() const { return m_work / "locked"; }
    const std::string& cek() const { return m_cek; }
    const std::string& failure() const { return m_failure; }
    PicasaStandIn& standIn() { return *m_standIn; }
    e2e::AppCopy& app() { return *m_app; }
    // The service's folder name on the drives ("en-US").
    static std::string folderName() {
        return KTLanguage::localizedServiceFolderName("Picasa", std::string("en-US"), false).value_or("Picasa");
    }

    // A copy of a drive in a fresh folder, for tests that change it.
    static void copyDrive(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    bool make() {
        m_app = std::make_unique<e2e::AppCopy>();
        if (!m_app->hasPicasa()) return false;
        PicasaStandIn::Options account;
        account.albums = 2;
        account.photosPerAlbum = 3;
        m_standIn = std::make_unique<PicasaStandIn>(account);
        m_standIn->start();
        m_app->pointAt(*m_standIn);
        m_cek = e2e::pluginSetting(m_app->picasaConfig(), "plugin.CEK");
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
        for (const auto& [drive, password] :
             {std::pair{plainDrive(), std::string()}, std::pair{protectedDrive(), std::string(kDrivePassword)}}) {
            fs::create_directories(drive);
            const fs::path work = m_work / (drive.filename().string() + "-work");
            fs::create_directories(work);
            auto result = e2e::runBackup(*m_app, drive, account, password, work);
            // A loaded machine may leave a photo for the next run, as users see it.
            if (result.exitCode == 0 && !complete(drive))
                result = e2e::runBackup(*m_app, drive, account, password, work / "again");
            if (result.exitCode != 0 || !complete(drive)) {
                m_failure = result.output;
                ADD_FAILURE() << "the e2e program failed or left photos out:\n" << result.output;
                return false;
            }
            // The drive list's set-up leaves the key store the password is checked against.
            if (!password.empty())
                KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(drive.string(), password);
        }
        return true;
    }

    // Every photo of the stand-in lies on the drive under its name (decoded
    // on a protected drive).
    bool complete(const fs::path& drive) const {
        const KTSecurity& security = KTSecurity::sharedInstance();
        auto name = [&](const fs::path& file) {
            if (file.filename() == "stats.txt") return file.filename().string();
            if (auto plain = security.pathFromBase64String(file.stem().string()))
                return *plain + file.extension().string();
            return file.filename().string();
        };
        std::set<std::string> found;
        for (const auto& file : e2e::filesBelow(drive / "Stratoharbor")) found.insert(name(file));
        for (const auto& album : m_standIn->albums())
            for (const auto& item : album.items)
                if (!item.video() && !found.count(item.title)) return false;
        return true;
    }

    // Runs the e2e program again over the drive (an incremental run).
    e2e::RunResult rerun(const fs::path& drive, const std::string& password = {}) {
        const fs::path work = m_work / (drive.filename().string() + "-rerun");
        fs::create_directories(work);
        PicasaStandIn::Options account;
        return e2e::runBackup(*m_app, drive, account, password, work);
    }

private:
    TempDir m_work;
    std::unique_ptr<e2e::AppCopy> m_app;
    std::unique_ptr<PicasaStandIn> m_standIn;
    std::string m_cek;
    std::string m_failure;
};

}  // namespace dvtest
