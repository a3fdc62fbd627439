#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Flickr's REST API as the sign-in needs it: signed GET calls of named
// methods over verified HTTPS, made off the main thread and answered on it,
// and the address of the authorisation page for a frob.
namespace FlickrApi {

using Arguments = std::vector<std::pair<std::string, std::string>>;

// api_sig: the MD5 digest (lower-case hex) of the shared secret followed by
// every parameter's name and plain value, names in ascending byte order.
std::string apiSig(const std::string& sharedSecret, Arguments parameters);

// A reply as a nested dictionary flattened to paths below <rsp>: "frob",
// "auth/token", "auth/perms"... each the element's text.
using Reply = std::map<std::string, std::string>;

struct Context {
    std::string apiKey;
    std::string sharedSecret;
    std::string restUrl;  // https://.../services/rest/
    std::string authUrl;  // https://.../services/auth/
    std::string caFile;   // empty: the system's authorities
};

// The query of a signed call: method, api_key, the arguments, api_sig.
std::string signedQuery(const Context& context, const std::string& method, const Arguments& arguments);
// The authorisation page: api_key, perms and frob, signed.
std::string authorizationAddress(const Context& context, const std::string& frob, const std::string& permission);

// Parses a reply: the paths when <rsp stat="ok">, nothing otherwise (a
// service error counts as a failure).
std::optional<Reply> parseReply(const std::string& body);

// Calls the method on a thread of its own and hands the outcome to `done`
// on the main thread (MainThread::post): a reply, or nothing with an error
// text (also for a body that ended before its declared length). The call's
// time-out bounds connecting and each read.
using Completion = std::function<void(const std::optional<Reply>& reply, const std::string& error)>;
void call(const Context& context, const std::string& method, const Arguments& arguments,
          std::chrono::milliseconds timeout, Completion done);

}  // namespace FlickrApi
