#include "common/IndexPageRenderer.h"

#include "common/JsStringEscaper.h"

#include <algorithm>
#include <array>

namespace {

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

constexpr IndexPageRendererRow kDefaultRow{"", "DefaultTemplateRenderer.js", "renderDefault(data, resourcePath)",
                                           "default.css"};

constexpr std::string_view kProductFolder = "/Stratoharbor/";

}  // namespace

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

std::string IndexPageRenderer::resourceLevel(std::string_view dataXmlPath, std::string_view mountPoint) {
    while (!mountPoint.empty() && mountPoint.back() == '/') mountPoint.remove_suffix(1);
    std::string productPrefix = std::string(mountPoint) + std::string(kProductFolder);

    std::string_view below;
    if (!mountPoint.empty() && dataXmlPath.substr(0, productPrefix.size()) == productPrefix) {
        below = dataXmlPath.substr(productPrefix.size());
    } else if (auto pos = dataXmlPath.find(kProductFolder); pos != std::string_view::npos) {
        // Without the mount point: a drive labelled like the product folder
        // gives ".../Stratoharbor/Stratoharbor/...", and no service folder
        // is called so, so the last of a run of such folders is the product
        // folder.
        below = dataXmlPath.substr(pos + kProductFolder.size());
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

std::string IndexPageRenderer::fillTemplate(std::string_view templateText, const Values& values) {
    const std::array<std::pair<std::string_view, const std::string*>, 5> placeholders{{
        {kResourceLevel, &values.resourceLevel},
        {kIndexDataXML, &values.indexDataXML},
        {kCSSFileName, &values.cssFileName},
        {kTemplateJavaScriptFileName, &values.templateJavaScriptFileName},
        {kRenderFunctionToCall, &values.renderFunctionToCall},
    }};
    std::string out;
    out.reserve(templateText.size() + values.indexDataXML.size() + 256);
    std::size_t pos = 0;
    while (pos < templateText.size()) {
        const std::size_t brace = templateText.find('{', pos);
        if (brace == std::string_view::npos) {
            out.append(templateText.substr(pos));
            break;
        }
        out.append(templateText.substr(pos, brace - pos));
        bool replaced = false;
        for (const auto& [name, value] : placeholders) {
            if (templateText.substr(brace, name.size()) == name) {
                out += *value;
                pos = brace + name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '{';
            pos = brace + 1;
        }
    }
    return out;
}

std::string IndexPageRenderer::pageBytes(std::string_view templateText, std::string_view dataXmlText,
                                         std::string_view dataXmlPath, std::string_view mountPoint,
                                         const IndexPageRendererRow& row) {
    if (templateText.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        templateText.remove_prefix(kUtf8ByteOrderMark.size());
    }
    Values values;
    values.resourceLevel = resourceLevel(dataXmlPath, mountPoint);
    values.indexDataXML = JsStringEscaper::escapeForScriptString(dataXmlText);
    values.cssFileName = std::string(row.styleSheet);
    values.templateJavaScriptFileName = std::string(row.script);
    values.renderFunctionToCall = std::string(row.renderCall);
    std::string bytes(kUtf8ByteOrderMark);
    bytes += fillTemplate(templateText, values);
    return bytes;
}
