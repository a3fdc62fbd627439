#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What the next launch reads from a module file named in a crash report:
// its build-id (to tell whether the file is still the one that crashed) and
// the function symbol that holds an address (its start gives the offset of
// a frame; its name stands in where the line tables have none, as in the
// system's stripped libraries, which keep only their dynamic symbols).
class ElfModule {
public:
    struct Symbol {
        std::string name;  // demangled
        std::uint64_t start = 0;
    };

    // The file read into memory; nothing when it is not a 64-bit ELF file.
    static std::optional<ElfModule> open(const std::filesystem::path& file);

    // The GNU build-id as lower-case hex; empty when the file has none.
    std::string buildId() const;
    // The function symbol (full symbol table, else the dynamic one) whose
    // range holds the address as the file counts it.
    std::optional<Symbol> symbolAt(std::uint64_t fileAddress) const;

private:
    // The file mapped read-only.
    std::shared_ptr<const void> m_mapping;
    std::string_view m_data;
};
