/*
 * Sets the contract between code that needs device file operations and the class that carries them
 * out: callers hold an IHostService and reach the overriding service through virtual dispatch.
 * Handles come in two forms: PlatformFileHandle passes from openFile to the position, read, length
 * and close calls, while the write calls take a shared FileHandle and a place for an updated one.
 * Failure is reported through return values, so a caller learns that an operation is missing only
 * by checking them. Almost every default ignores its arguments; writeDataEntry instead forwards to
 * writeDataFile.
 */
#pragma once
#include "common/FileHandle.h"
#include "common/KTResult.h"
#include "common/SafeXmlReader.h"
#include "platform/DateFormat.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Forward declarations are enough because this header only passes these types around in
// shared_ptr; code that looks inside them needs their full definitions.
class KTServiceSettings;
class KTDeviceSettings;

// The device file service as the plug-in channel holds it. Every operation
// is optional: the defaults give the empty answers (failure status, no
// object, 0, NO).
class IHostService {
public:
    using Buffer = std::vector<std::uint8_t>;
    using LanguageTable = std::map<std::string, std::string>;

    // Virtual, so that deleting a service through an IHostService pointer runs the derived
    // destructor.
    virtual ~IHostService() = default;

    virtual KTResult createFile(const std::string& path) {
        (void)path;
        return {};
    }
    // The default gives a null handle, so a caller has to test the result before using it.
    virtual PlatformFileHandle openFile(const std::string& path) {
        (void)path;
        return nullptr;
    }
    // The default leaves *updatedHandle untouched, so a caller should initialise it and look at
    // the status before using it.
    virtual KTResult writeFile(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t size,
                               bool shouldUpdateExtention, std::shared_ptr<FileHandle>* updatedHandle) {
        (void)handle;
        (void)buffer;
        (void)size;
        (void)shouldUpdateExtention;
        (void)updatedHandle;
        return {};
    }
    virtual KTResult writeFileV2(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t size,
                                 bool shouldUpdateExtention, std::shared_ptr<FileHandle>* updatedHandle) {
        (void)handle;
        (void)buffer;
        (void)size;
        (void)shouldUpdateExtention;
        (void)updatedHandle;
        return {};
    }
    virtual KTResult closeFile(const PlatformFileHandle& handle) {
        (void)handle;
        return {};
    }
    virtual KTResult createDirectory(const std::string& path) {
        (void)path;
        return {};
    }
    virtual KTResult deleteDirectory(const std::string& path) {
        (void)path;
        return {};
    }
    virtual KTResult deleteFile(const std::string& path) {
        (void)path;
        return {};
    }
    virtual KTResult renameFile(const std::string& oldPath, const std::string& newPath) {
        (void)oldPath;
        (void)newPath;
        return {};
    }
    virtual int setPointer(const PlatformFileHandle& handle, std::int32_t position) {
        (void)handle;
        (void)position;
        return 0;
    }
    // The default leaves buffer with the size and contents it came with; 0 is the only sign that
    // nothing was read.
    virtual std::int64_t readFile(const PlatformFileHandle& handle, Buffer& buffer, std::int64_t size) {
        (void)handle;
        (void)buffer;
        (void)size;
        return 0;
    }
    virtual std::int64_t getLength(const PlatformFileHandle& handle) {
        (void)handle;
        return 0;
    }
    // std::nullopt differs from an empty vector, which leaves an implementation free to report an
    // existing but empty folder.
    virtual std::optional<std::vector<std::string>> listDirectory(const std::string& path) {
        (void)path;
        return std::nullopt;
    }
    virtual std::int32_t getPointer(const PlatformFileHandle& handle) {
        (void)handle;
        return 0;
    }
    virtual bool renameDirectory(const std::string& oldPath, const std::string& newPath) {
        (void)oldPath;
        (void)newPath;
        return false;
    }
    virtual bool isFileExists(const std::string& path) {
        (void)path;
        return false;
    }
    virtual void scheduleRerun(const std::shared_ptr<KTServiceSettings>& serviceSettings,
                               const std::shared_ptr<KTDeviceSettings>& deviceSettings,
                               std::optional<SHDate> nextBackupTime) {
        (void)serviceSettings;
        (void)deviceSettings;
        (void)nextBackupTime;
    }
    virtual void setLockMode(bool locked) { (void)locked; }
    virtual KTResult writeDataFile(const std::string& path, const std::string& dataXML, std::size_t length) {
        (void)path;
        (void)dataXML;
        (void)length;
        return {};
    }
    // writeDataFile for an entry the caller has parsed already: parsed is
    // what parsing dataXML gives. Where that is of no use, the text is written.
    virtual KTResult writeDataEntry(const std::string& path, const std::string& dataXML, XmlNodePtr parsed) {
        (void)parsed;
        // The call is virtual, so a service that overrides only writeDataFile also handles parsed
        // entries. The length is the byte count of the whole text, not a count of characters.
        return writeDataFile(path, dataXML, dataXML.size());
    }
    virtual std::optional<LanguageTable> langaugeResourcesForCulture(const std::string& culture) {
        (void)culture;
        return std::nullopt;
    }
};
