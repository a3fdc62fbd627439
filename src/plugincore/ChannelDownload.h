#pragma once
// One downloaded body into a file open on the channel, and which failed
// attempts at an item are made again: one rule for every plug-in.
//
// writeBody, for an answer the caller takes (its status checked):
// - A declared length (Content-Length) the drive's file system cannot hold
//   refuses the item before a byte is read (RefusedWrite; the channel records
//   156). One over the caller's bound is a failure of the service's
//   (CSNetworkException), also before a byte is read.
// - The body goes to the channel in chunks; the user's stop is checked
//   before each write and ends the download with the rest unread.
// - A write the drive refuses (too large, gone, full, failed) ends the
//   download at once: RefusedWrite with the rest unread, so the exchange
//   drops the connection instead of draining it.
// - More bytes than the bound, fewer than declared, or a stream that failed
//   part-way are a failure of the attempt (CSNetworkException): never a
//   whole file.
//
// attempts: a failed attempt (the network, the service, a body cut short)
// is made again, up to the configured retry attempts and never after the
// user's stop. A refused write, a file the drive would not open and a stop
// end the item's download at once: the same answer would come again.
#include "plugincore/PluginCoreExport.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>

namespace Kelvoda_Plugin_Core {

class ExceptionHandlerMac;
class HostServiceClientMac;

class KTRV_CORE_API ChannelDownload {
public:
    // How one attempt at an item ended.
    enum class Outcome {
        Stored,   // the file is whole (and closed by the caller)
        Failed,   // worth another attempt; the failure is recorded for it
        Refused,  // the drive refused the file: no other attempt
        Stopped,  // the user stopped the backup
    };

    struct Options {
        std::size_t chunkSize = 8192;
        // The device file service may correct an image's extension from its
        // first bytes.
        bool updateExtension = true;
        // Body bytes allowed at most; 0: no bound but the drive's.
        std::uint64_t maxBytes = 0;
        // Sees the first chunk before anything is written (the whole chunk,
        // zeros after the bytes read; also for an empty body): where a
        // plug-in reads an image's type.
        std::function<void(const Poco::Buffer<char>& firstChunk)> firstChunk;
    };

    explicit ChannelDownload(HostServiceClientMac& client);
    ChannelDownload(HostServiceClientMac& client, Options options);

    // The body of the response into the file open under the handle, as
    // above. True when it is there whole; false when the user stopped the
    // backup (the rest unread). Throws RefusedWrite and CSNetworkException as
    // above, and whatever the stream throws.
    bool writeBody(long handle, const Poco::Net::HTTPResponse& response, std::istream& body) const;

    // What an attempt that threw comes to: Refused for a refused write (the
    // channel recorded it); any other failure the handler records as that
    // attempt's, and Failed.
    static Outcome failed(const Poco::Exception& exception, ExceptionHandlerMac& handler, const std::string& message,
                          int attempt);

    // attempt(1), attempt(2), ... up to the configured retry attempts: the
    // next one only after one that Failed, and none once the backup is
    // stopped (Stopped then). Answers the last attempt's outcome.
    static Outcome attempts(const std::function<Outcome(int attempt)>& attempt);

private:
    HostServiceClientMac& m_client;
    Options m_options;
};

}  // namespace Kelvoda_Plugin_Core
