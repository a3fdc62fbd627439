#pragma once
// The one request every Facebook list and lookup makes: an FQL query sent
// as an HTTPS GET to the configured data URL and answered as XML. A call
// site gives its query (literal text stored percent-encoded, values spliced in
// through encode), its failure message and report prefix, its switches and
// its parse step.
#include "plugincore/ExceptionHandlerMac.h"

#include <functional>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

class FqlRequest {
public:
    struct CallSite {
        // A message ending in "Response Status : " gets the status appended.
        std::string failureMessage;
        std::string reportPrefix;
        bool keepAlive = true;
        // Sleep attempt x 1 s between sending and reading.
        bool pause = true;
        // Answer 0 at once, without a request, when the backup is stopped.
        bool stopTestOnEntry = false;
        // An empty answer ends the attempt without a report; off: the parse
        // step gets it (and reports it as malformed).
        bool bodyTests = true;
        // Off: a failed attempt is not reported (a lookup that may come back
        // empty without being an error).
        bool report = true;
    };
    using Parse = std::function<void(const std::string& body)>;

    // The request target after the data URL's path: the query text (from
    // "?query=" up to the text that closes it), "&access_token=", the token
    // encoded, "&format=xml".
    static std::string target(const std::string& dataUrl, const std::string& query, const std::string& token);

    // One attempt (attempt from 1): 1 when the answer was read and handed to
    // parse, 0 otherwise. A Poco exception (network, TLS, status, parse) is
    // reported to the handler with the prefix and the attempt number.
    static int send(const std::string& dataUrl, const std::string& query, const std::string& token,
                    const CallSite& site, int attempt, Kelvoda_Plugin_Core::ExceptionHandlerMac& handler,
                    const Parse& parse);

    // The retry wrapper: attempts 1..retry count while the backup is not
    // stopped, until one answers 1. True when one did.
    static bool retry(const std::function<int(int attempt)>& request);

    // A value spliced into a query: every byte outside A-Z a-z 0-9 - . _ ~
    // percent-encoded, so an id or token cannot change the query around it.
    static std::string encode(const std::string& value);
    // The ids, each encoded and put between the quote characters, joined by
    // "," (no trailing comma).
    static std::string quotedList(const std::vector<std::string>& ids, const std::string& quote);
    // The ids in groups of at most size, in order (an IN list per request
    // stays under the server's request-line limit).
    static std::vector<std::vector<std::string>> batches(const std::vector<std::string>& ids, std::size_t size = 200);

    static constexpr int kPageSize = 500;
};

}  // namespace Kelvoda_Plugin_Facebook
