#include "AtomicFile.h"
#include "DriveFileSystem.h"
#include "XMLParserTestFixture.h"

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace {

class AtomicFileTest : public XMLParserTestFixture {};

TEST_F(AtomicFileTest, WriteReplacesTheFileAndLeavesNoTemporaryFile) {
    auto file = m_home / "a.xml";
    ASSERT_TRUE(AtomicFile::write(file, "one"));
    ASSERT_TRUE(AtomicFile::write(file, std::string("two\0three", 9)));
    EXPECT_EQ(readTextFile(file), std::string("two\0three", 9));
    EXPECT_EQ(entriesOf(m_home.path()), std::vector<std::string>{"a.xml"});
}

TEST_F(AtomicFileTest, FailuresKeepWhatWasThereAndSayWhy) {
    auto file = m_home / "d/a.xml";
    writeTextFile(file, "kept");
    DeviceWriteError error;
    EXPECT_FALSE(AtomicFile::write(m_home / "missing/a.xml", "x", &error));
    EXPECT_EQ(error.localizedFailureReason, "Could not create " + (m_home / "missing/a.xml").string());
    EXPECT_EQ(error.userInfo->at("NSFilePath"), (m_home / "missing/a.xml").string());
    EXPECT_FALSE(AtomicFile::copy(m_home / "nothing", file, &error));
    EXPECT_EQ(readTextFile(file), "kept");
    {
        ReadOnlyFolder readOnly(m_home / "d");
        SKIP_UNLESS_READ_ONLY(readOnly);
        EXPECT_FALSE(AtomicFile::write(file, "new", &error));
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    EXPECT_EQ(readTextFile(file), "kept");
    EXPECT_EQ(entriesOf(m_home / "d"), std::vector<std::string>{"a.xml"});
}

TEST_F(AtomicFileTest, CopyIsByteForByte) {
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
    writeTextFile(m_home / "src.db", bytes);
    writeTextFile(m_home / "dst.db", "old");
    ASSERT_TRUE(AtomicFile::copy(m_home / "src.db", m_home / "dst.db"));
    EXPECT_EQ(readTextFile(m_home / "dst.db"), bytes);
}

TEST_F(AtomicFileTest, ReplaceFolderSwapsInACompleteCopy) {
    writeTextFile(m_home / "src/a.js", "new a");
    writeTextFile(m_home / "src/sub/b.css", "new b");
    writeTextFile(m_home / "dst/a.js", "old a");
    writeTextFile(m_home / "dst/stale.js", "stale");
    ASSERT_TRUE(AtomicFile::replaceFolder(m_home / "src", m_home / "dst"));
    EXPECT_EQ(readTextFile(m_home / "dst/a.js"), "new a");
    EXPECT_EQ(readTextFile(m_home / "dst/sub/b.css"), "new b");
    EXPECT_FALSE(std::filesystem::exists(m_home / "dst/stale.js"));
    EXPECT_EQ(entriesOf(m_home.path()), (std::vector<std::string>{"dst", "src"}));

    // Without a source the old folder stays as it is.
    EXPECT_FALSE(AtomicFile::replaceFolder(m_home / "none", m_home / "dst"));
    EXPECT_EQ(readTextFile(m_home / "dst/a.js"), "new a");
    EXPECT_EQ(entriesOf(m_home.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(AtomicFileTest, ReadStopsAtTheCap) {
    writeTextFile(m_home / "f", std::string(100, 'x'));
    EXPECT_EQ(AtomicFile::read(m_home / "f", 100), std::string(100, 'x'));
    EXPECT_FALSE(AtomicFile::read(m_home / "f", 99).has_value());
    EXPECT_FALSE(AtomicFile::read(m_home / "missing", 99).has_value());
    EXPECT_FALSE(AtomicFile::read(m_home.path(), 99).has_value());
}

// One change a write made to its folder, in the order the kernel saw it.
struct FolderStep {
    enum Kind { Created, Written, Moved, Removed } kind;
    std::string name;
    std::string to;  // Moved only
};

// The changes `act` makes to the folder (not below it).
std::vector<FolderStep> stepsOf(const std::filesystem::path& folder, const std::function<void()>& act) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, folder.c_str(),
                                  IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE),
              0);
    act();
    std::vector<FolderStep> steps;
    std::map<std::uint32_t, std::size_t> moves;  // cookie -> its step
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len ? event->name : "";
            if (event->mask & IN_CREATE) steps.push_back({FolderStep::Created, name, {}});
            if (event->mask & IN_CLOSE_WRITE) steps.push_back({FolderStep::Written, name, {}});
            if (event->mask & IN_DELETE) steps.push_back({FolderStep::Removed, name, {}});
            if (event->mask & IN_MOVED_FROM) {
                moves[event->cookie] = steps.size();
                steps.push_back({FolderStep::Moved, name, {}});
            }
            if (event->mask & IN_MOVED_TO) steps[moves.at(event->cookie)].to = name;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return steps;
}

// FAT and exFAT (type injected: this machine mounts neither) cut a rename
// apart: a name over an existing file drops the old entry before the new one
// is linked, and the new name is linked before the old one goes. The steps
// of a real write are recorded, every state a crash could leave between them
// is rebuilt in a real folder, and a reader must find the old or the new
// complete file there; the next write must then leave only the new file.
TEST_F(AtomicFileTest, EveryCrashPointOfAReplaceLeavesTheOldOrTheNewFile) {
    using Folder = std::map<std::string, std::string>;
    const std::string oldText = "<settings>old</settings>";
    const std::string newText = "<settings>new and longer</settings>";
    struct Case {
        const char* what;
        std::uint64_t fileSystem;
        bool renameIsAtomic;
        bool keepsAside;
    };
    const std::vector<Case> cases = {
        {"FAT", DriveFileSystem::kMsdosSuperMagic, false, true},
        {"exFAT", DriveFileSystem::kExfatSuperMagic, false, true},
        {"ext4 keeps the plain rename", 0xEF53, true, false},
    };
    const auto file = m_home / "s" / "a.xml";
    const std::string kept = AtomicFile::keptPathFor(file).filename().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveFileSystem::setTypeQuery([&c](const std::string&) { return std::optional<std::uint64_t>(c.fileSystem); });
        std::filesystem::remove_all(m_home / "s");
        writeTextFile(file, oldText);
        const auto steps = stepsOf(m_home / "s", [&] { ASSERT_TRUE(AtomicFile::write(file, newText)); });
        EXPECT_EQ(readTextFile(file), newText);
        EXPECT_EQ(entriesOf(m_home / "s"), std::vector<std::string>{"a.xml"});
        bool movedAside = false;
        for (const auto& step : steps) movedAside = movedAside || (step.kind == FolderStep::Moved && step.to == kept);
        EXPECT_EQ(movedAside, c.keepsAside);

        // Every state a crash can leave, in order.
        std::vector<Folder> states;
        Folder now{{"a.xml", oldText}};
        states.push_back(now);
        for (const auto& step : steps) {
            switch (step.kind) {
            case FolderStep::Created:
                now[step.name] = "";
                break;
            case FolderStep::Written:
                // Cut half-way through the bytes, then complete.
                now[step.name] = newText.substr(0, newText.size() / 2);
                states.push_back(now);
                now[step.name] = newText;
                break;
            case FolderStep::Moved: {
                const std::string moving = now[step.name];
                if (!c.renameIsAtomic) {
                    if (now.erase(step.to)) states.push_back(now);
                    now[step.to] = moving;
                    states.push_back(now);
                }
                now.erase(step.name);
                now[step.to] = moving;
                break;
            }
            case FolderStep::Removed:
                now.erase(step.name);
                break;
            }
            states.push_back(now);
        }
        for (std::size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE("crash point " + std::to_string(i));
            std::filesystem::remove_all(m_home / "s");
            std::filesystem::create_directories(m_home / "s");
            for (const auto& [name, text] : states[i]) writeTextFile(m_home / "s" / name, text);
            const auto found = AtomicFile::read(file, 1024);
            EXPECT_TRUE(found == oldText || found == newText) << found.value_or("(no file)");
            EXPECT_TRUE(AtomicFile::exists(file));
            ASSERT_TRUE(AtomicFile::write(file, "<settings>next</settings>"));
            EXPECT_EQ(readTextFile(file), "<settings>next</settings>");
            EXPECT_FALSE(std::filesystem::exists(m_home / "s" / kept));
        }
    }
    DriveFileSystem::setTypeQuery({});
}

}  // namespace
