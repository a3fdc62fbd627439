#include "common/DriveFileSystem.h"

#include <mutex>

#include <sys/vfs.h>

namespace {

std::mutex g_queryMutex;
DriveFileSystem::TypeQuery& query() {
    static DriveFileSystem::TypeQuery current;
    return current;
}

std::optional<std::uint64_t> statfsType(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_type);
}

bool refusedOnFat(unsigned char byte) {
    switch (byte) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
        case '/':
            return true;
        default:
            return byte < 0x20 || byte == 0x7F;
    }
}

}  // namespace

void DriveFileSystem::setTypeQuery(TypeQuery typeQuery) {
    std::lock_guard lock(g_queryMutex);
    query() = std::move(typeQuery);
}

DriveFileSystem::Kind DriveFileSystem::kindAt(const std::string& path) {
    TypeQuery current;
    {
        std::lock_guard lock(g_queryMutex);
        current = query();
    }
    const auto type = current ? current(path) : statfsType(path);
    if (!type) return Kind::Other;
    if (*type == kMsdosSuperMagic) return Kind::Fat;
    if (*type == kExfatSuperMagic) return Kind::ExFat;
    return Kind::Other;
}

std::optional<std::uint64_t> DriveFileSystem::maxFileSize(Kind kind) {
    // FAT32 keeps a file's size in 32 bits.
    if (kind == Kind::Fat) return std::uint64_t{0xFFFFFFFF};
    return std::nullopt;
}

std::string DriveFileSystem::validName(const std::string& name, Kind kind) {
    if (!isFatFamily(kind)) return name;
    std::string valid = name;
    for (char& c : valid) {
        if (refusedOnFat(static_cast<unsigned char>(c))) c = '_';
    }
    while (!valid.empty() && (valid.back() == '.' || valid.back() == ' ')) valid.pop_back();
    return valid.empty() ? std::string("_") : valid;
}
