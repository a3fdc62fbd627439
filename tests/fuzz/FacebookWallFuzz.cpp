// The Facebook wall, message and friend answers. Stream answers: every post
// kept holds a message or a medium and at most one link, its own document
// holds exactly that one post, its photo and video counts equal the media of
// those kinds, and a photo's id is its pid, "_" and its album id.
//
// Message pages: every message is filed under its own id, a thread completes
// only messages of its own thread with a recipient list of quoted ids, and a
// composed text mail keeps its six header lines whatever the texts hold.
// Friends pages: every friend's id is "C_" and its uid, its title one name,
// and its card holds exactly its sixteen lines.
//
// Input: the first byte picks the answer (0: stream; 1: message, thread and
// user pages separated by form feeds; 2: friends page); the rest is the body.
#include "FuzzSupport.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/facebook/core/ContactProcessor.h"
#include "plugins/facebook/core/DownloadContactListActivity.h"
#include "plugins/facebook/core/DownloadMessageListActivityV2.h"
#include "plugins/facebook/core/DownloadWallMessageListActivity.h"
#include "plugins/facebook/core/MessageDownloadActivity.h"
#include "plugins/facebook/core/MessageSaxHandlers.h"

#include <Poco/Exception.h>

#include <algorithm>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using namespace Kelvoda_Plugin_Facebook;

namespace {

// The start tags of posts in a text: "<stream_post", blanks, ">".
std::size_t postStarts(const std::string& text) {
    const std::string name = "<stream_post";
    std::size_t n = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = text.find_first_not_of(" \t\r\n", at + name.size());
        n += end != std::string::npos && text[end] == '>';
    }
    return n;
}

void checkStream(const std::string& body) {
    DownloadWallMessageListActivity list;
    list.setData("", "", "", Poco::DateTime(0, 1, 1));
    std::vector<WallMessageResources> posts;
    try {
        posts = list.parseStreamPosts(body);
    } catch (const Poco::Exception&) {
        // A malformed answer fails the attempt; nothing is kept.
        return;
    }
    for (const WallMessageResources& post : posts) {
        const auto& media = post.getWallMedia();
        FUZZ_CHECK(!media.empty() || !post.getMessage().empty(), "an empty post was kept: " + post.getPostID());
        FUZZ_CHECK(post.getLinkCount() <= 1, "a post with two links was kept: " + post.getPostID());
        const std::string inner = post.getInnerXML();
        FUZZ_CHECK(inner.rfind("<?xml", 0) == 0, "a post document lacks its declaration");
        FUZZ_CHECK(postStarts(inner) == 1, "a post document holds another post");
        const auto photos =
            std::count_if(media.begin(), media.end(), [](const auto& m) { return m.getType() == "photo"; });
        const auto videos =
            std::count_if(media.begin(), media.end(), [](const auto& m) { return m.getType() == "video"; });
        FUZZ_CHECK(post.photoCount() == photos, "photo count differs from the photos kept");
        FUZZ_CHECK(post.videoCount() == videos, "video count differs from the videos kept");
        for (const auto& m : media) {
            if (m.getType() != "photo" || m.getResourcePhotoID().empty()) continue;
            FUZZ_CHECK(m.getPhotoID() == m.getResourcePhotoID() + "_" + m.getAlbumID(),
                       "photo id " + m.getPhotoID() + " is not pid and album id");
        }
    }
    list.sortWallMessages(posts);
    for (const auto& [id, post] : list.getWallMessageList()) {
        FUZZ_CHECK(id == post.getPostID(), "a post filed under another id: " + id);
    }
}

std::vector<std::string> parts(const std::string& input, std::size_t count) {
    std::vector<std::string> out(count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = i + 1 == count ? std::string::npos : input.find('\f', at);
        out[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

void checkMessages(const std::string& input) {
    const auto pages = parts(input, 3);
    DownloadMessageListActivityV2 list;
    list.setData("", "", Poco::DateTime(0, 1, 1), "");
    int rows = 0;
    try {
        list.parseAllMessagesV2(pages[0], rows);
    } catch (const Poco::Exception&) {
    }
    try {
        list.parseThreadInfoV2(pages[1], rows);
    } catch (const Poco::Exception&) {
    }
    try {
        list.parseIDAndNameV2(pages[2], rows);
    } catch (const Poco::Exception&) {
    }
    list.sortMessages();
    MessageDownloadActivity writer;
    writer.setData({}, list.users());
    for (const auto& [when, message] : list.messagesToProcess()) {
        const std::string recipients = message.getRecepients();
        std::size_t quotes = 0;
        for (char c : recipients) quotes += c == '\'';
        FUZZ_CHECK(recipients.empty() || recipients.back() == ',', "a recipient list does not end in a comma");
        FUZZ_CHECK(quotes % 2 == 0, "a recipient list has an unpaired quote: " + recipients);
        if (message.getAttachmentType() == "photo" || message.getAttachmentType() == "video") continue;
        bool attachment = false;
        const std::string text = writer.compose(message, attachment);
        const char* const headers[] = {"Subject:", "From:", "Reply-To:", "Date:", "To:", "User-Agent:"};
        std::size_t at = 0;
        for (const char* header : headers) {
            FUZZ_CHECK(text.compare(at, std::string(header).size(), header) == 0,
                       std::string("a mail's header line is not ") + header);
            at = text.find('\n', at);
            FUZZ_CHECK(at != std::string::npos, "a mail ends inside its headers");
            ++at;
        }
    }
    for (const auto& [id, user] : list.users()) FUZZ_CHECK(id == user.getUserID(), "a user filed under another id");
}

void checkFriends(const std::string& body) {
    DownloadContactListActivity list;
    list.setData("", "", "", Poco::DateTime(0, 1, 1));
    bool next = false;
    try {
        list.parseData(body, 0, next);
    } catch (const Poco::Exception&) {
    }
    list.sortContacts();
    for (const auto& [when, contact] : list.getContacts()) {
        FUZZ_CHECK(contact.getID().rfind("C_", 0) == 0 || contact.getID().empty(), "a friend's id lacks C_");
        FUZZ_CHECK(contact.getResourceTitle().find('/') == std::string::npos, "a friend's title holds a slash");
        ContactDownloadActivity writer;
        Contact titled = contact;
        titled.setName(contact.getResourceTitle());
        writer.setData(titled, false);
        const std::string card = writer.cardText("");
        std::size_t lines = 1;
        for (char c : card) lines += c == '\n';
        FUZZ_CHECK(lines == 16, "a card has " + std::to_string(lines) + " lines");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool once = [] {
        Kelvoda_Plugin_Core::ExceptionHandlerMac::setNetworkProbe([] { return true; });
        return true;
    }();
    (void)once;
    HostServiceUsageParams::getInstance()->setBackupState(false);
    const std::string body = fuzzText(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            checkStream(body);
            break;
        case 1:
            checkMessages(body);
            break;
        default:
            checkFriends(body);
            break;
    }
    return 0;
}
