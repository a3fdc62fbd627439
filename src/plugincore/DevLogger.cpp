#include "plugincore/DevLogger.h"

#include "platform/AppPaths.h"

#include <Poco/FileChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace Kelvoda_Plugin_Core {

std::string DevLogger::_logFileName;
Poco::AutoPtr<Poco::FormattingChannel> DevLogger::pFCFile;

namespace {

const char* const kLoggerName = "FileLogger";
const char* const kDefaultFileName = "KTRVDevLog.log";

std::mutex& channelMutex() {
    static std::mutex m;
    return m;
}

// The channel exists: set once it is made, cleared (under channelMutex) when
// it is taken down.
std::atomic<bool>& channelMade() {
    static std::atomic<bool> made{false};
    return made;
}

constexpr std::size_t kBatchBytes = 64 * 1024;

// Appends message to out with every secret value masked.
void appendRedacted(const std::string& message, std::string& out) {
    // A field whose name contains one of these words has its value masked:
    // "password=...", "oauth_token: ...", "\"access_token\":\"...\"", ...
    // Grouped by first letter (only a, c, p, s and t start one), the
    // header name first of its group.
    struct Word {
        const char* text;
        std::size_t length;
        bool header;
    };
    static constexpr Word kWords[] = {
        {"authorization", 13, true}, {"apikey", 6, false}, {"api_key", 7, false},  {"api-key", 7, false},
        {"akek", 4, false},          {"cek", 3, false},    {"password", 8, false}, {"passwd", 6, false},
        {"pwd", 3, false},           {"pkek", 4, false},   {"secret", 6, false},   {"signature", 9, false},
        {"token", 5, false},
    };
    struct Group {
        std::size_t first;
        std::size_t end;
    };
    auto groupOf = [](char c) -> Group {
        switch (c) {
            case 'a':
                return {0, 5};
            case 'c':
                return {5, 6};
            case 'p':
                return {6, 10};
            case 's':
                return {10, 12};
            case 't':
                return {12, 13};
            default:
                return {0, 0};
        }
    };
    auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; };
    auto isValueEnd = [](char c) {
        return c == '&' || c == '"' || c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)) != 0;
    };
    // The words are ASCII: no other byte can match one, in any locale.
    auto lowerAt = [&](std::size_t at) {
        const char c = message[at];
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    auto wordAt = [&](std::size_t at, const Word& word) {
        if (message.size() - at < word.length) return false;
        for (std::size_t n = 1; n < word.length; ++n)
            if (lowerAt(at + n) != word.text[n]) return false;
        return true;
    };
    // A value is masked only after a separator ('=' or ':'), so the lines are
    // searched for those, and only the field name before each for the words:
    // most lines have none, or a few, and no line is searched letter by
    // letter. The name is what a search from its first letter would find: its
    // characters, then an optional closing quote, spaces and the separator.
    const std::size_t size = message.size();
    std::size_t i = 0;  // what comes before it is in `out` already
    std::size_t nextEquals = message.find('=');
    std::size_t nextColon = message.find(':');
    for (;;) {
        const std::size_t p = std::min(nextEquals, nextColon);
        if (p >= size) break;
        if (p == nextEquals)
            nextEquals = message.find('=', p + 1);
        else
            nextColon = message.find(':', p + 1);
        if (p < i) continue;  // inside a value masked already
        std::size_t nameEnd = p;
        while (nameEnd > i && (message[nameEnd - 1] == ' ' || message[nameEnd - 1] == '\t')) --nameEnd;
        if (nameEnd > i && message[nameEnd - 1] == '"') --nameEnd;
        std::size_t nameStart = nameEnd;
        while (nameStart > i && isNameChar(message[nameStart - 1])) --nameStart;
        // The earliest word in the name decides how far the value goes.
        bool found = false;
        bool header = false;
        for (std::size_t at = nameStart; at < nameEnd && !found; ++at) {
            const Group group = groupOf(lowerAt(at));
            for (std::size_t w = group.first; w < group.end; ++w) {
                if (wordAt(at, kWords[w])) {
                    found = true;
                    header = kWords[w].header;
                    break;
                }
            }
        }
        if (!found) continue;
        std::size_t k = p + 1;
        while (k < size && (message[k] == ' ' || message[k] == '\t')) ++k;
        if (k < size && message[k] == '"') ++k;
        std::size_t end = k;
        if (header) {
            while (end < size && message[end] != '\r' && message[end] != '\n') ++end;
        } else {
            while (end < size && !isValueEnd(message[end])) ++end;
        }
        out.append(message, i, k - i);
        if (end > k) out += "***";
        i = end;
    }
    if (i < size) {
        out.append(message, i, std::string::npos);
    }
}

// The formatted lines not yet in the file, and what writes them there. Made
// once and never destroyed: the flusher thread and the exit handler use it
// while static objects are being torn down.
struct PendingLines {
    std::mutex mutex;
    std::condition_variable linesWaiting;
    std::string text;  // whole lines, each ending in '\n'
    std::chrono::steady_clock::time_point firstPendingAt;
    Poco::AutoPtr<Poco::FileChannel> file;
    Poco::AutoPtr<Poco::PatternFormatter> formatter;
    // Copied for every line: a copy skips the process-id lookup a new
    // message makes.
    std::optional<Poco::Message> prototype;
    bool flusherRunning = false;
    // The formatter's "%Y-%m-%d: %H:%M:%S: " (UTC) of the second it was made
    // for: thousands of lines a second share it.
    std::time_t prefixSecond = -1;
    std::string prefix;

    // The caller holds the mutex. The line as the pattern formatter writes it,
    // its message masked on the way in (no copy of it is made).
    void appendLine(char priority, const std::string& head, const std::string& message) {
        // Only the second is written: the coarse clock tells it without the
        // cost of a precise reading on every line.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        const std::time_t second = now.tv_sec;
        // A batch grows in place to its full size, not by doubling from nothing.
        if (text.empty() && text.capacity() < kBatchBytes) text.reserve(kBatchBytes + kBatchBytes / 8);
        if (second != prefixSecond) {
            std::tm utc{};
            ::gmtime_r(&second, &utc);
            char made[32];
            const std::size_t length = std::strftime(made, sizeof made, "%Y-%m-%d: %H:%M:%S: ", &utc);
            prefix.assign(made, length);
            prefixSecond = second;
        }
        text += prefix;
        text += priority;
        text += ": ";
        text += head;
        appendRedacted(message, text);
        text += '\n';
    }

    // The caller holds the mutex through lock. One write to the file (the
    // channel still decides the rotation, once per batch), made with the
    // mutex let go so that lines can be added meanwhile; batches reach the
    // file in the order they were taken.
    void writeTaken(std::unique_lock<std::mutex>& lock) {
        batchFull = false;
        if (text.empty() || !file || !prototype) {
            return;
        }
        std::string batch;
        batch.swap(text);
        batch.pop_back();  // the channel ends the batch with its own newline
        Poco::AutoPtr<Poco::FileChannel> channel = file;
        Poco::Message message(*prototype, std::move(batch));
        std::unique_lock<std::mutex> order(writeMutex);
        lock.unlock();
        try {
            channel->log(message);
        } catch (...) {
            // A log that cannot be written loses these lines, never the run.
        }
        order.unlock();
        lock.lock();
    }

    // Serialises the writes of taken batches; taken only while the mutex
    // above is held, and let go before it is taken again.
    std::mutex writeMutex;
    // A batch is full: the flusher writes it now rather than the caller.
    bool batchFull = false;
};

PendingLines& pendingLines() {
    static PendingLines* lines = new PendingLines;
    return *lines;
}

// Writes what has waited kFlushInterval, so a quiet or hung process still
// leaves its last lines in the file.
void runFlusher() {
    PendingLines& lines = pendingLines();
    std::unique_lock<std::mutex> lock(lines.mutex);
    for (;;) {
        lines.linesWaiting.wait(lock, [&] { return !lines.text.empty(); });
        const auto due = lines.firstPendingAt + DevLogger::kFlushInterval;
        if (lines.linesWaiting.wait_until(lock, due, [&] { return lines.text.empty() || lines.batchFull; }) &&
            !lines.batchFull) {
            continue;  // written by someone else meanwhile
        }
        if (lines.batchFull || std::chrono::steady_clock::now() >= lines.firstPendingAt + DevLogger::kFlushInterval) {
            lines.writeTaken(lock);
        }
    }
}

std::filesystem::path logFolder() { return AppPaths::stateDir(); }

void createChannelLocked(std::string& logFileName, Poco::AutoPtr<Poco::FormattingChannel>& channel) {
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

    PendingLines& lines = pendingLines();
    std::lock_guard<std::mutex> lock(lines.mutex);
    lines.file = file;
    lines.formatter = formatter;
    lines.prototype.emplace(kLoggerName, "", Poco::Message::PRIO_INFORMATION);
    if (!lines.flusherRunning) {
        lines.flusherRunning = true;
        std::thread(runFlusher).detach();
        std::atexit([] { DevLogger::flush(); });
    }
}

}  // namespace

void DevLogger::setLogFileName(const std::string& path) {
    std::lock_guard<std::mutex> lock(channelMutex());
    // Only the name is kept: the log always goes to the user's state folder.
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) {
        name = kDefaultFileName;
    }
    _logFileName = (logFolder() / name).string();
}

std::string DevLogger::logFilePath() {
    flush();
    std::lock_guard<std::mutex> lock(channelMutex());
    return _logFileName.empty() ? (logFolder() / kDefaultFileName).string() : _logFileName;
}

void DevLogger::flush() {
    PendingLines& lines = pendingLines();
    std::unique_lock<std::mutex> lock(lines.mutex);
    lines.writeTaken(lock);
}

void DevLogger::initialize() {
    // Every line asks; only the first of a process (or after a reset) makes it.
    if (channelMade().load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(channelMutex());
    if (!pFCFile) {
        createChannelLocked(_logFileName, pFCFile);
    }
    channelMade().store(true, std::memory_order_release);
}

std::string DevLogger::redactSecrets(const std::string& message) {
    std::string out;
    out.reserve(message.size());
    appendRedacted(message, out);
    return out;
}

void DevLogger::writeLog(const std::string& message, int level, const std::string& sourceFile, int line) {
    if (level < 0 || level > 3) {
        return;
    }
    initialize();

    std::string head;
    if (level != 3) {
        const auto slash = sourceFile.find_last_of('/');
        head.append(sourceFile, slash == std::string::npos ? 0 : slash + 1, std::string::npos);
        head += ": ";
        head += std::to_string(line);
        head += ": ";
    }
    // The formatter's letters of debug, error, trace and information.
    static const char kPriorities[] = {'D', 'E', 'T', 'I'};

    PendingLines& lines = pendingLines();
    std::unique_lock<std::mutex> lock(lines.mutex);
    if (!lines.prototype || !lines.formatter) {
        return;  // the channel was reset meanwhile (tests only)
    }
    const bool wasEmpty = lines.text.empty();
    lines.appendLine(kPriorities[level], head, message);
    if (level == 1) {
        // An error is what a reader of a crashed run looks for: it and
        // everything before it are in the file when this returns.
        lines.writeTaken(lock);
    } else if (lines.text.size() >= kBatchBytes) {
        // A full batch is the flusher's to write, off the caller's thread.
        if (wasEmpty) lines.firstPendingAt = std::chrono::steady_clock::now();
        if (!lines.batchFull) {
            lines.batchFull = true;
            lines.linesWaiting.notify_all();
        }
    } else if (wasEmpty) {
        lines.firstPendingAt = std::chrono::steady_clock::now();
        lines.linesWaiting.notify_all();
    }
}

void DevLogger::resetForTesting() {
    std::lock_guard<std::mutex> lock(channelMutex());
    {
        PendingLines& lines = pendingLines();
        std::unique_lock<std::mutex> pending(lines.mutex);
        lines.writeTaken(pending);
        lines.file = nullptr;
        lines.formatter = nullptr;
        lines.prototype.reset();
    }
    channelMade().store(false, std::memory_order_release);
    if (pFCFile) {
        Poco::Logger::get(kLoggerName).setChannel(nullptr);
        pFCFile->close();
        pFCFile = nullptr;
    }
    _logFileName.clear();
}

}  // namespace Kelvoda_Plugin_Core
