// Twitter's splitting of a timeline page into its statuses. The pieces come
// in page order without overlapping; each starts with a <status> start tag;
// each but a last one cut off by the end of the body is a whole element
// (its own <status> tags balanced, so a status nested inside stays inside);
// and every <status> start tag of the page lies in one of them, so no status
// of a page is skipped.
//
// Input: the page's body.
#include "FuzzSupport.h"

#include "plugins/twitter/core/DownloadTweetActivity.h"

#include <string>
#include <vector>

using Kelvoda_Plugin_Twitter::DownloadTweetActivity;

namespace {

const std::string kOpen = "<status>";
const std::string kClose = "</status>";

std::size_t occurrences(const std::string& text, const std::string& tag) {
    std::size_t count = 0;
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + tag.size())) ++count;
    return count;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = fuzzText(data, size);
    const std::vector<std::string> statuses = DownloadTweetActivity::splitPage(page);
    std::size_t from = 0;
    std::size_t starts = 0;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const std::string& status = statuses[i];
        FUZZ_CHECK(status.rfind(kOpen, 0) == 0,
                   "status " + std::to_string(i) + " does not start with <status>: " + status);
        const std::size_t at = page.find(status, from);
        FUZZ_CHECK(at != std::string::npos, "status " + std::to_string(i) + " is not in the page after the one before");
        from = at + status.size();
        const bool last = i + 1 == statuses.size();
        const bool whole = endsWith(status, kClose) && occurrences(status, kOpen) == occurrences(status, kClose);
        FUZZ_CHECK(whole || (last && from == page.size()),
                   "status " + std::to_string(i) + " is neither a whole element nor the cut end: " + status);
        starts += occurrences(status, kOpen);
    }
    FUZZ_CHECK(starts == occurrences(page, kOpen), "a <status> of the page lies in no status");
    return 0;
}
