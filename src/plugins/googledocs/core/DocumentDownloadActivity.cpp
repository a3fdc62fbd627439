/*
 * Brings one Google document into the host's storage and records it in the item database. The
 * caller sets the connection string and the document with its flags, then runActivity picks a file
 * name, sets an earlier copy aside and starts the download attempts. Each attempt opens a host
 * file under a numeric handle, streams the body into it and closes it with the document's entry
 * text. The database row is written only after the file has been closed, so a failed download
 * leaves the row as it was. Addresses are checked against a list of origins before a signed
 * request is built for them.
 */
#include "plugins/googledocs/core/DocumentDownloadActivity.h"

#include "plugincore/ItemNames.h"
#include "plugins/googledocs/core/GdocsHttp.h"
#include "plugins/googledocs/core/GDOCSSecurity.h"

#include "platform/Clock.h"
#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/FileTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugincore/SetAsideCopies.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

// Failed host file calls are logged at this level, progress and stops at kInformation.
constexpr int kDebug = 4;
constexpr int kInformation = 3;
constexpr std::size_t kChunkSize = 8192;

void logLine(const std::string& message, int level) { DevLogger::writeLog(message, level, __FILE__, __LINE__); }

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

}  // namespace

DocumentDownloadActivity::DocumentDownloadActivity() : m_exceptionHandler("Google Docs") {}

// Must run before runActivity, which asks the database for file names before it downloads
// anything.
void DocumentDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

// The flags steer runActivity: a document that is not known or is renamed gets a fresh file name,
// and a changed one replaces its stored copy and updates its row instead of creating one. The
// activity works on its own document object and may overwrite that object's title.
void DocumentDownloadActivity::setData(GDocument document, bool changed, bool renamed, bool known) {
    m_document = std::move(document);
    m_changed = changed;
    m_renamed = renamed;
    m_known = known;
}

void DocumentDownloadActivity::runActivity() {
    // Cleared first because the failing paths below simply leave it alone. A folder also ends with
    // false, since nothing is downloaded for it.
    m_succeeded = false;
    std::printf("\nProcessing : %s", m_document.getDocumentTitle().c_str());
    if (m_document.getDocumentType() != "folder") {
        const std::string folders = m_document.getParentFolders();
        // A document without parent folders is filed under the service's name.
        const std::string container = folders.empty() ? params().getServiceName() : folders;
        const std::string id = m_document.getDocumentID();

        std::string newName;
        if (!m_known || m_renamed) {
            // Unique across the whole service folder: every document lands there.
            newName = m_dbInterface.generateServiceFileName(m_document.getDocumentTitle(), id);
            // From here on the title is the generated file name, which the logs and the entry's
            // extension then use. The row's title comes from getResourceDocumentTitle instead.
            m_document.setDocumentTitle(newName);
        }
        const std::string url = m_document.getDocumentSource();

        std::string oldName;
        // The stored copy of a changed document, set aside until the new one
        // stands whole, and put back when it fails.
        Kelvoda_Plugin_Core::SetAsideCopies oldCopy(
            [this](const std::string& from, const std::string& to) { return renameFile(from, to); },
            [this](const std::string& path) { return deleteFile(path); }, kSetAsideSuffix);
        // For a changed document that keeps its title, newName is empty and the target becomes the
        // stored name: with "Plan.doc" stored, the new file is again "Plan.doc". If it was also
        // renamed and newName is "Plan 2.doc", that is the target and "Plan.doc" is only set
        // aside.
        std::string target = newName;
        if (m_changed) {
            oldName = m_dbInterface.getDerivedItemNamebyID(id);
            if (!oldName.empty()) {
                logLine("Renameing Docs - Original File " + oldName, kInformation);
                logLine("Renameing Docs - New File      " +
                            Kelvoda_Plugin_Core::SetAsideCopies::asideName(oldName, kSetAsideSuffix),
                        kInformation);
                // Has to happen before the download, because the new file may be opened under this
                // very name.
                oldCopy.setAside(oldName);
            }
            if (target.empty()) target = oldName;
        }
        // Reached when no name was generated above and no stored name was found or looked up, so
        // the download still gets a name.
        if (target.empty()) {
            target = m_dbInterface.generateServiceFileName(m_document.getDocumentTitle(), id);
            m_document.setDocumentTitle(target);
        }

        const int result = tryDownload(url, target);
        if (result != kDownloaded) {
            // The earlier copy is the document's file until a new one is safe.
            oldCopy.putBack();
        } else if (!m_changed) {
            // The row is created only once the file is stored. If that fails the file is deleted
            // again, so no file stays behind without a row.
            const bool recorded = m_dbInterface.createEntry(
                id, m_document.getResourceDocumentTitle(), container, target, container, id, container + "_ID",
                m_document.getPublishedDateTime(), m_document.getUpdatedDateTime(), GdocsDbInterface::kDocumentType, "",
                "", "", "");
            if (!recorded) {
                deleteFile(target);
            } else {
                m_succeeded = true;
                logLine(m_document.getDocumentTitle() + " successfully downloaded.", kInformation);
            }
        } else {
            // The new file stands: the earlier copy goes before the row
            // follows, so a run cut short in between leaves the row on the
            // earlier version (the next run fetches the document again),
            // never a copy aside behind a row that describes the new one. A
            // row that cannot follow stays on the earlier version for that
            // reason, and the new file stays.
            oldCopy.removeCopies();
            // One text serves both updates, so the title and container calls carry the same time.
            const std::string updated = m_dbInterface.convertToString(m_document.getUpdatedDateTime());
            // The container is updated only if the title update succeeded, and the document counts
            // as done only when both did.
            const bool recorded =
                m_dbInterface.updateFileTitle(id, m_document.getResourceDocumentTitle(), target, updated) &&
                m_dbInterface.updateDocumentContainer(id, container, container, updated);
            if (recorded) {
                m_succeeded = true;
                logLine(m_document.getDocumentTitle() + " successfully downloaded.", kInformation);
            }
        }
    }
    std::printf("\nDone : %s", m_document.getDocumentTitle().c_str());
}

// Runs download through the shared attempt loop and reduces its outcome to two values. A stop or a
// refusal counts as kFailed just as a network failure does, so runActivity puts the earlier copy
// back in each case.
int DocumentDownloadActivity::tryDownload(const std::string& url, const std::string& fileName) {
    const ChannelDownload::Outcome outcome = ChannelDownload::attempts([&](int attempt) {
        logLine("Document Download Attempt - " + std::to_string(attempt), kInformation);
        return download(url, fileName, attempt);
    });
    if (outcome == ChannelDownload::Outcome::Stopped) logLine("Backup Stopped in tryDownload()", kInformation);
    return outcome == ChannelDownload::Outcome::Stored ? kDownloaded : kFailed;
}

// An origin without a leading "*." must match as a whole through sameOrigin; one with it matches
// by domain suffix. An empty list matches nothing.
bool DocumentDownloadActivity::isTrusted(const Poco::URI& uri, const std::vector<Poco::URI>& trustedOrigins) {
    for (const Poco::URI& origin : trustedOrigins) {
        const std::string& host = origin.getHost();
        if (host.rfind("*.", 0) != 0) {
            if (Kelvoda_Plugin_Core::HttpConnections::sameOrigin(uri, origin)) return true;
            continue;
        }
        // "*.<domain>": every host under the domain (the content servers
        // have one host name per file), same scheme and port.
        const std::string domain = Poco::toLower(host.substr(1));
        const std::string candidate = Poco::toLower(uri.getHost());
        if (Poco::icompare(uri.getScheme(), origin.getScheme()) == 0 && uri.getPort() == origin.getPort() &&
            candidate.size() > domain.size() &&
            candidate.compare(candidate.size() - domain.size(), domain.size(), domain) == 0)
            return true;
    }
    return false;
}

void DocumentDownloadActivity::readAhead(const GDocument& document, const std::vector<Poco::URI>& trustedOrigins) {
    // Folders are never downloaded, and spreadsheets are fetched with a different token, which
    // download obtains only when their turn comes.
    if (document.getDocumentType() == "folder" || document.getDocumentType() == "spreadsheet") return;
    try {
        const Poco::URI uri(document.getDocumentSource());
        // Checked before signing, so no request carrying the token is built for an address outside
        // the list.
        if (!isTrusted(uri, trustedOrigins)) return;
        // Address and token come from the same sources as in download's first fetch, so the
        // announced request has the form of the one that follows.
        GdocsHttp::connections().expect(uri, GdocsHttp::signedGet(uri, GDOCSSecurity::getInstance()->getAuthToken()));
    } catch (const Poco::SyntaxException&) {
        // Reported by the document's own download.
    }
}

// Sends one signed GET and returns the HTTP status. A 200 body goes straight into the file behind
// the handle and sets written; a 302 fills location instead. Other statuses leave location
// untouched, and the caller decides what they mean.
int DocumentDownloadActivity::fetch(const Poco::URI& uri, const std::string& token, long handle, std::string& location,
                                    ChannelDownload::Outcome& written) {
    // Stands before the signing and covers redirect targets too, since download sends both of its
    // requests through here.
    if (!isTrusted(uri, m_trustedOrigins))
        throw Kelvoda_Plugin_Core::CSNetworkException("Address outside the service's origin is not fetched", 0);
    Poco::Net::HTTPRequest request = GdocsHttp::signedGet(uri, token);
    // Reset on each call, so any answer but 200 leaves Failed.
    written = ChannelDownload::Outcome::Failed;
    ChannelDownload::Options options;
    options.chunkSize = kChunkSize;
    options.updateExtension = m_updateExtension;
    const ChannelDownload download(m_hostServiceClient, options);
    return GdocsHttp::connections().exchange(
        uri, request, {}, [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
            if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
                // A false return from writeBody is taken as a stop of the backup, not as a failed
                // transfer.
                written = download.writeBody(handle, response, body) ? ChannelDownload::Outcome::Stored
                                                                     : ChannelDownload::Outcome::Stopped;
                return;
            }
            // Only 302 is treated as a redirect; a 301, for example, ends as an error in download.
            // A missing Location header gives an empty text.
            if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_FOUND) location = response.get("Location", "");
            // Small error and redirect bodies are read to their end so the
            // connection can serve the next request.
            Kelvoda_Plugin_Core::HttpConnections::readBounded(body, 1024 * 1024);
        });
}

// One attempt from open to close. After a successful open, each way out either closes the file
// with its entry or asks the host to delete it by handle, so a partial body is not kept as the
// document.
ChannelDownload::Outcome DocumentDownloadActivity::download(const std::string& url, const std::string& fileName,
                                                            int attempt) {
    // This number identifies the open file in the write, close and delete calls that follow.
    const long handle = Poco::DateTime().microsecond();
    // Nothing was opened, so there is nothing to delete, and Refused tells the attempt loop that
    // the host turned the file down.
    if (!openFile(fileName, handle)) {
        logLine("Unable to open file for Document " + fileName, kDebug);
        return ChannelDownload::Outcome::Refused;
    }
    // The pause grows with the attempt: none before the first, 2000 ms before the second, 3000 ms
    // before the third.
    if (attempt > 1) Clock::sleep(std::chrono::milliseconds(attempt * 1000));

    ChannelDownload::Outcome written = ChannelDownload::Outcome::Failed;
    // The address asked last, as a failure names its host.
    std::string asked = url;
    try {
        const Poco::URI uri(url);
        GDOCSSecurity* security = GDOCSSecurity::getInstance();
        std::string token;
        if (m_document.getDocumentType() == "spreadsheet") {
            // The spreadsheet token comes from a sign-in of its own, which has to run before the
            // token is read.
            security->authenticate("wise", true);
            token = security->getSpreadSheetAuthToken();
        } else {
            token = security->getAuthToken();
        }
        std::string location;
        int status = fetch(uri, token, handle, location, written);
        if (status == Poco::Net::HTTPResponse::HTTP_FOUND) {
            logLine("Document is redirected to location - " + location, kInformation);
            // One redirect, relative to the export address, to the same origin only.
            Poco::URI redirected(uri, location);
            asked = redirected.toString();
            // Receives the address of a second redirect, which is not followed: its 302 is not 200
            // and fails the check below.
            std::string again;
            status = fetch(redirected, security->getAuthToken(), handle, again, written);
            logLine("In Download - Document is redirected Response Status - " + std::to_string(status), kInformation);
            if (status != Poco::Net::HTTPResponse::HTTP_OK)
                throw Kelvoda_Plugin_Core::CSNetworkException(
                    "Unable to download. " + ChannelDownload::statusText(status), 0);
        } else if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            logLine("Failed URL : " + url, kInformation);
            throw Kelvoda_Plugin_Core::CSNetworkException("Unable to download. " + ChannelDownload::statusText(status),
                                                          0);
        }
    } catch (const Poco::Exception& e) {
        // The partial file goes before the outcome is returned, so a further attempt starts with a
        // newly opened file and not with leftover bytes.
        deleteFile(handle);
        return ChannelDownload::failed(
            e, m_exceptionHandler,
            ChannelDownload::failureText("The " + m_document.getDocumentType() + " \"" + m_document.getDocumentTitle() +
                                             "\" (id " + m_document.getDocumentID() + ")",
                                         asked, e),
            attempt);
    }
    // A 200 answer has set written to Stored or Stopped, so this branch handles the stop.
    // Returning the outcome unchanged lets tryDownload tell a stop from a failure.
    if (written != ChannelDownload::Outcome::Stored) {
        if (written == ChannelDownload::Outcome::Stopped)
            logLine("Delete file due to stop backup called: 1", kInformation);
        deleteFile(handle);
        return written;
    }

    // Built only after the body is complete, because the host takes the entry together with the
    // close. If the close fails, the file is deleted and the attempt counts as Failed.
    const std::string entry = dataXmlEntry(fileName);
    if (!closeFile(handle, entry, static_cast<int>(entry.size()))) {
        deleteFile(handle);
        return ChannelDownload::Outcome::Failed;
    }
    return ChannelDownload::Outcome::Stored;
}

// Builds the entry from its arguments alone, so it depends on no download in progress; the
// database interface serves only to format dates. The file name is used as both physical and shown
// name, while the extension comes from the document's title.
Kelvoda_Plugin_Core::FileTemplate DocumentDownloadActivity::entryOf(const GDocument& document,
                                                                    const std::string& fileName,
                                                                    GdocsDbInterface& dates) {
    Kelvoda_Plugin_Core::FileTemplate entry;
    const Poco::DateTime updated = document.getUpdatedDateTime();
    entry.setID(document.getDocumentID());
    entry.setPhysicalFileName(fileName);
    entry.setFileName(fileName);
    entry.setFileExtension(Kelvoda_Plugin_Core::titleExtension(document.getDocumentTitle()));
    entry.setLatestUpdatedDisplayDate(dates.createFileTemplateDate(updated));
    entry.setModificationDate(dates.createLatestUpdatedItemDate(updated));
    entry.setCreationDate(dates.createFileTemplateDate(document.getPublishedDateTime()));
    entry.setLabelsPath(document.getParentFolders());
    entry.setAuthor(document.getAuthorName());
    entry.setAuthorEmail(document.getAuthorEmail());
    // The sort key is the update time as a number, taken from the same value as the two update
    // dates above.
    entry.setSortKeyValue(dates.getPosixTime(updated));
    return entry;
}

std::string DocumentDownloadActivity::dataXmlEntry(const std::string& fileName) {
    Kelvoda_Plugin_Core::FileTemplate entry = entryOf(m_document, fileName, m_dbInterface);
    // Added here and not in entryOf because it comes from the running service's parameters, not
    // from the document.
    entry.setDataXMLPath(params().getValue("GoogleDocsKey") + "/");
    return Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
}

// As in the other host calls below, only the result "SUC" counts as success; an empty result is a
// failure. This one does not log, since download reports the failure with the file name.
bool DocumentDownloadActivity::openFile(const std::string& fileName, long handle) {
    std::string command, result, error;
    m_hostServiceClient.openFile(fileName, handle, command, result, error);
    return result == "SUC";
}

bool DocumentDownloadActivity::closeFile(long handle, const std::string& entry, int length) {
    std::string command, result, error;
    m_hostServiceClient.closeFile(handle, entry.c_str(), length, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to close file for file pointer - " + std::to_string(handle), kDebug);
    return false;
}

// Deletes by handle, for a file of the current attempt that has not been closed successfully. The
// overload below takes a name, for files already stored: a new file whose row could not be
// created, or a copy set aside.
bool DocumentDownloadActivity::deleteFile(long handle) {
    std::string command, result, error;
    m_hostServiceClient.deleteFile(handle, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to delete file for file pointer - " + std::to_string(handle), kDebug);
    return false;
}

bool DocumentDownloadActivity::deleteFile(const std::string& fileName) {
    std::string command, result, error;
    m_hostServiceClient.deleteFile(fileName, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to delete file " + fileName, kDebug);
    return false;
}

// Used by the set-aside step in runActivity, which receives the result through its callback.
bool DocumentDownloadActivity::renameFile(const std::string& oldName, const std::string& newName) {
    std::string command, result, error;
    m_hostServiceClient.renameFile(oldName, newName, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to rename file " + oldName, kDebug);
    return false;
}

}  // namespace Kelvoda_Plugin_Gdocs
