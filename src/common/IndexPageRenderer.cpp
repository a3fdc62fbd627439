/*
 * Builds a folder's HTML page from a template, a table row picked by template type and the
 * catalogue text. Both ways of filling a template go through walkTemplate, which splits it into
 * literal text and placeholder indices. fillTemplate returns one string from ready values, while
 * pageSize and forEachPagePiece share pagePieces, so the size counted and the bytes handed out
 * follow the same steps. Those two agree only when given the same arguments and a catalogue source
 * that yields the same text on every pass.
 */
#include "common/IndexPageRenderer.h"

#include "common/JsStringEscaper.h"

#include <algorithm>
#include <array>

namespace {

// Types are compared exactly, so they stay in lower case here. The render calls are pasted into
// the page as they stand, so its script has to define data and resourcePath. Keep the array size
// equal to the number of rows: a spare row would be all empty and would match an empty template
// type ahead of the default row.
constexpr std::array<IndexPageRendererRow, 8> kRows{{
    {"media", "MediaTemplateRenderer.js", "renderMedia(data, resourcePath)", "media.css"},
    {"file", "FileTemplateRenderer.js", "renderFiles(data, resourcePath)", "file.css"},
    {"folder", "FolderTemplateRenderer.js", "renderFolders(data, resourcePath)", "folder.css"},
    {"contact", "ContactTemplateRenderer.js", "renderContacts(data, resourcePath)", "contacts.css"},
    {"message", "MessageTemplateRenderer.js", "renderMessages(data, resourcePath)", "message.css"},
    {"gmailmessage", "GMailMessageTemplateRenderer.js", "renderGmailMessages(data, resourcePath)", "message.css"},
    {"document", "GDocTemplateRenderer.js", "renderGDocFiles(data, resourcePath)", "message.css"},
    {"tree", "TreeTemplateRenderer.js", "renderTree(data, resourcePath)", "tree.css"},
}};

// Kept out of kRows, so it is reached only when the search there finds nothing or through
// defaultRow.
constexpr IndexPageRendererRow kDefaultRow{"", "DefaultTemplateRenderer.js", "renderDefault(data, resourcePath)",
                                           "default.css"};

// The slashes on both sides make a search match a whole folder name only: "/Stratoharbor2/" does
// not match.
constexpr std::string_view kProductFolder = "/Stratoharbor/";

}  // namespace

// The reference points to a constant with static storage, so callers may keep it for as long as
// the program runs.
const IndexPageRendererRow& IndexPageRenderer::rowForTemplateType(std::string_view templateType) {
    for (const auto& row : kRows) {
        if (row.templateType == templateType) return row;
    }
    return kDefaultRow;
}

const IndexPageRendererRow& IndexPageRenderer::defaultRow() { return kDefaultRow; }

bool IndexPageRenderer::hasClonePage(std::string_view templateType) {
    return templateType == "gmailmessage" || templateType == "document";
}

// With the mount point "/Volumes/X/" and the path "/Volumes/X/Stratoharbor/Mail/Inbox/Data.xml",
// the part below the product folder is "Mail/Inbox/Data.xml". Its two slashes give
// "../../Settings".
std::string IndexPageRenderer::resourceLevel(std::string_view dataXmlPath, std::string_view mountPoint) {
    while (!mountPoint.empty() && mountPoint.back() == '/') mountPoint.remove_suffix(1);
    // Trailing slashes are gone by now, so the joined prefix has no "//" that would keep it from
    // matching. A mount point of "/" has become empty and takes the search branch below.
    std::string productPrefix = std::string(mountPoint) + std::string(kProductFolder);

    // Stays empty when neither branch finds the product folder, which gives no climbs and plain
    // "Settings".
    std::string_view below;
    if (!mountPoint.empty() && dataXmlPath.substr(0, productPrefix.size()) == productPrefix) {
        below = dataXmlPath.substr(productPrefix.size());
    } else if (auto pos = dataXmlPath.find(kProductFolder); pos != std::string_view::npos) {
        // Without the mount point: a drive labelled like the product folder
        // gives ".../Stratoharbor/Stratoharbor/...", and no service folder
        // is called so, so the last of a run of such folders is the product
        // folder.
        below = dataXmlPath.substr(pos + kProductFolder.size());
        // The name without its leading slash, since below starts just after one. For
        // "/Volumes/Stratoharbor/Stratoharbor/Mail/Data.xml" the first match leaves
        // "Stratoharbor/Mail/Data.xml"; dropping the repeated name leaves "Mail/Data.xml", so the
        // result is "../Settings" and not "../../Settings".
        const std::string_view name = kProductFolder.substr(1);
        while (below.substr(0, name.size()) == name) below.remove_prefix(name.size());
    }
    // Every "/" below the product folder is one folder to climb; empty path
    // components count too, as a browser resolves them that way.
    const auto climbs = std::count(below.begin(), below.end(), '/');
    std::string level;
    for (long i = 0; i < climbs; ++i) level += "../";
    level += "Settings";
    return level;
}

namespace {

// Walks the template: put gets the text between placeholders, putValue the
// index of each placeholder met (in the order of the names).
template <class Put, class PutValue>
void walkTemplate(std::string_view templateText, const std::array<std::string_view, 5>& names, Put&& put,
                  PutValue&& putValue) {
    // Everything before pos has been handed out already. Each round moves pos past at least one
    // byte, so the loop ends, and replacement text is never scanned because only the template is
    // searched.
    std::size_t pos = 0;
    while (pos < templateText.size()) {
        const std::size_t brace = templateText.find('{', pos);
        if (brace == std::string_view::npos) {
            put(templateText.substr(pos));
            break;
        }
        // This piece is empty when a brace stands right at pos, so put has to accept empty text.
        put(templateText.substr(pos, brace - pos));
        bool replaced = false;
        // The order of the names does not affect which one matches: each ends in "}", so none is
        // the beginning of another.
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (templateText.substr(brace, names[n].size()) == names[n]) {
                putValue(n);
                pos = brace + names[n].size();
                replaced = true;
                break;
            }
        }
        // A brace that starts no placeholder, as in style rules or script blocks, goes out alone
        // and the search resumes right after it. So "{{IndexDataXML}" gives "{" followed by the
        // catalogue.
        if (!replaced) {
            put(std::string_view("{"));
            pos = brace + 1;
        }
    }
}

// The order is a contract: filled in fillTemplate and plain in pagePieces list their values in the
// same order, and pagePieces knows the catalogue by its index 1. Change them together.
constexpr std::array<std::string_view, 5> kPlaceholders{
    IndexPageRenderer::kResourceLevel, IndexPageRenderer::kIndexDataXML, IndexPageRenderer::kCSSFileName,
    IndexPageRenderer::kTemplateJavaScriptFileName, IndexPageRenderer::kRenderFunctionToCall};

}  // namespace

// Inserts the values as given: nothing is escaped here and no byte-order mark is added, unlike in
// pagePieces.
std::string IndexPageRenderer::fillTemplate(std::string_view templateText, const Values& values) {
    const std::array<const std::string*, 5> filled{&values.resourceLevel, &values.indexDataXML, &values.cssFileName,
                                                   &values.templateJavaScriptFileName, &values.renderFunctionToCall};
    std::string out;
    // Room for one copy of the catalogue plus 256 bytes for the short values. This is only an
    // estimate; the string still grows if a placeholder repeats or the values are longer.
    out.reserve(templateText.size() + values.indexDataXML.size() + 256);
    walkTemplate(
        templateText, kPlaceholders, [&out](std::string_view piece) { out.append(piece); },
        [&](std::size_t n) { out += *filled[n]; });
    return out;
}

namespace {

// The page's pieces: the byte-order mark, then the template with its
// placeholders filled; the catalogue is escaped straight into the output
// rather than through an escaped copy of its own.
template <class Put, class PutData>
void pagePieces(std::string_view templateText, std::string_view dataXmlPath, std::string_view mountPoint,
                const IndexPageRendererRow& row, Put&& put, PutData&& putData) {
    // The mark is written unconditionally below, so one left in the template would appear twice in
    // the page.
    if (templateText.substr(0, IndexPageRenderer::kUtf8ByteOrderMark.size()) == IndexPageRenderer::kUtf8ByteOrderMark) {
        templateText.remove_prefix(IndexPageRenderer::kUtf8ByteOrderMark.size());
    }
    // A named local, because plain keeps only a view of it and that view is read until the walk
    // ends.
    const std::string level = IndexPageRenderer::resourceLevel(dataXmlPath, mountPoint);
    // The empty second slot keeps the other indices in line with kPlaceholders; it is never read,
    // as index 1 goes to putData.
    const std::array<std::string_view, 5> plain{level, std::string_view(), row.styleSheet, row.script, row.renderCall};
    put(IndexPageRenderer::kUtf8ByteOrderMark);
    walkTemplate(templateText, kPlaceholders, put, [&](std::size_t n) {
        if (n == 1)
            putData();
        else
            put(plain[n]);
    });
}

}  // namespace

std::size_t IndexPageRenderer::pageSize(std::string_view templateText, const TextPieces& dataXmlText,
                                        std::string_view dataXmlPath, std::string_view mountPoint,
                                        const IndexPageRendererRow& row) {
    std::size_t size = 0;
    // npos means "not counted yet". The catalogue is run through the escaper at most once, even if
    // its placeholder occurs several times, and not at all if it is absent.
    std::size_t escapedData = std::string_view::npos;
    pagePieces(
        templateText, dataXmlPath, mountPoint, row, [&size](std::string_view piece) { size += piece.size(); },
        [&] {
            if (escapedData == std::string_view::npos) {
                // Has to be reset before the pieces are added, or the sum would start from npos
                // and wrap round.
                escapedData = 0;
                dataXmlText.each(
                    [&escapedData](std::string_view piece) { escapedData += JsStringEscaper::escapedSize(piece); });
            }
            size += escapedData;
        });
    return size;
}

void IndexPageRenderer::forEachPagePiece(std::string_view templateText, const TextPieces& dataXmlText,
                                         std::string_view dataXmlPath, std::string_view mountPoint,
                                         const IndexPageRendererRow& row, const TextPieces::Put& put) {
    // The catalogue is run through again at each occurrence of its placeholder, so dataXmlText has
    // to be able to deliver its text more than once.
    pagePieces(templateText, dataXmlPath, mountPoint, row, put, [&] {
        // Each piece is escaped on its own. A U+2028 split between two pieces would not be
        // recognised and would pass unescaped.
        dataXmlText.each([&put](std::string_view piece) { JsStringEscaper::forEachEscapedPiece(piece, put); });
    });
}
