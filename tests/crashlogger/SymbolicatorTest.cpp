// Symbol retention against a real module loaded into this process.
#include "crashlogger/ElfModule.h"
#include "crashlogger/Symbolicator.h"
#include "CrashloggerSeams.h"
#include "CrashSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

namespace {
// Loads the crash module into this process and finds where one of its functions sits, so that the
// tests can build a crash report from real addresses. The symbolicator is given such a report,
// keeps the names of its frames in a file, and is then asked for them again. Its folder and table
// are shared by the whole process, so the test points the folder at a temporary one first. The
// second test needs no module: it checks the file's format alone.
struct LoadedModule {
    LoadedModule() {
        handle = dlopen(CRASH_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        function = reinterpret_cast<std::uint64_t>(dlsym(handle, "crashInsideModule"));
        Dl_info info{};
        link_map* map = nullptr;
        // Asks the loader for the module's link map. Its l_addr is the difference between
        // addresses in the file and in memory, which turns a frame's address back into one the
        // symbol table knows.
        dladdr1(reinterpret_cast<void*>(function), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP);
        bias = map ? map->l_addr : 0;
    }
    // The addresses are valid only while the module is loaded, so the object must live as long as
    // they are used.
    ~LoadedModule() {
        if (handle) dlclose(handle);
    }
    // Describes one image whose range starts at the load bias. The build id is a parameter so that
    // a test can claim the crash came from another build of the same file.
    CrashReport report(const std::string& buildId) const {
        CrashReport r;
        r.images.push_back({bias, bias + 0x10000, bias, buildId, CRASH_TEST_MODULE});
        return r;
    }
    void* handle = nullptr;
    std::uint64_t function = 0;
    std::uint64_t bias = 0;
};
}  // namespace

TEST(SymbolicatorTest, KeepsTheNamesOfOneReportsFramesKeyedByTheFullAddress) {
    LoadedModule module;
    ASSERT_TRUE(module.handle) << dlerror();
    auto file = ElfModule::open(CRASH_TEST_MODULE);
    ASSERT_TRUE(file);
    ASSERT_FALSE(file->buildId().empty());
    TempDir state;
    ScopedSymbolsDirectory symbols(state / "com.Kelvoda.crashreporter.data" / "com.Kelvoda.Stratoharbor");

    struct Case {
        const char* name;
        std::string buildId;
        bool named;
    };
    // The rebuilt module comes second on purpose: the names kept by the first row must be replaced
    // by an empty table, not left standing.
    for (const auto& c : {Case{"the module that crashed", file->buildId(), true},
                          Case{"a module rebuilt since", std::string(40, 'f'), false}}) {
        SCOPED_TRACE(c.name);
        CrashReport report = module.report(c.buildId);
        // The interrupted instruction, the same address again, and one in no image.
        report.threads = {{true, {module.function + 4, module.function + 4, 0x10}}};
        // Keeping no name at all still counts as success, so true is expected in both rows.
        ASSERT_TRUE(Symbolicator::retainSymbolsForStackFrames(report.reportedFrames(), report));
        EXPECT_EQ(std::filesystem::status(Symbolicator::symbolsFile()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto kept = Symbolicator::deserialize(readTextFile(Symbolicator::symbolsFile()));
        ASSERT_TRUE(kept);
        // With a different build id the file on disk is not the code that crashed, and its names
        // could be wrong; none is kept.
        if (!c.named) {
            EXPECT_TRUE(kept->empty());
            EXPECT_FALSE(Symbolicator::symbolAndOffsetForInstructionPointer(module.function + 4));
            continue;
        }
        // Three frames give one entry: the repeated address falls on the same key, and 0x10 lies
        // in no image.
        ASSERT_EQ(kept->size(), 1u);
        // Far above 2^32 under randomisation: the key is the whole address.
        EXPECT_GT(module.function, 0xffffffffull);
        EXPECT_EQ(kept->begin()->first, module.function + 4);
        EXPECT_EQ(kept->begin()->second, (Symbolicator::Entry{"crashInsideModule", 4}));
        // A later process reads the file once (the setter under test forgets the table).
        Symbolicator::setSymbolsDirectory(Symbolicator::symbolsDirectory());  // the setter under test
        EXPECT_EQ(Symbolicator::symbolAndOffsetForInstructionPointer(module.function + 4),
                  (Symbolicator::Entry{"crashInsideModule", 4}));
        // The lower 32 bits alone must find nothing, or frames of different modules could be
        // confused.
        EXPECT_FALSE(Symbolicator::symbolAndOffsetForInstructionPointer((module.function + 4) & 0xffffffffull));
    }
    Symbolicator::clearSymbols();
    EXPECT_FALSE(std::filesystem::exists(Symbolicator::symbolsDirectory()));
    EXPECT_FALSE(Symbolicator::symbolAndOffsetForInstructionPointer(module.function + 4));
}

TEST(SymbolicatorTest, TheSymbolFileRoundTripsAndRefusesWhatIsNotOurs) {
    // The first key does not fit a signed 64-bit number, and its name holds characters that XML
    // must escape. The second has offset 0, a frame at the very start of a function.
    const Symbolicator::Table table = {{0xffffffff80001234ull, {"a<b> & c", 12}}, {0x10, {"main", 0}}};
    EXPECT_EQ(Symbolicator::deserialize(Symbolicator::serialize(table)), table);
    // Refused in turn: no content, an array in place of the dictionary, a key that is no number,
    // an entry without its offset, and a document type that declares an entity.
    for (const std::string& bad : std::vector<std::string>{
             "", "<plist version=\"1.0\"><array/></plist>",
             "<plist><dict><key>x</key><array><string>a</string><integer>1</integer></array></dict></plist>",
             "<plist><dict><key>1</key><array><string>a</string></array></dict></plist>",
             "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict/></plist>"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Symbolicator::deserialize(bad));
    }
}
