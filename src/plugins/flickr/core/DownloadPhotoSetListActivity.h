#pragma once
#include "plugins/flickr/core/PhotoSet.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Flickr {

// Fetches the user's photo sets ("flickr.photosets.getList") with up to the
// retry setting's number of attempts and adds the pseudo set "Anonymous" for
// the items in no set. Status 401 records error 503 and stops the backup;
// when every attempt fails, getDataTypeBackupStatus answers false.
//
// Order: setData, runActivity (on the caller's thread), then the results.
class DownloadPhotoSetListActivity {
public:
    DownloadPhotoSetListActivity();

    void setData(std::string dataUrl, std::string authToken, std::string apiKey, std::string apiSecret,
                 Poco::DateTime backupFrom, std::string mediaToBackup);
    void runActivity() { tryGettingPhotoSetList(); }

    bool getDataTypeBackupStatus() const { return m_dataTypeBackupStatus; }
    std::multimap<std::string, PhotoSet> getPhotoSets() const { return m_photoSets; }

    void tryGettingPhotoSetList();
    // One attempt: 1 on success, 0 on failure.
    int getPhotoSetList(int attempt);
    // The sets of one reply, "Anonymous" included (none when stopped).
    std::map<std::string, PhotoSet> parseDataV2(const std::string& body);
    void insertPhotoSets(std::map<std::string, PhotoSet> photoSets);

private:
    bool m_dataTypeBackupStatus = true;
    std::string m_dataUrl;
    std::string m_authToken;
    std::string m_apiKey;
    std::string m_apiSecret;
    Poco::DateTime m_backupFrom;
    std::string m_mediaToBackup;
    std::multimap<std::string, PhotoSet> m_photoSets;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Flickr
