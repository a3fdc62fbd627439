// The damage table: a drive damaged between two backups, for every plug-in.
// The e2e program (host engine, the real plug-in module) runs against the
// plug-in's loopback stand-in. A first complete run is made once per
// plug-in and phase (nothing new at the service, or new and changed items);
// every row starts from a copy of that drive, damages it and runs again.
// Undamaged copies run the same way are the row's measure: whatever was
// damaged, the run leaves the drive as the undamaged run does (the same item
// files with the same bytes, the same rows, every entry), fetches no more
// than it, rewrites no item the drive already held, reports what it found
// and mended with its own code, and the run after it is clean and ends as
// the undamaged one's next run.
#include "KillSupport.h"

#include "DovecotServer.h"
#include "FacebookStandIn.h"
#include "FlickrE2eSupport.h"
#include "GmailStandIn.h"
#include "GoogleDocsE2eSupport.h"
#include "TwitterE2eSupport.h"
#include "YouTubeE2eSupport.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace e2e;

namespace {

// ---- what one plug-in's rows need ----

// A plug-in with its stand-in: started once for the plug-in's table.
class Kit {
public:
    // The test holds its kit as std::unique_ptr<Kit>, so the derived kit and the servers it owns
    // are destroyed through this destructor.
    virtual ~Kit() = default;
    // Why the plug-in's rows cannot run here (empty: they can).
    virtual std::string unavailable() const { return {}; }
    // Starts the stand-in and points the application copy at it.
    virtual void start(AppCopy& app, const fs::path& work) = 0;
    // The service line of the services file.
    virtual std::string serviceLine() const = 0;
    // New and changed items at the service.
    virtual void addAndChange() = 0;
    // Item bodies asked of the service so far (media, exports, messages).
    virtual std::size_t fetches() const = 0;
    // Table calls this right before each run whose fetches() it compares, so that the count covers
    // that one run.
    virtual void clearFetches() = 0;
    // Seconds a run may take.
    virtual int runLimit() const { return 120; }
};

// ---- the drive ----

fs::path serviceFolderOf(const fs::path& drive) {
    // With the error code a missing product folder ends the loop at once instead of throwing, and
    // the caller gets an empty path. The first folder other than Settings is taken in whatever
    // order the directory lists them, which is enough because each drive here is backed up with a
    // single service line.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(drive / "Stratoharbor", ec))
        if (entry.is_directory() && entry.path().filename() != "Settings") return entry.path();
    return {};
}

// Picks the .db file in Settings that is not BackupMetaData.db, the one the damage table calls the
// template database. A side file such as x.db-journal has the extension .db-journal and is passed
// over. An empty path means there is no item database; outcomeOf then leaves its rows empty, so
// the measure's rows show up as missing.
fs::path itemDatabaseOf(const fs::path& drive) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(drive / "Stratoharbor" / "Settings", ec))
        if (entry.path().extension() == ".db" && entry.path().filename() != "BackupMetaData.db") return entry.path();
    return {};
}

// Compares the bare file name, so the catalogues and pages of subfolders match as well. Of these
// files only Data.xml is compared at all, entry by entry in outcomeOf; the pages and stats.txt are
// left out of a row's comparison.
bool isCatalogueOrPage(const std::string& name) {
    return name == "Data.xml" || name == "index.htm" || name == "clone.htm" || name == "stats.txt";
}

// The files of the service folder that hold items: everything but the
// catalogues, their pages, the statistics and the core's hidden files
// (locks, journals, damaged copies kept aside).
std::vector<fs::path> itemFilesOf(const fs::path& drive) {
    // The paths are relative to the service folder, so outcomes taken from different copies of the
    // drive have the same keys and can be compared.
    std::vector<fs::path> out;
    const fs::path folder = serviceFolderOf(drive);
    for (const auto& file : filesBelow(folder)) {
        const std::string name = file.filename().string();
        if (isCatalogueOrPage(name) || name.front() == '.') continue;
        out.push_back(fs::relative(file, folder));
    }
    return out;
}

// Each entry of a catalogue text by its id, as written.
std::map<std::string, std::string> entriesOf(const std::string& catalogue) {
    // Works on plain text, without an XML parser, so a damaged catalogue still gives the entries
    // that are whole. It stops at the first entry without a closing tag, and if an id occurs twice
    // the later entry wins. For example <entry id="7">, a line break, <a>x</a>, a line break and
    // </entry> give the key 7 and the value <entry id="7"><a>x</a></entry>.
    std::map<std::string, std::string> out;
    const std::string open = "<entry id=\"";
    for (auto at = catalogue.find(open); at != std::string::npos; at = catalogue.find(open, at + 1)) {
        const auto idEnd = catalogue.find('"', at + open.size());
        const auto end = catalogue.find("</entry>", at);
        if (idEnd == std::string::npos || end == std::string::npos) break;
        // Whitespace between elements is the writer's, not the entry's.
        std::string entry;
        // The 8 is the length of </entry>, so the closing tag is part of the text.
        const std::string written = catalogue.substr(at, end + 8 - at);
        for (std::size_t i = 0; i < written.size(); ++i)
            if (written[i] != '\n' || i == 0 || written[i - 1] != '>') entry += written[i];
        // The id is what lies between the opening text and the next quote. With at = 0, the
        // opening text is 11 characters long; for the id 42 the quote is at 13, which gives 13 - 0
        // - 11 = 2 characters.
        out[catalogue.substr(at + open.size(), idEnd - at - open.size())] = entry;
    }
    return out;
}

// What a row compares: the item files with their bytes and identities,
// every catalogue's entries, the item database's rows.
struct Outcome {
    std::map<std::string, std::string> files;
    // Bytes alone cannot show that a file was written again with the same content; a new inode or
    // change time can. The time is kept in nanoseconds, so 5 s and 7 ns become 5000000007.
    std::map<std::string, std::pair<ino_t, std::int64_t>> identities;   // inode and change time
    std::map<std::string, std::map<std::string, std::string>> entries;  // folder -> id -> entry
    std::vector<std::string> rows;
};

// Reads everything from the disk after a run has ended, so it must not be called while a program
// is still working on the drive. The result holds no reference to the drive and stays valid when
// the drive is changed by the next run.
Outcome outcomeOf(const fs::path& drive) {
    Outcome out;
    const fs::path folder = serviceFolderOf(drive);
    for (const auto& rel : itemFilesOf(drive)) {
        out.files[rel.string()] = readAll(folder / rel);
        struct stat st {};
        if (::stat((folder / rel).c_str(), &st) == 0)
            out.identities[rel.string()] = {st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    // Catalogues are keyed by their folder relative to the service folder; the one at the top gets
    // the key ".".
    for (const auto& file : filesBelow(folder))
        if (file.filename() == "Data.xml")
            out.entries[fs::relative(file.parent_path(), folder).string()] = entriesOf(readAll(file));
    if (const fs::path database = itemDatabaseOf(drive); !database.empty()) {
        // A database that cannot be read must not end the whole table. Any rows gathered so far
        // are replaced by a single "unreadable" line, which the comparison then reports as an
        // extra row beside the missing ones.
        try {
            Poco::Data::SQLite::Connector::registerConnector();
            Poco::Data::Session session("SQLite", database.string());
            Poco::Data::Statement select(session);
            select << "SELECT * FROM backupmetadata ORDER BY ItemID";
            select.execute();
            Poco::Data::RecordSet set(select);
            for (std::size_t row = 0; row < set.rowCount(); ++row) {
                std::string text;
                // A row becomes one text with its columns joined by "|", so a difference in any
                // column makes it another row.
                for (std::size_t column = 0; column < set.columnCount(); ++column)
                    text += "|" + set.value(column, row).convert<std::string>();
                out.rows.push_back(text);
            }
        } catch (const std::exception& failure) {
            out.rows = {std::string("unreadable: ") + failure.what()};
        }
    }
    return out;
}

// A run's output as a failure shows it: the services' lines and what the
// run said about damage.
std::string reportOf(const RunResult& run) {
    // The test rfind(text, 0) == 0 asks whether the line begins with the text. Each line is cut to
    // 400 characters to keep a failure readable.
    std::string out;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SERVICE ", 0) == 0 || line.find("damaged") != std::string::npos ||
            line.find("TIMEOUT") != std::string::npos)
            out += "    " + line.substr(0, 400) + "\n";
    return out;
}

// Lines of one kind, at most a few of them and how many there were.
class Notes {
public:
    // Keeps the first four lines of a kind, cut to 600 characters, but counts all of them. Seven
    // lost files are shown as "item file lost (7)" with four names below. Both maps get the kind
    // here, which is why text() can use at() for the count.
    void add(const std::string& kind, const std::string& line) {
        auto& list = m_kinds[kind];
        if (list.size() < 4) list.push_back(line.substr(0, 600));
        ++m_counts[kind];
    }
    std::string text() const {
        std::string out;
        for (const auto& [kind, lines] : m_kinds) {
            out += "  " + kind + " (" + std::to_string(m_counts.at(kind)) + "):\n";
            for (const auto& line : lines) out += "    " + line + "\n";
        }
        return out;
    }

private:
    std::map<std::string, std::vector<std::string>> m_kinds;
    std::map<std::string, std::size_t> m_counts;
};

// How the row's drive differs from the measure's.
std::string differencesFrom(const Outcome& expected, const Outcome& actual) {
    // An empty result means no difference was found, and the callers test for just that. Files,
    // entries and rows are each compared in both directions, so what the run lost and what it
    // added are both noted.
    Notes notes;
    auto note = [&notes](const std::string& line) {
        // Splits a line at its first colon into the kind and the detail, skipping the colon and
        // the space after it. "item file lost: a.jpg" becomes the kind "item file lost" with the
        // line "a.jpg". Each line passed in must therefore contain ": ".
        const auto colon = line.find(':');
        notes.add(line.substr(0, colon), line.substr(colon + 2));
    };
    for (const auto& [name, bytes] : expected.files) {
        auto it = actual.files.find(name);
        if (it == actual.files.end())
            note("item file lost: " + name);
        else if (it->second != bytes)
            note("item file with other bytes: " + name);
    }
    for (const auto& [name, bytes] : actual.files)
        if (!expected.files.count(name)) note("item file extra: " + name);
    for (const auto& [folder, entries] : expected.entries) {
        auto it = actual.entries.find(folder);
        // If the folder has no catalogue in the actual outcome, each of its expected entries is
        // noted as missing.
        for (const auto& [id, entry] : entries) {
            if (it == actual.entries.end() || !it->second.count(id))
                note("entry missing in " + folder + ": " + entry);
            else if (it->second.at(id) != entry)
                note("entry differs in " + folder + ": " + it->second.at(id) + "\n    expected " + entry);
        }
    }
    for (const auto& [folder, entries] : actual.entries) {
        auto it = expected.entries.find(folder);
        for (const auto& [id, entry] : entries)
            if (it == expected.entries.end() || !it->second.count(id)) note("entry extra in " + folder + ": " + entry);
    }
    // Rows are looked up by their whole text and not paired by item, so a row with one changed
    // column is noted twice, once as missing and once as extra. Only presence is checked, not how
    // often a row occurs.
    for (const auto& row : expected.rows)
        if (std::find(actual.rows.begin(), actual.rows.end(), row) == actual.rows.end()) note("row missing: " + row);
    for (const auto& row : actual.rows)
        if (std::find(expected.rows.begin(), expected.rows.end(), row) == expected.rows.end())
            note("row extra: " + row);
    return notes.text();
}

// The item files the first run left that a later run wrote again.
std::string rewritten(const Outcome& first, const Outcome& later, const std::set<std::string>& allowed) {
    // Looks only at files present in both outcomes; a file that is gone is left to
    // differencesFrom. The names in allowed may have a new identity without being noted.
    Notes notes;
    for (const auto& [name, identity] : first.identities) {
        auto it = later.identities.find(name);
        if (it != later.identities.end() && it->second != identity && !allowed.count(name))
            notes.add("item file written again", name);
    }
    return notes.text();
}

// ---- the damage ----

void overwrite(const fs::path& file, std::uintmax_t offset, std::size_t count) {
    // Replaces bytes in place and keeps the length of the text, so the damage is in the content
    // and not in the size. Counting stops at the end of the text: with offset 0 and count 200, a
    // file of 150 bytes becomes 150 times Z.
    std::string text = readAll(file);
    for (std::size_t i = offset; i < text.size() && i < offset + count; ++i) text[i] = 'Z';
    writeAll(file, text);
}

// Takes the catalogues at all levels of the service folder, so a Data.xml row damages every one of
// them at once and the run finds no intact catalogue to lean on.
std::vector<fs::path> cataloguesOf(const fs::path& drive) {
    std::vector<fs::path> out;
    for (const auto& file : filesBelow(serviceFolderOf(drive)))
        if (file.filename() == "Data.xml") out.push_back(file);
    return out;
}

// One way to damage a drive. The text names the row in a failure, and apply gets the root of the
// row's own copy, never the first run's drive.
struct Damage {
    const char* what;
    std::function<void(const fs::path& drive)> apply;
    // The code the damaged run reports (0: none asked).
    int code;
};

// The table is built once and lives until the program ends. Table::row works out a row's number
// from the address of its element, so callers must pass a reference into this vector and not a
// copy.
const std::vector<Damage>& damages() {
    static const std::vector<Damage> table = {
        {"item database deleted", [](const fs::path& d) { fs::remove(itemDatabaseOf(d)); }, 270},
        {"item database emptied", [](const fs::path& d) { fs::resize_file(itemDatabaseOf(d), 0); }, 270},
        {"item database cut",
         [](const fs::path& d) { fs::resize_file(itemDatabaseOf(d), fs::file_size(itemDatabaseOf(d)) / 3); }, 270},
        {"item database garbled", [](const fs::path& d) { overwrite(itemDatabaseOf(d), 0, 200); }, 270},
        {"Data.xml cut",
         [](const fs::path& d) {
             // The front half stays as it was, so the text begins like a proper catalogue but has
             // lost its end: a file of 1000 bytes keeps the first 500.
             for (const auto& data : cataloguesOf(d)) fs::resize_file(data, fs::file_size(data) / 2);
         },
         271},
        {"Data.xml garbled",
         [](const fs::path& d) {
             // Only the first 60 bytes are lost here, so the start of the document is unreadable
             // while the text after it is still in the file.
             for (const auto& data : cataloguesOf(d)) overwrite(data, 0, 60);
         },
         271},
        {"Data.xml emptied",
         [](const fs::path& d) {
             // The file stays in place with a size of zero, which is a different case from a
             // missing file.
             for (const auto& data : cataloguesOf(d)) fs::resize_file(data, 0);
         },
         271},
        {"template database garbled",
         [](const fs::path& d) { overwrite(d / "Stratoharbor/Settings/BackupMetaData.db", 0, 200); }, 0},
    };
    return table;
}

// ---- the table ----

struct Row {
    // The outcome of one damage in one phase. Empty failures mean that the row passed; otherwise
    // the text collects everything that went wrong, since row() does not stop at the first
    // problem.
    std::string name;
    std::string failures;
};

// Runs one plug-in's rows for one phase. The calls must come in the order makeFirst, measure, row:
// measure and row copy the drive that makeFirst leaves, and row compares with the steps that
// measure fills. The kit and the application copy are held by reference and must outlive the
// table.
class Table {
public:
    Table(Kit& kit, AppCopy& app, const fs::path& work) : m_kit(kit), m_app(app), m_work(work) {}

    // The services file and the output file are put beside the drive, so each drive needs a parent
    // folder of its own. The next run of the same drive writes to the same output file, which is
    // why the text is read into the result at once.
    RunResult run(const fs::path& drive) {
        const fs::path folder = drive.parent_path();
        writeAll(folder / "services.txt", "# one account\n" + m_kit.serviceLine() + "\n");
        RunResult result;
        result.exitCode =
            runProgram({SH_E2E_PROGRAM, m_app.path().string(), drive.string(), (folder / "services.txt").string()},
                       folder / "e2e-output.txt");
        result.output = readAll(folder / "e2e-output.txt");
        return result;
    }

    // A copy of the first run's drive for a row.
    fs::path copyOfFirst(const std::string& name) {
        // Only the parent is created; fs::copy makes the drive folder itself. The name must not
        // have been used before, because without an overwrite option fs::copy fails on files that
        // already exist. Links are copied as links and not as the files they point to.
        const fs::path drive = m_work / name / "drive";
        fs::create_directories(drive.parent_path());
        fs::copy(m_first, drive, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return drive;
    }

    // The first complete run, once.
    std::string makeFirst() {
        // Returns an empty text on success and otherwise the reason, as measure() does, so the
        // test can assert on it and show it.
        m_first = m_work / "first" / "drive";
        fs::create_directories(m_first);
        const RunResult first = run(m_first);
        if (first.exitCode != 0) return "the first run failed:\n" + first.output;
        m_firstOutcome = outcomeOf(m_first);
        // Without this check a first run that stored nothing would leave no files to compare, and
        // the rows could pass without testing anything.
        if (m_firstOutcome.files.empty()) return "the first run stored no item";
        return {};
    }

    // The undamaged measure of a phase: the two runs the damaged ones must
    // equal, each with what it fetched and the item files it wrote again
    // (the items the service changed, and what the plug-in writes on every
    // run).
    std::string measure(const std::string& phase) {
        // Both runs use the same copy, one after the other, so the second shows what a run does on
        // a drive that is already up to date with the service.
        const fs::path drive = copyOfFirst(phase + "-measure");
        for (Step& step : m_steps) {
            m_kit.clearFetches();
            const RunResult result = run(drive);
            step.fetches = m_kit.fetches();
            if (result.exitCode != 0) return "the undamaged run failed:\n" + result.output;
            const Outcome& before = &step == &m_steps[0] ? m_firstOutcome : m_steps[0].outcome;
            step.outcome = outcomeOf(drive);
            step.rewritten.clear();
            for (const auto& [name, identity] : before.identities) {
                auto it = step.outcome.identities.find(name);
                if (it != step.outcome.identities.end() && it->second != identity) step.rewritten.insert(name);
            }
        }
        return {};
    }

    // Damages a fresh copy, runs twice and sets each run against the matching step of measure().
    // The service must be in the state it had during measure(), or the fetch counts and outcomes
    // are not comparable.
    Row row(const std::string& phase, const Damage& damage) {
        Row out{phase + ", " + damage.what, {}};
        std::string& f = out.failures;
        // The distance from the start of the damage table gives each row its own folder: "Data.xml
        // cut" is element 4, so in the phase "nothing new" its folder is "nothing new-4".
        const fs::path drive = copyOfFirst(phase + "-" + std::to_string(&damage - damages().data()));
        damage.apply(drive);

        m_kit.clearFetches();
        const RunResult damaged = run(drive);
        const std::size_t fetched = m_kit.fetches();
        // A row with a code is judged by the code in the output and not by the exit code, which is
        // only checked for rows whose code is 0.
        if (damage.code != 0 && damaged.output.find("detail=" + std::to_string(damage.code)) == std::string::npos)
            f += "the damaged run does not report " + std::to_string(damage.code) + ":\n" + reportOf(damaged);
        if (damage.code == 0 && damaged.exitCode != 0) f += "the run is not clean:\n" + reportOf(damaged);
        // Fetching less than the undamaged run is accepted; only more is a failure, since it means
        // that items were asked for because of the damage.
        if (fetched > m_steps[0].fetches)
            f += "the damaged run fetched " + std::to_string(fetched) + " items, the undamaged one " +
                 std::to_string(m_steps[0].fetches) + "\n";
        const Outcome after = outcomeOf(drive);
        if (const std::string d =
                rewritten(m_firstOutcome, after, m_steps[0].rewritten) + differencesFrom(m_steps[0].outcome, after);
            !d.empty())
            f += "the damaged run's drive:\n" + d;

        m_kit.clearFetches();
        const RunResult next = run(drive);
        // Both signs are needed: an exit code of 0 and a status=1 in the output.
        if (next.exitCode != 0 || next.output.find("status=1") == std::string::npos)
            f += "the run after the damaged one is not clean:\n" + reportOf(next);
        // The damaged run has to mend what it found. If this second run still mentions damage, the
        // mending did not last.
        if (next.output.find("damaged") != std::string::npos)
            f += "the run after the damaged one finds damage:\n" + reportOf(next);
        if (m_kit.fetches() > m_steps[1].fetches)
            f += "the run after the damaged one fetched " + std::to_string(m_kit.fetches()) +
                 " items, the undamaged one " + std::to_string(m_steps[1].fetches) + "\n";
        const Outcome last = outcomeOf(drive);
        // Both outcomes come from the same drive here, so an unchanged inode and change time mean
        // that the second run left the file alone. The files the undamaged second run also wrote
        // are allowed.
        if (const std::string d =
                rewritten(after, last, m_steps[1].rewritten) + differencesFrom(m_steps[1].outcome, last);
            !d.empty())
            f += "the next run's drive:\n" + d;
        return out;
    }

private:
    Kit& m_kit;
    AppCopy& m_app;
    fs::path m_work;
    fs::path m_first;
    Outcome m_firstOutcome;
    // The undamaged runs of the phase: the one measuring the damaged run,
    // and the one after it.
    struct Step {
        // The drive as the step's run left it, which differencesFrom uses as the expected side.
        Outcome outcome;
        std::size_t fetches = 0;
        std::set<std::string> rewritten;
    };
    // Element 0 is the measure for the run right after the damage, element 1 for the run that
    // follows it.
    Step m_steps[2];
};

// ---- the plug-ins ----

class PicasaKit : public Kit {
public:
    PicasaKit() {
        options.albums = 2;
        options.photosPerAlbum = 6;
        options.pageSize = 4;
        options.untidyTitles = true;
        options.longAlbumTitle = true;
    }
    void start(AppCopy& app, const fs::path&) override {
        standIn = std::make_unique<PicasaStandIn>(options);
        standIn->start();
        app.pointAt(*standIn);
    }
    std::string serviceLine() const override {
        return "service\tPicasa\t" + options.accountId + "\t" + options.password;
    }
    void addAndChange() override {
        // Needs at least two albums with two photos each, which the constructor's options provide.
        // The two changes hit different albums, and the new item goes to the first one.
        const auto albums = standIn->albums();
        standIn->changeItem(albums[0].id, albums[0].items[0].id);
        standIn->changeItem(albums[1].id, albums[1].items[1].id);
        // The new photo is a copy of an existing one with "9" added to its id, so 123 would become
        // 1239 and the service sees a separate item.
        PicasaStandIn::Item added = albums[0].items[1];
        added.id += "9";
        added.title = "added later.JPG";
        standIn->addItem(albums[0].id, added);
    }
    std::size_t fetches() const override {
        return standIn->requestsUnder(PicasaStandIn::kMediaPrefix).size() +
               standIn->requestsUnder(PicasaStandIn::kThumbPrefix).size();
    }
    void clearFetches() override { standIn->clearRequests(); }

    PicasaStandIn::Options options;
    std::unique_ptr<PicasaStandIn> standIn;
};

class GoogleDocsKit : public Kit {
public:
    void start(AppCopy& app, const fs::path&) override {
        standIn = std::make_unique<GoogleDocsStandIn>();
        standIn->start();
        pointGoogleDocsAt(app, *standIn);
    }
    std::string serviceLine() const override {
        // The password contains &, =, + and %, which have a meaning of their own in form-encoded
        // text, so a sign-in that sends it unescaped would send a different value.
        return std::string("service\tGoogle Docs\tdocs.user@example.com\tp&ss=w+rd%1");
    }
    void addAndChange() override {
        const auto documents = standIn->documents();
        standIn->editDocument(documents.front().id);
        GoogleDocsStandIn::Document added = documents.back();
        added.id += "Later";
        added.title = "Added later";
        standIn->addDocument(added);
    }
    std::size_t fetches() const override {
        std::size_t n = 0;
        // Counts by exclusion: a request that is neither a feed nor a ClientLogin sign-in is taken
        // to be a document's content.
        for (const auto& request : standIn->requests())
            if (request.path.rfind("/feeds/", 0) != 0 && request.path.find("ClientLogin") == std::string::npos) ++n;
        return n;
    }
    void clearFetches() override { standIn->clearRequests(); }

    std::unique_ptr<GoogleDocsStandIn> standIn;
};

class GmailKit : public Kit {
public:
    static constexpr const char* kUser = "damage@example.com";
    static constexpr const char* kPassword = "damage-Passw0rd";

    std::string unavailable() const override {
        return DovecotServer::available() ? std::string() : std::string("needs root and dovecot");
    }
    void start(AppCopy& app, const fs::path& work) override {
        server.addUser(kUser, kPassword);
        server.start();
        server.createMailbox(kUser, "Work");
        // Odd numbers go to INBOX and even ones to Work, and message 3 is saved in both, so INBOX
        // holds 1, 3 and 5 and Work holds 2, 3 and 4. Message 4 has the subject of message 1, so
        // two different mails share a subject.
        for (int i = 1; i <= 5; ++i) {
            const std::string m = DovecotServer::message(
                "Sender " + std::to_string(i) + " <s@example.com>", kUser,
                "Mon, " + std::to_string(i) + " Jun 2020 09:00:00 +0000",
                i == 4 ? std::string("Message 1") : "Message " + std::to_string(i), std::string(300, 'a' + i));
            server.save(kUser, i % 2 ? "INBOX" : "Work", m);
            if (i == 3) server.save(kUser, "Work", m);
        }
        standIn.setAccount(kUser, kPassword, "DQAAAGmailDamageToken0123456789");
        standIn.setContacts(contacts(false));
        writeAll(work / "ca.pem", readAll(server.caFile()) + readAll(standIn.caFile()));
        const fs::path config = app.path() / "PlugIns/Gmail.bundle/Gmail_plugin_config.xml";
        setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
        setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
        setPluginSetting(config, "plugin.caFile", (work / "ca.pem").string());
        setPluginSetting(config, "plugin.imapHost", "127.0.0.1");
        setPluginSetting(config, "plugin.imapPort", std::to_string(server.port()));
        setPluginSetting(config, "plugin.imapReadTimeout", "10");
    }
    std::string serviceLine() const override { return std::string("service\tGmail\t") + kUser + "\t" + kPassword; }
    // Gives the same five contacts for both values, except that a changed list has a later date
    // and an extra text for d1 and a new contact d6. d2 and d3 share the title Bob.VCF, and the
    // title of d5 has 280 characters, more than the 255 bytes a file name may have on common Linux
    // file systems.
    static std::vector<GmailStandIn::Contact> contacts(bool changed) {
        std::vector<GmailStandIn::Contact> out = {
            {"http://g/base/d1", "Ann Lee", changed ? "2020-03-02T03:04:05.000Z" : "2020-01-02T03:04:05.000Z", "Ann",
             "Lee", "ann@x", "111", changed ? "changed" : "", GmailStandIn::pngBytes("d1"), ""},
            {"http://g/base/d2", "Bob.VCF", "2020-01-03T03:04:05.000Z", "Bob", "", "", "", "", "", ""},
            {"http://g/base/d3", "Bob.VCF", "2020-01-04T03:04:05.000Z", "Bob", "Two", "", "", "",
             GmailStandIn::jpegBytes("d3"), ""},
            {"http://g/base/d4", "Upper.JPG", "2020-01-05T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/d5", std::string(280, 'L'), "2020-01-06T03:04:05.000Z", "", "", "", "", "", "", ""},
        };
        if (changed)
            out.push_back({"http://g/base/d6", "Newcomer", "2020-03-03T03:04:05.000Z", "", "", "", "", "", "", ""});
        return out;
    }
    void addAndChange() override {
        server.save(kUser, "INBOX",
                    DovecotServer::message("Later <l@example.com>", kUser, "Mon, 15 Jun 2020 09:00:00 +0000",
                                           "Arrived later", std::string(300, 'z')));
        // Message 5 is in INBOX only until now, so this makes a known mail appear in a second
        // mailbox.
        server.copyBySubject(kUser, "INBOX", "Work", "Message 5");
        standIn.setContacts(contacts(true));
    }
    std::size_t fetches() const override { return allFetches() - m_fetchedBefore; }
    void clearFetches() override {
        // The requests must be cleared before the new base is taken. With 6 bodies and 2 photos
        // the other order would keep 8 as the base, and after the clearing 6 - 8 would wrap around
        // in the unsigned type.
        standIn.clearRequests();
        m_fetchedBefore = allFetches();
    }

    DovecotServer server;
    GmailStandIn standIn;

private:
    // Message bodies fetched since the server started, and contact photos
    // since the stand-in's requests were cleared.
    std::size_t allFetches() const {
        const std::string sent = server.clientCommands(kUser);
        std::size_t n = 0;
        // The closing bracket belongs to the search text, so requests for headers only, such as
        // BODY.PEEK[HEADER], are not counted.
        for (auto at = sent.find("BODY.PEEK[]"); at != std::string::npos; at = sent.find("BODY.PEEK[]", at + 1)) ++n;
        for (const auto& request : standIn.requests())
            if (request.target.find("/photos/") != std::string::npos) ++n;
        return n;
    }
    std::size_t m_fetchedBefore = 0;
};

class FlickrKit : public Kit {
public:
    void start(AppCopy& app, const fs::path&) override {
        FlickrStandIn::Options options;
        options.itemsPerSet = 3;
        options.looseItems = 2;
        options.untidyTitles = true;
        standIn = std::make_unique<FlickrStandIn>(options);
        standIn->start();
        pointFlickrAt(app, *standIn);
    }
    std::string serviceLine() const override {
        return "service\tFlickr\tstand.in.user\t" + standIn->options().token + "\tOAuth";
    }
    void addAndChange() override {
        const auto sets = standIn->sets();
        standIn->changeItem(sets[0].id, sets[0].items[0].id);
        // The sets are read again after changeItem. Adding the new item to the earlier copy and
        // handing that back with setSets would undo the change just made.
        auto changed = standIn->sets();
        FlickrStandIn::Item added = changed[1].items.front();
        added.id += "9";
        added.title = "added later";
        added.uploaded = added.updated = 1299500000;
        changed[1].items.push_back(added);
        standIn->setSets(changed);
    }
    std::size_t fetches() const override { return standIn->mediaRequests(); }
    void clearFetches() override { standIn->clearRequests(); }

    std::unique_ptr<FlickrStandIn> standIn;
};

class TwitterKit : public Kit {
public:
    void start(AppCopy& app, const fs::path&) override { pointTwitterAt(app, standIn); }
    std::string serviceLine() const override {
        const auto& o = standIn.options();
        // The account and password fields stay empty, which is why three tabs follow the name; the
        // token comes after them.
        return "service\tTwitter\t\t\t" + o.token + "\t" + o.tokenSecret + "\t" + o.verifier;
    }
    void addAndChange() override {
        standIn.addStatuses(TwitterStandIn::Timeline::User, 2, true);
        standIn.addStatuses(TwitterStandIn::Timeline::Mentions, 1);
    }
    // Statuses come whole with their pages: the pictures are what is fetched.
    std::size_t fetches() const override {
        std::size_t n = 0;
        for (const auto& request : standIn.requests())
            if (request.path.rfind("/pic/", 0) == 0) ++n;
        return n;
    }
    void clearFetches() override { standIn.clearRequests(); }
    // The test passes this on in STRATOHARBOR_E2E_TIMEOUT before the first run, so it applies to
    // all runs of the plug-in.
    int runLimit() const override { return 180; }

    TwitterStandIn standIn{twitterAccount(5, 3)};
};

class YouTubeKit : public Kit {
public:
    void start(AppCopy& app, const fs::path&) override { pointYouTubeAt(app, standIn); }
    std::string serviceLine() const override {
        return "service\tYouTube\t" + standIn.options().account + "\t" + standIn.options().password;
    }
    void addAndChange() override {
        auto videos = standIn.videos();
        YouTubeStandIn::Video added = videos.back();
        added.id += "9";
        added.title = "Added later";
        added.seed = "added";
        added.published = added.updated = videos.back().updated + 3600;
        videos.push_back(added);
        // The list is replaced first and the first video touched afterwards, because the local
        // list still has that video's old time and would overwrite the new one.
        standIn.setVideos(videos);
        standIn.touchVideo(videos.front().id, videos.front().updated + 7200);
    }
    std::size_t fetches() const override {
        std::size_t n = 0;
        for (const auto& request : standIn.requests())
            if (request.path == "/download_my_video" || request.path.rfind("/vi/", 0) == 0) ++n;
        return n;
    }
    void clearFetches() override { standIn.clearRequests(); }
    int runLimit() const override { return 180; }

    YouTubeStandIn standIn{youtubeAccount(4)};
};

// A plain-http page on 127.0.0.1 for the channel's network check.
class NetworkCheckPage {
public:
    // Port 0 lets the system choose a free port, so tests running in parallel do not collide.
    // url() asks the socket for the port it really got.
    NetworkCheckPage() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        m_server = std::make_unique<Poco::Net::HTTPServer>(
            new CallbackRequestHandlerFactory([](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& r) {
                r.setContentType("text/plain");
                r.send() << "up";
            }),
            m_pool, m_socket, new Poco::Net::HTTPServerParams);
        m_server->start();
    }
    ~NetworkCheckPage() { m_server->stopAll(true); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_socket.address().port()) + "/"; }

private:
    // The pool and the socket are declared before the server, so they are destroyed after it and
    // the server never outlives what it runs on.
    Poco::ThreadPool m_pool{1, 4};
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

class FacebookKit : public Kit {
public:
    void start(AppCopy& app, const fs::path&) override {
        FacebookStandIn::Options options;
        options.albums = 2;
        options.photosPerAlbum = 3;
        options.videos = 2;
        options.untidyTitles = true;
        options.friends = true;
        standIn = std::make_unique<FacebookStandIn>(options);
        standIn->start();
        const fs::path config = app.path() / "PlugIns/Facebook.bundle/Facebook_plugin_config.xml";
        setPluginSetting(config, "plugin.dataURL", standIn->dataUrl());
        setPluginSetting(config, "plugin.caFile", standIn->caFile().string());
        setPluginSetting(config, "plugin.retryAttempts", "2");
        setPluginSetting(config, "plugin.queryPauseMs", "10");
        // Points the channel's network check at the local page, so the run does not depend on a
        // connection to the outside.
        writeAll(app.path() / "Resources/KTH/ChannelSettings.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KtrvSettings><Configuration><appSettings>"
                 "<setting name=\"channel.networkCheckURL\" type=\"string\"><value>" +
                     networkCheck.url() + "</value></setting></appSettings></Configuration></KtrvSettings>\n");
    }
    std::string serviceLine() const override { return "service\tFacebook\tfb-user\tunused\t" + standIn->token(); }
    void addAndChange() override {
        auto albums = standIn->albums();
        standIn->changePhoto(albums[0].photos[0].pid);
        // Read again after changePhoto, so that setAlbums below does not put the photo's old state
        // back.
        albums = standIn->albums();
        FacebookStandIn::Photo added = albums[1].photos.front();
        added.pid += "9";
        added.caption = "Added later";
        added.modified += 3600;
        albums[1].photos.push_back(added);
        albums[1].modified += 3600;
        standIn->setAlbums(albums);
    }
    std::size_t fetches() const override { return static_cast<std::size_t>(standIn->mediaRequests()) - m_before; }
    void clearFetches() override {
        standIn->clearRequests();
        // The base is taken after clearing, so the difference is right whether or not
        // clearRequests() also resets the count of media requests.
        m_before = static_cast<std::size_t>(standIn->mediaRequests());
    }

    NetworkCheckPage networkCheck;
    std::unique_ptr<FacebookStandIn> standIn;

private:
    std::size_t m_before = 0;
};

// ---- the test ----

struct PluginCase {
    // Holds a function that makes the kit and not the kit itself. Parameters are created when the
    // tests are registered, and a kit with its servers is only wanted once its test runs.
    const char* name;
    std::function<std::unique_ptr<Kit>()> kit;
};

// The two halves of a plug-in's table run as tests of their own (in
// parallel under ctest), each from its own first run.
enum class Phase { NothingNew, NewAndChanged };

using TableCase = std::tuple<PluginCase, Phase>;

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique:
// Picasa with the first phase gives Picasa_NothingNew.
std::string caseName(const ::testing::TestParamInfo<TableCase>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Phase::NothingNew ? "_NothingNew" : "_NewAndChanged");
}

// GoogleTest finds these printers through the namespace of their types, so they must stay in the
// same namespace as PluginCase and Phase.
void PrintTo(const PluginCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(Phase phase, std::ostream* out) {
    *out << (phase == Phase::NothingNew ? "nothing new" : "new and changed items");
}

class IntegrationDamagedDrive : public ::testing::TestWithParam<TableCase> {};

TEST_P(IntegrationDamagedDrive, EveryItemKeepsItsFileAndEntryTheRunReportsAndTheNextRunIsClean) {
    const auto& [plugin, phase] = GetParam();
    std::unique_ptr<Kit> kit = plugin.kit();
    if (const std::string why = kit->unavailable(); !why.empty()) GTEST_SKIP() << why;
    AppCopy app;
    TempDir work;
    kit->start(app, work.path());
    setenv("STRATOHARBOR_E2E_TIMEOUT", std::to_string(kit->runLimit()).c_str(), 1);
    Table table(*kit, app, work.path());
    const std::string first = table.makeFirst();
    ASSERT_EQ(first, "");

    const char* phaseName = phase == Phase::NothingNew ? "nothing new" : "new and changed items";
    // Comes after the first run and before the measure. The first drive therefore lacks the new
    // items, and the undamaged and the damaged runs all meet the same state of the service.
    if (phase == Phase::NewAndChanged) kit->addAndChange();
    const std::string measured = table.measure(phaseName);
    ASSERT_EQ(measured, "");
    std::vector<Row> rows;
    // The rows run one after another and all of them finish before any failure is reported, so one
    // bad row does not hide the others.
    for (const Damage& damage : damages()) rows.push_back(table.row(phaseName, damage));
    // Every failing row, each with what went wrong.
    for (const Row& row : rows)
        if (!row.failures.empty()) ADD_FAILURE() << row.name << ":\n" << row.failures;
    // SH_DAMAGE_KEEP names a folder that gets the plug-in's drives, to look at.
    if (const char* keep = std::getenv("SH_DAMAGE_KEEP"); keep && *keep) {
        // The index 0 is only there to fill the parameter info; caseName does not read it. The
        // folder should be new for each test run, since fs::copy throws on files that already
        // exist.
        const fs::path into = fs::path(keep) / caseName({GetParam(), 0});
        fs::create_directories(into);
        fs::copy(work.path(), into, fs::copy_options::recursive);
    }
}

// Seven plug-ins times two phases give 14 tests.
INSTANTIATE_TEST_SUITE_P(
    SevenPlugins, IntegrationDamagedDrive,
    ::testing::Combine(::testing::Values(PluginCase{"Picasa", [] { return std::unique_ptr<Kit>(new PicasaKit); }},
                                         PluginCase{"GoogleDocs",
                                                    [] { return std::unique_ptr<Kit>(new GoogleDocsKit); }},
                                         PluginCase{"Gmail", [] { return std::unique_ptr<Kit>(new GmailKit); }},
                                         PluginCase{"Flickr", [] { return std::unique_ptr<Kit>(new FlickrKit); }},
                                         PluginCase{"Twitter", [] { return std::unique_ptr<Kit>(new TwitterKit); }},
                                         PluginCase{"YouTube", [] { return std::unique_ptr<Kit>(new YouTubeKit); }},
                                         PluginCase{"Facebook", [] { return std::unique_ptr<Kit>(new FacebookKit); }}),
                       ::testing::Values(Phase::NothingNew, Phase::NewAndChanged)),
    caseName);

}  // namespace
