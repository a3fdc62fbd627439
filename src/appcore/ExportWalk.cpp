#include "appcore/ExportWalk.h"

#include "appcore/ExportReadAhead.h"

#include "common/KTSecurity.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "host/KTKeyStoreManager.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/StringsTable.h"
#include "utility/Utilities.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A name that stays one entry inside its folder.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// Whole components of `inner` start with those of `outer`.
bool startsWith(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

ExportWalk::ExportWalk(fs::path source, fs::path destination, std::string cek, const std::atomic<bool>& cancel,
                       Callbacks callbacks)
    : m_source(std::move(source)),
      m_destination(std::move(destination)),
      m_cek(std::move(cek)),
      m_cancel(cancel),
      m_callbacks(std::move(callbacks)) {
    if (!m_callbacks.decrypt) m_readAhead = std::make_unique<ExportReadAhead>(KTSecurity::kFileDecryptionBlock - 16);
}

ExportWalk::~ExportWalk() = default;

bool ExportWalk::stopped() const { return m_driveGone || m_cancel.load(); }

void ExportWalk::publish(int code, const std::string& message, const std::exception* inner) {
    if (m_callbacks.publish) {
        m_callbacks.publish(code, message, inner);
        return;
    }
    ExceptionManager().publishException(KTRVNSException(message, inner, code), "");
}

bool ExportWalk::serviceFolderGone() {
    if (m_driveGone) return true;
    std::error_code ec;
    if (fs::is_directory(m_source, ec)) return false;
    // The drive went away: say so once and stop every level.
    m_driveGone = true;
    publish(kDriveGone, kDriveGoneMessage, nullptr);
    return true;
}

bool ExportWalk::exportContents() {
    try {
        exportFilesUnderDirectoryPath(m_source, m_destination);
        exportSettingsFolder();
        return true;
    } catch (const std::exception& e) {
        KTRVLogger(std::nullopt, nullptr).logMessage("There was a problem while exporting files.");
        publish(kCannotWrite, kCannotWriteMessage, &e);
    } catch (...) {
        KTRVLogger(std::nullopt, nullptr).logMessage("There was a problem while exporting files.");
        const std::runtime_error unknown("an unknown exception");
        publish(kCannotWrite, kCannotWriteMessage, &unknown);
    }
    return false;
}

std::optional<std::string> ExportWalk::decodedName(const fs::path& entryName, bool isFolder) {
    const fs::path name = entryName.filename();
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    const auto decoded = KTSecurity::sharedInstance().pathFromBase64String(stem);
    if (!decoded) return std::nullopt;
    const std::string result = isFolder ? *decoded : *decoded + extension;
    if (!isPlainName(result)) return std::nullopt;
    return result;
}

void ExportWalk::exportFilesUnderDirectoryPath(const fs::path& source, const fs::path& destination) {
    const int outerFolderFiles = std::exchange(m_folderFiles, 0);
    try {
        walkFolder(source, destination);
        logFolderDone(destination);
    } catch (const std::exception& e) {
        publish(kCannotWrite, kCannotWriteMessage, &e);
    }
    m_folderFiles = outerFolderFiles;
}

void ExportWalk::walkFolder(const fs::path& source, const fs::path& destination) {
    std::vector<fs::directory_entry> entries;
    {
        std::error_code ec;
        for (auto it = fs::directory_iterator(source, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(*it);
        if (ec && serviceFolderGone()) return;
    }
    // The listing tells each entry's kind; whether an entry went since is
    // asked only when it fails, not of every entry up front.
    std::vector<char> folders(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::error_code ec;
        folders[i] = entries[i].is_directory(ec) ? 1 : 0;
    }
    // The statistics stay on the drive; the folder goes on. So do the
    // core's own hidden files (a catalogue's journal, a damaged catalogue
    // kept aside, a temporary): no encoded name starts with a dot.
    const auto isStatistics = [&](std::size_t i) {
        const std::string name = entries[i].path().filename().string();
        return !folders[i] && (name == "stats.txt" || name.front() == '.');
    };
    // What this level's files read ahead ends with the level, or where a
    // folder below is walked (it reads its own).
    struct Forget {
        ExportReadAhead* ahead;
        ~Forget() {
            if (ahead) ahead->forget();
        }
    } forget{m_readAhead.get()};
    std::size_t asked = 0;  // entries up to here were asked for, or passed
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (stopped()) return;
        const fs::path& path = entries[index].path();
        const bool isFolder = folders[index] != 0;
        if (isStatistics(index)) continue;
        if (m_readAhead && !isFolder) {
            // The files after this one, up to the next folder.
            asked = std::max(asked, index + 1);
            while (asked < entries.size() && folders[asked] == 0 && asked <= index + ExportReadAhead::kFiles) {
                if (!isStatistics(asked) && !m_readAhead->want(entries[asked].path())) break;
                ++asked;
            }
        }
        const auto name = decodedName(path.filename(), isFolder);
        if (!name) {
            if (entryGone(path)) {
                if (serviceFolderGone()) return;
                continue;
            }
            const std::runtime_error bad(std::string(isFolder ? "the folder name " : "the file name ") +
                                         path.filename().string() + " does not decode");
            publish(kCannotWrite, kCannotWriteMessage, &bad);
            // A folder that cannot be named is left out; a file stops the walk.
            if (isFolder) continue;
            return;
        }
        if (isFolder) {
            if (m_readAhead) m_readAhead->forget();
            exportFilesUnderDirectoryPath(path, destination / *name);
            continue;
        }
        if (!exportFileAtPath(path, destination / *name)) return;
    }
}

void ExportWalk::logFolderDone(const fs::path& destination) {
    // One line per folder, not per file: console lines for every file cost
    // a good part of exporting a small one.
    if (m_folderFiles == 0) return;
    Console::log("FOLDER : " + destination.string() + " || Files : " + std::to_string(m_iNoOfFiles) +
                 " || Size : " + Utilities::fileSizeInFormattedString(static_cast<double>(m_iFileSize)));
}

bool ExportWalk::entryGone(const fs::path& path) const { return !entryExists(path); }

bool ExportWalk::exportFileAtPath(const fs::path& source, const fs::path& destination) {
    try {
        const fs::path parent = destination.parent_path();
        // A folder once known to exist is not asked again for each file.
        const bool parentKnown = !m_readyFolder.empty() && parent == m_readyFolder;
        if (!parentKnown) {
            if (entryGone(source)) {
                // The drive went away: this level stops (and all others). Only
                // this file went: it is skipped like any entry gone by now.
                return !serviceFolderGone();
            }
            if (!makeFolder(parent)) return false;
            m_readyFolder = parent;
        }
        std::optional<std::uintmax_t> sourceBytes;
        bool written = decrypt(source, destination, sourceBytes);
        if (!written && entryGone(source)) return !serviceFolderGone();
        if (!written && parentKnown) {
            std::error_code ec;
            if (!fs::is_directory(parent, ec)) {
                // The folder went while its files were exported: made again,
                // as for its first file.
                m_readyFolder.clear();
                if (!makeFolder(parent)) return false;
                m_readyFolder = parent;
                written = decrypt(source, destination, sourceBytes);
            }
        }
        if (!written) {
            Console::log("File " + source.filename().string() + " was not decrypted");
            publish(kNotDecrypted, kNotDecryptedMessage, nullptr);
            return false;
        }
        const std::string name = destination.filename().string();
        if (name != "index.htm" && name != "Data.xml") {
            ++m_iNoOfFiles;
            ++m_folderFiles;
            // The size the decryption read, or the drive's answer now.
            m_iFileSize +=
                sourceBytes ? static_cast<decltype(m_iFileSize)>(*sourceBytes) : Utilities::sizeOfFile(source);
            if (m_callbacks.progress)
                m_callbacks.progress(m_iNoOfFiles,
                                     Utilities::fileSizeInFormattedString(static_cast<double>(m_iFileSize)));
        }
        return true;
    } catch (const std::exception& e) {
        publish(kCannotWrite, kCannotWriteMessage, &e);
        return false;
    }
}

bool ExportWalk::decrypt(const fs::path& source, const fs::path& destination,
                         std::optional<std::uintmax_t>& sourceBytes) {
    if (m_callbacks.decrypt) return m_callbacks.decrypt(source, destination, m_cek);
    // Read ahead, and still on the drive: no second read. Anything else (not
    // read, removed since) takes the drive's file as it is now.
    if (const auto read = m_readAhead ? m_readAhead->take(source) : nullptr; read && read->stillLinked()) {
        const bool done =
            KTSecurity::sharedInstance().decryptBytesV2(read->bytes(), destination, std::nullopt, m_cek, 128);
        if (done) sourceBytes = read->bytes().size();
        return done;
    }
    std::uintmax_t bytes = 0;
    const bool done = KTSecurity::sharedInstance().decryptFileV2(source, destination, std::nullopt, m_cek, 128, &bytes);
    if (done) sourceBytes = bytes;
    return done;
}

bool ExportWalk::makeFolder(const fs::path& parent) {
    std::error_code ec;
    if (fs::is_directory(parent, ec)) return true;
    fs::create_directories(parent, ec);
    if (!ec && fs::is_directory(parent)) return true;
    const fs::path grandParent = parent.parent_path();
    if (::access(grandParent.c_str(), W_OK) == 0) {
        if (m_callbacks.folderAlert) {
            m_callbacks.folderAlert();
        } else {
            AlertRequest alert;
            alert.messageText = "Strato Harbor\u2122";
            alert.informativeText = StringsTable::localizedString("Error_414");
            alert.buttons = {"OK"};
            AlertPresenter::showOnMainThread(alert);
        }
    } else {
        publish(kCannotWrite, kCannotWriteMessage, nullptr);
    }
    return false;
}

void ExportWalk::exportSettingsFolder() {
    try {
        const fs::path resources = m_source.parent_path() / "Settings" / "Resources";
        const fs::path settings = m_destination.parent_path() / "Settings";
        std::error_code ec;
        if (!fs::is_directory(settings, ec)) fs::create_directory(settings, ec);
        const fs::path target = settings / "Resources";
        if (entryExists(target)) return;
        fs::copy(resources, target, fs::copy_options::recursive, ec);
        if (ec) Console::log("Settings folder copy failed : " + ec.message());
    } catch (...) {
        // The pages still open without their styles.
    }
}

int ExportWalk::exportService(const std::string& mountPoint, const std::string& folderName, const std::string& cek,
                              const fs::path& destinationFolder, const std::string& password,
                              const std::atomic<bool>& cancel, Callbacks callbacks) {
    const fs::path destination = destinationFolder / folderName;
    if (isInsideProductFolder(destination, mountPoint)) return kCannotWrite;
    if (const int failure = passwordFailureCode(mountPoint, password)) return failure;
    ExportWalk walk(fs::path(mountPoint) / "Stratoharbor" / folderName, destination, cek, cancel, std::move(callbacks));
    return walk.exportContents() ? 0 : kCannotWrite;
}

int ExportWalk::passwordFailureCode(const std::string& mountPoint, const std::string& password) {
    if (KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint, password)) return 0;
    std::error_code ec;
    return fs::exists(KTKeyStoreManager::keyStorePath(mountPoint), ec) ? kWrongPassword : kNotDecrypted;
}

bool ExportWalk::isInsideProductFolder(const fs::path& destination, const std::string& mountPoint) {
    std::error_code ec;
    const fs::path product = fs::weakly_canonical(fs::path(mountPoint) / "Stratoharbor", ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(fs::absolute(destination, ec), ec);
    if (ec) return false;
    return startsWith(target, product);
}
