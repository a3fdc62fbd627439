#pragma once
#include <map>
#include <string>

// Error record of the security library's file cipher: domain
// "AES Encryption", code 1000, and the localised reason under "description".
struct SecurityFileError {
    std::string domain;
    int code = 0;
    std::map<std::string, std::string> userInfo;

    // The text under "description" (empty when there is none).
    std::string description() const {
        auto it = userInfo.find("description");
        return it == userInfo.end() ? std::string() : it->second;
    }
};
