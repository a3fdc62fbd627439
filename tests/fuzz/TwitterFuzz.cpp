// One Twitter status element and the link expansion of its text. A status
// that parses keeps the element itself as its content (after the XML
// declaration), and with link expansion out of reach (no attempts left) a
// message comes back exactly as it was.
//
// Input: the first byte picks the reader (even: status element, odd: message
// text); the rest is the text.
#include "FuzzSupport.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/twitter/core/DownloadTweetActivity.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using namespace Kelvoda_Plugin_Twitter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool once = [] {
        // Failures are reported without probing the network, and a link in a
        // message is never followed: there are no attempts to follow it with.
        Kelvoda_Plugin_Core::ExceptionHandlerMac::setNetworkProbe([] { return true; });
        HostServiceUsageParams::getInstance()->setRetryAttempts("0");
        return true;
    }();
    (void)once;
    FUZZ_CHECK(HostServiceUsageParams::getInstance()->getRetryAttempts() == 0, "link expansion became reachable");
    HostServiceUsageParams::getInstance()->setBackupState(false);
    const std::string text = fuzzText(data + 1, size - 1);
    static DownloadTweetActivity activity;
    if (data[0] & 1) {
        FUZZ_CHECK(activity.getNormalizedMessage(text) == text, "a message changed without expansion: " + text);
        return 0;
    }
    Tweet tweet;
    const int parsed = activity.parseData(text, tweet);
    const std::string content = tweet.getTweetContent();
    FUZZ_CHECK(content.size() >= text.size() && content.compare(content.size() - text.size(), text.size(), text) == 0,
               "the kept content is not the status element");
    if (parsed == 1) {
        const Poco::DateTime created = tweet.getCreatedDateTime();
        FUZZ_CHECK(Poco::DateTime::isValid(created.year(), created.month(), created.day(), created.hour(),
                                           created.minute(), created.second()),
                   "a status has an impossible time");
    }
    return 0;
}
