#include "GmailStandIn.h"

#include "LoopbackTls.h"
#include "SampleMedia.h"
#include "StandInServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <optional>
#include <sstream>

using namespace Poco::Net;

namespace {

using sample::xmlEscape;

}  // namespace

// Holds the server and all state behind the setters. The handlers run on pool threads with a
// pointer to this object, so it must stay in place while the server runs.
class GmailStandIn::Impl {
public:
    Impl() {
        // The certificate files must exist before the context below loads them.
        makeTestCertificates(certDir.path(), "Gmail Stand-in Test CA");
        Context::Ptr context = new Context(Context::SERVER_USE, (certDir.path() / "server.key").string(),
                                           (certDir.path() / "server.pem").string(), "", Context::VERIFY_NONE, 9, false,
                                           "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        // Port 0 lets the system pick a free port; it is read back before start(), because
        // origin() puts it into the links of the feed.
        SecureServerSocket socket(SocketAddress("127.0.0.1", 0), 64, context);
        port = socket.address().port();
        server = makeStandInServer([this](HTTPServerRequest& req, HTTPServerResponse& resp) { handle(req, resp); },
                                   pool, socket, 4, 64);
        server->start();
    }
    // The server is stopped here, before the members go, since a running handler still uses the
    // mutex and the maps.
    ~Impl() { stopStandInServer(*server); }

    void handle(HTTPServerRequest& req, HTTPServerResponse& resp) {
        Request r;
        r.method = req.getMethod();
        // Kept as sent, with the query and its escapes; only the routing below works on the
        // decoded path.
        r.target = req.getURI();
        r.authorization = req.get("Authorization", "");
        std::ostringstream body;
        Poco::StreamCopier::copyStream(req.stream(), body);
        r.body = body.str();
        {
            // Logged before the answer goes out, so a client that has its reply also finds its
            // request in requests(). The lock ends with this block: the handlers take the same
            // mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(r);
        }
        const Poco::URI uri(r.target);
        const std::string path = uri.getPath();
        if (path == "/accounts/ClientLogin") return signIn(r, resp);
        if (path == "/m8/feeds/contacts/default/full") return feed(uri, r, resp);
        // Cuts the 8 characters of the prefix and leaves the key that photoUrlOf() appended.
        if (path.rfind("/photos/", 0) == 0) return photo(path.substr(8), r, resp);
        send(resp, 404, "text/plain", "not here");
    }

    // Takes no lock, as some callers already hold it. With truncate the declared length stays that
    // of the whole body but only half is written: 1001 bytes announced, 500 sent.
    void send(HTTPServerResponse& resp, int status, const std::string& type, const std::string& body,
              bool truncate = false) {
        resp.setStatus(static_cast<HTTPResponse::HTTPStatus>(status));
        resp.setContentType(type);
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        std::ostream& out = resp.send();
        out << (truncate ? body.substr(0, body.size() / 2) : body);
        out.flush();
    }

    // Splits the form body at '&' and decodes the values, not the names: "Email=a%40b&Passwd=x+y"
    // gives "a@b" and "x y". A piece without '=' becomes a field with an empty value, and of a
    // repeated field the last one counts.
    void signIn(const Request& r, HTTPServerResponse& resp) {
        std::map<std::string, std::string> fields;
        std::string pair;
        std::istringstream parts(r.body);
        while (std::getline(parts, pair, '&')) {
            const std::size_t eq = pair.find('=');
            std::string value;
            Poco::URI::decode(eq == std::string::npos ? "" : pair.substr(eq + 1), value, true);
            fields[pair.substr(0, eq)] = value;
        }
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = accounts.find(fields["Email"]);
        // An unknown user and a wrong password get the same answer.
        if (found == accounts.end() || found->second.first != fields["Passwd"]) {
            return send(resp, 403, "text/plain", "Error=BadAuthentication\n");
        }
        std::string reply = "SID=sid-value\nLSID=lsid-value\n";
        // An account set with an empty token signs in with status 200 but without an Auth line.
        if (!found->second.second.empty()) reply += "Auth=" + found->second.second + "\n";
        send(resp, 200, "text/plain", reply);
    }

    // Builds the feed for the contacts at 0-based positions first and first + 1. The caller must
    // hold the mutex. A start past the end gives a valid feed with no entries.
    std::string page(std::size_t first, const std::string& next) {
        std::string text =
            "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
            "xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/' xmlns:gContact='http://schemas.google.com/"
            "contact/2008' xmlns:gd='http://schemas.google.com/g/2005'><id>feed</id>"
            "<updated>2020-01-01T00:00:00.000Z</updated><title>Contacts</title>";
        if (!next.empty()) text += "<link rel='next' type='application/atom+xml' href='" + xmlEscape(next) + "'/>";
        for (std::size_t i = first; i < first + 2 && i < contacts.size(); ++i) {
            const Contact& c = contacts[i];
            text += "<entry><id>" + xmlEscape(c.id) + "</id><updated>" + c.updated + "</updated>" + "<title>" +
                    xmlEscape(c.title) + "</title><content>" + xmlEscape(c.note) + "</content>";
            // A link set on the contact wins over its photo bytes; with neither, the entry gets no
            // photo link.
            std::string link = !c.photoLink.empty() ? c.photoLink : (c.photo.empty() ? "" : photoUrlOf(c.id));
            // Only the origin is swapped, path and query stay. A contact without a photo link gets
            // none by being marked dead.
            if (const auto dead = deadPhotos.find(c.id); dead != deadPhotos.end() && !link.empty())
                link = dead_links::origin(dead->second, "") + Poco::URI(link).getPathEtc();
            if (!link.empty() || !c.photoLink.empty()) {
                text += "<link rel='http://schemas.google.com/contacts/2008/rel#photo' type='image/*' href='" +
                        xmlEscape(link) + "'/>";
            }
            text += "<link rel='self' type='application/atom+xml' href='" + xmlEscape(origin() + "/self") + "'/>";
            text += "<gd:name><gd:givenName>" + xmlEscape(c.givenName) + "</gd:givenName><gd:familyName>" +
                    xmlEscape(c.familyName) + "</gd:familyName></gd:name>";
            if (!c.email.empty()) {
                text += "<gd:email rel='http://schemas.google.com/g/2005#home' address='" + xmlEscape(c.email) +
                        "' primary='true'/>";
            }
            if (!c.phone.empty()) {
                text += "<gd:phoneNumber rel='http://schemas.google.com/g/2005#mobile'>" + xmlEscape(c.phone) +
                        "</gd:phoneNumber>";
            }
            const auto addressed = addresses.find(c.id);
            // Pointers avoid copying the addresses; null stands for a contact with none set.
            // Either kind is left out when empty, so a contact may have just one.
            for (const auto& [kind, address] :
                 {std::pair{"home", addressed == addresses.end() ? nullptr : &addressed->second.first},
                  std::pair{"work", addressed == addresses.end() ? nullptr : &addressed->second.second}}) {
                if (address == nullptr || address->empty()) continue;
                text += std::string("<gd:structuredPostalAddress rel='http://schemas.google.com/g/2005#") + kind +
                        "'><gd:formattedAddress>" + xmlEscape(*address) + "</gd:formattedAddress>";
                // The first line again as the street, as the service splits it.
                text += "<gd:street>" + xmlEscape(address->substr(0, address->find('\n'))) +
                        "</gd:street></gd:structuredPostalAddress>";
            }
            text += "</entry>";
        }
        return text + "</feed>";
    }

    // The key is the path of the contact id, so an id with path "/a/1" gives "/photos//a/1". The
    // double slash is needed: handle() cuts the prefix and photo() compares the remaining "/a/1"
    // with the id's path.
    std::string photoUrlOf(const std::string& id) const { return origin() + "/photos/" + Poco::URI(id).getPath(); }

    // Answers one page under the lock. The status for the whole feed is tested before that of a
    // single page. The page size 2 is fixed here and in page(), whatever max-results says; all its
    // uses must change together.
    void feed(const Poco::URI& uri, const Request&, HTTPServerResponse& resp) {
        std::lock_guard<std::mutex> lock(mutex);
        if (feedStatus != 200) return send(resp, feedStatus, "text/plain", "refused");
        std::size_t start = 0;
        for (const auto& [key, value] : uri.getQueryParameters()) {
            // The query counts from 1, the code from 0: start-index=3 gives start 2, which is page
            // 1 in pageStatus.
            if (key == "start-index") start = static_cast<std::size_t>(std::stoul(value)) - 1;
        }
        if (const auto failing = pageStatus.find(start / 2); failing != pageStatus.end())
            return send(resp, failing->second, "text/plain", "page failed");
        std::string next;
        // With 5 contacts, start 0 links to index 3, start 2 to index 5, and start 4 has no next
        // link, as 6 is not below 5.
        if (start + 2 < contacts.size()) {
            next = origin() + "/m8/feeds/contacts/default/full?max-results=2&start-index=" + std::to_string(start + 3);
        }
        // Replaces the link on every page, the last one included, so a link back into the feed
        // keeps the paging going.
        if (nextOverride) next = *nextOverride;
        send(resp, 200, "application/atom+xml", page(start, next), truncated);
    }

    // The status for all photos is tested first, then the one for this contact, then the bytes. A
    // contact without bytes is answered 404, and bytes of any format go out as image/png.
    void photo(const std::string& key, const Request&, HTTPServerResponse& resp) {
        std::lock_guard<std::mutex> lock(mutex);
        if (photoStatus != 200) return send(resp, photoStatus, "text/plain", "no photo");
        for (const auto& [id, status] : photoStatusFor)
            if (Poco::URI(id).getPath() == key) return send(resp, status, "text/plain", "no photo");
        for (const Contact& c : contacts) {
            if (Poco::URI(c.id).getPath() == key && !c.photo.empty()) return send(resp, 200, "image/png", c.photo);
        }
        send(resp, 404, "text/plain", "no photo");
    }

    // Needs no lock: the port is set before the server starts and does not change.
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }

    TempDir certDir;
    std::uint16_t port = 0;
    Poco::ThreadPool pool{2, 8};
    std::unique_ptr<HTTPServer> server;
    // Guards the members below it. page() relies on its caller for it.
    mutable std::mutex mutex;
    // Password, then token, by user name.
    std::map<std::string, std::pair<std::string, std::string>> accounts;
    std::vector<Contact> contacts;
    std::map<std::string, std::pair<std::string, std::string>> addresses;  // home, work by contact id
    std::vector<Request> log;
    int feedStatus = 200;
    int photoStatus = 200;
    std::map<std::size_t, int> pageStatus;       // by 0-based page
    std::map<std::string, int> photoStatusFor;   // by contact id
    std::map<std::string, DeadLink> deadPhotos;  // by contact id
    bool truncated = false;
    // Unset means that feed() works out the link itself.
    std::optional<std::string> nextOverride;
};

GmailStandIn::GmailStandIn() : m_impl(std::make_unique<Impl>()) {}
// Defined here because destroying the pointer needs the complete Impl.
GmailStandIn::~GmailStandIn() = default;

std::string GmailStandIn::origin() const { return m_impl->origin(); }
std::string GmailStandIn::caFile() const { return (m_impl->certDir.path() / "ca.pem").string(); }

void GmailStandIn::setAccount(const std::string& user, const std::string& password, const std::string& token) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->accounts[user] = {password, token};
}

void GmailStandIn::setAddresses(const std::string& contactId, const std::string& home, const std::string& work) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->addresses[contactId] = {home, work};
}

// Addresses, photo statuses and dead links are kept by contact id, so they outlast a new list and
// apply again to the same ids.
void GmailStandIn::setContacts(std::vector<Contact> contacts) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->contacts = std::move(contacts);
}

void GmailStandIn::setFeedStatus(int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->feedStatus = status;
}

// Page 1 is the one asked for with start-index=3. 200 removes the entry, since feed() answers any
// entry it finds as a failed page.
void GmailStandIn::setPageStatus(std::size_t page, int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (status == 200)
        m_impl->pageStatus.erase(page);
    else
        m_impl->pageStatus[page] = status;
}

// 200 erases here too: photo() answers any stored status with "no photo" instead of the bytes.
void GmailStandIn::setPhotoStatusFor(const std::string& contactId, int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (status == 200)
        m_impl->photoStatusFor.erase(contactId);
    else
        m_impl->photoStatusFor[contactId] = status;
}

void GmailStandIn::setDeadPhoto(const std::string& contactId, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link == DeadLink::None)
        m_impl->deadPhotos.erase(contactId);
    else
        m_impl->deadPhotos[contactId] = link;
}

void GmailStandIn::setPhotoStatus(int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->photoStatus = status;
}

void GmailStandIn::setTruncatedFeed(bool truncated) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->truncated = truncated;
}

// An empty link brings back the computed one; it does not remove the link from the feed.
void GmailStandIn::setNextLink(const std::string& link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link.empty()) {
        m_impl->nextOverride.reset();
    } else {
        m_impl->nextOverride = link;
    }
}

// Returns a copy, so the caller can go through it while further requests are logged.
std::vector<GmailStandIn::Request> GmailStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->log;
}

void GmailStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->log.clear();
}

// The PNG signature followed by the tag: enough to tell the type and to tell two photos apart, but
// not an image that decodes.
std::string GmailStandIn::pngBytes(const std::string& tag) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + "png-" + tag;
}

std::string GmailStandIn::jpegBytes(const std::string& tag) {
    // The length 10 must be given: the fifth byte is zero, and without it the string would end
    // after four.
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + "jpg-" + tag;
}
