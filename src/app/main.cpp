// The application's entry point. Until the windowed shell exists it checks
// the application folder and reports what it found.
#include "AppPaths.h"

#include <filesystem>
#include <iostream>

int main() {
    auto resources = AppPaths::resourcesDir();
    bool ok = std::filesystem::is_directory(resources);
    std::cout << "Stratoharbor application folder: " << AppPaths::applicationDir().string() << "\n"
              << "Resources: " << (ok ? "present" : "missing") << "\n";
    return ok ? 0 : 1;
}
