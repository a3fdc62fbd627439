// The crash server's reply to an upload or a status request. Every number
// read is one a <result> element (no namespace) of the reply names, in
// document order, and a result that is not a whole number in int range
// (leading and trailing white space aside) is read as none: junk or an
// overflowing value must never pass for a server result such as the
// "pending" answer.
//
// Input: the reply's body.
#include "FuzzSupport.h"

#include "crashlogger/CrashReportUploader.h"
#include "platform/SafeXmlParse.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void collect(const xmlNode* node, std::vector<std::string>& out) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (!node->ns && SafeXmlParse::isElementNamed(node, "result")) out.push_back(SafeXmlParse::textOf(node));
        collect(node->children, out);
    }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number the text names, if it names one in int range.
bool named(const std::string& text, int& value) {
    std::size_t from = 0, to = text.size();
    while (from < to && isSpace(text[from])) ++from;
    while (to > from && isSpace(text[to - 1])) --to;
    std::size_t digits = from;
    if (digits < to && (text[digits] == '-' || text[digits] == '+')) ++digits;
    if (digits == to) return false;
    for (std::size_t i = digits; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    const std::string number = text.substr(from, to - from);
    errno = 0;
    const long long read = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == ERANGE || read < INT_MIN || read > INT_MAX) return false;
    value = static_cast<int>(read);
    return true;
}

std::string list(const std::vector<int>& values) {
    std::string text;
    for (int v : values) text += std::to_string(v) + " ";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply = fuzzText(data, size);
    const std::vector<int> read = CrashReportUploader::results(reply);

    SafeXmlParse::Options options;
    options.maxBytes = 1024 * 1024;
    const auto doc = SafeXmlParse::readMemory(reply, options);
    std::vector<std::string> texts;
    if (doc) collect(xmlDocGetRootElement(doc.get()), texts);
    std::vector<int> expected;
    for (const auto& text : texts) {
        int value = 0;
        if (named(text, value)) expected.push_back(value);
    }
    FUZZ_CHECK(read == expected, "results read as [" + list(read) + "], the reply names [" + list(expected) + "]");
    return 0;
}
