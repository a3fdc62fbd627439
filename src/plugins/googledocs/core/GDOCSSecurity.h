#pragma once

#include "plugincore/ExceptionHandlerMac.h"

#include <mutex>
#include <string>

namespace Kelvoda_Plugin_Gdocs {

// The sign-in the document downloads use: the account's name and password and
// the two tokens it was granted, "writely" (documents) and "wise"
// (spreadsheets). The backup's object is process-wide (getInstance) and keeps
// the last sign-in from one backup to the next; a sign-in test works on an
// object of its own, so it never changes what a running backup uses.
//
// Thread-safe.
class GDOCSSecurity {
public:
    GDOCSSecurity();

    static GDOCSSecurity* getInstance();

    // Signs in again for the service with the stored account: true when a
    // token came back and was stored (as the spreadsheet token when the flag
    // is set, else as the documents token); false leaves both as they were.
    // A failure is recorded as the backup's last error.
    bool authenticate(const std::string& serviceName, bool isSpreadSheet);

    void setUserName(const std::string& userName);
    void setPassword(const std::string& password);
    void setAuthToken(const std::string& token);
    void setSpreadSheetAuthToken(const std::string& token);
    std::string getAuthToken() const;
    std::string getSpreadSheetAuthToken() const;
    // The sign-in address of these requests (a setting of the plug-in).
    void setSignInUrl(const std::string& url);
    std::string getSignInUrl() const;

private:
    static GDOCSSecurity* _gdocsSecurityObj;
    static int _nCount;

    mutable std::mutex m_mutex;
    std::string m_userName;
    std::string m_password;
    std::string m_authToken;
    std::string m_spreadSheetAuthToken;
    std::string m_signInUrl;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
};

}  // namespace Kelvoda_Plugin_Gdocs
