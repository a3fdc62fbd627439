/*
 * Writes downloaded or ready-made bytes to files on the host's drive through the channel client.
 * Each write follows one sequence: open under a fresh handle, send the bytes, work out the stored
 * name, then close with the catalogue entry. Once the open has succeeded, each failure or stop
 * handled here deletes the file by its handle. The download path runs that sequence under
 * ChannelDownload::attempts, while writeFile makes a single pass.
 */
#include "plugins/facebook/core/DriveDownload.h"

#include "plugins/facebook/core/MediaFetch.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/Utils.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <atomic>

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Handles name open files on the process's one channel: unique per file.
long nextHandle() {
    // The counter is shared by all instances and atomic, so parallel downloads never draw the same
    // number; the first handle is 1001.
    static std::atomic<long> counter{1000};
    return ++counter;
}

}  // namespace

// The handler is kept by reference and must outlive this object.
DriveDownload::DriveDownload(Kelvoda_Plugin_Core::ExceptionHandlerMac& handler, std::string item)
    : m_handler(handler), m_item(std::move(item)) {}

bool DriveDownload::tryDownload(const std::string& url, const std::string& relativePath, std::string& storedPath,
                                std::string& sniffed, const std::string& entry) {
    // The lambda may hold entry by reference, because it is used only during this call.
    return tryDownload(url, relativePath, storedPath, sniffed, [&entry](const std::string&) { return entry; });
}

bool DriveDownload::tryDownload(const std::string& url, const std::string& relativePath, std::string& storedPath,
                                std::string& sniffed, const EntryFor& entryFor) {
    // Refused, Stopped and Failed all come back as false, so the caller cannot tell a stop from an
    // error.
    return ChannelDownload::attempts([&](int attempt) {
               return download(url, relativePath, attempt, storedPath, sniffed, entryFor);
           }) == ChannelDownload::Outcome::Stored;
}

ChannelDownload::Outcome DriveDownload::download(const std::string& url, const std::string& relativePath, int attempt,
                                                 std::string& storedPath, std::string& sniffed,
                                                 const EntryFor& entryFor) {
    // Each attempt opens the file anew under its own handle, so nothing of an earlier attempt is
    // reused.
    const long handle = nextHandle();
    std::string command, status, error;
    m_client.openFile(relativePath, handle, command, status, error);
    // Nothing was opened, so there is nothing to delete.
    if (status != "SUC") return ChannelDownload::Outcome::Refused;

    ChannelDownload::Options options;
    options.chunkSize = kChunkSize;
    options.firstChunk = [&sniffed](const Poco::Buffer<char>& first) {
        sniffed = Kelvoda_Plugin_Core::Utils::getImageExtension(first);
    };
    const ChannelDownload body(m_client, options);
    // Stays false unless writeBody reports the complete body, which separates a stop from a
    // finished file when no exception was thrown.
    bool whole = false;
    try {
        MediaFetch::fetch(
            url,
            [&](const Poco::Net::HTTPResponse& response, std::istream& in) {
                whole = body.writeBody(handle, response, in);
            },
            m_followRedirects ? -1 : 0);
    } catch (const Poco::Exception& e) {
        // The partial file goes first, then the failure is reported together with the attempt
        // number.
        m_client.deleteFile(handle, command, status, error);
        return ChannelDownload::failed(e, m_handler, ChannelDownload::failureText(m_item, url, e), attempt);
    }
    if (!whole) {
        m_client.deleteFile(handle, command, status, error);
        return ChannelDownload::Outcome::Stopped;
    }
    // The stored name is asked for after the body is written, since the first bytes can change the
    // extension, and before the close, because the entry sent with the close is built from it.
    storedPath = Kelvoda_Plugin_Core::storedNameOf(handle, relativePath);
    const std::string entry = entryFor(storedPath);
    m_client.closeFile(handle, entry.c_str(), static_cast<int>(entry.size()), command, status, error);
    // A file counts as stored only once the close has answered "SUC"; otherwise it is deleted,
    // although all its bytes were sent.
    if (status != "SUC") {
        m_client.deleteFile(handle, command, status, error);
        return ChannelDownload::Outcome::Failed;
    }
    return ChannelDownload::Outcome::Stored;
}

bool DriveDownload::writeFile(const std::string& relativePath, const std::string& bytes, const std::string& entry,
                              std::string& storedPath) {
    const long handle = nextHandle();
    std::string command, status, error;
    m_client.openFile(relativePath, handle, command, status, error);
    if (status != "SUC") return false;
    ChannelDownload::Options options;
    options.chunkSize = kChunkSize;
    if (ChannelDownload(m_client, options).writeBytes(handle, bytes) != ChannelDownload::Outcome::Stored) {
        m_client.deleteFile(handle, command, status, error);
        return false;
    }
    storedPath = Kelvoda_Plugin_Core::storedNameOf(handle, relativePath);
    // The open left "SUC" in status. Clearing it makes sure that the check below sees only the
    // answer to the close.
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
