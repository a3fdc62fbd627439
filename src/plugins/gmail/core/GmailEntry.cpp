#include "plugins/gmail/core/GmailEntry.h"

#include "platform/TlsClient.h"
#include "plugincore/CoreBackupRun.h"
#include "plugincore/CoreEntryPoints.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SetAsideCopies.h"
#include "plugins/gmail/core/EmailProcessorV2.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/GmailPluginCore.h"
#include "plugins/gmail/core/GmailRebuild.h"
#include "plugins/gmail/core/GmailSignIn.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace Kelvoda_Plugin_Gmail {

namespace {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

// A ClientLogin reply is a few short lines.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "GMail",
                                                 .noCore = "No Gmail core object",
                                                 .logSource = "GmailEntry.cpp",
                                                 .stopLine = "Stop backup called gmail Plugin core: "};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<GmailPluginCore, kTexts>;

void logInfo(const std::string& message, int line) { Entries::log(message, line); }

int coreFailure(GmailPluginCore& core, const Poco::Exception& exception, const std::string& description, char* error) {
    core.handleException("GMail", exception, description + exception.displayText());
    PluginCore::copyToBuffer(core.getExceptionDetails(), error);
    return core.getExceptionCode();
}

std::string readBounded(std::istream& in, std::size_t limit) {
    std::string text;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) throw Poco::DataFormatException("Sign-in reply too long");
    }
    return text;
}

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int releaseObject(void* handle, char* error) { return Entries::releaseObject(handle, error); }

void setAccount(void* handle, const char* userName, const char* password) {
    if (handle == nullptr) return;
    Entries::coreOf(handle)->setUserName(GmailPluginCore::ToString(userName));
    Entries::coreOf(handle)->setPassword(GmailPluginCore::ToString(password));
}

int isImapEnabled(void* handle, bool& enabled, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    logInfo("isImapEnabled() Called", __LINE__);
    GmailPluginCore& core = *Entries::coreOf(handle);
    EmailProcessorV2 processor;
    processor.setImapSettings(core.imapSettings());
    processor.initialize(core.getDBConnectionString(), core.getUserName(), core.getPassword(), Poco::DateTime(0, 1, 1));
    return processor.isImapEnabled(enabled, error);
}

int authenticate(void* handle, char* userName, char* password, char* token, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    GmailPluginCore& core = *Entries::coreOf(handle);
    logInfo("GMail Authentication Started.", __LINE__);
    core.setUserName(GmailPluginCore::ToString(userName));
    core.setPassword(GmailPluginCore::ToString(password));

    std::vector<char> endpoint(PluginCore::kBufferSize, '\0');
    const int lookup = core.getValueString("plugin.autheticationUrl", endpoint.data(), error);
    if (lookup != 1) return lookup;
    try {
        const Poco::URI uri(std::string(endpoint.data()));
        // The password never travels in clear text.
        if (Poco::icompare(uri.getScheme(), "https") != 0) {
            throw Poco::Net::NetException("The sign-in address must use https", uri.getHost());
        }
        // A session with a verifying context of its own: the process-wide
        // default context is shared with other plug-ins and left alone.
        std::unique_ptr<TlsClient::Session> session =
            TlsClient::openSession(uri.getHost(), uri.getPort(), core.caFile());
        session->setTimeout(Poco::Timespan(60, 0));
        std::string path = uri.getPathEtc();
        if (path.empty()) path = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Content-type", "application/x-www-form-urlencoded");
        const std::string body =
            GmailSignIn::requestBody(GmailPluginCore::ToString(userName), GmailPluginCore::ToString(password));
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session->sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const std::string reply = readBounded(in, kMaxReplyBytes);

        std::string granted;
        if (GmailSignIn::extractToken(reply, granted)) {
            core.setAuthToken(granted);
            PluginCore::copyToBuffer(granted, token);
            logInfo("GMail Authentication Successful.", __LINE__);
        } else {
            logInfo("GMail Authentication UnSuccessful.", __LINE__);
        }
        return 1;
    } catch (const Poco::Exception& exception) {
        // The display text names the failure, never the form that held the password.
        return coreFailure(core, exception, "Exception occurred while authenticating. ", error);
    }
}

int backup(void* handle, char* connectionString, char* token, char* backupFrom, char* dataTypes, char* pluginRoot,
           char* CEK, char* mountPoint, bool deviceLocked, char* culture, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    GmailPluginCore& core = *Entries::coreOf(handle);
    const Kelvoda_Plugin_Core::CoreRunPlace place{pluginRoot, CEK, mountPoint, deviceLocked, culture};
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "GMail")
        .settlesSetAsideCopies(Kelvoda_Plugin_Core::SetAsideCopies::kSuffix)
        .rebuildsWith(std::make_shared<GmailRebuild>())
        .run(place, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            core.setDBConnectionString(GmailPluginCore::ToString(connectionString));
            core.setAuthToken(GmailPluginCore::ToString(token));
            GmailDbInterface database;
            const Poco::DateTime from = database.convertToDateTime(GmailPluginCore::ToString(backupFrom));

            std::string types = GmailPluginCore::ToString(dataTypes);
            if (!types.empty()) logInfo("User Selected Data Types - " + types, __LINE__);
            // An unusable contacts address is a configuration error before any
            // request, not a run that silently backs up no contacts.
            if (types.find("Contacts;") != std::string::npos) core.contactsFeedUrl();
            for (std::size_t at = types.find(';'); at != std::string::npos; at = types.find(';')) {
                const std::string name = types.substr(0, at);
                if (!params->isBackupStopped()) {
                    if (name == "Contacts") {
                        core.backupContacts(core, from, error);
                    } else if (name == "Messages") {
                        core.backupEmails(core, from);
                    }
                }
                types.erase(0, at + 1);
            }
            core.triggerFinishBackup();
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Gmail
