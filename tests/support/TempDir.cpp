/*
 * Creates and deletes a uniquely named temp folder and moves whole files as unchanged bytes.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "shtest-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl itself, so the path is taken only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

void writeTextFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readTextFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
