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
//   part-way are a failure of the attempt (CSNetworkException, saying how
//   many bytes came of how many): never a whole file.
//
// writeBytes, for bytes the plug-in holds in memory (a composed message, a
// status, a card): the same chunks, stop and refused writes.
//
// failed: an item's failed attempt is recorded as the item's
// (ExceptionHandlerMac::handleItemException), with words that name the item,
// the host asked and what answered there (failureText).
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
#include <string_view>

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

    // The bytes into the file open under the handle, as above: Stored when
    // all are there (the caller closes the file), Stopped when the user
    // stopped the backup (the rest unwritten), Refused when the drive refused
    // a write (the channel recorded it). Never Failed; throws nothing of its
    // own.
    Outcome writeBytes(long handle, std::string_view bytes) const;

    // For a body reader: throws the failure of an answer whose status is not
    // 200 (CSNetworkException with statusText).
    static void requireOk(const Poco::Net::HTTPResponse& response);
    // "The server answered <status> <standard reason>", for a caller that
    // holds the status only.
    static std::string statusText(int status);
    // The host of an address, with its port when it is not the scheme's own:
    // how a failure names where it asked (never the path or query, which may
    // carry a signature or token). An address that does not parse is named
    // as it is.
    static std::string hostOf(const std::string& address);

    // What an attempt at an item that threw comes to: Refused for a refused
    // write (the channel recorded it); any other failure the handler records
    // as that item's attempt (handleItemException), and Failed.
    static Outcome failed(const Poco::Exception& exception, ExceptionHandlerMac& handler, const std::string& message,
                          int attempt);

    // The words for an item's failure: the item as the caller names it (its
    // title or id), the host (and port) of the address asked and what
    // answered, as in
    //   Photo "Beach.jpg" of album "Trip" from media.example.invalid: its
    //   host does not resolve (Host not found: media.example.invalid)
    // An address that does not parse is named as it is.
    static std::string failureText(const std::string& item, const std::string& address,
                                   const Poco::Exception& exception);

    // attempt(1), attempt(2), ... up to the configured retry attempts: the
    // next one only after one that Failed, and none once the backup is
    // stopped (Stopped then). Answers the last attempt's outcome.
    static Outcome attempts(const std::function<Outcome(int attempt)>& attempt);

private:
    HostServiceClientMac& m_client;
    Options m_options;
};

}  // namespace Kelvoda_Plugin_Core
