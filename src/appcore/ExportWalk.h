#pragma once
// The walk that copies one service's folder from a drive protected by a
// device password into a folder the user chose: every name decoded, every
// file decrypted, "stats.txt" left behind, and the generated pages' scripts
// and styles ("Settings/Resources") copied beside the exported folder.
//
// The walk has no windows: it reports exported files, failures and the
// folder-creation alert through callbacks, on the thread it runs on. The
// export page runs it on a worker thread of its own; any other caller may
// run it where it likes.
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ExportReadAhead;

class ExportWalk {
public:
    // Failure codes as the alerts know them.
    static constexpr int kWrongPassword = 23;
    static constexpr int kCannotWrite = 24;
    static constexpr int kDriveGone = 25;
    static constexpr int kNotDecrypted = 26;
    static constexpr int kAborted = 27;

    static constexpr const char* kCannotWriteMessage = "Export failed \u2013 Unable to write to destination.";
    static constexpr const char* kDriveGoneMessage =
        "Export failed \u2013 Unable to access backup files, please re-insert the device.";
    static constexpr const char* kNotDecryptedMessage = "Export failed \u2013 Unable to reach destination location.";

    struct Callbacks {
        // After each counted file: files so far and the size text of their
        // bytes as they lie on the drive. May throw: the file then fails.
        std::function<void(int fileNumber, const std::string& downloadSize)> progress;
        // A failure for the user. Without one it is published through the
        // exception manager (error log and an alert, waited for).
        std::function<void(int code, const std::string& message, const std::exception* inner)> publish;
        // A destination folder could not be made although its parent is
        // writable. Without one the "Error_414" alert is shown and waited for.
        std::function<void()> folderAlert;
        // Decrypts one drive file (source, destination, content key text).
        // Without one: KTSecurity::decryptFileV2 with no pass phrase and 128 bits.
        std::function<bool(const std::filesystem::path&, const std::filesystem::path&, const std::string&)> decrypt;
    };

    // source: the service's folder on the drive; destination: the folder
    // to create for it inside the chosen folder; cek: the service's content
    // key text. The cancel flag is read between entries.
    ExportWalk(std::filesystem::path source, std::filesystem::path destination, std::string cek,
               const std::atomic<bool>& cancel, Callbacks callbacks);
    ~ExportWalk();
    ExportWalk(const ExportWalk&) = delete;
    ExportWalk& operator=(const ExportWalk&) = delete;

    // The walk over the service's folder, then the resources copy. An
    // exception that escapes the walk is logged and published with code 24
    // (the resources are then not copied); answers false then.
    bool exportContents();

    // One folder level, depth first: folders are walked into their decoded
    // names, files exported; "stats.txt" is left behind; a file that fails
    // ends its own level only; an entry whose name does not decode to a
    // plain name is published with code 24 at that entry.
    void exportFilesUnderDirectoryPath(const std::filesystem::path& source, const std::filesystem::path& destination);
    // Decrypts one file into place, creating its folder when needed, and
    // counts it (index.htm and Data.xml excepted). False when its level is
    // to stop: the drive is gone, the folder could not be made, the file did
    // not decrypt (26) or an exception came up (24).
    bool exportFileAtPath(const std::filesystem::path& source, const std::filesystem::path& destination);
    // "<source>/../Settings/Resources" to "<destination>/../Settings/Resources"
    // when the latter does not exist yet.
    void exportSettingsFolder();

    int noOfFiles() const { return m_iNoOfFiles; }
    std::uint64_t fileSize() const { return m_iFileSize; }
    // True once the service's folder was found gone (code 25 published).
    bool driveGone() const { return m_driveGone; }

    // The decoded name of a drive entry: the Base64 stem decoded, a file's
    // plain extension kept. Nothing when it does not decode or would not be
    // a plain name inside its folder.
    static std::optional<std::string> decodedName(const std::filesystem::path& entryName, bool isFolder);

    // The whole export without windows: checks the device password against
    // the drive's key store, then walks "<mount>/Stratoharbor/<folder>" into
    // "<destinationFolder>/<folder>" and copies the page resources beside it.
    // Answers 0 when the walk ran (its own failures go to `publish` of the
    // callbacks as they happen), or the code that stopped it first: 23 or 26
    // for the password, 24 for a destination inside the product folder or an
    // exception out of the walk. The password failures are not published.
    static int exportService(const std::string& mountPoint, const std::string& folderName, const std::string& cek,
                             const std::filesystem::path& destinationFolder, const std::string& password,
                             const std::atomic<bool>& cancel, Callbacks callbacks);

    // 0 when the password opens the drive's key store; 23 when it does not;
    // 26 when the drive has no key store.
    static int passwordFailureCode(const std::string& mountPoint, const std::string& password);

    // True when `destination`, with ".", ".." and symbolic links resolved
    // as far as it exists, lies inside the drive's product folder.
    static bool isInsideProductFolder(const std::filesystem::path& destination, const std::string& mountPoint);

private:
    void publish(int code, const std::string& message, const std::exception* inner);
    bool serviceFolderGone();
    bool stopped() const;
    void walkFolder(const std::filesystem::path& source, const std::filesystem::path& destination);
    bool entryGone(const std::filesystem::path& path) const;
    // sourceBytes: the drive file's size when the decryption read it
    // (left alone otherwise).
    bool decrypt(const std::filesystem::path& source, const std::filesystem::path& destination,
                 std::optional<std::uintmax_t>& sourceBytes);
    // True when the folder exists or was made; otherwise the failure is
    // told (the folder alert, or code 24) and false.
    bool makeFolder(const std::filesystem::path& folder);
    void logFolderDone(const std::filesystem::path& destination);

    std::filesystem::path m_source;
    std::filesystem::path m_destination;
    std::string m_cek;
    const std::atomic<bool>& m_cancel;
    Callbacks m_callbacks;
    int m_iNoOfFiles = 0;
    std::uint64_t m_iFileSize = 0;
    bool m_driveGone = false;
    // Files counted in the folder level being walked.
    int m_folderFiles = 0;
    // The destination folder the last file went into.
    std::filesystem::path m_readyFolder;
    // The next files of the folder being walked, read while the walk writes
    // (null with a decrypt callback: it reads the files itself).
    std::unique_ptr<ExportReadAhead> m_readAhead;
};
