// The Data.xml merge, the folder page and the culture texts of the device
// file service.
#include "HostService.h"

#include "AppPaths.h"
#include "Console.h"
#include "DataXmlDocument.h"
#include "IndexPageRenderer.h"
#include "KTSecurity.h"
#include "SafeXmlReader.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

void logPageFailure(const std::string& reason) {
    Console::log("Exception while writting INDEX file \n EXCEPTION : " + reason);
}

KTResult pageFailure(const std::string& reason) {
    logPageFailure(reason);
    KTResult result;
    result.setStatusCode(0);
    result.setErrorMessage("Error while writing index file. " + reason);
    return result;
}

KTResult done() {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// The file name of a generated page in the Data.xml's folder: the name part
// is encoded on a protected drive, the extension stays in clear.
std::optional<std::string> pagePath(const HostService& service, const std::string& folder, std::string_view name) {
    std::string stem(name);
    if (service.isDeviceLocked()) {
        std::optional<std::string> encoded = KTSecurity::sharedInstance().pathToBase64String(stem);
        if (!encoded) return std::nullopt;
        stem = *encoded;
    }
    return folder + "/" + stem + std::string(IndexPageRenderer::kPageExtension);
}

// Writes index.htm (and clone.htm where the type has one) for a Data.xml
// whose text and template type are known. A failed write is reported in the
// result and written to the console.
KTResult writePages(HostService& service, const std::string& dataPath, const std::string& dataXmlText,
                    const std::string& templateType) {
    const std::string templatePath = service.indexHTMTemplatePath();
    std::optional<std::string> templateText = readWholeFile(templatePath);
    if (!templateText || templateText->empty()) {
        return pageFailure("The page template " + templatePath + " could not be read.");
    }
    const IndexPageRendererRow& row = IndexPageRenderer::rowForTemplateType(templateType);
    const std::string bytes =
        IndexPageRenderer::pageBytes(*templateText, dataXmlText, dataPath, service.mountpoint(), row);

    const auto slash = dataPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : dataPath.substr(0, slash);

    std::vector<std::string_view> pages{IndexPageRenderer::kIndexPageName};
    if (IndexPageRenderer::hasClonePage(templateType)) pages.push_back(IndexPageRenderer::kClonePageName);
    for (std::string_view name : pages) {
        std::optional<std::string> target = pagePath(service, folder, name);
        if (!target) return pageFailure("The page name could not be encoded.");
        KTResult written = service.replaceFileContents(*target, bytes);
        if (written.statusCode() != 1) {
            logPageFailure(written.errorMessage());
            return written;
        }
    }
    return done();
}

// Regenerates the pages from the Data.xml on the drive (path rebased).
KTResult regeneratePages(HostService& service, const std::string& dataPath) {
    std::optional<std::string> text = service.readFileContents(dataPath);
    if (!text) return pageFailure("Data.xml could not be read.");
    std::string reason;
    std::optional<DataXmlDocument> doc = DataXmlDocument::parse(*text, &reason);
    if (!doc) return pageFailure(reason);
    std::optional<std::string> type = doc->templateType();
    // Without an entry that names its template the page stays as it is.
    if (!type) return done();
    return writePages(service, dataPath, *text, *type);
}

}  // namespace

KTResult HostService::writeDataFile(const std::string& path, const std::string& dataXML, std::size_t length) {
    (void)length;  // the text carries its own length
    KTResult result;
    if (!isDeviceAttached()) {
        result.setStatusCode(-1);
        result.setErrorMessage("153_Unable to create file.");
        return result;
    }
    auto failed = [this](const std::string& reason) {
        KTResult failure;
        failure.setStatusCode(0);
        failure.setContext(deviceLockedContext());
        failure.setErrorMessage("Error while writing data file. " + reason);
        return failure;
    };
    try {
        const std::string dataPath = rebasePath(path);
        if (!isFileExists(dataPath)) {
            KTResult created = replaceFileContents(dataPath, std::string(DataXmlDocument::kNewFileText));
            if (created.statusCode() != 1) return created;
        }
        std::optional<std::string> text = readFileContents(dataPath);
        if (!text) return failed("Data.xml could not be read.");

        std::string reason;
        std::optional<DataXmlDocument> doc = DataXmlDocument::parse(*text, &reason);
        if (!doc) return failed(reason);
        if (!doc->mergeEntry(dataXML, &reason)) return failed(reason);

        const std::string merged = doc->toString();
        KTResult written = replaceFileContents(dataPath, merged);
        if (written.statusCode() != 1) return written;

        std::optional<std::string> type = doc->templateType();
        if (!type) return done();
        return writePages(*this, dataPath, merged, *type);
    } catch (const std::exception& failure) {
        const std::string reason = failure.what();
        result.setStatusCode(0);
        result.setContext(deviceLockedContext());
        result.setErrorMessage("Error while writing data file. " + reason);
        result.setStackTrace(stackTraceOf(failure));
        if (!isDeviceAttached()) {
            result.setStatusCode(-1);
            result.setErrorMessage("153_Unable to create data file. " + reason);
        } else if (isDeviceFull()) {
            result.setStatusCode(-1);
            result.setErrorMessage("154_Unable to create data file. " + reason);
        }
        return result;
    }
}

void HostService::createIndexHTMFile(const std::string& path) {
    if (!isDeviceAttached()) return;
    try {
        regeneratePages(*this, rebasePath(path));
    } catch (const std::exception& failure) {
        logPageFailure(failure.what());
    }
}

std::optional<IHostService::LanguageTable> HostService::langaugeResourcesForCulture(const std::string& culture) {
    try {
        std::optional<std::string> text = readWholeFile(AppPaths::resourcesDir() / "KTH" / "LanguageResources.xml");
        if (!text || text->empty()) return std::nullopt;
        XmlDocPtr doc = SafeXmlReader::readDocument(*text, SafeXmlReader::Options{}, nullptr);
        if (!doc) return std::nullopt;

        const xmlNode* match = nullptr;
        std::string id;
        for (const xmlNode* child = xmlDocGetRootElement(doc.get())->children; child && !match; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST "Culture") == 0 &&
                SafeXmlReader::attributeValue(child, "id", &id) && id == culture) {
                match = child;
            }
        }
        if (!match) return std::nullopt;

        LanguageTable table;
        std::string name;
        std::string value;
        for (const xmlNode* child = match->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            // A resource without a token name or a text has nothing to enter.
            if (!SafeXmlReader::attributeValue(child, "name", &name) ||
                !SafeXmlReader::attributeValue(child, "value", &value)) {
                continue;
            }
            table[name] = value;
        }
        if (table.empty()) return std::nullopt;
        return table;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
