#pragma once
// A real exFAT stick for the tests: an image file formatted exFAT
// (mkfs.exfat), attached to a free loop device (exfat-fuse reads a block
// device) and mounted through FUSE (mount.exfat-fuse), as most USB sticks are
// formatted and as a machine without the exFAT kernel module mounts them.
// The file system refuses "<>:\"|?*" in names and does not tell names apart
// by case. Unmounted and detached by unmount() or, at the latest, when the
// object goes, also when the test failed.
//
// Needs root, /dev/fuse, the exfat-fuse and exfatprogs tools and a free loop
// device: skipReason() names what is missing, for GTEST_SKIP.
#include "LoopbackTls.h"
#include "TempDir.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class ExfatDriveImage {
public:
    ExfatDriveImage(std::filesystem::path image, std::size_t bytes, std::string label = "STICK")
        : m_image(std::move(image)), m_bytes(bytes), m_label(std::move(label)) {
        m_mkfs = tool("mkfs.exfat");
        m_mount = tool("mount.exfat-fuse");
        m_umount = tool("umount");
        m_losetup = tool("losetup");
    }
    ~ExfatDriveImage() { unmount(); }
    ExfatDriveImage(const ExfatDriveImage&) = delete;
    ExfatDriveImage& operator=(const ExfatDriveImage&) = delete;

    std::optional<std::string> skipReason() const {
        if (::geteuid() != 0) return "mounting an exFAT image needs root";
        if (m_mkfs.empty()) return "mkfs.exfat (exfatprogs) is not installed";
        if (m_mount.empty()) return "mount.exfat-fuse (exfat-fuse) is not installed";
        if (m_umount.empty() || m_losetup.empty()) return "umount or losetup is not installed";
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) return "no usable /dev/fuse";
        ::close(fuse);
        if (::access("/dev/loop-control", F_OK) != 0) return "no loop device (/dev/loop-control)";
        TempDir probe;
        if (runProgram({m_losetup, "-f"}, probe / "free.txt") != 0) return "no free loop device";
        return std::nullopt;
    }

    // Makes the image and its file system, attaches it and mounts it at the
    // folder. False with the tools' output; noFreeLoopDevice() then tells a
    // machine without a free loop device from a failure.
    bool mountAt(const std::filesystem::path& folder) {
        {
            std::ofstream out(m_image, std::ios::binary | std::ios::trunc);
            out.seekp(static_cast<std::streamoff>(m_bytes) - 1);
            out.put('\0');
        }
        if (!run({m_mkfs, "-L", m_label, m_image.string()})) return false;
        if (!run({m_losetup, "-f", "--show", m_image.string()})) {
            m_noFreeLoop = runProgram({m_losetup, "-f"}, m_log.path() / "free.txt") != 0;
            return false;
        }
        m_device = firstLine(output());
        if (m_device.empty()) return false;
        std::filesystem::create_directories(folder);
        if (!run({m_mount, m_device, folder.string()})) {
            detach();
            return false;
        }
        m_folder = folder;
        return true;
    }

    // Unmounts and detaches; true when nothing stays mounted or attached.
    bool unmount() {
        bool done = true;
        if (!m_folder.empty()) {
            // The FUSE driver may still be busy with the last writes a moment.
            bool unmounted = false;
            for (int tries = 0; tries < 50 && !unmounted; ++tries) {
                unmounted = run({m_umount, m_folder.string()});
                if (!unmounted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!unmounted) unmounted = run({m_umount, "-l", m_folder.string()});
            done = unmounted;
            if (unmounted) m_folder.clear();
        }
        return detach() && done;
    }

    const std::string& device() const { return m_device; }
    bool noFreeLoopDevice() const { return m_noFreeLoop; }
    // What the last tool printed.
    std::string output() const { return readTextFile(m_log.path() / "tool.txt"); }

private:
    static std::string tool(const std::string& name) {
        for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (::access(path.c_str(), X_OK) == 0) return path;
        }
        return {};
    }
    static std::string firstLine(const std::string& text) {
        const auto end = text.find('\n');
        return text.substr(0, end);
    }
    bool run(const std::vector<std::string>& argv) { return runProgram(argv, m_log.path() / "tool.txt") == 0; }
    bool detach() {
        if (m_device.empty()) return true;
        // The driver lets go of the device once it has ended.
        for (int tries = 0; tries < 50; ++tries) {
            if (run({m_losetup, "-d", m_device})) {
                m_device.clear();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::filesystem::path m_image;
    std::size_t m_bytes;
    std::string m_label;
    std::string m_mkfs, m_mount, m_umount, m_losetup;
    std::string m_device;
    std::filesystem::path m_folder;
    bool m_noFreeLoop = false;
    TempDir m_log;
};
