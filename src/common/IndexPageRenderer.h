#pragma once
#include "common/TextPieces.h"

#include <cstddef>
#include <string>
#include <string_view>

// How a folder's page shows its items: the viewer script, the call that
// renders the items and the style sheet, chosen by the template type of the
// folder's first entry (lower-cased).
struct IndexPageRendererRow {
    std::string_view templateType;
    std::string_view script;
    std::string_view renderCall;
    std::string_view styleSheet;
};

// Fills the page template "IndexTemplate.htm" for one folder. The template
// holds five placeholders; each is replaced wherever it occurs, in a single
// pass over the template, so a replacement text that itself holds a
// placeholder stays as it is.
class IndexPageRenderer {
public:
    static constexpr std::string_view kResourceLevel = "{ResourceLevel}";
    static constexpr std::string_view kIndexDataXML = "{IndexDataXML}";
    static constexpr std::string_view kCSSFileName = "{CSSFileName}";
    static constexpr std::string_view kTemplateJavaScriptFileName = "{TemplateJavaScriptFileName}";
    static constexpr std::string_view kRenderFunctionToCall = "{RenderFunctionToCall}";

    // Page file names without their ".htm" extension.
    static constexpr std::string_view kIndexPageName = "index";
    static constexpr std::string_view kClonePageName = "clone";
    static constexpr std::string_view kPageExtension = ".htm";
    static constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

    // The row of a template type; a type outside the table gets the default
    // row, which lists every field of every entry.
    static const IndexPageRendererRow& rowForTemplateType(std::string_view templateType);
    static const IndexPageRendererRow& defaultRow();
    // Whether the type's page also goes out as "clone.htm", which the data
    // viewer opens with a query naming a label or folder.
    static bool hasClonePage(std::string_view templateType);

    // The relative path from the folder of a Data.xml to the product
    // folder's "Settings" folder: one "../" per folder between the product
    // folder "<mount point>/Stratoharbor" and the Data.xml, then "Settings".
    // A path outside the product folder gets "Settings".
    static std::string resourceLevel(std::string_view dataXmlPath, std::string_view mountPoint);

    struct Values {
        std::string resourceLevel;
        std::string indexDataXML;  // already escaped for a script string
        std::string cssFileName;
        std::string templateJavaScriptFileName;
        std::string renderFunctionToCall;
    };
    static std::string fillTemplate(std::string_view templateText, const Values& values);

    // The page's bytes: the UTF-8 byte-order mark and the template filled
    // for the Data.xml text and the row (a byte-order mark of the template
    // itself is dropped), in pieces handed to put in order, and their size,
    // from the Data.xml text in pieces: a large folder's page is written and
    // compared without it or its catalogue being held whole. The text's
    // pieces must not cut a character in two.
    static void forEachPagePiece(std::string_view templateText, const TextPieces& dataXmlText,
                                 std::string_view dataXmlPath, std::string_view mountPoint,
                                 const IndexPageRendererRow& row, const TextPieces::Put& put);
    static std::size_t pageSize(std::string_view templateText, const TextPieces& dataXmlText,
                                std::string_view dataXmlPath, std::string_view mountPoint,
                                const IndexPageRendererRow& row);
};
