#include "plugins/picasa/core/PhotoDownloadActivity.h"

#include "plugins/picasa/core/AlbumProcessor.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "common/FileHandle.h"
#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/ItemNames.h"
#include "plugincore/KTRVException.h"
#include "plugincore/MediaTemplate.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/SetAsideCopies.h"
#include "plugincore/UriStreams.h"

#include <Poco/Buffer.h>
#include <Poco/DateTime.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <algorithm>
#include <istream>
#include <memory>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace Kelvoda_Plugin_Picasa {

namespace {

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

void logLine(const std::string& message, int level, int line) { DevLogger::writeLog(message, level, __FILE__, line); }

constexpr int kDebug = 0;
constexpr int kInformation = 3;

}  // namespace

void PhotoDownloadActivity::readAhead(const Photo& photo) {
    // The same request as downloadV2's, so that it takes the answer.
    PicasaHttp::connections().expectGet(photo.getImagePath());
    PicasaHttp::connections().expectGet(photo.getThumbnailUrl());
}

PhotoDownloadActivity::PhotoDownloadActivity() : m_exceptionHandler("Picasa") {}

PhotoDownloadActivity::~PhotoDownloadActivity() = default;

void PhotoDownloadActivity::registerFactory() { Kelvoda_Plugin_Core::registerHttpStreamFactoryOnce(); }

void PhotoDownloadActivity::initialize(const std::string& connectionString) {
    m_connectionString = connectionString;
    m_dbInterface.setConnectionString(connectionString);
}

void PhotoDownloadActivity::setData(Album album, Photo photo, bool isEditedPhoto, bool isCoverImage) {
    m_album = std::move(album);
    m_photo = std::move(photo);
    m_bIsEditedPhoto = isEditedPhoto;
    m_bIsCoverImage = isCoverImage;
}

void PhotoDownloadActivity::tearDown() {}

std::string PhotoDownloadActivity::getImageExtension() const { return m_photo.getImageExtension(); }

std::string PhotoDownloadActivity::confineFileName(std::string name) {
    if (name.empty()) return "_";
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; }))
        std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

void PhotoDownloadActivity::runActivity() {
    m_bDownloadStatus = false;

    // What an edited photo has put aside, and what this run has written, so
    // that every way out can put the old copy back until the new one is safe.
    Kelvoda_Plugin_Core::SetAsideCopies oldCopy(
        [this](const std::string& from, const std::string& to) { return renameFile(from, to); },
        [this](const std::string& path) { return deleteFile(path); });
    bool oldCopyAside = false;
    bool committed = false;
    std::string photoPath, thumbnailPath;
    std::string newPhotoPath, newThumbnailPath;

    const auto restoreOldCopy = [&] {
        std::vector<std::string> written;
        if (!newPhotoPath.empty()) written.push_back(newPhotoPath);
        if (!newThumbnailPath.empty()) written.push_back(newThumbnailPath);
        newPhotoPath.clear();
        newThumbnailPath.clear();
        oldCopy.putBack(written);
        oldCopyAside = false;
    };

    try {
        if (m_bIsCoverImage) {
            tryDownload(m_photo.getImagePath(), m_photo.getPhotoTitle(), false);
            return;
        }

        const std::string thumbnailToken = params().getValue("ThumbnailKey");
        const std::string listedTitle = m_photo.getPhotoTitle();
        const std::string photoId = m_photo.getPhotoID();
        const std::string albumTitle = m_album.getTitle();

        std::string fileName;
        std::string storedImageExtension;
        std::string storedThumbnailExtension;
        if (!m_bIsEditedPhoto) {
            fileName = m_dbInterface.generateFileName(listedTitle, albumTitle, m_album.getAlbumID(), photoId);
            if (m_dbInterface.lastOperationFailed()) {
                logLine("Photo " + listedTitle + " skipped: its file name could not be checked.", kDebug, __LINE__);
                return;
            }
        } else {
            // A failed lookup is not "no row": nothing is touched then.
            const PicasaDbInterface::StoredItem stored = m_dbInterface.getStoredItemById(photoId);
            const bool failed = m_dbInterface.lastOperationFailed();
            fileName = stored.derivedItemName;
            storedImageExtension = stored.imageExtension;
            storedThumbnailExtension = stored.metaDataHash;
            if (failed || fileName.empty()) {
                logLine("Photo " + listedTitle + " skipped: its stored record could not be read.", kDebug, __LINE__);
                return;
            }
        }
        // From here on the photo's title is its file name on the drive.
        m_photo.setPhotoTitle(confineFileName(fileName));
        fileName = m_photo.getPhotoTitle();

        const auto underscore = photoId.find('_');
        const std::string servicePhotoId = underscore == std::string::npos ? photoId : photoId.substr(0, underscore);

        const std::string storedBase = m_utils.getFileNameWithoutExtension(fileName);
        photoPath = albumTitle + "/" + storedBase + "." + storedImageExtension;
        thumbnailPath = albumTitle + "/" + thumbnailToken + "/" + storedBase + "." + storedThumbnailExtension;
        if (m_bIsEditedPhoto) {
            oldCopy.setAside(photoPath);
            oldCopy.setAside(thumbnailPath);
            oldCopyAside = true;
        }

        const int photoResult = tryDownload(m_photo.getImagePath(), fileName, false);
        if (photoResult == kDownloaded) {
            newPhotoPath = albumTitle + "/" + m_lastStoredName;
            // The row and the album's entry name the photo as it is stored
            // (the extension its content called for); the thumbnail keeps
            // the name it is asked under.
            const std::string storedFileName = m_lastStoredName;
            const int thumbnailResult = tryDownload(m_photo.getThumbnailUrl(), thumbnailToken + "/" + fileName, true);
            if (thumbnailResult == kDownloaded) {
                newThumbnailPath = albumTitle + "/" + m_lastStoredName;
                // The entry goes before the record: a row means that the
                // photo's files and entry are on the drive. A run cut short
                // between the two leaves an entry without a row, so the next
                // run fetches the photo again and its entry replaces this one;
                // the other order would leave a row whose photo never gets an
                // entry.
                bool recorded = false;
                if (!storedFileName.empty()) {
                    fileName = storedFileName;
                    m_photo.setPhotoTitle(fileName);
                }
                if (writePhotoEntry()) {
                    // The new files and entry stand: the old copy goes before
                    // the row follows, so a run cut short in between leaves
                    // the row on the old version (the next run fetches the
                    // photo again), never a copy aside behind a row that
                    // describes the new one. An edited photo whose row cannot
                    // follow keeps its new files for the same reason.
                    if (oldCopyAside) {
                        oldCopy.removeCopies();
                        oldCopyAside = false;
                        committed = true;
                    }
                    if (!m_bIsEditedPhoto) {
                        recorded = m_dbInterface.createEntry(
                            photoId, listedTitle, m_album.getResourceTitle(), fileName, albumTitle, servicePhotoId,
                            m_album.getAlbumID(), m_photo.getPublishedDateTime(), m_photo.getUpdatedDateTime(),
                            "PicasaPhoto", "", "", m_photo.getThumbnailImageExtension(), m_photo.getImageExtension());
                    } else {
                        // The new content may be of another type: the row keeps the
                        // extensions the files now have, so the next edit finds them.
                        recorded = m_dbInterface.updateFileTitle(
                            servicePhotoId, listedTitle, fileName,
                            m_dbInterface.convertToString(m_photo.getUpdatedDateTime()),
                            m_photo.getThumbnailImageExtension(), m_photo.getImageExtension());
                    }
                }
                if (recorded) {
                    // The new files, their entry and their record are in
                    // place: the old copy can go.
                    committed = true;
                    m_bDownloadStatus = true;
                    logLine(fileName + " successfully downloaded.", kInformation, __LINE__);
                } else if (oldCopyAside) {
                    restoreOldCopy();
                } else if (!m_bIsEditedPhoto) {
                    deleteFile(newPhotoPath);
                    deleteFile(newThumbnailPath);
                }
            } else {
                // The photo just written goes, under the name it was stored as.
                deleteFile(newPhotoPath);
                newPhotoPath.clear();
                if (oldCopyAside) restoreOldCopy();
            }
        } else if (oldCopyAside) {
            restoreOldCopy();
        }

        if (m_bDownloadStatus) {
            AlbumProcessor processor;
            processor.initialize(m_connectionString, "", "");
            // Its count must include this run's rows not yet committed.
            processor.useDatabaseOf(m_dbInterface);
            processor.writeMediaXML(m_album, m_photo);
        }
    } catch (const Poco::Exception& e) {
        if (oldCopyAside && !committed) restoreOldCopy();
        m_exceptionHandler.handleException(e, "Exception occurred in Photo Download Activity : " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

// ---------------------------------------------------------------- transfer

int PhotoDownloadActivity::tryDownload(std::string url, std::string path, bool isThumbnail) {
    m_lastStoredName.clear();
    const ChannelDownload::Outcome outcome = ChannelDownload::attempts([&](int attempt) {
        logLine("Photo Download Attempt - " + std::to_string(attempt), kInformation, __LINE__);
        return downloadV2(url, path, isThumbnail, attempt);
    });
    if (outcome == ChannelDownload::Outcome::Stopped)
        logLine("Backup Stopped in tryDownload()", kInformation, __LINE__);
    return outcome == ChannelDownload::Outcome::Stored ? kDownloaded : kFailed;
}

ChannelDownload::Outcome PhotoDownloadActivity::downloadV2(std::string url, std::string path, bool isThumbnail,
                                                           int attempt) {
    const long handle = Poco::DateTime().microsecond();
    if (!openFile(path, handle)) return ChannelDownload::Outcome::Refused;

    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        deleteFile(handle);
        throw;
    }

    try {
        // Over the plug-in's kept connections: plain for http, verified TLS
        // for https. The body is read to its end or the connection is closed.
        Poco::Net::HTTPRequest request = HttpConnections::getRequest(uri);
        ChannelDownload::Options options;
        options.chunkSize = kChunkSize;
        options.firstChunk = [&](const Poco::Buffer<char>& first) {
            const std::string sniffed = m_utils.getImageExtension(first);
            if (isThumbnail)
                m_photo.setThumbnailImageExtension(sniffed);
            else
                m_photo.setImageExtension(sniffed);
        };
        const ChannelDownload download(m_hostServiceClient, options);
        bool whole = false;
        PicasaHttp::connections().exchange(uri, request, {},
                                           [&](const Poco::Net::HTTPResponse& response, std::istream& body) {
                                               ChannelDownload::requireOk(response);
                                               whole = download.writeBody(handle, response, body);
                                           });
        if (!whole) {
            logLine("Delete file due to stop backup called: 1", kDebug, __LINE__);
            deleteFile(handle);
            return ChannelDownload::Outcome::Stopped;
        }
    } catch (const Poco::Exception& e) {
        deleteFile(handle);
        return ChannelDownload::failed(e, m_exceptionHandler,
                                       ChannelDownload::failureText(itemName(isThumbnail), url, e), attempt);
    }

    // The device file service may have given the file the extension its
    // content calls for: record the name and extension it really has.
    const std::string storedName = storedNameOf(handle, path);
    const std::string storedExtension = pathExtension(storedName);
    if (!storedExtension.empty()) {
        if (isThumbnail)
            m_photo.setThumbnailImageExtension(storedExtension);
        else
            m_photo.setImageExtension(storedExtension);
    }

    // The photo's entry is stored separately, once its record exists.
    if (!closeFile(handle, std::string(), 0)) {
        deleteFile(handle);
        return ChannelDownload::Outcome::Failed;
    }
    m_lastStoredName = storedName;
    return ChannelDownload::Outcome::Stored;
}

std::string PhotoDownloadActivity::itemName(bool isThumbnail) const {
    const std::string album = "album \"" + m_album.getTitle() + "\"";
    if (m_bIsCoverImage || m_photo.getPhotoID() == m_album.getAlbumID()) return "The cover of " + album;
    const std::string photo = "photo \"" + m_photo.getPhotoTitle() + "\" (id " + m_photo.getPhotoID() + ") of " + album;
    return isThumbnail ? "The thumbnail of " + photo : "The " + photo;
}

std::string PhotoDownloadActivity::photoDataXmlEntry() {
    const std::string title = m_photo.getPhotoTitle();
    const std::string base = m_utils.getFileNameWithoutExtension(title);
    const std::string fileName = base + "." + m_photo.getImageExtension();

    MediaTemplate media;
    media.setID(m_photo.getPhotoID());
    media.setPhysicalFileName(fileName);
    media.setFileName(fileName);
    media.setMediaType("Image");
    media.setThumbnailName(params().getValue("ThumbnailKey") + "/" + base + "." + m_photo.getThumbnailImageExtension());
    media.setDescription(m_photo.getDescription());
    media.setDateTaken(m_dbInterface.createFormattedDate(m_photo.getPublishedDateTime()));
    media.setDateUpdated(m_dbInterface.createLatestUpdatedItemDate(m_photo.getUpdatedDateTime()));
    media.setTags(m_photo.getTags());
    return ItemDataManager().saveItemData(&media);
}

bool PhotoDownloadActivity::writePhotoEntry() {
    const std::string entry = photoDataXmlEntry();
    const std::string folder = params().getPluginRoot() + "/" + m_album.getTitle();
    std::string error;
    const int status = _writeFolderDataXML(folder.c_str(), entry.c_str(), error);
    if (status == 1) return true;
    logLine("Unable to store the Data.xml entry of photo " + m_photo.getPhotoTitle(), kDebug, __LINE__);
    // A drive gone or full stops the backup as for any other channel step.
    std::string command, result, errorText;
    m_hostServiceClient.setResult(status, error, command, result, errorText);
    return false;
}

// ---------------------------------------------------------------- channel wrappers

bool PhotoDownloadActivity::openFile(const std::string& path, long handle) {
    std::string command, result, error;
    m_hostServiceClient.openFile(m_album.getTitle() + "/" + path, handle, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to open file for photo " + path, kDebug, __LINE__);
    return false;
}

bool PhotoDownloadActivity::closeFile(long handle, const std::string& entry, int length) {
    std::string command, result, error;
    m_hostServiceClient.closeFile(handle, entry.c_str(), length, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to close file for file pointer - " + std::to_string(handle), kDebug, __LINE__);
    return false;
}

bool PhotoDownloadActivity::deleteFile(long handle) {
    std::string command, result, error;
    m_hostServiceClient.deleteFile(handle, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to delete file for file pointer - " + std::to_string(handle), kDebug, __LINE__);
    return false;
}

bool PhotoDownloadActivity::deleteFile(const std::string& path) {
    std::string command, result, error;
    m_hostServiceClient.deleteFile(path, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to delete file " + path, kDebug, __LINE__);
    return false;
}

bool PhotoDownloadActivity::renameFile(const std::string& oldPath, const std::string& newPath) {
    std::string command, result, error;
    m_hostServiceClient.renameFile(oldPath, newPath, command, result, error);
    if (result == "SUC") return true;
    logLine("Unable to rename file for photo " + oldPath, kDebug, __LINE__);
    return false;
}

}  // namespace Kelvoda_Plugin_Picasa
