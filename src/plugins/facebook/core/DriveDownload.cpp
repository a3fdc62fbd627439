#include "plugins/facebook/core/DriveDownload.h"

#include "plugins/facebook/core/MediaFetch.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/RefusedWrite.h"
#include "plugincore/Utils.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Handles name open files on the process's one channel: unique per file.
long nextHandle() {
    static std::atomic<long> counter{1000};
    return ++counter;
}

}  // namespace

DriveDownload::DriveDownload(Kelvoda_Plugin_Core::ExceptionHandlerMac& handler, std::string reportPrefix)
    : m_handler(handler), m_reportPrefix(std::move(reportPrefix)) {}

bool DriveDownload::tryDownload(const std::string& url, const std::string& relativePath, std::string& storedPath,
                                std::string& sniffed, const std::string& entry) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    for (int attempt = 1; attempt <= params->getRetryAttempts(); ++attempt) {
        if (params->isBackupStopped()) return false;
        const Pass pass = download(url, relativePath, attempt, storedPath, sniffed, entry);
        if (pass == kDone) return true;
        if (pass == kOpenFailed) return false;
    }
    return false;
}

DriveDownload::Pass DriveDownload::download(const std::string& url, const std::string& relativePath, int attempt,
                                            std::string& storedPath, std::string& sniffed, const std::string& entry) {
    const long handle = nextHandle();
    std::string command, status, error;
    m_client.openFile(relativePath, handle, command, status, error);
    if (status != "SUC") return kOpenFailed;

    bool stopped = false;
    try {
        MediaFetch::fetch(
            url,
            [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
                Kelvoda_Plugin_Core::refuseDeclaredLength(m_client, handle, response);
                const long long expected =
                    response.hasContentLength() ? static_cast<long long>(response.getContentLength64()) : -1;
                Poco::Buffer<char> buffer(kChunkSize);
                std::fill(buffer.begin(), buffer.end(), '\0');
                body.read(buffer.begin(), kChunkSize);
                std::streamsize got = body.gcount();
                sniffed = Kelvoda_Plugin_Core::Utils::getImageExtension(buffer);
                long long written = 0;
                while (got > 0) {
                    if (HostServiceUsageParams::getInstance()->isBackupStopped()) {
                        stopped = true;
                        return;
                    }
                    std::string c, s, e;
                    m_client.writeFileV2(static_cast<int>(handle), buffer.begin(), static_cast<int>(got), c, s, e);
                    if (s != "SUC") throw Kelvoda_Plugin_Core::RefusedWrite(e);
                    written += got;
                    if (!body.good()) break;
                    body.read(buffer.begin(), kChunkSize);
                    got = body.gcount();
                }
                if (expected >= 0 && expected != written) {
                    // A body that ends early is a failed download, recorded like
                    // any network failure.
                    throw Kelvoda_Plugin_Core::CSNetworkException("Data written is not the same as content length", 0);
                }
            },
            m_followRedirects ? -1 : 0);
    } catch (const Kelvoda_Plugin_Core::RefusedWrite&) {
        m_client.deleteFile(handle, command, status, error);
        return kOpenFailed;
    } catch (const Poco::Exception& e) {
        m_client.deleteFile(handle, command, status, error);
        m_handler.handleException(e, m_reportPrefix + e.displayText(), attempt);
        return kFailed;
    }
    if (stopped) {
        m_client.deleteFile(handle, command, status, error);
        return kFailed;
    }
    storedPath = Kelvoda_Plugin_Core::storedNameOf(handle, relativePath);
    m_client.closeFile(handle, entry.c_str(), static_cast<int>(entry.size()), command, status, error);
    if (status != "SUC") {
        m_client.deleteFile(handle, command, status, error);
        return kFailed;
    }
    return kDone;
}

bool DriveDownload::writeFile(const std::string& relativePath, const std::string& bytes, const std::string& entry,
                              std::string& storedPath) {
    const long handle = nextHandle();
    std::string command, status, error;
    m_client.openFile(relativePath, handle, command, status, error);
    if (status != "SUC") return false;
    for (std::size_t at = 0; at < bytes.size(); at += kChunkSize) {
        const std::size_t piece = std::min<std::size_t>(kChunkSize, bytes.size() - at);
        status.clear();
        if (!HostServiceUsageParams::getInstance()->isBackupStopped()) {
            m_client.writeFileV2(static_cast<int>(handle), bytes.data() + at, static_cast<int>(piece), command, status,
                                 error);
        }
        if (status != "SUC") {
            m_client.deleteFile(handle, command, status, error);
            return false;
        }
    }
    storedPath = Kelvoda_Plugin_Core::storedNameOf(handle, relativePath);
    status.clear();
    m_client.closeFile(handle, entry.c_str(), static_cast<int>(entry.size()), command, status, error);
    if (status != "SUC") {
        m_client.deleteFile(handle, command, status, error);
        return false;
    }
    return true;
}

bool DriveDownload::deleteFile(const std::string& relativePath) {
    std::string command, status, error;
    m_client.deleteFile(relativePath, command, status, error);
    return status == "SUC";
}

bool DriveDownload::renameFile(const std::string& oldPath, const std::string& newPath) {
    std::string command, status, error;
    m_client.renameFile(oldPath, newPath, command, status, error);
    return status == "SUC";
}

}  // namespace Kelvoda_Plugin_Facebook
