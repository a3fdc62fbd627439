/*
 * Passes downloaded bytes to the host service chunk by chunk and turns what goes wrong into
 * outcomes and readable texts. attempts repeats a caller's try while it ends as Failed; inside a
 * try, requireOk and writeBody report trouble by throwing, and failed turns the exception into
 * Refused, which ends the tries, or Failed, which allows another. writeBytes does the same writing
 * for bytes already in memory but answers with an outcome. The stop flag is asked before each try
 * and each chunk.
 */
#include "plugincore/ChannelDownload.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugincore/RefusedWrite.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>

#include <algorithm>
#include <typeindex>
#include <typeinfo>

namespace Kelvoda_Plugin_Core {

namespace {

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

// Up to `size` bytes of the body into `to`. Every byte that arrived counts in
// `got`, also when the stream fails part-way (what is buffered is taken
// first, and only an empty buffer waits for more), and the stream's failure
// reaches the caller as it came. The stream's state follows as a read's
// would: end of file at the end, bad after a failure.
void fill(std::istream& body, char* to, std::size_t size, std::size_t& got) {
    using Traits = std::istream::traits_type;
    got = 0;
    std::streambuf* buffer = body.rdbuf();
    // A body that is already at its end or failed gives no bytes and no exception; the caller has
    // to look at the stream's state to tell the two apart.
    if (buffer == nullptr || !body.good()) return;
    try {
        while (got < size) {
            const std::streamsize buffered = buffer->in_avail();
            if (buffered > 0) {
                const auto take = std::min<std::streamsize>(buffered, static_cast<std::streamsize>(size - got));
                got += static_cast<std::size_t>(buffer->sgetn(to + got, take));
                continue;
            }
            // sgetc waits for more input without consuming it, so the next pass finds the new
            // bytes through in_avail and takes them in one piece. A negative in_avail already
            // means that nothing more will come.
            if (buffered < 0 || Traits::eq_int_type(buffer->sgetc(), Traits::eof())) {
                body.setstate(std::ios::eofbit);
                return;
            }
        }
    } catch (...) {
        body.setstate(std::ios::badbit);
        throw;
    }
}

// A negative length stands for none declared, as writeBody passes it when the response has no
// content length.
std::string ofDeclared(std::uint64_t written, std::int64_t declared) {
    if (declared < 0) return std::to_string(written) + " bytes of its body (no length declared)";
    return std::to_string(written) + " of its " + std::to_string(declared) + " bytes";
}

// What the exception says about the host, in words; empty when it says
// nothing more than its own text.
std::string cause(const Poco::Exception& exception) {
    // These comparisons want the exact type, so an exception derived from one of them gets no
    // words of its own here. The certificate checks below use dynamic_cast and accept derived
    // types too.
    const std::type_index type(typeid(exception));
    if (type == typeid(Poco::Net::HostNotFoundException) || type == typeid(Poco::Net::NoAddressFoundException) ||
        type == typeid(Poco::Net::DNSException))
        return "its host does not resolve";
    if (type == typeid(Poco::Net::ConnectionRefusedException)) return "the connection was refused";
    if (type == typeid(Poco::TimeoutException)) return "no answer in time";
    if (type == typeid(Poco::Net::ConnectionResetException)) return "the connection was reset";
    if (dynamic_cast<const Poco::Net::CertificateValidationException*>(&exception) != nullptr ||
        dynamic_cast<const Poco::Net::InvalidCertificateException*>(&exception) != nullptr)
        return "its certificate was refused";
    return {};
}

std::string overTheBound(std::uint64_t bytes, std::uint64_t bound) {
    return "The answer holds more than " + std::to_string(bound) + " bytes (" + std::to_string(bytes) +
           "), over the limit of its kind";
}

}  // namespace

ChannelDownload::ChannelDownload(HostServiceClientMac& client) : ChannelDownload(client, Options{}) {}

ChannelDownload::ChannelDownload(HostServiceClientMac& client, Options options)
    : m_client(client), m_options(std::move(options)) {
    // A chunk size of 0 would keep writeBytes looping without advancing and make writeBody read
    // nothing.
    if (m_options.chunkSize == 0) m_options.chunkSize = 8192;
}

// Returns true when the whole body was written and false when the backup was stopped part-way;
// every other ending throws. Chunks written before a stop or a failure are not taken back here.
bool ChannelDownload::writeBody(long handle, const Poco::Net::HTTPResponse& response, std::istream& body) const {
    refuseDeclaredLength(m_client, handle, response);
    const std::int64_t declared = response.hasContentLength() ? response.getContentLength64() : -1;
    const std::uint64_t bound = m_options.maxBytes;
    // An oversized answer is refused before its body is read. The loop checks again because the
    // length may not be declared. A bound of 0 means no limit.
    if (bound != 0 && declared > 0 && static_cast<std::uint64_t>(declared) > bound)
        throw CSNetworkException(overTheBound(static_cast<std::uint64_t>(declared), bound), 0);

    const std::size_t chunk = m_options.chunkSize;
    Poco::Buffer<char> buffer(chunk);
    // firstChunk is given the whole buffer, not the number of bytes read, so the rest must hold
    // zeros: after a first read of 100 bytes into 8192, the last 8092 are zero.
    std::fill(buffer.begin(), buffer.end(), '\0');
    // received counts what arrived and serves the failure texts; written counts what goes to the
    // host and is compared with the bound and the declared length.
    std::uint64_t received = 0;
    std::uint64_t written = 0;
    // The bytes received so far, whatever ends the body.
    const auto read = [&](std::size_t& got) {
        try {
            fill(body, buffer.begin(), chunk, got);
        } catch (const Poco::Exception& e) {
            // fill sets got through its reference even when it throws, so the text includes the
            // bytes of the broken chunk, although that chunk is not written.
            received += got;
            throw CSNetworkException(
                "The answer failed after " + ofDeclared(received, declared) + ": " + e.displayText(), 0);
        } catch (const std::exception& e) {
            received += got;
            throw CSNetworkException("The answer failed after " + ofDeclared(received, declared) + ": " + e.what(), 0);
        }
        received += got;
    };
    std::size_t got = 0;
    read(got);
    // Called once, before anything is written, and also for an empty body, when the buffer is all
    // zeros.
    if (m_options.firstChunk) m_options.firstChunk(buffer);

    while (got > 0) {
        if (stopped()) return false;
        // Counted before the write, so a chunk that would cross the bound is not sent. With a
        // bound of 10000 and full chunks of 8192, the second makes 16384 and throws with only the
        // first written.
        written += got;
        if (bound != 0 && written > bound) throw CSNetworkException(overTheBound(written, bound), 0);
        std::string command, status, error;
        m_client.writeFileV2(static_cast<int>(handle), buffer.begin(), static_cast<int>(got), m_options.updateExtension,
                             command, status, error);
        // A type of its own lets failed tell a refusal by the host from a network error, which may
        // be tried again.
        if (status != "SUC") throw RefusedWrite(error);
        // A short last chunk has set end of file and is already written here. A body ending
        // exactly on a chunk border is still good, and the next read gives 0 and ends the loop.
        if (!body.good()) break;
        read(got);
    }
    // A stream handed over failed already ends like one that failed here:
    // without a declared length only its state tells.
    if (body.bad()) throw CSNetworkException("The answer failed after " + ofDeclared(received, declared), 0);
    // A connection closed early can look like a normal end. With 1000 bytes declared and 600
    // written, this throws instead of passing off the part as the whole.
    if (declared >= 0 && static_cast<std::uint64_t>(declared) != written)
        throw CSNetworkException("The answer ended after " + ofDeclared(written, declared), 0);
    return true;
}

// Example: 20000 bytes in chunks of 8192 go out as 8192, 8192 and 3616. Empty input writes nothing
// and counts as Stored.
ChannelDownload::Outcome ChannelDownload::writeBytes(long handle, std::string_view bytes) const {
    const std::size_t chunk = m_options.chunkSize;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        if (stopped()) return Outcome::Stopped;
        const std::size_t piece = std::min(chunk, bytes.size() - at);
        std::string command, status, error;
        m_client.writeFileV2(static_cast<int>(handle), bytes.data() + at, static_cast<int>(piece),
                             m_options.updateExtension, command, status, error);
        if (status != "SUC") return Outcome::Refused;
    }
    return Outcome::Stored;
}

void ChannelDownload::requireOk(const Poco::Net::HTTPResponse& response) {
    // Only 200 passes; other success codes such as 204 and 206 are refused as well.
    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) return;
    // The status's own reason: servers send whatever reason text they like.
    throw CSNetworkException(statusText(static_cast<int>(response.getStatus())), 0);
}

std::string ChannelDownload::statusText(int status) {
    const std::string reason =
        Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    // A code without a known reason is shown as its number alone: 404 gives "The server answered
    // 404 Not Found", 599 only "The server answered 599".
    const bool known = !reason.empty() && reason != Poco::Net::HTTPResponse::HTTP_REASON_UNKNOWN;
    return "The server answered " + std::to_string(status) + (known ? " " + reason : std::string());
}

std::string ChannelDownload::hostOf(const std::string& address) {
    try {
        const Poco::URI uri(address);
        if (uri.getHost().empty()) return address;
        std::string where = uri.getHost();
        // The port only where the scheme's own is not the one asked.
        const Poco::URI schemeOnly(uri.getScheme() + "://" + uri.getHost());
        if (uri.getPort() != schemeOnly.getPort()) where += ":" + std::to_string(uri.getPort());
        return where;
    } catch (const Poco::Exception&) {
        return address;
    }
}

std::string ChannelDownload::failureText(const std::string& item, const std::string& address,
                                         const Poco::Exception& exception) {
    const std::string where = hostOf(address);
    const std::string words = cause(exception);
    return item + " from " + (where.empty() ? std::string("an empty address") : where) + ": " +
           (words.empty() ? exception.displayText() : words + " (" + exception.displayText() + ")");
}

ChannelDownload::Outcome ChannelDownload::failed(const Poco::Exception& exception, ExceptionHandlerMac& handler,
                                                 const std::string& message, int attempt) {
    // A refused write skips the handler and is final, since attempts repeats only after Failed.
    if (dynamic_cast<const RefusedWrite*>(&exception)) return Outcome::Refused;
    handler.handleItemException(exception, message, attempt);
    return Outcome::Failed;
}

// Tries are numbered from 1. When the allowed number is 0 or less, nothing is called and the
// outcome is Failed. Exceptions are not caught here, so one that leaves the try ends the loop and
// reaches the caller.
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
