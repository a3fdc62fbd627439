#pragma once
#include "platform/MountTable.h"

#include <filesystem>

// Declares a plain folder to stand for a mounted drive while the guard lives
// (MountTable::declareMounted): the drive checks then take it for a drive
// until it is removed or the guard goes.
class MountedFolder {
public:
    explicit MountedFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
        MountTable::declareMounted(m_folder);
    }
    ~MountedFolder() { MountTable::withdrawMounted(m_folder); }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;

    const std::filesystem::path& path() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};
