#pragma once
// The changes a file write makes to its folder, recorded with inotify in the
// order the kernel saw them, and every state a crash could leave between
// them, for tests of write orders on real folders.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace folder_steps {

struct Step {
    enum Kind { Created, Written, Moved, Removed } kind;  // Written: bytes went in
    std::string name;
    std::string to;  // Moved only
};

// The changes `act` makes to the folder (not below it).
inline std::vector<Step> stepsOf(const std::filesystem::path& folder, const std::function<void()>& act) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE),
              0);
    act();
    std::vector<Step> steps;
    std::map<std::uint32_t, std::size_t> moves;  // cookie -> its step
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len ? event->name : "";
            if (event->mask & IN_CREATE) steps.push_back({Step::Created, name, {}});
            if (event->mask & IN_MODIFY) steps.push_back({Step::Written, name, {}});
            if (event->mask & IN_DELETE) steps.push_back({Step::Removed, name, {}});
            if (event->mask & IN_MOVED_FROM) {
                moves[event->cookie] = steps.size();
                steps.push_back({Step::Moved, name, {}});
            }
            if (event->mask & IN_MOVED_TO) steps[moves.at(event->cookie)].to = name;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return steps;
}

// A folder's files by name with their bytes.
using Folder = std::map<std::string, std::string>;

// Every state a crash can leave while the steps run on `start`, in order.
// A written file is also cut half-way through `newBytes`. Where a rename is
// not atomic (FAT, exFAT) it drops a name it lands on before linking it, and
// links the new name before the old one goes.
inline std::vector<Folder> crashStates(Folder now, const std::vector<Step>& steps, const std::string& newBytes,
                                       bool renameIsAtomic) {
    std::vector<Folder> states{now};
    for (const auto& step : steps) {
        switch (step.kind) {
            case Step::Created:
                now[step.name] = "";
                break;
            case Step::Written:
                now[step.name] = newBytes.substr(0, newBytes.size() / 2);
                states.push_back(now);
                now[step.name] = newBytes;
                break;
            case Step::Moved: {
                const std::string moving = now[step.name];
                if (!renameIsAtomic) {
                    if (now.erase(step.to)) states.push_back(now);
                    now[step.to] = moving;
                    states.push_back(now);
                }
                now.erase(step.name);
                now[step.to] = moving;
                break;
            }
            case Step::Removed:
                now.erase(step.name);
                break;
        }
        states.push_back(now);
    }
    return states;
}

inline bool movedTo(const std::vector<Step>& steps, const std::string& name) {
    for (const auto& step : steps)
        if (step.kind == Step::Moved && step.to == name) return true;
    return false;
}

}  // namespace folder_steps
