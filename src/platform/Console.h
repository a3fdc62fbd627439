#pragma once
#include <functional>
#include <string>

// Free-text traces for the developer (the system console on the Mac: stderr
// here). Never hand it a secret.
class Console {
public:
    static void log(const std::string& line);
    // Replaces where lines go (tests capture them); an empty function restores stderr.
    static void setSink(std::function<void(const std::string&)> sink);
};
