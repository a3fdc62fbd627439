#pragma once
// Putting one media address into one file on the drive through the channel:
// open, fetch (MediaFetch), stream the body in 8 KiB chunks (ChannelDownload;
// the host may give an image the extension its first bytes call for), close;
// on any failure or a stop the half-written file is deleted. A failed attempt
// is made again up to the configured attempts, without a pause.
#include "plugincore/ChannelDownload.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/ItemNames.h"

#include <functional>
#include <string>

namespace Kelvoda_Plugin_Facebook {

class DriveDownload {
public:
    // item: how a failure names what is fetched ("The photo 123 of album
    // \"Trip\""); ChannelDownload::failureText adds the host and the answer.
    explicit DriveDownload(Kelvoda_Plugin_Core::ExceptionHandlerMac& handler, std::string item);
    // What the next downloads fetch, as their failures name it.
    void name(std::string item) { m_item = std::move(item); }

    // relativePath: below the plug-in root. True when the file is complete
    // and closed; storedPath then names it as the host stored it (extension
    // included) and sniffed holds the image type of its first bytes.
    // entry: handed over with the close (empty: none).
    bool tryDownload(const std::string& url, const std::string& relativePath, std::string& storedPath,
                     std::string& sniffed, const std::string& entry = std::string());
    // The same with the entry made for the file's stored path (relative to
    // the plug-in root), once the host has named it: the entry names the
    // file as it is stored.
    using EntryFor = std::function<std::string(const std::string& storedPath)>;
    bool tryDownload(const std::string& url, const std::string& relativePath, std::string& storedPath,
                     std::string& sniffed, const EntryFor& entryFor);
    // Off: a redirect answer fails the pass like any other status.
    void setFollowRedirects(bool follow) { m_followRedirects = follow; }

    // Bytes already in hand into one file, closed with the entry (may be
    // empty); on failure or a stop the file is deleted. storedPath as above.
    bool writeFile(const std::string& relativePath, const std::string& bytes, const std::string& entry,
                   std::string& storedPath);

    // Channel steps by path (relative to the plug-in root); true on "SUC".
    bool deleteFile(const std::string& relativePath);
    bool renameFile(const std::string& oldPath, const std::string& newPath);

    static constexpr int kChunkSize = 8192;

private:
    Kelvoda_Plugin_Core::ChannelDownload::Outcome download(const std::string& url, const std::string& relativePath,
                                                           int attempt, std::string& storedPath, std::string& sniffed,
                                                           const EntryFor& entryFor);

    Kelvoda_Plugin_Core::ExceptionHandlerMac& m_handler;
    std::string m_item;
    Kelvoda_Plugin_Core::HostServiceClientMac m_client;
    bool m_followRedirects = true;
};

// The plug-ins' shared name rules, used throughout the Facebook steps.
using Kelvoda_Plugin_Core::pathExtension;
using Kelvoda_Plugin_Core::safeItemName;

}  // namespace Kelvoda_Plugin_Facebook
