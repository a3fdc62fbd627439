/*
 * Puts plain functions in front of one process-wide channel server. Apart from the lifecycle
 * functions and the network check, each passes a lambda to onServer, which takes a reference to
 * the server, waits for its start work, runs the lambda and hands back status and error text.
 * Texts are converted inside the lambda, so a malformed path ends as status 0 like other
 * exceptions there. _initializePluginChannel has to come first; without a server the operations
 * answer 0, or false for _isFolderStored.
 */
#include "plugincore/PluginChannelFunctions.h"

#include "common/HostService.h"
#include "platform/Console.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/ChannelSettings.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>

using Kelvoda_Plugin_Core::ChannelPaths;
using Kelvoda_Plugin_Core::PluginChannelServer;

// Operations load this without g_lifecycleMutex; the atomic pointer lets them take their own
// reference while another thread drops the server.
std::atomic<std::shared_ptr<PluginChannelServer>> g_pChannelServer;

namespace {

// Making and dropping the server are one step each, so two threads opening
// the channel at once make one server.
std::mutex g_lifecycleMutex;

std::string text(const char* bytes) { return bytes ? std::string(bytes) : std::string(); }

// A path text: UTF-8, localised by the server.
std::string localisedPath(const PluginChannelServer& server, const char* bytes) {
    std::string path = text(bytes);
    // Thrown inside an onServer lambda, so the caller sees status 0 and its error text unchanged.
    if (!ChannelPaths::isValidUtf8(path)) throw std::invalid_argument("The path is not UTF-8 text.");
    return server.culturedValueString(path);
}

// An entry text: UTF-8, else read as ISO 8859-1.
std::string entryText(const char* bytes) {
    std::string entry = text(bytes);
    // A lone byte E9, for example, is not valid UTF-8 and is stored as the two bytes C3 A9.
    return ChannelPaths::isValidUtf8(entry) ? entry : ChannelPaths::latin1ToUtf8(entry);
}

// Runs one server operation: no server gives 0 and an empty error text; an
// exception gives 0 and leaves the error text as it stood.
template <typename Operation>
int onServer(std::string& error, bool logException, Operation&& operation) {
    // This local reference keeps the server alive to the end of the operation, even if
    // _releasePluginChannel runs meanwhile.
    std::shared_ptr<PluginChannelServer> server = g_pChannelServer.load();
    if (!server) {
        error.clear();
        return 0;
    }
    try {
        // The drive is touched only once the run's start has settled it.
        server->waitForStartWork();
        // A separate text, copied out only after a normal return, so an operation that throws
        // halfway leaves no partial message with the caller. The copy also clears an old message
        // when the server reports none.
        std::string serverError;
        const int status = operation(*server, serverError);
        error = serverError;
        return status;
    } catch (const std::exception& failure) {
        if (logException) Console::log(std::string("EXCAPTION -- Reason : ") + failure.what());
        return 0;
    }
}

}  // namespace

void _initializePluginChannel(const char* pluginRoot, const char* CEK, bool deviceLocked, const char* mountPoint,
                              const char* culture, std::string& error) {
    (void)error;
    try {
        std::lock_guard lock(g_lifecycleMutex);
        // An existing server wins and the new arguments are ignored. The check sits inside the
        // lock so that a second thread sees the first one's server.
        if (g_pChannelServer.load()) return;
        // If construction throws, nothing is stored and a later call can try again.
        g_pChannelServer.store(std::make_shared<PluginChannelServer>(text(pluginRoot), text(CEK), deviceLocked,
                                                                     text(mountPoint), text(culture)));
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to open the plug-in channel : ") + failure.what());
    }
}

void _releasePluginChannel() {
    // Declared outside the locked block, so if this is the last reference the server is destroyed
    // after the mutex is free, and closing its files does not hold up an initialise.
    std::shared_ptr<PluginChannelServer> released;
    {
        std::lock_guard lock(g_lifecycleMutex);
        released = g_pChannelServer.exchange(nullptr);
    }
    // The server (and its open files) goes when its last caller is done.
}

void _setPluginWrapperObject() {
    // Goes to the server directly and not through onServer, so it does not wait for the start
    // work.
    std::shared_ptr<PluginChannelServer> server = g_pChannelServer.load();
    if (server && !server->hostService()) server->setHostService(std::make_shared<HostService>("", "", false, ""));
}

// Passes false for logException: an exception gives 0 without a console line.
int _openFile(const char* path, long handle, std::string& error) {
    return onServer(error, false, [&](PluginChannelServer& server, std::string& serverError) {
        return server.createFile(localisedPath(server, path), handle, serverError);
    });
}

// The file is found by its handle, yet the path is still converted: one that is not UTF-8 throws
// before closeFile is reached, and the file is not closed by this call.
int _closeFile(const char* path, long handle, const char* dataXML, std::string& error) {
    return onServer(error, true, [&](PluginChannelServer& server, std::string& serverError) {
        (void)localisedPath(server, path);
        return server.closeFile(handle, entryText(dataXML), serverError);
    });
}

int _createFile(const char* path, std::string& error, bool isFolder) {
    return onServer(error, true, [&](PluginChannelServer& server, std::string& serverError) {
        const std::string localised = localisedPath(server, path);
        // The handle -1 matches _deleteFile, where -1 selects deletion by path.
        return isFolder ? server.createDirectory(localised, serverError)
                        : server.createFile(localised, -1, serverError);
    });
}

int _writeDataToFile(const char* path, long handle, const void* buffer, long length, bool shouldUpdateExtension,
                     std::string& error) {
    return onServer(error, true, [&](PluginChannelServer& server, std::string& serverError) {
        (void)localisedPath(server, path);
        // A null buffer is accepted with length 0 and gives an empty write. A negative length must
        // stop here, because the range built below would end before it starts.
        if (length < 0 || (length > 0 && !buffer)) throw std::invalid_argument("The buffer does not hold the length.");
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        PluginChannelServer::Buffer data(bytes, bytes + length);
        return server.writeFile(handle, data, shouldUpdateExtension, serverError);
    });
}

int _checkFileLength(long handle, unsigned long long length, std::string& error) {
    return onServer(error, true, [&](PluginChannelServer& server, std::string& serverError) {
        return server.checkFileLength(handle, length, serverError);
    });
}

int _deleteFile(const char* path, long handle, std::string& error, bool isFolder) {
    return onServer(error, false, [&](PluginChannelServer& server, std::string& serverError) {
        const std::string localised = localisedPath(server, path);
        // Tested first, so the handle plays no part when a folder is deleted.
        if (isFolder) return server.deleteDirectory(localised, serverError);
        if (handle == -1) return server.deleteFileWithPath(localised, serverError);
        return server.deleteFile(handle, serverError);
    });
}

int _renameFile(const char* oldPath, const char* newPath, std::string& error, bool isFolder) {
    return onServer(error, false, [&](PluginChannelServer& server, std::string& serverError) {
        // Both paths are converted before the server is asked, so a malformed new path leaves the
        // old name in place.
        const std::string from = localisedPath(server, oldPath);
        const std::string to = localisedPath(server, newPath);
        return isFolder ? server.renameDirectory(from, to, serverError) : server.renameFile(from, to, serverError);
    });
}

bool _isFolderStored(const char* path) {
    std::string error;
    // The answer travels through onServer as 1 or 0, so a missing server and an exception also
    // come out as false.
    return onServer(error, true, [&](PluginChannelServer& server, std::string&) {
               return server.isFolderStored(localisedPath(server, path)) ? 1 : 0;
           }) == 1;
}

int _writeFolderDataXML(const char* folderPath, const char* dataXML, std::string& error) {
    return onServer(error, false, [&](PluginChannelServer& server, std::string& serverError) {
        const std::string folder = localisedPath(server, folderPath);
        const std::string entry = entryText(dataXML);
        // Reached after the path check. Unlike an exception, which also gives 0, this return
        // clears the caller's error text.
        if (entry.empty()) return 0;
        return server.writeFolderDataXML(folder, entry, serverError);
    });
}

bool _isNetworkUp() {
    // One plain GET of a public page; the answer counts when it is UTF-8
    // text. Bounded in time and size; redirects are not followed.
    constexpr std::size_t kMaxPageBytes = 1 << 20;
    // A failed lookup, a refused connection or a time-out throws, and the handler below turns each
    // into false.
    try {
        const std::string address = Kelvoda_Plugin_Core::ChannelSettings::networkCheckURL();
        if (address.empty()) return false;
        Poco::URI uri(address);
        // HTTPClientSession speaks plain HTTP, so an https address is turned down here.
        if (uri.getScheme() != "http" || uri.getHost().empty()) {
            Console::log("The network check address is not an http address: " + address);
            return false;
        }
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        // Ten seconds for each network wait, not for the whole request; a slow but steady server
        // can take longer.
        session.setTimeout(Poco::Timespan(10, 0));
        std::string target = uri.getPathAndQuery();
        // A request line needs a path, so an address with only a host asks for "/".
        if (target.empty()) target.push_back('/');
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Cache-Control", "no-cache");
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        // The status code is not examined: an error page or a redirect's own text counts as an
        // answer too.
        std::istream& body = session.receiveResponse(response);
        std::string page;
        char chunk[8192];
        // The limit is 128 full chunks of 8192 bytes, so the page stops at exactly 1048576 bytes.
        while (body && page.size() < kMaxPageBytes) {
            body.read(chunk, sizeof chunk);
            // The last read usually falls short and sets the fail state, but gcount still gives
            // its bytes, which must be kept before the loop ends.
            page.append(chunk, static_cast<std::size_t>(body.gcount()));
        }
        // Tests bad and not fail, since an ordinary end of the page sets fail as well.
        if (body.bad() || page.empty()) return false;
        if (ChannelPaths::isValidUtf8(page)) return true;
        // A page cut at the size limit may end inside a character.
        for (int cut = 1; cut <= 3 && page.size() >= kMaxPageBytes && page.size() > 1; ++cut) {
            page.pop_back();
            if (ChannelPaths::isValidUtf8(page)) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}
