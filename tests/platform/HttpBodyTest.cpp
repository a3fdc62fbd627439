// A reply body is read whole or not at all: the cases of its declared
// length, its bound and its status, over an in-memory stream.
#include "platform/HttpBody.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Gives its text, then fails the next read as a reset connection does.
class FailingBuffer : public std::streambuf {
public:
    // The read pointers go into the member and not the parameter, which is gone once the
    // constructor ends. The text lies ready in full, so underflow() is first called when a reader
    // wants more than that.
    explicit FailingBuffer(std::string text) : m_text(std::move(text)) {
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    // An istream's own read functions catch what a buffer throws and only set badbit, unless
    // exceptions() asks for it to be rethrown. The tests below still expect this text in the
    // error.
    int_type underflow() override { throw Poco::Net::NetException("Connection reset by peer"); }

private:
    std::string m_text;
};

// The body read, or the exception's kind and text.
std::string outcome(const Poco::Net::HTTPResponse& response, std::istream& in, std::size_t maxBytes) {
    // NetException is an IOException in Poco, so one let through unchanged would also land in the
    // first handler, but with a different text. Exceptions of other kinds leave this function and
    // fail the test.
    try {
        return HttpBody::read(response, in, maxBytes);
    } catch (const Poco::IOException& e) {
        return "<io> " + e.message();
    } catch (const Poco::DataFormatException& e) {
        return "<format> " + e.message();
    }
}

}  // namespace

TEST(HttpBody, ABodyIsReadWholeWithinItsBoundOrNotAtAll) {
    const std::string long20k(20000, 'x');
    struct Case {
        const char* name;
        Poco::Net::HTTPResponse::HTTPStatus status;
        std::int64_t declared;  // -1: no Content-Length
        std::string sent;
        std::size_t maxBytes;
        std::string expected;
    };
    // The bound is inclusive: 20000 bytes pass under a bound of 20000, while 65 declared against
    // 64 are refused. Without a declared length the excess shows only in reading, so that message
    // cannot name the full size. Status 204 and 304 carry no body in HTTP, so their declared 10
    // bytes are not waited for and the result is empty, not cut short.
    const std::vector<Case> cases = {
        {"whole, declared", Poco::Net::HTTPResponse::HTTP_OK, 5, "hello", 64, "hello"},
        {"whole, undeclared", Poco::Net::HTTPResponse::HTTP_OK, -1, "hello", 64, "hello"},
        {"empty, declared 0", Poco::Net::HTTPResponse::HTTP_OK, 0, "", 64, ""},
        {"longer than a buffer", Poco::Net::HTTPResponse::HTTP_OK, 20000, long20k, 20000, long20k},
        {"an error page, whole", Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED, 6, "denied", 64, "denied"},
        {"cut short", Poco::Net::HTTPResponse::HTTP_OK, 100, std::string(50, 'a'), 1000,
         "<io> The answer ended after 50 of its 100 bytes"},
        {"nothing of a declared body", Poco::Net::HTTPResponse::HTTP_OK, 7, "", 64,
         "<io> The answer ended after 0 of its 7 bytes"},
        {"an error page, cut short", Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, 9, "fail", 64,
         "<io> The answer ended after 4 of its 9 bytes"},
        {"declared past the bound", Poco::Net::HTTPResponse::HTTP_OK, 65, std::string(65, 'a'), 64,
         "<format> The answer declares 65 bytes, more than the 64 allowed"},
        {"undeclared, past the bound", Poco::Net::HTTPResponse::HTTP_OK, -1, long20k, 19999,
         "<format> The answer is longer than the 19999 bytes allowed"},
        {"no content names a length", Poco::Net::HTTPResponse::HTTP_NO_CONTENT, 10, "", 64, ""},
        {"not modified names a length", Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED, 10, "", 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Poco::Net::HTTPResponse response(c.status);
        // A negative length leaves the header out altogether.
        if (c.declared >= 0) response.setContentLength64(c.declared);
        std::istringstream in(c.sent);
        EXPECT_EQ(outcome(response, in, c.maxBytes), c.expected);
    }
}

TEST(HttpBody, AFailedReadIsAnErrorWithOrWithoutADeclaredLength) {
    for (const std::int64_t declared : {std::int64_t{-1}, std::int64_t{100}}) {
        SCOPED_TRACE(declared);
        Poco::Net::HTTPResponse response(Poco::Net::HTTPResponse::HTTP_OK);
        if (declared >= 0) response.setContentLength64(declared);
        FailingBuffer buffer("twelve bytes");
        std::istream in(&buffer);
        // Both runs expect the same text. With 100 bytes declared, the failed read is reported and
        // not the shortfall of 12 out of 100. The part after the colon is the exception's name and
        // message.
        EXPECT_EQ(outcome(response, in, 1000),
                  "<io> The answer broke off after 12 bytes: Net Exception: Connection reset by peer");
    }
}
