#pragma once
#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <istream>
#include <string>

// The body of an HTTP reply, read whole or not at all, for the application's
// own HTTP clients (sign-in, crash reports). A connection that closes before
// the body's declared length (Content-Length) gives an error, never a shorter
// body that reads as complete (a cut token, a cut answer). A body without a
// declared length (chunked, or ended by the server closing) is what came
// before its end.
namespace HttpBody {

// Reads the body of `response` from `in` (its receiveResponse stream), at
// most maxBytes. Throws Poco::IOException when the body ends before its
// declared length ("The answer ended after N of its M bytes") or a read
// fails ("The answer broke off after N bytes", with the read's error), and Poco::DataFormatException when it is, or
// declares to be, longer than maxBytes. Replies that carry no body (1xx, 204, 304) give "". Not for the reply to a HEAD
// request, whose length describes a body never sent.
std::string read(const Poco::Net::HTTPResponse& response, std::istream& in, std::size_t maxBytes);

}  // namespace HttpBody
