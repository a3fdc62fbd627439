/*
 * Checks the page writer from the inside out: which script, render call and style sheet a template
 * type gets, how the relative path to the settings folder is built, how a template is filled, and
 * how catalogue text is escaped for a script string. The same page is then produced whole, in
 * pieces and as a size, and the results have to agree byte for byte. A further test measures the
 * memory that rendering a large page takes. The last tests read the real templates, scripts, style
 * sheets and string tables below the resources folder, so they fail when those files and the
 * renderer's rows drift apart. The tests share only constants and helpers, and can run in any
 * order.
 */
#include "common/IndexPageRenderer.h"
#include "common/JsStringEscaper.h"

#include "PageText.h"
#include "platform/AppPaths.h"
#include "ProcessStatus.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::filesystem::path settingsResources() { return AppPaths::resourcesDir() / "Settings"; }

// Collects the keys of a string table by pattern, without running the script. A key counts only as
// the first thing on its line, since ^ matches at line starts in multiline mode, and only if it is
// made of letters and underscores. Repeated keys fall together in the set.
std::set<std::string> tableKeys(const std::string& text) {
    std::set<std::string> keys;
    // The iterator keeps a pointer to the pattern, so the pattern has to outlive the loop; being
    // static it is also compiled only once.
    static const std::regex key(R"re(^\s*"([A-Za-z_]+)"\s*:\s*")re", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it) {
        keys.insert((*it)[1].str());
    }
    return keys;
}

// Like tableKeys, but also takes the value. The second group steps over backslash pairs, so an
// escaped quote does not end the value; the captured text keeps its backslashes. When a key occurs
// twice, the later value wins.
std::map<std::string, std::string> tableEntries(const std::string& text) {
    std::map<std::string, std::string> entries;
    static const std::regex entry(R"re(^\s*"([A-Za-z_]+)"\s*:\s*"((?:[^"\\]|\\.)*)")re", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
        entries[(*it)[1].str()] = (*it)[2].str();
    }
    return entries;
}

// Each name becomes part of a file name, StringResource_<culture>.js, so a culture added here
// needs its table on disk. en-US is the one the others are compared with.
const std::vector<std::string> kCultures = {"en-US", "fr-FR", "es-ES", "ja-JP", "zh-CHS", "it-IT", "de-DE"};

}  // namespace

// Pins each type to its whole row. Two types can share a style sheet and still differ in script
// and clone page: message and gmailmessage both use message.css, but only the second has a clone
// page.
TEST(IndexPageRenderer, RendererTableRowsByTemplateType) {
    struct Case {
        std::string type, script, call, css;
        bool clone;
    };
    const std::vector<Case> cases = {
        {"media", "MediaTemplateRenderer.js", "renderMedia(data, resourcePath)", "media.css", false},
        {"file", "FileTemplateRenderer.js", "renderFiles(data, resourcePath)", "file.css", false},
        {"folder", "FolderTemplateRenderer.js", "renderFolders(data, resourcePath)", "folder.css", false},
        {"contact", "ContactTemplateRenderer.js", "renderContacts(data, resourcePath)", "contacts.css", false},
        {"message", "MessageTemplateRenderer.js", "renderMessages(data, resourcePath)", "message.css", false},
        {"gmailmessage", "GMailMessageTemplateRenderer.js", "renderGmailMessages(data, resourcePath)", "message.css",
         true},
        {"document", "GDocTemplateRenderer.js", "renderGDocFiles(data, resourcePath)", "message.css", true},
        {"tree", "TreeTemplateRenderer.js", "renderTree(data, resourcePath)", "tree.css", false},
        // Outside the table (the lookup is exact, callers lower-case first).
        {"wall", "DefaultTemplateRenderer.js", "renderDefault(data, resourcePath)", "default.css", false},
        {"Media", "DefaultTemplateRenderer.js", "renderDefault(data, resourcePath)", "default.css", false},
        {"", "DefaultTemplateRenderer.js", "renderDefault(data, resourcePath)", "default.css", false},
    };
    for (const auto& c : cases) {
        const IndexPageRendererRow& row = IndexPageRenderer::rowForTemplateType(c.type);
        EXPECT_EQ(row.script, c.script) << c.type;
        EXPECT_EQ(row.renderCall, c.call) << c.type;
        EXPECT_EQ(row.styleSheet, c.css) << c.type;
        EXPECT_EQ(IndexPageRenderer::hasClonePage(c.type), c.clone) << c.type;
    }
}

// The result has one "../" for each folder between the product folder and the file; the file name
// itself does not count. Picasa/A/B/RGF0YQ==.xml lies three folders down and gives
// "../../../Settings", while a file directly in the product folder, or on a path without one,
// gives plain "Settings".
TEST(IndexPageRenderer, ResourceLevelClimbsFromTheFolderToTheSettingsFolder) {
    struct Case {
        std::string path, mount, expected;
    };
    // In the case with the mount /media/u/Stratoharbor, what follows the mount is
    // Stratoharbor/Gmail/Data.xml, one folder deep. Counting from the drive's own name instead
    // would give two steps up and a page that misses its scripts and styles. A trailing slash on
    // the mount makes no difference.
    const std::vector<Case> cases = {
        {"/media/u/STICK/Stratoharbor/Picasa/Data.xml", "/media/u/STICK", "../Settings"},
        {"/media/u/STICK/Stratoharbor/Picasa/Album/Data.xml", "/media/u/STICK", "../../Settings"},
        {"/media/u/STICK/Stratoharbor/Picasa/A/B/RGF0YQ==.xml", "/media/u/STICK/", "../../../Settings"},
        {"/media/u/STICK/Stratoharbor/Data.xml", "/media/u/STICK", "Settings"},
        // The mount point decides when the drive's own name is the product folder's.
        {"/media/u/Stratoharbor/Stratoharbor/Gmail/Data.xml", "/media/u/Stratoharbor", "../Settings"},
        // Without the mount point the first product folder on the path counts.
        {"/Volumes/X/Stratoharbor/Gmail/Labels/Data.xml", "", "../../Settings"},
        // ... and of a drive labelled like it, the second one; so too for a
        // path left under the mount point the drive had before.
        {"/media/u/Stratoharbor/Stratoharbor/Gmail/Data.xml", "", "../Settings"},
        {"/media/u/Stratoharbor/Stratoharbor/Picasa/Album/Data.xml", "/media/u/Renamed", "../../Settings"},
        {"/elsewhere/Data.xml", "/media/u/STICK", "Settings"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndexPageRenderer::resourceLevel(c.path, c.mount), c.expected) << c.path;
    }
}

TEST(IndexPageRenderer, PlaceholdersAreReplacedInOnePass) {
    IndexPageRenderer::Values values;
    values.resourceLevel = "../Settings";
    // The catalogue is made to look like placeholders. Replacing one name after another over the
    // whole text would fill these too, and user data could then change the page.
    values.indexDataXML = "{CSSFileName}{ResourceLevel}";
    values.cssFileName = "media.css";
    values.templateJavaScriptFileName = "MediaTemplateRenderer.js";
    values.renderFunctionToCall = "renderMedia(data, resourcePath)";
    // Also covers a placeholder used twice, an unknown name and lone braces; the last two have to
    // come through unchanged, as scripts and styles in a template are full of braces.
    const std::string filled = IndexPageRenderer::fillTemplate(
        "{ResourceLevel}|{IndexDataXML}|{CSSFileName}|{TemplateJavaScriptFileName}|{RenderFunctionToCall}|"
        "{ResourceLevel}|{Unknown}|{|}",
        values);
    EXPECT_EQ(filled,
              "../Settings|{CSSFileName}{ResourceLevel}|media.css|MediaTemplateRenderer.js|"
              "renderMedia(data, resourcePath)|../Settings|{Unknown}|{|}");
}

TEST(IndexPageRenderer, PageBytesStartWithOneByteOrderMark) {
    const IndexPageRendererRow& row = IndexPageRenderer::rowForTemplateType("tree");
    // One template comes without a byte-order mark and one brings its own; both have to give a
    // page with exactly one.
    for (const std::string& templateText :
         {std::string("<p>{CSSFileName}</p>"), std::string("\xEF\xBB\xBF<p>{CSSFileName}</p>")}) {
        EXPECT_EQ(pageText(templateText, "<ItemData/>", "/m/Stratoharbor/T/Data.xml", "/m", row),
                  "\xEF\xBB\xBF<p>tree.css</p>");
    }
}

// The expected page is put together by hand from the smaller functions, then compared with
// pageText, with the joined pieces and with pageSize. A change to one of these paths alone shows
// up here.
TEST(IndexPageRenderer, PageBytesAreTheTemplateFilledWithTheEscapedCatalogue) {
    const IndexPageRendererRow& row = IndexPageRenderer::rowForTemplateType("gmailmessage");
    // Holds an apostrophe, a closing script tag, a newline and U+2028, all of which grow when
    // escaped, so a size computed from the raw text would come out too small.
    const std::string data = "<ItemData><entry id=\"a'b\"><![CDATA[x</script>\n\xE2\x80\xA8]]></entry></ItemData>";
    // The templates use the catalogue twice, end in an open brace, are empty, or have no
    // placeholder. The empty one still yields the three bytes of the mark.
    for (const std::string templateText :
         {"<script>var d = '{IndexDataXML}'; {IndexDataXML}</script>{ResourceLevel}{CSSFileName}",
          "{TemplateJavaScriptFileName}{RenderFunctionToCall}{Unknown}{", "", "no placeholder"}) {
        IndexPageRenderer::Values values;
        values.resourceLevel = IndexPageRenderer::resourceLevel("/m/Stratoharbor/Gmail/Messages/Data.xml", "/m");
        // Values carries the catalogue already escaped, whereas pageText and forEachPagePiece are
        // given it raw.
        values.indexDataXML = JsStringEscaper::escapeForScriptString(data);
        values.cssFileName = std::string(row.styleSheet);
        values.templateJavaScriptFileName = std::string(row.script);
        values.renderFunctionToCall = std::string(row.renderCall);
        const std::string expected =
            std::string(IndexPageRenderer::kUtf8ByteOrderMark) + IndexPageRenderer::fillTemplate(templateText, values);
        const std::string path = "/m/Stratoharbor/Gmail/Messages/Data.xml";
        EXPECT_EQ(pageText(templateText, data, path, "/m", row), expected) << templateText;
        // The pieces a large page is written in give the same bytes.
        std::string pieces;
        // The catalogue cut between its nodes, as a document hands it out.
        TextPieces cut;
        // The size is that of the raw text and has to equal the sum of the pieces handed out
        // below.
        cut.size = data.size();
        // Keeps no position between calls, so the same pieces can be walked again: cut is passed
        // to both forEachPagePiece and pageSize.
        cut.each = [&data](const TextPieces::Put& put) {
            // The cut falls at 10, the length of "<ItemData>". An empty piece follows it and must
            // add nothing to the page.
            const std::size_t at = data.find("<entry");
            put(std::string_view(data).substr(0, at));
            put(std::string_view());
            put(std::string_view(data).substr(at));
        };
        IndexPageRenderer::forEachPagePiece(templateText, cut, path, "/m", row,
                                            [&pieces](std::string_view piece) { pieces.append(piece); });
        EXPECT_EQ(pieces, expected) << templateText;
        EXPECT_EQ(IndexPageRenderer::pageSize(templateText, cut, path, "/m", row), expected.size()) << templateText;
    }
}

// A large folder's page is rendered in pieces: beside the catalogue's text,
// the rendering holds no copy of the page (escaped, filled, with the
// byte-order mark), so a writer can take it a buffer at a time.
TEST(IndexPageRenderer, LargeCataloguePageIsRenderedWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#else
    const auto figures = measuredInChild([]() -> std::optional<std::pair<long, long>> {
        std::string data = "<ItemData>";
        // Grows the text to at least 48 MiB, enough for a held copy to stand out clearly from the
        // allocator's ordinary noise.
        for (int n = 0; data.size() < 48u * 1024 * 1024; ++n) {
            data += "<entry id=\"m" + std::to_string(n) +
                    "\" TemplateType=\"GmailMessage\" Name=\"Re: \\\"news\\\" \" Date=\"2026-01-01\">"
                    "<![CDATA[<b>it's</b>]]></entry>";
        }
        data += "</ItemData>";
        // Read after the catalogue is built, so that its own memory belongs to the baseline and
        // not to the growth.
        const long before = std::max(statusKiB("VmHWM"), statusKiB("VmRSS"));
        std::size_t pageSize = 0;
        // The receiver only adds up lengths; storing the pieces would itself be measured as
        // growth.
        IndexPageRenderer::forEachPagePiece("<html>{IndexDataXML}</html>", TextPieces::of(data),
                                            "/m/Stratoharbor/Gmail/Messages/Data.xml", "/m",
                                            IndexPageRenderer::rowForTemplateType("gmailmessage"),
                                            [&pageSize](std::string_view piece) { pageSize += piece.size(); });
        // VmHWM is the peak and does not fall when memory is freed, so a copy held only for a
        // moment during rendering still counts.
        const long after = statusKiB("VmHWM");
        // Without usable readings there is no figure, and the assertion on it fails instead of
        // passing on zeros.
        if (before <= 0 || after <= 0) return std::nullopt;
        return std::pair<long, long>(after - before, static_cast<long>(pageSize / 1024));
    });
    ASSERT_TRUE(figures);
    const auto [grownKiB, pageKiB] = *figures;
    // Both figures are in KiB, so this is 49152 KiB. It makes sure that a large page was really
    // produced before its memory is judged.
    ASSERT_GT(pageKiB, 48 * 1024);
    // For a page of 64000 KiB the limit is 8000 KiB: room for buffers, but far too little for one
    // copy of the page.
    EXPECT_LT(grownKiB, pageKiB / 8) << "page of " << pageKiB << " KiB";
#endif
}

TEST(JsStringEscaper, EscapesWhatCouldEndTheStringOrTheScript) {
    struct Case {
        std::string in, out;
    };
    // The literal with U+2028 is split because b and c are hex digits and would be read as part of
    // the \x escape before them. The one with a zero byte passes its length, 8, since the text
    // would otherwise end at "nul". The ellipsis shares its first two bytes with U+2028, so only
    // the third byte tells them apart.
    const std::vector<Case> cases = {
        {"it's", "it\\'s"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"line1\nline2\r\n", "line1\\nline2\\r\\n"},
        {"</script><img src=x onerror=alert(1)>", "\\u003C/script>\\u003Cimg src=x onerror=alert(1)>"},
        {"<!-- x", "\\u003C!-- x"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a\\u2028b\\u2029c"},
        {std::string("nul\0bel\x07", 8), "nul\\u0000bel\\u0007"},
        {"tab\there", "tab\\there"},
        // Other multi-byte characters and the ellipsis (E2 80 A6) stay.
        {"caf\xC3\xA9 \xE2\x80\xA6 \xE6\x97\xA5", "caf\xC3\xA9 \xE2\x80\xA6 \xE6\x97\xA5"},
        {"{IndexDataXML}", "{IndexDataXML}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsStringEscaper::escapeForScriptString(c.in), c.out) << c.in;
        // The size has to match the real output exactly: "it's" has 4 bytes and needs 5.
        EXPECT_EQ(JsStringEscaper::escapedSize(c.in), c.out.size()) << c.in;
        // Appending must leave what the string already holds in place.
        std::string appended = "kept";
        JsStringEscaper::appendEscapedForScriptString(appended, c.in);
        EXPECT_EQ(appended, "kept" + c.out) << c.in;
    }
}

TEST(IndexPageResources, TemplateHoldsEveryPlaceholderAndNamesResourcesThatExist) {
    const std::string templateText = readTextFile(settingsResources() / "IndexTemplate.htm");
    ASSERT_FALSE(templateText.empty());
    for (std::string_view placeholder :
         {IndexPageRenderer::kResourceLevel, IndexPageRenderer::kIndexDataXML, IndexPageRenderer::kCSSFileName,
          IndexPageRenderer::kTemplateJavaScriptFileName, IndexPageRenderer::kRenderFunctionToCall}) {
        EXPECT_NE(templateText.find(placeholder), std::string::npos) << placeholder;
    }
    // The data goes into a single-quoted string.
    EXPECT_NE(templateText.find("'{IndexDataXML}'"), std::string::npos);

    const std::filesystem::path resources = settingsResources() / "Resources";
    // The last entry is in no row and so reaches the default renderer, whose files are checked as
    // well.
    for (std::string type :
         {"media", "file", "folder", "contact", "message", "gmailmessage", "document", "tree", "anything else"}) {
        const IndexPageRendererRow& row = IndexPageRenderer::rowForTemplateType(type);
        const std::string script = readTextFile(resources / std::string(row.script));
        EXPECT_FALSE(script.empty()) << row.script;
        EXPECT_TRUE(std::filesystem::exists(resources / std::string(row.styleSheet))) << row.styleSheet;
        // The render call names a function the script defines.
        const std::string function(row.renderCall.substr(0, row.renderCall.find('(')));
        // The name is the render call up to its bracket, "renderMedia" for "renderMedia(data,
        // resourcePath)". The script has to define it with just these parameters and this spacing,
        // as the search is plain text.
        EXPECT_NE(script.find("function " + function + "(data, resourcePath)"), std::string::npos) << function;
        // Assigning innerHTML would parse catalogue text as markup, which the string escaping does
        // not prevent.
        EXPECT_EQ(script.find("innerHTML"), std::string::npos) << row.script;
    }
    EXPECT_TRUE(std::filesystem::exists(resources / "ViewerCommon.js"));
    EXPECT_TRUE(std::filesystem::exists(resources / "viewer.css"));
}

// The folder and file glyphs were emoji that showed as boxes on desktops
// without an emoji font; they are pictures shipped beside the style sheets,
// the folder glyph's rule written once for every page.
TEST(IndexPageResources, GlyphsAreShippedPicturesNotEmoji) {
    const std::filesystem::path resources = settingsResources() / "Resources";
    // Finds only addresses in double quotes; a style sheet that writes them otherwise would have
    // its pictures go unchecked.
    static const std::regex url(R"re(url\("([^"]+)"\))re");
    const std::string pngSignature("\x89PNG\r\n\x1a\n", 8);
    std::map<std::string, std::set<std::string>> named;  // sheet -> pictures
    int folderRules = 0;
    for (const auto& file : std::filesystem::directory_iterator(resources)) {
        if (file.path().extension() != ".css") continue;
        const std::string sheet = file.path().filename().string();
        SCOPED_TRACE(sheet);
        const std::string css = readTextFile(file.path());
        ASSERT_FALSE(css.empty());
        // The first two are CSS escapes for the folder and page emoji. The last is the start of
        // the UTF-8 form of U+1F000 to U+1FFFF, so emoji typed directly are found too: U+1F4C1 is
        // F0 9F 93 81.
        for (const char* emoji : {"\\1F4C1", "\\1F4C4", "\xF0\x9F"})
            EXPECT_EQ(css.find(emoji), std::string::npos) << emoji;
        for (auto it = std::sregex_iterator(css.begin(), css.end(), url); it != std::sregex_iterator(); ++it)
            named[sheet].insert((*it)[1].str());
        for (std::size_t at = css.find("url(\"Folder.png\")"); at != std::string::npos;
             at = css.find("url(\"Folder.png\")", at + 1))
            ++folderRules;
    }
    using Names = std::set<std::string>;
    EXPECT_EQ(named["viewer.css"], (Names{"Folder.png", "Folder@2x.png"}));
    EXPECT_EQ(named["file.css"], (Names{"File.png", "File@2x.png"}));
    // Looking up a sheet that named no picture adds an empty set to the map, which the loop below
    // passes over.
    for (const char* sheet : {"folder.css", "media.css", "message.css"}) EXPECT_EQ(named[sheet], Names{}) << sheet;
    // One rule: the plain url and its two image-set forms.
    EXPECT_EQ(folderRules, 3);
    for (const auto& [sheet, pictures] : named)
        for (const auto& name : pictures) {
            // Comparing the first eight bytes also catches an empty file: substr from 0 is valid
            // on an empty string and simply differs from the signature.
            const std::string picture = readTextFile(resources / name);
            EXPECT_EQ(picture.substr(0, pngSignature.size()), pngSignature) << sheet << ": " << name;
        }
}

TEST(IndexPageResources, EveryCultureTableHoldsEveryKeyTheScriptsUse) {
    std::set<std::string> used;
    // Sees only whole keys in single quotes with one of these prefixes. A script that joins a key
    // from parts, or uses a new prefix, needs a change here, or the tables' keys will not match.
    static const std::regex usage(R"re('((?:Viewer|Title|Section|Field|Type|Message|Common)_[A-Za-z]+)')re");
    for (const auto& file : std::filesystem::directory_iterator(settingsResources() / "Resources")) {
        if (file.path().extension() != ".js") continue;
        const std::string text = readTextFile(file.path());
        EXPECT_EQ(text.find("innerHTML"), std::string::npos) << file.path();
        EXPECT_EQ(text.find("document.write"), std::string::npos) << file.path();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), usage); it != std::sregex_iterator(); ++it) {
            used.insert((*it)[1].str());
        }
    }
    // Guards against a pattern or folder that finds next to nothing, which would make the
    // comparison below meaningless.
    ASSERT_GT(used.size(), 30u);

    const std::filesystem::path tables = settingsResources() / "JS_LangugaeResources";
    const auto english = tableEntries(readTextFile(tables / "StringResource_en-US.js"));
    for (const auto& culture : kCultures) {
        const std::string text = readTextFile(tables / ("StringResource_" + culture + ".js"));
        ASSERT_FALSE(text.empty()) << culture;
        EXPECT_NE(text.find("var StringResource = {"), std::string::npos) << culture;
        // Equality works both ways: a key missing from a table fails, and so does one that no
        // script uses any more.
        EXPECT_EQ(tableKeys(text), used) << culture;
        const auto entries = tableEntries(text);
        std::size_t translated = 0;
        for (const auto& [key, value] : entries) {
            EXPECT_FALSE(value.empty()) << culture << " " << key;
            // Text equal to the English is allowed, as some words are the same in both languages;
            // it just does not count as translated.
            if (english.count(key) && english.at(key) != value) ++translated;
        }
        if (culture != "en-US") {
            // More than half must differ. With 41 entries the division gives 20, so at least 21
            // are needed.
            EXPECT_GT(translated, entries.size() / 2) << culture;
        }
        // The {0} marks a place to be filled in and has to survive translation. If the key is
        // absent, at() throws and the test fails there.
        EXPECT_NE(entries.at("Viewer_ItemCount").find("{0}"), std::string::npos) << culture;
    }
}
