#include "plugincore/ChannelDownload.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/RefusedWrite.h"

#include <algorithm>

namespace Kelvoda_Plugin_Core {

namespace {

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

std::string overTheBound(std::uint64_t bytes, std::uint64_t bound) {
    return "The answer holds more than " + std::to_string(bound) + " bytes (" + std::to_string(bytes) +
           "), over the limit of its kind";
}

}  // namespace

ChannelDownload::ChannelDownload(HostServiceClientMac& client) : ChannelDownload(client, Options{}) {}

ChannelDownload::ChannelDownload(HostServiceClientMac& client, Options options)
    : m_client(client), m_options(std::move(options)) {
    if (m_options.chunkSize == 0) m_options.chunkSize = 8192;
}

bool ChannelDownload::writeBody(long handle, const Poco::Net::HTTPResponse& response, std::istream& body) const {
    refuseDeclaredLength(m_client, handle, response);
    const std::int64_t declared = response.hasContentLength() ? response.getContentLength64() : -1;
    const std::uint64_t bound = m_options.maxBytes;
    if (bound != 0 && declared > 0 && static_cast<std::uint64_t>(declared) > bound)
        throw CSNetworkException(overTheBound(static_cast<std::uint64_t>(declared), bound), 0);

    const std::size_t chunk = m_options.chunkSize;
    Poco::Buffer<char> buffer(chunk);
    std::fill(buffer.begin(), buffer.end(), '\0');
    body.read(buffer.begin(), static_cast<std::streamsize>(chunk));
    std::streamsize got = body.gcount();
    if (m_options.firstChunk) m_options.firstChunk(buffer);

    std::uint64_t written = 0;
    while (got > 0) {
        if (stopped()) return false;
        written += static_cast<std::uint64_t>(got);
        if (bound != 0 && written > bound) throw CSNetworkException(overTheBound(written, bound), 0);
        std::string command, status, error;
        m_client.writeFileV2(static_cast<int>(handle), buffer.begin(), static_cast<int>(got), m_options.updateExtension,
                             command, status, error);
        if (status != "SUC") throw RefusedWrite(error);
        if (!body.good()) break;
        body.read(buffer.begin(), static_cast<std::streamsize>(chunk));
        got = body.gcount();
    }
    // A stream that failed part-way (a time-out, a reset) ends like one
    // that ended: without a declared length only its state tells.
    if (body.bad())
        throw CSNetworkException("The answer failed after " + std::to_string(written) + " bytes of its body", 0);
    if (declared >= 0 && static_cast<std::uint64_t>(declared) != written)
        throw CSNetworkException(
            "The answer ended after " + std::to_string(written) + " of its " + std::to_string(declared) + " bytes", 0);
    return true;
}

ChannelDownload::Outcome ChannelDownload::failed(const Poco::Exception& exception, ExceptionHandlerMac& handler,
                                                 const std::string& message, int attempt) {
    if (dynamic_cast<const RefusedWrite*>(&exception)) return Outcome::Refused;
    handler.handleException(exception, message, attempt);
    return Outcome::Failed;
}

ChannelDownload::Outcome ChannelDownload::attempts(const std::function<Outcome(int attempt)>& attempt) {
    Outcome outcome = Outcome::Failed;
    const int allowed = HostServiceUsageParams::getInstance()->getRetryAttempts();
    for (int n = 1; n <= allowed; ++n) {
        if (stopped()) return Outcome::Stopped;
        outcome = attempt(n);
        if (outcome != Outcome::Failed) return outcome;
    }
    return outcome;
}

}  // namespace Kelvoda_Plugin_Core
