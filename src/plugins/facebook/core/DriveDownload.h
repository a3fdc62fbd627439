#pragma once
// Putting one media address into one file on the drive through the channel:
// open, fetch (MediaFetch), stream the body in 8 KiB chunks (the host may
// give an image the extension its first bytes call for), close; on any
// failure or a stop the half-written file is deleted. Retried up to the
// configured attempts, without a pause.
#include "ExceptionHandlerMac.h"
#include "HostServiceClientMac.h"

#include <string>

namespace Kelvoda_Plugin_Facebook {

class DriveDownload {
public:
    explicit DriveDownload(Kelvoda_Plugin_Core::ExceptionHandlerMac& handler, std::string reportPrefix);

    // relativePath: below the plug-in root. True when the file is complete
    // and closed; storedPath then names it as the host stored it (extension
    // included) and sniffed holds the image type of its first bytes.
    // entry: handed over with the close (empty: none).
    bool tryDownload(const std::string& url, const std::string& relativePath, std::string& storedPath,
                     std::string& sniffed, const std::string& entry = std::string());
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
    enum Pass { kDone, kFailed, kOpenFailed };
    Pass download(const std::string& url, const std::string& relativePath, int attempt, std::string& storedPath,
                  std::string& sniffed, const std::string& entry);
    std::string storedNameOf(long handle, const std::string& requested) const;

    Kelvoda_Plugin_Core::ExceptionHandlerMac& m_handler;
    std::string m_reportPrefix;
    Kelvoda_Plugin_Core::HostServiceClientMac m_client;
    bool m_followRedirects = true;
};

// The extension of a path's last component (after its last ".", not a
// leading one); empty when none.
std::string extensionOf(const std::string& path);
// A service id or title made safe as one name on the drive ("", ".", "..",
// separators and control characters mapped away).
std::string confinedName(const std::string& name);

}  // namespace Kelvoda_Plugin_Facebook
