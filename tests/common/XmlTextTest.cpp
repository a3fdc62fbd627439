// What the catalogue writes into attributes and CDATA must read back as the
// same text through a real XML parser.
#include "common/XmlText.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct ReadBack {
    std::string attribute;
    std::string content;
};

ReadBack parse(const std::string& document) {
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8", XML_PARSE_NONET),
        &xmlFreeDoc);
    if (!doc) return {"<not well-formed>", "<not well-formed>"};
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    ReadBack back;
    xmlChar* attribute = xmlGetProp(root, reinterpret_cast<const xmlChar*>("id"));
    if (attribute) back.attribute = reinterpret_cast<const char*>(attribute);
    xmlFree(attribute);
    xmlChar* content = xmlNodeGetContent(root);
    if (content) back.content = reinterpret_cast<const char*>(content);
    xmlFree(content);
    return back;
}

TEST(XmlTextTest, AttributeValuesAndCdataSectionsReadBackAsWritten) {
    const std::string texts[] = {
        "",
        "Plain title",
        "Tom & Jerry <3 \"quoted\" 'single' >",
        "tab\there, line\nfeed, carriage\rreturn, both\r\n",
        "]]>",
        "a]]>b]]]>c]]>>",
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC &amp; already escaped",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const ReadBack back =
            parse("<entry id=\"" + XmlText::attributeValue(text) + "\">" + XmlText::cdataSections(text) + "</entry>");
        EXPECT_EQ(text, back.attribute);
        // Every XML reader turns CR LF and a lone CR in content into LF,
        // CDATA included; only the attribute's references keep them.
        std::string lines = text;
        for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
        for (char& c : lines)
            if (c == '\r') c = '\n';
        EXPECT_EQ(lines, back.content);
    }
}

}  // namespace
