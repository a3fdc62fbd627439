#include "SafeXmlParse.h"

#include <climits>
#include <mutex>

namespace {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

SafeXmlParse::Document checked(SafeXmlParse::Document doc, const SafeXmlParse::Options& options) {
    if (!doc) return nullptr;
    if (doc->intSubset || doc->extSubset) return nullptr;
    if (options.requireRoot && !xmlDocGetRootElement(doc.get())) return nullptr;
    return doc;
}

}  // namespace

SafeXmlParse::Document SafeXmlParse::readMemory(std::string_view text, const Options& options) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    if (options.maxBytes != 0 && text.size() > options.maxBytes) return nullptr;
    initialiseOnce();
    Document doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), options.url, options.encoding,
                               kBaseOptions | options.extraOptions));
    return checked(std::move(doc), options);
}

SafeXmlParse::Document SafeXmlParse::readFile(const std::filesystem::path& file, const Options& options) {
    initialiseOnce();
    Document doc(xmlReadFile(file.c_str(), options.encoding, kBaseOptions | options.extraOptions));
    return checked(std::move(doc), options);
}
