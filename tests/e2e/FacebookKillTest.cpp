// Kill and rerun: the e2e program is killed (SIGKILL) at fixed points of a
// first Facebook backup against the stand-in (untidy titles, photos of every
// image type, videos, wall posts with their pictures, messages, friends), and
// of an update run after photos, a video and friends changed; a plain rerun
// must then leave the drive as one uninterrupted run does: every item once,
// under the name its row and entry give, with the served bytes, the same
// rows, no temporary or set-aside file.
#include "E2eSupport.h"
#include "FacebookStandIn.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

FacebookStandIn::Options untidyAccount() {
    FacebookStandIn::Options o;
    o.albums = 3;
    o.photosPerAlbum = 4;
    o.videos = 5;  // the last three with untidy titles
    o.untidyTitles = true;
    o.bodyBytes = 20000;
    // The wall with its pictures, messages and friends too.
    o.wall = true;
    o.messages = true;
    o.friends = true;
    return o;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// What must match between a killed-then-rerun drive and an uninterrupted
// one: the files below the product folder but the settings folder (its
// settings carry the run's time; its databases are compared by rows) and
// stats.txt (it counts what each run wrote).
struct DriveState {
    std::map<std::string, std::string> files;
    std::vector<std::string> rows;
    std::vector<std::string> temporaries;
};

DriveState stateOf(const fs::path& drive) {
    DriveState state;
    const fs::path product = drive / "Stratoharbor";
    for (const auto& file : filesBelow(product)) {
        const std::string name = file.filename().string();
        const std::string rel = fs::relative(file, product).string();
        if (name.find(".sh-tmp-") != std::string::npos || name.find("_old") != std::string::npos ||
            (name.size() > 4 && name.rfind(".tmp") == name.size() - 4))
            state.temporaries.push_back(rel);
        if (rel.rfind("Settings/", 0) == 0 || name == "stats.txt") continue;
        state.files[rel] = readAll(file);
    }
    Poco::Data::SQLite::Connector::registerConnector();
    for (const auto& file : filesBelow(product / "Settings")) {
        if (file.extension() != ".db") continue;
        Poco::Data::Session session("SQLite", file.string());
        Poco::Data::Statement select(session);
        select << "SELECT * FROM backupmetadata ORDER BY ItemID";
        select.execute();
        Poco::Data::RecordSet set(select);
        for (std::size_t row = 0; row < set.rowCount(); ++row) {
            std::string text = file.filename().string() + ":";
            for (std::size_t column = 0; column < set.columnCount(); ++column)
                text += "|" + set.value(column, row).convert<std::string>();
            state.rows.push_back(text);
        }
    }
    Poco::Data::SQLite::Connector::unregisterConnector();
    return state;
}

std::string differences(const DriveState& expected, const DriveState& actual) {
    std::string out;
    auto note = [&out](const std::string& line) {
        if (out.size() < 4000) out += line + "\n";
    };
    for (const auto& [name, bytes] : expected.files) {
        auto it = actual.files.find(name);
        if (it == actual.files.end()) {
            note("missing: " + name);
        } else if (it->second != bytes) {
            note("other bytes: " + name);
        }
    }
    for (const auto& [name, bytes] : actual.files)
        if (!expected.files.count(name)) note("extra: " + name);
    for (const auto& row : expected.rows)
        if (std::find(actual.rows.begin(), actual.rows.end(), row) == actual.rows.end()) note("row missing: " + row);
    for (const auto& row : actual.rows)
        if (std::find(expected.rows.begin(), expected.rows.end(), row) == expected.rows.end()) {
            note("row extra: " + row);
        }
    for (const auto& name : actual.temporaries) note("temporary file left: " + name);
    return out;
}

class IntegrationFacebookKill : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(config())) << "the Facebook bundle is not in the built application folder";
        standIn.start();
        setPluginSetting(config(), "plugin.dataURL", standIn.dataUrl());
        setPluginSetting(config(), "plugin.caFile", standIn.caFile().string());
        setPluginSetting(config(), "plugin.retryAttempts", "2");
        // The answer of a query is read 10 ms after it was asked, not 1 s.
        setPluginSetting(config(), "plugin.queryPauseMs", "10");
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
        writeAll(work.path() / "services.txt", "service\tFacebook\tfb-user\tunused\t" + standIn.token() + "\n");
        // Requests are counted from the start of each run; the n-th one
        // (media or query) kills the program before it is answered.
        standIn.setRequestHook([this](const FacebookStandIn::Request&) {
            const int seen = ++m_requests;
            if (m_killAt > 0 && seen == m_killAt && m_pid.load() > 0) ::kill(m_pid.load(), SIGKILL);
        });
    }
    fs::path config() const { return app.path() / "PlugIns/Facebook.bundle/Facebook_plugin_config.xml"; }

    int runOn(const fs::path& drive, int killAt) {
        fs::create_directories(drive);
        m_requests = 0;
        m_killAt = killAt;
        const pid_t pid =
            startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()},
                         work.path() / "out.txt");
        m_pid = pid;
        const int code = waitFor(pid);
        m_pid = 0;
        m_killAt = 0;
        return code;
    }

    // What the account holds, switched between runs.
    struct Account {
        std::vector<FacebookStandIn::Album> albums;
        std::vector<FacebookStandIn::Video> videos;
        std::vector<FacebookStandIn::Friend> friends;
    };
    Account account() const { return {standIn.albums(), standIn.videos(), standIn.friends()}; }
    void serve(const Account& a) {
        standIn.setAlbums(a.albums);
        standIn.setVideos(a.videos);
        standIn.setFriends(a.friends);
    }

    FacebookStandIn standIn{untidyAccount()};
    AppCopy app;
    TempDir work;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_killAt{0};
    std::atomic<pid_t> m_pid{0};
};

}  // namespace

TEST_F(IntegrationFacebookKill, KilledRunThenRerunEndsAsOneUninterruptedRun) {
    const fs::path reference = work.path() / "reference";
    ASSERT_EQ(runOn(reference, 0), 0) << readAll(work.path() / "out.txt");
    const DriveState expected = stateOf(reference);
    const int total = m_requests.load();
    ASSERT_FALSE(expected.files.empty());
    ASSERT_FALSE(expected.rows.empty());
    ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
    // Untidy titles: every entry of a photo, video or friend names its file
    // as it was written. (A wall picture's entry names it by its id.)
    for (const char* folder : {"Photos", "Videos", "Contacts"}) {
        EXPECT_EQ(entriesWithoutTheirFile(reference / "Stratoharbor" / "Facebook" / folder), "");
    }
    // Friends named "../../escape" and ".hidden": their cards and pictures
    // are not hidden, nor is anything else.
    EXPECT_EQ(hiddenNamesBelow(reference / "Stratoharbor"), "");

    // Points spread over the run: the album list, photo lists, media of the
    // first and later albums, the video list and the videos.
    for (const int point : {1, 3, 6, total / 3, total / 2, (2 * total) / 3, total - 3, total - 1}) {
        SCOPED_TRACE("killed at request " + std::to_string(point) + " of " + std::to_string(total));
        const fs::path drive = work.path() / ("killed-" + std::to_string(point));
        EXPECT_EQ(runOn(drive, point), -SIGKILL);
        EXPECT_EQ(runOn(drive, 0), 0) << readAll(work.path() / "out.txt");
        EXPECT_EQ(differences(expected, stateOf(drive)), "");
    }
}

TEST_F(IntegrationFacebookKill, KilledUpdateRunThenRerunEndsAsOneUninterruptedUpdate) {
    const Account first = account();
    // New versions of two photos (one changes its type), a video and two
    // friends (one renamed): each replaces a stored copy set aside meanwhile.
    const auto albums = standIn.albums();
    standIn.changePhoto(albums[0].photos[0].pid);
    standIn.changePhoto(albums[1].photos[1].pid);
    standIn.changeVideo(standIn.videos()[0].vid);
    const auto friends = standIn.friends();
    standIn.changeFriend(friends[0].uid, friends[0].name + " Renamed");
    standIn.changeFriend(friends[1].uid);
    const Account changed = account();

    const fs::path firstRun = work.path() / "first";
    serve(first);
    ASSERT_EQ(runOn(firstRun, 0), 0) << readAll(work.path() / "out.txt");
    const fs::path reference = work.path() / "reference";
    fs::copy(firstRun, reference, fs::copy_options::recursive);
    serve(changed);
    ASSERT_EQ(runOn(reference, 0), 0) << readAll(work.path() / "out.txt");
    const int total = m_requests.load();
    const DriveState expected = stateOf(reference);
    ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
    ASSERT_NE(differences(stateOf(firstRun), expected), "") << "the update run changed nothing";

    // Points in the photos, the videos and the friends of the update run.
    for (const int point : {total / 4, total / 2, (3 * total) / 4, total - 1}) {
        SCOPED_TRACE("update killed at request " + std::to_string(point) + " of " + std::to_string(total));
        const fs::path drive = work.path() / ("update-killed-" + std::to_string(point));
        fs::copy(firstRun, drive, fs::copy_options::recursive);
        EXPECT_EQ(runOn(drive, point), -SIGKILL);
        EXPECT_EQ(runOn(drive, 0), 0) << readAll(work.path() / "out.txt");
        EXPECT_EQ(differences(expected, stateOf(drive)), "");
        fs::remove_all(drive);
    }
}
