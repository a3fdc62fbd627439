/*
 * Maps a 64-bit ELF file read-only and answers two questions from its bytes: which build-id its
 * notes hold, and which function symbol covers an address. Opening checks the size, the ELF magic
 * and the class first; after that the build-id is found through the program headers and the symbol
 * through the section headers. Both copy each header out through one helper that compares the
 * offset with the mapped size, so a header lying past the end gives no result.
 */
#include "crashlogger/ElfModule.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
// Larger files are not modules of ours worth reading whole.
constexpr std::uintmax_t kMaxModuleSize = 512ull * 1024 * 1024;

template <typename T>
bool readAt(std::string_view data, std::uint64_t offset, T& out) {
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset past the end. With 100 bytes of data and a 64-byte T, offset 36 passes and 37 fails.
    if (offset > data.size() || data.size() - offset < sizeof(T)) return false;
    // Copied rather than cast, since an offset taken from the file need not be aligned for T.
    std::memcpy(&out, data.data() + offset, sizeof(T));
    return true;
}

std::string hexOf(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string demangle(const std::string& name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as main, gives a nonzero status and is returned
    // as it stands.
    if (status != 0 || !out) return name;
    std::string text(out);
    // __cxa_demangle allocates its result with malloc and leaves it to the caller.
    std::free(out);
    return text;
}

// Build-id from the notes in [offset, offset + size).
std::string buildIdInNotes(std::string_view data, std::uint64_t offset, std::uint64_t size) {
    std::uint64_t pos = offset;
    const std::uint64_t end = offset + size;
    while (pos + sizeof(Elf64_Nhdr) <= end) {
        Elf64_Nhdr note{};
        if (!readAt(data, pos, note)) return {};
        std::uint64_t name = pos + sizeof note;
        // Name and descriptor are each padded to 4 bytes: a note with a 4-byte name and a 20-byte
        // id takes 12 + 4 + 20 = 36 bytes, so next is pos + 36.
        std::uint64_t desc = name + ((note.n_namesz + 3u) & ~3u);
        std::uint64_t next = desc + ((note.n_descsz + 3u) & ~3u);
        if (next > end || next > data.size()) return {};
        // The name size of 4 counts the terminating zero, which the comparison covers too.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(data.data() + name, "GNU", 4) == 0)
            return hexOf(reinterpret_cast<const unsigned char*>(data.data() + desc), note.n_descsz);
        pos = next;
    }
    return {};
}
}  // namespace

std::optional<ElfModule> ElfModule::open(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxModuleSize ||
        static_cast<std::size_t>(st.st_size) < sizeof(Elf64_Ehdr)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // The mapping stays valid after the descriptor is closed.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return std::nullopt;
    ElfModule module;
    // Copies of the module share this mapping and the last one to go unmaps it, so m_data must not
    // outlive them. A failed check below unmaps it too, as the local module is destroyed.
    module.m_mapping =
        std::shared_ptr<const void>(mapped, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    module.m_data = std::string_view(static_cast<const char*>(mapped), size);
    Elf64_Ehdr header{};
    if (!readAt(module.m_data, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    return module;
}

std::string ElfModule::buildId() const {
    Elf64_Ehdr header{};
    if (!readAt(m_data, 0, header)) return {};
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!readAt(m_data, header.e_phoff + std::uint64_t(i) * header.e_phentsize, ph)) return {};
        if (ph.p_type != PT_NOTE) continue;
        std::string id = buildIdInNotes(m_data, ph.p_offset, ph.p_filesz);
        if (!id.empty()) return id;
    }
    return {};
}

std::optional<ElfModule::Symbol> ElfModule::symbolAt(std::uint64_t fileAddress) const {
    Elf64_Ehdr header{};
    if (!readAt(m_data, 0, header) || header.e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;
    // The full table is searched through all sections before the dynamic one, so a stripped file
    // falls through to its exported names.
    for (unsigned wanted : {unsigned(SHT_SYMTAB), unsigned(SHT_DYNSYM)}) {
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            Elf64_Shdr section{};
            if (!readAt(m_data, header.e_shoff + std::uint64_t(i) * sizeof section, section)) return std::nullopt;
            if (section.sh_type != wanted || section.sh_entsize != sizeof(Elf64_Sym)) continue;
            Elf64_Shdr strings{};
            if (!readAt(m_data, header.e_shoff + std::uint64_t(section.sh_link) * sizeof strings, strings)) continue;
            const std::uint64_t count = section.sh_size / sizeof(Elf64_Sym);
            for (std::uint64_t k = 0; k < count; ++k) {
                Elf64_Sym sym{};
                if (!readAt(m_data, section.sh_offset + k * sizeof sym, sym)) break;
                if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
                // A symbol at 0x1000 of size 0x20 holds 0x1000 to 0x101f; one of size 0 matches
                // its start address alone.
                if (fileAddress < sym.st_value || fileAddress >= sym.st_value + (sym.st_size ? sym.st_size : 1))
                    continue;
                const std::uint64_t nameAt = strings.sh_offset + sym.st_name;
                if (sym.st_name >= strings.sh_size || nameAt >= m_data.size()) continue;
                const std::size_t nameEnd = m_data.find('\0', nameAt);
                if (nameEnd == std::string_view::npos) continue;
                std::string name(m_data.substr(nameAt, nameEnd - nameAt));
                if (name.empty()) continue;
                return Symbol{demangle(name), sym.st_value};
            }
        }
    }
    return std::nullopt;
}
