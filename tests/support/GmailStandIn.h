#pragma once
// A loopback HTTPS stand-in for Google's ClientLogin sign-in and contacts
// feed as the Gmail plug-in uses them: "SID=/LSID=/Auth=" replies (or a 403
// "Error=BadAuthentication"), Atom pages of contacts with gd: and gContact:
// elements, paged by a "next" link, and contact photos. Its certificate comes
// from a test CA made at start (caFile()). Every request is recorded, with
// its Authorization header, so tests see where the token went.

#include "DeadLinks.h"
#include "TempDir.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class GmailStandIn {
public:
    struct Contact {
        std::string id;  // the feed's id text
        std::string title;
        std::string updated = "2020-01-02T03:04:05.000Z";
        std::string givenName;
        std::string familyName;
        std::string email;  // home e-mail
        std::string phone;  // mobile
        std::string note;
        // Photo bytes; empty: no photo link. photoLink overrides the link.
        std::string photo;
        std::string photoLink;
    };
    struct Request {
        std::string method;
        std::string target;
        std::string authorization;
        std::string body;
    };

    GmailStandIn();
    ~GmailStandIn();
    GmailStandIn(const GmailStandIn&) = delete;
    GmailStandIn& operator=(const GmailStandIn&) = delete;

    std::string origin() const;  // "https://127.0.0.1:<port>"
    std::string caFile() const;
    std::string signInUrl() const { return origin() + "/accounts/ClientLogin"; }
    std::string feedUrl() const { return origin() + "/m8/feeds/contacts/default/full?max-results=2"; }
    std::string photoUrl(const std::string& id) const { return origin() + "/photos/" + id; }

    // Accounts ClientLogin knows; token "" grants none (reply without Auth=).
    void setAccount(const std::string& user, const std::string& password, const std::string& token);
    // The contacts, served two per page in this order.
    void setContacts(std::vector<Contact> contacts);
    // The contact's postal addresses as the service formats them, one line
    // of the address a line (empty: none).
    void setAddresses(const std::string& contactId, const std::string& home, const std::string& work);

    // Switches.
    void setFeedStatus(int status);   // e.g. 401 for every feed page
    void setPhotoStatus(int status);  // e.g. 404 for every photo
    // That feed page (0-based) answers the status on every request until it
    // is set to 200 again: a lasting failure of a later page.
    void setPageStatus(std::size_t page, int status);
    // The contact's photo answers the status until it is set to 200 again.
    void setPhotoStatusFor(const std::string& contactId, int status);
    // The feed names the contact's photo at a dead address: on a host that
    // does not resolve or a port that refuses. DeadLink::None names it here.
    void setDeadPhoto(const std::string& contactId, DeadLink link);
    void setTruncatedFeed(bool truncated);      // a page cut in the middle
    void setNextLink(const std::string& link);  // overrides every page's next link ("" : normal)

    std::vector<Request> requests() const;
    void clearRequests();

    static std::string pngBytes(const std::string& tag);
    static std::string jpegBytes(const std::string& tag);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
