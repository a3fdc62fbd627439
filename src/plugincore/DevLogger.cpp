#include "DevLogger.h"

#include "AppPaths.h"

#include <Poco/FileChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

#include <filesystem>
#include <mutex>
#include <cctype>
#include <cstring>

namespace Kelvoda_Plugin_Core {

std::string DevLogger::_logFileName;
Poco::AutoPtr<Poco::FormattingChannel> DevLogger::pFCFile;

namespace {

const char* const kLoggerName = "FileLogger";
const char* const kDefaultFileName = "KTRVDevLog.log";

std::mutex& channelMutex()
{
    static std::mutex m;
    return m;
}

std::filesystem::path logFolder()
{
    return AppPaths::stateDir();
}

void createChannelLocked(std::string& logFileName, Poco::AutoPtr<Poco::FormattingChannel>& channel)
{
    if (logFileName.empty()) {
        logFileName = (logFolder() / kDefaultFileName).string();
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(logFileName).parent_path(), ec);

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("%Y-%m-%d: %H:%M:%S: %q: %t"));
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter));
    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    file->setProperty("path", logFileName);
    file->setProperty("rotation", "500 K");
    file->setProperty("archive", "timestamp");
    formatting->setChannel(file);

    Poco::Logger& logger = Poco::Logger::get(kLoggerName);
    logger.setChannel(formatting);
    logger.setLevel(Poco::Message::PRIO_TRACE);
    channel = formatting;

    logger.information("KTRV Logger Created");
}

}  // namespace

void DevLogger::setLogFileName(const std::string& path)
{
    std::lock_guard<std::mutex> lock(channelMutex());
    // Only the name is kept: the log always goes to the user's state folder.
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) {
        name = kDefaultFileName;
    }
    _logFileName = (logFolder() / name).string();
}

std::string DevLogger::logFilePath()
{
    std::lock_guard<std::mutex> lock(channelMutex());
    return _logFileName.empty() ? (logFolder() / kDefaultFileName).string() : _logFileName;
}

void DevLogger::initialize()
{
    std::lock_guard<std::mutex> lock(channelMutex());
    if (!pFCFile) {
        createChannelLocked(_logFileName, pFCFile);
    }
}

std::string DevLogger::redactSecrets(const std::string& message)
{
    // A field whose name contains one of these words has its value masked:
    // "password=...", "oauth_token: ...", "\"access_token\":\"...\"", ...
    static const char* const kSecretWords[] = {"password", "passwd", "pwd",  "token", "secret", "apikey",
                                               "api_key",  "api-key", "signature", "akek", "pkek", "cek"};
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    };
    auto isValueEnd = [](char c) {
        return c == '&' || c == '"' || c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)) != 0;
    };

    std::string lower(message);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        // Find the earliest field name that holds a secret word.
        std::size_t hit = std::string::npos;
        std::size_t hitLength = 0;
        bool header = false;
        if (std::size_t h = lower.find("authorization", i); h != std::string::npos) {
            hit = h;
            hitLength = 13;
            header = true;
        }
        for (const char* word : kSecretWords) {
            const std::size_t w = lower.find(word, i);
            if (w != std::string::npos && w < hit) {
                hit = w;
                hitLength = std::strlen(word);
                header = false;
            }
        }
        if (hit == std::string::npos) {
            break;
        }
        std::size_t j = hit + hitLength;
        while (j < message.size() && isNameChar(message[j])) ++j;
        std::size_t k = j;
        if (k < message.size() && message[k] == '"') ++k;
        while (k < message.size() && (message[k] == ' ' || message[k] == '\t')) ++k;
        if (k >= message.size() || (message[k] != '=' && message[k] != ':')) {
            out.append(message, i, j - i);
            i = j;
            continue;
        }
        ++k;
        while (k < message.size() && (message[k] == ' ' || message[k] == '\t')) ++k;
        if (k < message.size() && message[k] == '"') ++k;
        std::size_t end = k;
        if (header) {
            while (end < message.size() && message[end] != '\r' && message[end] != '\n') ++end;
        } else {
            while (end < message.size() && !isValueEnd(message[end])) ++end;
        }
        out.append(message, i, k - i);
        if (end > k) out += "***";
        i = end;
    }
    if (i < message.size()) {
        out.append(message, i, std::string::npos);
    }
    return out;
}

void DevLogger::writeLog(const std::string& message, int level, const std::string& sourceFile, int line)
{
    if (level < 0 || level > 3) {
        return;
    }
    initialize();
    Poco::Logger& logger = Poco::Logger::get(kLoggerName);

    const std::string safe = redactSecrets(message);
    const auto slash = sourceFile.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
    const std::string decorated = fileName + ": " + std::to_string(line) + ": " + safe;

    switch (level) {
    case 0:
        logger.debug(decorated);
        break;
    case 1:
        logger.error(decorated);
        break;
    case 2:
        logger.trace(decorated);
        break;
    case 3:
        logger.information(safe);
        break;
    }
}

void DevLogger::resetForTesting()
{
    std::lock_guard<std::mutex> lock(channelMutex());
    if (pFCFile) {
        Poco::Logger::get(kLoggerName).setChannel(nullptr);
        pFCFile->close();
        pFCFile = nullptr;
    }
    _logFileName.clear();
}

}  // namespace Kelvoda_Plugin_Core
