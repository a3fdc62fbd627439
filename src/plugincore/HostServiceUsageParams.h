#pragma once

#include "plugincore/PluginCoreExport.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace Kelvoda_Plugin_Core {

// The one record of the backup now running, shared by the whole plug-in core
// and by every plug-in loaded in the process: where the backup writes, with
// which content key, whether the drive is locked, the culture, the
// placeholder tokens, the retry count, the stop flag, the totals and the last
// error. Reached through getInstance(); a plug-in's delete entry calls
// release(), after which the next getInstance() starts from fresh values.
//
// The record is read and written from several threads at once (the backup
// thread, download activities, and the main thread for stop and progress):
// the flags and totals are atomic and every text, map and the error pair are
// kept under one lock, so each call sees a consistent value.
class KTRV_CORE_API HostServiceUsageParams {
public:
    // The record; created with the initial values when none exists. Inside a
    // sign-in test: the test's own record.
    static HostServiceUsageParams* getInstance();
    // Ends the record: the next getInstance() gives one with initial values.
    // Harmless when no record exists. A pointer obtained earlier stays valid
    // (it then shows the initial values), so a late reader on another thread
    // never touches freed memory. Inside a sign-in test: resets the test's
    // own record only.
    static void release();

    HostServiceUsageParams(const HostServiceUsageParams&) = delete;
    HostServiceUsageParams& operator=(const HostServiceUsageParams&) = delete;

    // Plug-in root, CEK, lock flag, worker count and mount point; also clears
    // the last error (code 0, empty text).
    void setParams(const std::string& pluginRoot, const std::string& CEK, bool deviceLocked, int workers,
                   const std::string& mountPoint);
    void getParams(std::string& pluginRoot, std::string& CEK, bool& deviceLocked, std::string& mountPoint) const;

    // The stop flag: true asks every loop of the backup to end.
    void setBackupState(bool stopped);
    bool isBackupStopped() const;

    // True unless the core itself ended the backup (catastrophic error, drive
    // gone or full).
    void setManuallyStopped(bool manuallyStopped);
    bool isManuallyStopped() const;

    // The last recorded error; code and text are written and read together.
    void setErrorDetails(int errorCode, const std::string& errorText);
    void getErrorDetails(int& errorCode, std::string& errorText) const;

    void setServiceName(const std::string& serviceName);
    std::string getServiceName() const;

    // Files and bytes written so far in this backup.
    void setTotalCount(double totalCount);
    double getTotalCount() const;
    void setTotalSize(double totalSize);
    double getTotalSize() const;
    // Adds to a total in one atomic step, for writers on several threads
    // (a read followed by a set could lose another thread's addition).
    void addTotalCount(double count);
    void addTotalSize(double size);

    std::string getPluginRoot() const;

    // Loads the 39 built-in placeholder tokens; the argument is not read.
    void setKeywords(const std::string& ignored);
    // Parses "name=value||name=value||..." into the wide token map.
    void setKeywordsV2(const std::wstring& keywords);
    // A token's value; the empty text for a name not in the map.
    std::string getValue(const std::string& name) const;
    std::wstring getValueV2(const std::wstring& name) const;

    // Stores the decimal integer the text begins with (leading white space
    // skipped, optional sign; 0 when no digit follows).
    void setRetryAttempts(const std::string& retryAttempts);
    int getRetryAttempts() const;

    void setCulture(const std::string& culture);
    std::string getCulture() const;

    // The item database of the backup (the file the run's rows go to), as
    // the facade was given it; the channel reads the rows of a damaged
    // catalogue's items from it.
    void setItemDatabasePath(const std::string& path);
    std::string getItemDatabasePath() const;

    int getWorkerNumber() const;

    // The built-in token list, "name=GUID_suffix||" 39 times.
    static const std::string& builtInKeywords();

private:
    friend class SignInTestScope;

    HostServiceUsageParams();
    void resetToInitialValues();
    // The calling thread's sign-in test record, or null; replaceThreadRecord
    // installs one (null: none) and answers the one it replaced.
    static HostServiceUsageParams* threadRecord();
    static HostServiceUsageParams* replaceThreadRecord(HostServiceUsageParams* record);

    static HostServiceUsageParams* _onlyInstance;
    static int _nCount;

    mutable std::mutex m_mutex;
    std::string m_pluginRoot;
    std::string m_CEK;
    bool m_deviceLocked = false;
    std::string m_mountPoint;
    int m_workers = 0;
    std::atomic<bool> m_stopped{false};
    int m_errorCode = 0;
    std::string m_errorText;
    std::atomic<bool> m_manuallyStopped{true};
    std::string m_serviceName;
    std::atomic<double> m_totalCount{0.0};
    std::atomic<double> m_totalSize{0.0};
    std::map<std::string, std::string> m_keywords;
    std::map<std::wstring, std::wstring> m_keywordsV2;
    std::string m_culture;
    std::string m_itemDatabasePath;
    std::atomic<int> m_retryAttempts{0};
};

}  // namespace Kelvoda_Plugin_Core
