// The plug-in loader against the real test plug-in modules (see
// testplugin/TestPluginControl.h): bundles are real folders, modules are
// opened with dlopen, facades come from each module's exported factory.
#include "host/PluginRepository.h"

#include "common/KTServiceSettings.h"
#include "exception/KTRVLogger.h"
#include "host/BackupEngine.h"
#include "HostSeams.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "PlatformSeams.h"
#include "plugincore/IPlugin.h"
#include "TempDir.h"
#include "TestPluginControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using testplugin::copyTestBundle;
using testplugin::readLog;
using testplugin::testPlugInsDir;
using testplugin::writeBundleInfo;
using testplugin::writeFile;

namespace {

// The event receiver handed to the plug-ins; only its identity matters here.
class RecordingEventDelegate : public BackupEventDelegate {};

// The result is compared with the pointer text the test plug-in writes to its log, so both sides
// have to print a pointer in the same form. A 64-bit pointer takes about 18 characters, well
// within the buffer.
std::string pointerText(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

// Counts matches that do not overlap, because the search resumes after the whole match: "aa" in
// "aaaa" gives 2, not 3. The searched text must not be empty, since the position would then stop
// advancing and the loop would not end.
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// Gives a test its own repository, plug-in folder and call log inside a temporary folder. A test
// first copies bundles into m_plugIns, then calls loadPlugins, and then reads the results from the
// repository, the plug-ins' call log, the captured console lines and the error log.
class PluginRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logFile = m_work / "calls.log";
        // The modules run inside this process, so the environment is how they learn where to log.
        // It has to be set before a test loads plug-ins.
        setenv(testplugin::kLogEnv, m_logFile.c_str(), 1);
        // A script path left in the environment by another test would otherwise steer the plug-ins
        // here.
        unsetenv(testplugin::kScriptEnv);
        // The lock allows console lines to arrive from a thread other than the one that reads them
        // through console().
        m_consoleSinkSeam.emplace([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_consoleMutex);
            m_console.push_back(line);
        });
        // The delegate has to be set before loadPlugins, which hands it to the plug-ins while
        // loading them. The folder is only named here and not created; the test for a missing
        // folder depends on that.
        m_repository.setBackupEventDelegate(&m_delegate);
        m_repository.setPlugInsFolder(m_plugIns);
    }
    void TearDown() override {
        // The repository member outlives TearDown, so plug-ins still loaded at this point are let
        // go after the sink is removed and the variables are unset.
        m_consoleSinkSeam.reset();
        unsetenv(testplugin::kLogEnv);
        unsetenv(testplugin::kScriptEnv);
    }

    // Returns a copy made under the lock, so the caller can search it while more lines come in.
    std::vector<std::string> console() {
        std::lock_guard<std::mutex> lock(m_consoleMutex);
        return m_console;
    }
    // Log lines of one bundle's module (its folder name without ".bundle").
    std::vector<std::string> callsOf(const std::string& bundle) {
        std::vector<std::string> out;
        for (const auto& line : readLog(m_logFile)) {
            // The rfind at position 0 is a prefix test. The added space keeps a bundle named "In"
            // from matching lines of "Inner", and it is cut off with the name: "First initialize"
            // becomes "initialize".
            if (line.rfind(bundle + " ", 0) == 0) out.push_back(line.substr(bundle.size() + 1));
        }
        return out;
    }
    // Reads the log whole, and gives an empty string when the file cannot be opened. The log can
    // already hold entries from earlier loads, so callers compare it with a state taken before
    // their own.
    static std::string errorLog() {
        std::ifstream in(KTRVLogger::errorLogPath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A failed lookup marks the test as failed but does not stop it, and null comes back. Callers
    // that go on to use the plug-in should assert first.
    std::shared_ptr<IPlugin> plugin(const std::string& id) {
        std::shared_ptr<IPlugin> slot;
        EXPECT_TRUE(m_repository.getPlugin(slot, id)) << id;
        return slot;
    }
    // Unlike plugin(), a miss here is an ordinary answer and does not fail the test.
    bool has(const std::string& id) {
        std::shared_ptr<IPlugin> slot;
        return m_repository.getPlugin(slot, id);
    }

    TempDir m_work;
    // Built from m_work, which therefore has to be declared before it.
    fs::path m_plugIns = m_work / "PlugIns";
    fs::path m_logFile;
    RecordingEventDelegate m_delegate;
    PluginRepository m_repository;
    std::mutex m_consoleMutex;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
};

TEST_F(PluginRepositoryTest, LoadsTheBuiltBundlesAndSkipsTheBrokenOne) {
    m_repository.setPlugInsFolder(testPlugInsDir());
    // Taken before loading because the error log may already contain this message; the check below
    // expects exactly one more.
    std::size_t errorsBefore = countOf(errorLog(), "Error during load plugin");

    m_repository.loadPlugins(nullptr);

    auto a = plugin("TestServiceA");
    auto b = plugin("TestServiceB");
    // Fatal on purpose: the lines below dereference both pointers.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->getName(), "Test Service A");
    EXPECT_EQ(b->getName(), "Test Service B");
    EXPECT_NE(a, b);
    EXPECT_EQ(m_repository.plugins().size(), 2u);

    // The module without factory is listed first, yet both others loaded;
    // its failure went to the error log with the load code's message and
    // the console got the missing-class trace.
    std::string log = errorLog();
    EXPECT_EQ(countOf(log, "Error during load plugin"), errorsBefore + 1);
    EXPECT_NE(log.find("no plug-in class in " + (testPlugInsDir() / "BrokenNoFactory.bundle").string()),
              std::string::npos);
    auto lines = console();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[PluginRepository.cpp] loadPlugins: Unable to get Plugin class"),
              lines.end());
    // std::find compares complete lines, so the class name has to have been written as a line of
    // its own.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TestPlugin"), lines.end());
    EXPECT_TRUE(callsOf("BrokenNoFactory").empty());
}

TEST_F(PluginRepositoryTest, EachPluginIsMadeInitialisedGivenTheDelegateAndAskedItsIdInOrder) {
    // The bundles are copied in an order that differs from their names, so the expected sequence
    // can come only from the loader's sorting and not from the order of creation.
    copyTestBundle(m_plugIns / "Zeta.bundle", "IdZeta", "Zeta");
    copyTestBundle(m_plugIns / "Alpha.bundle", "IdAlpha", "Alpha");
    // A bundle nested inside another bundle is a plug-in of its own, loaded
    // right after the bundle that holds it.
    copyTestBundle(m_plugIns / "Mid.bundle", "IdMid", "Mid");
    copyTestBundle(m_plugIns / "Mid.bundle" / "Contents" / "Inner.bundle", "IdInner", "Inner");
    // Deeper folders that are not bundles are searched too.
    copyTestBundle(m_plugIns / "group" / "Deep.bundle", "IdDeep", "Deep");
    // A plain file among the bundles must add neither a log line nor a plug-in.
    writeFile(m_plugIns / "notes.txt", "not a bundle");

    m_repository.loadPlugins(nullptr);

    // The cast yields the address of the base class part, which is the pointer type the plug-ins
    // receive. It need not equal the address of the derived object.
    const std::string delegate = pointerText(static_cast<BackupEventDelegate*>(&m_delegate));
    std::vector<std::string> expected;
    // Whole log: one bundle after another, in name order, each folder
    // before its contents ("group" sorts after the capitalised names).
    for (const char* bundle : {"Alpha", "Mid", "Inner", "Zeta", "Deep"}) {
        for (const std::string& call :
             std::vector<std::string>{"init", "initialize", "setBackupEventDelegate " + delegate, "getId"}) {
            expected.push_back(std::string(bundle) + " " + call);
        }
    }
    // Five bundles with four calls give 20 lines. Comparing the whole log also catches an extra
    // call, a repeated one or two bundles whose calls are interleaved.
    EXPECT_EQ(readLog(m_logFile), expected);
    for (const char* id : {"IdAlpha", "IdMid", "IdInner", "IdZeta", "IdDeep"}) EXPECT_TRUE(has(id)) << id;
    EXPECT_EQ(m_repository.plugins().size(), 5u);
}

TEST_F(PluginRepositoryTest, ByDefaultThePluginsReportToTheBackupEngine) {
    copyTestBundle(m_plugIns / "One.bundle", "IdOne", "One");
    // Clears the delegate set by the fixture, so the loader has to fall back to the shared engine.
    m_repository.setBackupEventDelegate(nullptr);

    m_repository.loadPlugins(nullptr);

    auto calls = callsOf("One");
    // Makes sure index 2 exists; it is the call after init and initialize.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "setBackupEventDelegate " +
                            pointerText(static_cast<BackupEventDelegate*>(BackupEngine::sharedBackupEngine())));
}

TEST_F(PluginRepositoryTest, ABundleListedLaterWithTheSameIdReplacesTheEarlierOne) {
    // "First" sorts before "Second", so the second bundle is loaded later and its entry takes the
    // place of the first under the id "Same".
    copyTestBundle(m_plugIns / "First.bundle", "Same", "First copy");
    copyTestBundle(m_plugIns / "Second.bundle", "Same", "Second copy");

    m_repository.loadPlugins(nullptr);

    ASSERT_TRUE(has("Same"));
    EXPECT_EQ(plugin("Same")->getName(), "Second copy");
    EXPECT_EQ(m_repository.plugins().size(), 1u);
    // Both were loaded and initialised; the first one's facade is gone with
    // its map entry.
    auto first = callsOf("First");
    EXPECT_NE(std::find(first.begin(), first.end(), "initialize"), first.end());
    // The destroy call shows that the replaced facade was really released while the repository is
    // still alive.
    EXPECT_NE(std::find(first.begin(), first.end(), "destroy"), first.end());
}

TEST_F(PluginRepositoryTest, ABundleThatFailsToLoadIsLoggedAndSkipped) {
    struct Case {
        const char* name;
        // Builds the faulty bundle at the given path. The second argument is a folder with a
        // complete plug-in that lies outside the plug-in folder.
        std::function<void(const fs::path& bundle, const fs::path& outside)> make;
        const char* reason;  // part of the logged inner message
    };
    const std::vector<Case> cases = {
        {"missing module",
         [](const fs::path& b, const fs::path&) {
             // Most cases start from a complete bundle and then spoil one thing, so the logged
             // reason can be traced to that one change.
             copyTestBundle(b, "Broken", "Broken");
             writeBundleInfo(b, "TestPlugin", "libMissing.so");
         },
         "no module file"},
        {"no factory",
         [](const fs::path& b, const fs::path&) { copyTestBundle(b, "Broken", "Broken", "BrokenNoFactory.bundle"); },
         "no plug-in class"},
        {"factory knows no such class",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             writeBundleInfo(b, "NoSuchClass", "libTestPlugin.so");
         },
         "makes no NoSuchClass"},
        {"no principal class named",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             writeBundleInfo(b, "", "libTestPlugin.so");
         },
         "no plug-in class"},
        {"no Info.xml",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             fs::remove(b / "Info.xml");
         },
         "no Info.xml"},
        {"malformed Info.xml",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             writeFile(b / "Info.xml", "<Bundle><PrincipalClass>TestPlugin</Bundle>");
         },
         "malformed"},
        {"Info.xml with an external entity",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             // This text is well formed, yet a document that takes the module name from an
             // external entity has to be refused in the same way as broken XML.
             writeFile(b / "Info.xml",
                       "<?xml version=\"1.0\"?><!DOCTYPE Bundle [<!ENTITY m SYSTEM \"file:///etc/hostname\">]>"
                       "<Bundle><PrincipalClass>TestPlugin</PrincipalClass><Module>&m;</Module></Bundle>");
         },
         "malformed"},
        {"module that is not a shared object",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             writeFile(b / "libTestPlugin.so", "just text");
         },
         "cannot open"},
        {"plug-in without id", [](const fs::path& b, const fs::path&) { copyTestBundle(b, "", "No id"); },
         "gives no id"},
        {"module named by a relative path leaving the bundle",
         [](const fs::path& b, const fs::path&) {
             // From PlugIns/Mm.bundle the two steps up lead to the work folder, so the path names
             // the existing Outside/libTestPlugin.so. The refusal therefore cannot come from a
             // missing file. Moving the bundle to another depth would break this case.
             copyTestBundle(b, "Broken", "Broken");
             writeBundleInfo(b, "TestPlugin", "../../Outside/libTestPlugin.so");
         },
         "not a plain file name"},
        {"module named by an absolute path",
         [](const fs::path& b, const fs::path& outside) {
             copyTestBundle(b, "Broken", "Broken");
             writeBundleInfo(b, "TestPlugin", (outside / "libTestPlugin.so").string());
         },
         "not a plain file name"},
        {"module named as the parent folder",
         [](const fs::path& b, const fs::path&) {
             copyTestBundle(b, "Broken", "Broken");
             // Contains no slash, so a check that looks just for separators would let it through.
             writeBundleInfo(b, "TestPlugin", "..");
         },
         "not a plain file name"},
        {"module that is a link to a file outside the bundle",
         [](const fs::path& b, const fs::path& outside) {
             copyTestBundle(b, "Broken", "Broken");
             // The copied module has to go first, because create_symlink fails when the path
             // exists. The name in Info.xml stays a plain one here, so the problem shows up only
             // once the link is resolved.
             fs::remove(b / "libTestPlugin.so");
             fs::create_symlink(outside / "libTestPlugin.so", b / "libTestPlugin.so");
         },
         "resolves outside its bundle"},
    };

    // A new folder and a new repository per case keep plug-ins of one case out of the counts of
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        fs::path plugIns = work / "PlugIns";
        fs::path outside = work / "Outside";
        // A complete plug-in outside the plug-in folder: loading it through
        // an escaping Info.xml would register "Escaped".
        copyTestBundle(outside, "Escaped", "Escaped");
        // The names place the faulty bundle between two good ones. "Aa" shows that plug-ins loaded
        // before the failure are kept, "Zz" that loading goes on after it.
        copyTestBundle(plugIns / "Aa.bundle", "IdBefore", "Before");
        c.make(plugIns / "Mm.bundle", outside);
        copyTestBundle(plugIns / "Zz.bundle", "IdAfter", "After");

        PluginRepository repository;
        repository.setBackupEventDelegate(&m_delegate);
        repository.setPlugInsFolder(plugIns);
        std::string logBefore = errorLog();

        repository.loadPlugins(nullptr);

        std::shared_ptr<IPlugin> slot;
        EXPECT_TRUE(repository.getPlugin(slot, "IdBefore"));
        EXPECT_TRUE(repository.getPlugin(slot, "IdAfter"));
        EXPECT_FALSE(repository.getPlugin(slot, "Broken"));
        EXPECT_FALSE(repository.getPlugin(slot, "Escaped"));
        EXPECT_EQ(repository.plugins().size(), 2u);
        // The plug-ins tag their log lines with the folder name, so any call into the outside
        // module would appear under "Outside".
        EXPECT_TRUE(callsOf("Outside").empty()) << "the module outside the bundle was opened";

        // Cuts off what was logged before this case. This relies on the log growing only at its
        // end; substr throws if the log has become shorter.
        std::string added = errorLog().substr(logBefore.size());
        EXPECT_EQ(countOf(added, "Error during load plugin"), 1u) << added;
        EXPECT_NE(added.find(c.reason), std::string::npos) << added;
    }
}

TEST_F(PluginRepositoryTest, AMissingOrEmptyPluginFolderLoadsNothingAndReportsNothing) {
    // The missing folder has to come first, because the second round creates it and it then stays.
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "empty" : "missing");
        if (create) fs::create_directories(m_plugIns);
        std::string logBefore = errorLog();

        m_repository.loadPlugins(nullptr);

        EXPECT_TRUE(m_repository.plugins().empty());
        EXPECT_FALSE(has("TestServiceA"));
        EXPECT_EQ(errorLog(), logBefore);
    }
}

TEST_F(PluginRepositoryTest, ALookupOfAnUnknownIdAnswersFalseAndLeavesTheSlot) {
    copyTestBundle(m_plugIns / "Known.bundle", "Known", "Known");
    m_repository.loadPlugins(nullptr);
    auto known = plugin("Known");
    ASSERT_TRUE(known);

    // Covers an id that does not exist, an empty one, a different case and a trailing space;
    // lookup has to match the id exactly.
    for (const std::string id : {"Unknown", "", "known", "Known "}) {
        SCOPED_TRACE(id);
        // Starts out filled, so that a failed lookup that clears the slot would be noticed.
        std::shared_ptr<IPlugin> slot = known;
        EXPECT_FALSE(m_repository.getPlugin(slot, id));
        EXPECT_EQ(slot, known);
    }
    // The lock flag does not hide a plug-in.
    m_repository.lockPlugin("Known");
    std::shared_ptr<IPlugin> slot;
    EXPECT_TRUE(m_repository.getPlugin(slot, "Known"));
    EXPECT_EQ(slot, known);
}

TEST_F(PluginRepositoryTest, NamesLockFlagsAndUnloading) {
    copyTestBundle(m_plugIns / "B.bundle", "IdB", "Name B");
    copyTestBundle(m_plugIns / "A.bundle", "IdA", "Name A");
    m_repository.loadPlugins(nullptr);

    // B was copied first, yet A's name comes first, so the order does not follow creation.
    EXPECT_EQ(m_repository.getPluginNames(), (std::vector<std::string>{"Name A", "Name B"}));

    EXPECT_FALSE(m_repository.isPluginLocked("IdA"));
    m_repository.lockPlugin("IdA");
    EXPECT_TRUE(m_repository.isPluginLocked("IdA"));
    EXPECT_FALSE(m_repository.isPluginLocked("IdB"));
    m_repository.releasePlugin("IdA");
    EXPECT_FALSE(m_repository.isPluginLocked("IdA"));
    // Locking an id that is not loaded must leave no flag behind.
    m_repository.lockPlugin("Unknown");
    EXPECT_FALSE(m_repository.isPluginLocked("Unknown"));

    // Unloading by a service's settings looks for its name among the ids and
    // so leaves the plug-in loaded.
    auto settings = plugin("IdA")->getPluginSettingsV2();
    ASSERT_TRUE(settings);
    m_repository.unloadPlugin(settings);
    EXPECT_TRUE(has("IdA"));

    m_repository.unloadAllPlugins();
    EXPECT_TRUE(m_repository.plugins().empty());
    EXPECT_FALSE(has("IdA"));
    EXPECT_TRUE(m_repository.getPluginNames().empty());
}

TEST_F(PluginRepositoryTest, TheSharedRepositoryIsOneObjectUntilReplaced) {
    auto first = PluginRepository::sharedInstance();
    EXPECT_EQ(PluginRepository::sharedInstance(), first);
    std::promise<std::shared_ptr<PluginRepository>> fromOtherThread;
    // The thread is joined at once, so the promise is already fulfilled when its future is read.
    std::thread([&] { fromOtherThread.set_value(PluginRepository::sharedInstance()); }).join();
    EXPECT_EQ(fromOtherThread.get_future().get(), first);

    auto injected = std::make_shared<PluginRepository>();
    ScopedPluginRepository scope(injected);
    EXPECT_EQ(PluginRepository::sharedInstance(), injected);
    // A null replacement clears the injected object, so the next call has to make a new repository
    // with the application's default folder.
    m_pluginRepositorySeam.emplace(nullptr);
    auto fresh = PluginRepository::sharedInstance();
    // The test still holds the injected object, so its address cannot have been reused for the new
    // one.
    EXPECT_NE(fresh, injected);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->plugInsFolder(), AppPaths::plugInsDir());
}

}  // namespace
