// Generated folder pages loaded in a real browser engine (headless
// Chromium): the renderers show every entry, and hostile item texts stay
// text. Needs /usr/bin/chromium; skipped without it.
#include "common/HostService.h"

#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Serves both as the file the fixture checks for and as the program dumpDom starts, so a skip and
// a run can't disagree about the path.
const char* const kChromium = "/usr/bin/chromium";

// The defaults describe a run that never completed. finished means the browser process ended by
// itself, not that it succeeded: exitCode carries its result, and is -1 when a signal ended it.
// dom is filled after a timeout too, so check finished before trusting its contents.
struct BrowserRun {
    bool finished = false;
    int exitCode = -1;
    std::string dom;
};

// Runs Chromium directly (no shell) and answers the DOM it dumps after the
// page has loaded. The browser's whole process group is killed after 60 s.
BrowserRun dumpDom(const std::string& url, bool allowFileAccessFromFiles) {
    // The dump and a fresh browser profile share this directory, so a run neither reads nor
    // changes the user's own profile. The dump is copied into run.dom before the function returns.
    TempDir work;
    const std::string output = (work / "dom.html").string();
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (work / "profile").string()};
    // Only the harness page that gathers several pages in frames needs to
    // read its frames' documents.
    if (allowFileAccessFromFiles) args.push_back("--allow-file-access-from-files");
    // With this switch Chromium prints the serialised DOM to standard output, which the child
    // redirects into the output file.
    args.push_back("--dump-dom");
    args.push_back(url);
    // The pointers refer to the strings inside args, so args must not change from here until
    // execv. Building the list before the fork spares the child any allocation, and execv needs
    // the closing null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    BrowserRun run;
    // A failed fork returns the defaults, with finished false and an empty dom. Otherwise parent
    // and child both call setpgid, so the group exists whichever of them runs first; the later
    // kill calls on -pid depend on it.
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    // The child makes plain system calls and leaves through _exit, so it never unwinds into the
    // test framework or runs the parent's exit handlers.
    if (pid == 0) {
        ::setpgid(0, 0);
        // Exit code 126 means a redirection target could not be opened and 127 that execv failed.
        // Both still count as finished in the parent, so callers have to look at the DOM as well.
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input and standard error go to /dev/null, which keeps the browser's log
        // messages out of the dumped DOM.
        int null = ::open("/dev/null", O_RDWR);
        if (out < 0 || null < 0) ::_exit(126);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(kChromium, argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // The steady clock keeps the limit at 60 seconds even if the system time is changed during the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the browser is still running, so the loop can
        // check the deadline and then sleep 50 ms. A negative result means there is nothing to
        // wait for, and ends the loop with finished still false.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.finished = true;
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0) break;
        // On a timeout the group is killed first, then a blocking waitpid collects the browser so
        // that no zombie stays behind. finished remains false, which is how the tests recognise
        // this case.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Helpers the browser started and left behind belong to its group.
    ::kill(-pid, SIGKILL);
    // Read after the group has been sent SIGKILL, and on each path that got past the fork. After a
    // timeout this may be a partial dump or an empty one.
    run.dom = readTextFile(output);
    return run;
}

std::string fileUrl(const fs::path& path) { return "file://" + path.string(); }

// Counts matches that don't overlap, since each search resumes behind the previous match: "aa"
// occurs twice in "aaaa". part must not be empty, or the search position would never advance.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

// An element line as the item templates write it: a value holding "]]>"
// is split into two CDATA sections there.
std::string cdata(const std::string& name, std::string value) {
    // The replacement is 15 characters long and itself contains "]]>", so the search has to resume
    // behind it or it would match its own output forever. "a]]>b" becomes "a]]]]><![CDATA[>b",
    // which an XML parser reads as the two pieces "a]]" and ">b", together the original value.
    for (auto at = value.find("]]>"); at != std::string::npos; at = value.find("]]>", at + 15)) {
        value.replace(at, 3, "]]]]><![CDATA[>");
    }
    return "<" + name + "><![CDATA[" + value + "]]></" + name + ">\n";
}

// Builds one entry as XML text. The field values go through cdata and may hold anything a CDATA
// section can, but id and templateName are placed in attributes unescaped and need plain values.
// raw is appended as it stands, so it must already be well-formed markup, like the nested
// attachments and comments of the Twitter entry.
std::string entry(const std::string& id, const std::string& templateName,
                  const std::vector<std::pair<std::string, std::string>>& fields, const std::string& raw = "") {
    std::string text = "<entry id=\"" + id + "\" template=\"" + templateName + "\">\n";
    for (const auto& [name, value] : fields) text += cdata(name, value);
    return text + raw + "</entry>";
}

// A temp drive whose settings folder holds the viewer resources and the
// string table of one culture, as drive preparation leaves it.
class ViewerDrive {
public:
    // The members are initialised before the body runs, so the folder is already mounted when the
    // resources are copied into it. The service is created last, with the index template taken
    // from the application's resources rather than from the drive.
    ViewerDrive(const fs::path& mount, const std::string& culture) : m_mount(mount), m_mounted(mount) {
        const fs::path settings = AppPaths::resourcesDir() / "Settings";
        const fs::path target = mount / "Stratoharbor" / "Settings" / "Resources";
        // Creates the parent levels only; the recursive copy then creates the Resources folder
        // itself, but would fail if its parent were missing.
        fs::create_directories(target.parent_path());
        fs::copy(settings / "Resources", target, fs::copy_options::recursive);
        // Whatever the culture, the table lands under the same name, so the choice of source file
        // alone sets the language. copy_file throws if the target exists, so the copied Resources
        // folder must not bring its own StringResource.js.
        fs::copy_file(settings / "JS_LangugaeResources" / ("StringResource_" + culture + ".js"),
                      target / "StringResource.js");
        m_service = std::make_shared<HostService>("C3A1D2E4-0000-4000-8000-00000000CAFE", mount.string(), false,
                                                  (settings / "IndexTemplate.htm").string());
    }

    // Writes the entries into the folder's Data.xml; answers the page path.
    fs::path write(const std::string& folder, const std::vector<std::string>& entries) {
        // folder may span several levels, such as "Facebook/Messages/Inbox". Levels that exist
        // already are no error, so "Picasa" and then "Picasa/Summer" can be written on the same
        // drive.
        const fs::path dir = m_mount / "Stratoharbor" / folder;
        fs::create_directories(dir);
        for (const auto& text : entries) {
            // Each entry is a separate write to the same Data.xml, and the length passed is in
            // bytes, not characters. The checks are EXPECT because gtest's ASSERT macros can't be
            // used in a function that returns a value.
            KTResult result = m_service->writeDataFile((dir / "Data.xml").string(), text, text.size());
            EXPECT_EQ(result.statusCode(), 1) << folder << ": " << result.toString();
        }
        // The end of the run writes what the catalogue holds in memory.
        EXPECT_EQ(m_service->flushDataFiles().statusCode(), 1);
        // The path is returned without a check that the page exists; a missing page shows up
        // later, when the browser output lacks the expected texts.
        return dir / "index.htm";
    }

private:
    // The order of these members matters: they are destroyed in reverse, so this class lets go of
    // the service before the mount ends.
    fs::path m_mount;
    MountedFolder m_mounted;
    std::shared_ptr<HostService> m_service;
};

// The body of the page that a harness frame showed.
std::string sectionOf(const std::string& dom, const std::string& src) {
    // src must be given as the DOM dump serialises it, with "&" written as "&amp;". The result
    // starts with the opening tag, so it is non-empty even for a frame whose body could not be
    // copied, and empty only if the section is missing. It ends at the first closing section tag,
    // so a framed page must not use section elements itself.
    const std::string open = "<section data-src=\"" + src + "\">";
    const auto start = dom.find(open);
    if (start == std::string::npos) return {};
    const auto end = dom.find("</section>", start);
    return dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The search leaves out the closing bracket because the body tag may carry attributes. The result
// runs to the end of the dump, and is empty if there is no body.
std::string bodyOf(const std::string& dom) {
    const auto start = dom.find("<body");
    return start == std::string::npos ? std::string() : dom.substr(start);
}

// Skips each test when the browser is missing, and otherwise sets the recheck delay to zero before
// the test body creates its drives.
class IntegrationIndexPageBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium)) GTEST_SKIP() << "Chromium is not installed at " << kChromium;
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
    }
    // This also runs after a skipped SetUp, where the optional is still empty and reset does
    // nothing.
    void TearDown() override { m_recheckDelaySeam.reset(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

}  // namespace

// One browser run over a harness page that frames every renderer's page
// (and the companion pages with their queries) and copies what each showed.
TEST_F(IntegrationIndexPageBrowser, EveryRendererShowsItsEntries) {
    // The three drives are subfolders of the directory that holds the harness page, so relative
    // addresses starting with "en/", "ja/" or "fr/" resolve from there.
    TempDir root;
    ViewerDrive english(root / "en", "en-US");
    ViewerDrive japanese(root / "ja", "ja-JP");
    ViewerDrive french(root / "fr", "fr-FR");

    // src is kept unescaped, because escapedSrc is applied both when the frame is written and when
    // its section is looked up. The texts are matched against serialised HTML, so they must use
    // its form, such as "&lt;" for "<" in text.
    struct Page {
        std::string src;                    // relative to the harness
        std::vector<std::string> mustShow;  // texts (as serialised) in the rendered body
        std::vector<std::string> mustNotShow;
    };
    std::vector<Page> pages;

    // totalItems is 12 here, yet the page is expected to say "1 item": its count is that of the
    // entries listed, not of the album's contents.
    english.write("Picasa", {entry("album1", "Media",
                                   {{"physicalFileName", "Summer"},
                                    {"name", "Summer 2011"},
                                    {"type", "folder"},
                                    {"totalItems", "12"},
                                    {"latestUpdatedDate", "3/5/2011"}})});
    // The "~~" in the caption is expected as a line break element, and the thumbnail value as an
    // image address.
    english.write("Picasa/Summer",
                  {entry("p1", "Media",
                         {{"physicalFileName", "beach.jpg"},
                          {"name", "beach"},
                          {"type", "Image"},
                          {"thumbnail", "Thumbnail/beach.jpg"},
                          {"caption", "Sun~~and sea"},
                          {"dateTaken", "3/5/2011"},
                          {"tags", "sea, sun"}}),
                   entry("v1", "Media", {{"physicalFileName", "waves.mp4"}, {"name", "waves"}, {"type", "Video"}})});
    // The bracket before the number and the closing tag behind the word pin the whole count, so
    // "11 items" would not pass for "1 item".
    pages.push_back({"en/Stratoharbor/Picasa/index.htm",
                     {"data-id=\"album1\"", "Summer 2011", "href=\"Summer/index.htm\"", ">1 item</p>", "Albums"},
                     {}});
    pages.push_back({"en/Stratoharbor/Picasa/Summer/index.htm",
                     {"data-id=\"p1\"", "data-id=\"v1\"", "beach", "waves", "Sun<br>and sea", "sea, sun",
                      "src=\"Thumbnail/beach.jpg\"", ">2 items</p>", "Photos and videos"},
                     {}});

    english.write(
        "Facebook",
        {entry("f1", "Folder",
               {{"physicalFileName", "Albums"}, {"type", "Folder"}, {"name", "Photo albums"}, {"totalItems", "3"}}),
         entry("f2", "Wall", {{"physicalFileName", "Wall"}, {"name", "Wall Posts"}})});
    pages.push_back({"en/Stratoharbor/Facebook/index.htm",
                     {"data-id=\"f1\"", "data-id=\"f2\"", "Photo albums", "Wall Posts", "href=\"Albums/index.htm\""},
                     {}});

    english.write("Facebook/Files",
                  {entry("x1", "File", {{"physicalFileName", "report.pdf"}, {"name", "Report"}, {"type", "pdf"}})});
    pages.push_back(
        {"en/Stratoharbor/Facebook/Files/index.htm", {"data-id=\"x1\"", "Report", "href=\"report.pdf\""}, {}});

    english.write(
        "Gmail/Contacts",
        {entry("c2", "Contact", {{"physicalFileName", "c2.vcf"}, {"name", "Zoe"}, {"emailAddress", "zoe@example.org"}}),
         entry("c1", "Contact", {{"physicalFileName", "c1.vcf"}, {"name", "Ann"}, {"phoneNumber", "+1 555 0100"}})});
    pages.push_back({"en/Stratoharbor/Gmail/Contacts/index.htm",
                     {"data-id=\"c1\"", "data-id=\"c2\"", "zoe@example.org", "+1 555 0100", "href=\"c1.vcf\""},
                     {}});

    // The sender contains angle brackets, which have to arrive as escaped text, and a
    // hasAttachment of 1 has to appear as the word "Attachment".
    english.write("Facebook/Messages/Inbox", {entry("m1", "Message",
                                                    {{"physicalFileName", "m1.eml"},
                                                     {"type", "Inbox"},
                                                     {"from", "Bob <bob@example.org>"},
                                                     {"subject", "Lunch?"},
                                                     {"hasAttachment", "1"},
                                                     {"sortKey", "100"}})});
    pages.push_back({"en/Stratoharbor/Facebook/Messages/Inbox/index.htm",
                     {"data-id=\"m1\"", "Lunch?", "Bob &lt;bob@example.org&gt;", "Attachment"},
                     {}});

    // labels is a list separated by semicolons: "Inbox;Work" puts a message under two labels.
    const auto mail = [](const std::string& id, const std::string& labels, const std::string& subject,
                         const std::string& sortKey) {
        return entry(id, "GMailMessage",
                     {{"physicalFileName", id + ".eml"},
                      {"type", labels},
                      {"subject", subject},
                      {"latestUpdatedDate", "3/5/2011"},
                      {"sortKey", sortKey}});
    };
    english.write("Gmail/Messages",
                  {mail("g1", "Inbox;Work", "Quarterly plan", "200"), mail("g2", "Inbox", "Dinner", "300")});
    // Only g1 carries the label Work, hence totItems=1 in the expected link. The ampersands are
    // escaped because the dump escapes them in attribute values.
    pages.push_back({"en/Stratoharbor/Gmail/Messages/index.htm",
                     {"data-id=\"g1\"", "data-id=\"g2\"", "Quarterly plan", "Dinner", "Labels",
                      "href=\"clone.htm?data=Work&amp;bc=&amp;totItems=1&amp;lastUpdate=3/5/2011\""},
                     {}});
    // Opens the address from the link above with its query, so the page must narrow the list: g1
    // is shown and g2, which has only the label Inbox, is not.
    pages.push_back({"en/Stratoharbor/Gmail/Messages/clone.htm?data=Work&bc=&totItems=1&lastUpdate=3/5/2011",
                     {"data-id=\"g1\"", "Quarterly plan", "All messages"},
                     {"data-id=\"g2\""}});

    // Here a slash in labels nests them: "Projects/2012" stands for 2012 inside Projects.
    const auto doc = [](const std::string& id, const std::string& name, const std::string& labels) {
        return entry(id, "Document",
                     {{"physicalFileName", id + ".pdf"},
                      {"name", name},
                      {"type", "pdf"},
                      {"labels", labels},
                      {"author", "Ann"},
                      {"latestUpdatedDate", "1/2/2012"}});
    };
    english.write("GoogleDocs",
                  {doc("d1", "Plan", "Projects/2012"), doc("d2", "Notes", ""), doc("d3", "Budget", "Projects")});
    // The top page lists only d2, which has no label. d1 and d3 are both reached through Projects,
    // and the link counts both, the nested one included: totItems=2.
    pages.push_back({"en/Stratoharbor/GoogleDocs/index.htm",
                     {"data-id=\"d2\"", "Notes", "Projects",
                      "href=\"clone.htm?data=Projects&amp;bc=&amp;totItems=2&amp;lastUpdate=1/2/2012\""},
                     {"data-id=\"d1\"", "data-id=\"d3\""}});
    // One level down, d3 sits directly in Projects while d1 is behind the 2012 link, whose bc
    // value names the parent. The expected text stops after bc, so the rest of that link is left
    // unchecked.
    pages.push_back({"en/Stratoharbor/GoogleDocs/clone.htm?data=Projects&bc=&totItems=2&lastUpdate=1/2/2012",
                     {"data-id=\"d3\"", "Budget", "2012", "href=\"clone.htm?data=2012&amp;bc=Projects&amp;"},
                     {"data-id=\"d2\"", "data-id=\"d1\""}});

    // Nested elements can't go through the field list, which would wrap them in CDATA, so they are
    // passed as raw markup. The source value is expected to become the attachment's link.
    const std::string attachments = "<attachments>\n<attachment>\n\t" + cdata("type", "photo") + "\t" +
                                    cdata("name", "Sunset picture") + "\t" + cdata("source", "../Picasa/Summer") +
                                    "</attachment></attachments>\n";
    const std::string comments =
        "<comments>\n<comment>\n" + cdata("fromName", "Carl") + cdata("text", "Nice one") + "</comment></comments>\n";
    english.write("Twitter", {entry("t1", "Tree",
                                    {{"physicalFileName", "t1.xml"},
                                     {"actorName", "Dana"},
                                     {"message", "Hello~~world"},
                                     {"createdDate", "3/5/2011"}},
                                    attachments + comments)});
    pages.push_back({"en/Stratoharbor/Twitter/index.htm",
                     {"data-id=\"t1\"", "Dana", "Hello<br>world", "Sunset picture", "href=\"../Picasa/Summer\"", "Carl",
                      "Nice one"},
                     {}});

    // via is expected as a generic name and value pair, with the field's own name as its heading.
    english.write("Facebook/Other",
                  {entry("o1", "Wall", {{"physicalFileName", "o1.xml"}, {"name", "Odd kind"}, {"via", "Mobile"}})});
    pages.push_back({"en/Stratoharbor/Facebook/Other/index.htm",
                     {"data-id=\"o1\"", "Odd kind", "Mobile", "<dt class=\"field-name\">via</dt>"},
                     {}});

    // The drive's culture decides the page's texts.
    japanese.write("Picasa",
                   {entry("j1", "Media", {{"physicalFileName", "a.jpg"}, {"name", "\xE5\xAF\x8C\xE5\xA3\xAB"}})});
    // The second text is the item name written above. The third is not in the entry data, so it
    // has to come from the Japanese string table.
    pages.push_back({"ja/Stratoharbor/Picasa/index.htm",
                     {"data-id=\"j1\"", "\xE5\xAF\x8C\xE5\xA3\xAB",
                      "\xE5\x86\x99\xE7\x9C\x9F\xE3\x81\xA8\xE3\x83\x93\xE3\x83\x87\xE3\x82\xAA"},
                     {}});
    french.write(
        "Gmail/Contacts",
        {entry("k1", "Contact", {{"physicalFileName", "k1.vcf"}, {"name", "Chlo\xC3\xA9"}, {"phoneNumber", "01 23"}})});
    // The search is case-sensitive, so "Phone" would find an English heading but does not match
    // the end of the French word.
    pages.push_back({"fr/Stratoharbor/Gmail/Contacts/index.htm",
                     {"data-id=\"k1\"", "Chlo\xC3\xA9", "T\xC3\xA9l\xC3\xA9phone", ">1 \xC3\xA9l\xC3\xA9ment</p>"},
                     {"Phone"}});

    // A DOM dump covers the top document, not the documents inside frames, so the script copies
    // each frame's body into a section of the harness. It waits for the window's load event, which
    // fires after the frames have loaded. A frame whose document can't be read still gets its
    // section, but an empty one.
    std::string harness =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>\n"
        "window.addEventListener('load', function () {\n"
        "  var frames = document.getElementsByTagName('iframe');\n"
        "  for (var i = 0; i < frames.length; i++) {\n"
        "    var section = document.createElement('section');\n"
        "    section.setAttribute('data-src', frames[i].getAttribute('src'));\n"
        "    var doc = frames[i].contentDocument;\n"
        "    if (doc && doc.body) section.appendChild(document.importNode(doc.body, true));\n"
        "    document.body.appendChild(section);\n"
        "  }\n"
        "});\n</script></head><body>\n";
    // Moving on by 5 skips the "&amp;" just inserted, whose own ampersand would otherwise be
    // replaced without end: "a&b" becomes "a&amp;b" and the search resumes at "b". Text that is
    // already escaped would be escaped twice.
    const auto escapedSrc = [](std::string src) {
        for (std::string::size_type at = 0; (at = src.find('&', at)) != std::string::npos; at += 5) {
            src.replace(at, 1, "&amp;");
        }
        return src;
    };
    for (const auto& page : pages) harness += "<iframe src=\"" + escapedSrc(page.src) + "\"></iframe>\n";
    harness += "</body></html>\n";
    writeTextFile(root / "harness.htm", harness);

    // File pages normally can't read each other's documents, so the harness needs the extra access
    // that the second argument grants.
    BrowserRun run = dumpDom(fileUrl(root / "harness.htm"), true);
    ASSERT_TRUE(run.finished) << "Chromium did not finish within 60 s";
    ASSERT_FALSE(run.dom.empty());
    // A missing section stops the test, while wrong texts are only recorded, so one browser run
    // reports the failures of several pages.
    for (const auto& page : pages) {
        const std::string shown = sectionOf(run.dom, escapedSrc(page.src));
        ASSERT_FALSE(shown.empty()) << "no section for " << page.src;
        EXPECT_EQ(shown.find("page-error"), std::string::npos) << page.src;
        for (const auto& text : page.mustShow)
            EXPECT_NE(shown.find(text), std::string::npos) << page.src << ": " << text << "\n" << shown;
        for (const auto& text : page.mustNotShow)
            EXPECT_EQ(shown.find(text), std::string::npos) << page.src << ": " << text;
    }
}

// The page loaded on its own, as the data viewer loads it: hostile item
// texts and addresses stay text and never become markup, script or links.
TEST_F(IntegrationIndexPageBrowser, HostileItemTextsStayText) {
    TempDir root;
    ViewerDrive drive(root.path(), "en-US");
    // Each entry tries a different way out of its text: closing a script element (h1), ending a
    // double-quoted or single-quoted string (h2, h3), script addresses for link and thumbnail
    // (h4), and ending a CDATA section (h5). Had h3's code run, it would leave an attribute on the
    // body as evidence.
    const fs::path page = drive.write(
        "Picasa",
        {entry("h1", "Media",
               {{"physicalFileName", "h1.jpg"}, {"name", "</script><img src=x onerror=alert(1)>"}, {"type", "Image"}}),
         entry("h2", "Media", {{"physicalFileName", "h2.jpg"}, {"name", "\"; alert(1); \""}, {"type", "Image"}}),
         entry("h3", "Media",
               {{"physicalFileName", "h3.jpg"},
                {"name", "'; document.body.setAttribute('data-pwned','1'); '"},
                {"caption", "<b>bold</b> \xE2\x80\xA8 <!-- x"},
                {"type", "Image"}}),
         entry("h4", "Media",
               {{"physicalFileName", "javascript:alert(1)"},
                {"name", "script link"},
                {"thumbnail", "javascript:alert(2)"},
                {"type", "Image"}}),
         entry("h5", "Media",
               {{"physicalFileName", "h5.jpg"},
                {"name", "x]]><img src=y onerror=alert(3)>{RenderFunctionToCall}"},
                {"type", "Image"}})});

    // The page is loaded directly, without the extra file access, so the dump is the page itself
    // and bodyOf replaces sectionOf.
    BrowserRun run = dumpDom(fileUrl(page), false);
    ASSERT_TRUE(run.finished) << "Chromium did not finish within 60 s";
    const std::string body = bodyOf(run.dom);
    ASSERT_FALSE(body.empty()) << run.dom;

    // Finding all five ids also shows that no entry's text stopped the ones after it from being
    // rendered.
    for (const std::string id : {"h1", "h2", "h3", "h4", "h5"}) {
        EXPECT_NE(body.find("data-id=\"" + id + "\""), std::string::npos) << id << "\n" << body;
    }
    EXPECT_NE(body.find(">5 items</p>"), std::string::npos);
    // Serialised text escapes angle brackets but leaves quotes alone, which is why this check and
    // the one for h3's caption use "&lt;" while the h2 and h3 names are expected unchanged.
    EXPECT_NE(body.find("&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << body;
    EXPECT_NE(body.find("\"; alert(1); \""), std::string::npos) << body;
    EXPECT_NE(body.find("'; document.body.setAttribute('data-pwned','1'); '"), std::string::npos) << body;
    EXPECT_NE(body.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos) << body;
    // cdata splits this name at "]]>", so finding it whole shows that the two pieces were joined
    // again and that the braces came through untouched.
    EXPECT_NE(body.find("x]]&gt;&lt;img src=y onerror=alert(3)&gt;{RenderFunctionToCall}"), std::string::npos) << body;

    // Searches the whole dump. An attribute that had really been set would be serialised with
    // double quotes, so the single-quoted text of h3's name can't match here.
    EXPECT_EQ(run.dom.find("data-pwned=\"1\""), std::string::npos);
    // The serialiser puts quotes around attribute values, so an image element created from a name
    // would appear in this form even though the entry wrote it without quotes.
    EXPECT_EQ(body.find("<img src=\"x\""), std::string::npos);
    EXPECT_EQ(body.find("<img src=\"y\""), std::string::npos);
    // The closing bracket keeps this from matching the body tag or a line break element.
    EXPECT_EQ(body.find("<b>"), std::string::npos);
    // Neither address of h4 may appear in any form, not even as visible text.
    EXPECT_EQ(body.find("javascript:"), std::string::npos) << body;
    // The hostile address became plain text, not a link.
    EXPECT_NE(body.find("<span class=\"item-name\">script link</span>"), std::string::npos) << body;
    // Exactly the five entries' items, and no element the data brought in.
    EXPECT_EQ(occurrences(body, "<li class=\"item"), 5u);
    // h4 is the one entry with a thumbnail, and its address has to be refused, so no image is
    // expected at all. The script count likewise requires that the page's own scripts don't end up
    // in the body.
    EXPECT_EQ(occurrences(body, "<img"), 0u);
    EXPECT_EQ(occurrences(body, "<script"), 0u);
}
