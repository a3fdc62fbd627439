#pragma once
#include <filesystem>

// A fresh folder under the system temp folder, removed with its contents
// when the object goes away. Stands in for drives and user folders.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
};

// Writes text to a file, creating parent folders.
void writeTextFile(const std::filesystem::path& file, const std::string& text);
// Reads a whole file; empty when it cannot be read.
std::string readTextFile(const std::filesystem::path& file);
