#include "platform/HttpBody.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <streambuf>

namespace HttpBody {

namespace {

[[noreturn]] void brokeOff(std::size_t received, const std::string& reason) {
    throw Poco::IOException("The answer broke off after " + std::to_string(received) + " bytes", reason);
}

}  // namespace

std::string read(const Poco::Net::HTTPResponse& response, std::istream& in, std::size_t maxBytes) {
    const auto status = response.getStatus();
    // The client session gives these an empty body whatever length they name.
    if (status < 200 || status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
        status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
        return {};
    const std::int64_t declared = response.hasContentLength() ? response.getContentLength64() : -1;
    if (declared > 0 && static_cast<std::uint64_t>(declared) > maxBytes) {
        throw Poco::DataFormatException("The answer declares " + std::to_string(declared) + " bytes, more than the " +
                                        std::to_string(maxBytes) + " allowed");
    }
    std::string body;
    if (declared > 0) body.reserve(static_cast<std::size_t>(declared));
    // Read from the buffer itself: the stream would swallow why a read
    // failed (a reset connection, a time-out) and what it had received.
    std::streambuf* source = in.rdbuf();
    char buffer[8192];
    while (source != nullptr) {
        std::streamsize got = 0;
        try {
            // Only the first call may wait for the connection; the second
            // takes what that one buffered.
            if (std::streambuf::traits_type::eq_int_type(source->sgetc(), std::streambuf::traits_type::eof())) break;
            const std::streamsize available = std::max<std::streamsize>(source->in_avail(), 1);
            got = source->sgetn(buffer, std::min<std::streamsize>(available, sizeof buffer));
        } catch (const Poco::Exception& e) {
            brokeOff(body.size(), e.displayText());
        } catch (const std::exception& e) {
            brokeOff(body.size(), e.what());
        }
        if (got <= 0) break;
        if (body.size() + static_cast<std::size_t>(got) > maxBytes)
            throw Poco::DataFormatException("The answer is longer than the " + std::to_string(maxBytes) +
                                            " bytes allowed");
        body.append(buffer, static_cast<std::size_t>(got));
    }
    if (declared >= 0 && body.size() < static_cast<std::uint64_t>(declared)) {
        throw Poco::IOException("The answer ended after " + std::to_string(body.size()) + " of its " +
                                std::to_string(declared) + " bytes");
    }
    return body;
}

}  // namespace HttpBody
