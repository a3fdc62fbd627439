#pragma once
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginCoreExport.h"

#include <memory>

namespace Kelvoda_Plugin_Core {

// The state of one sign-in test, kept apart from a backup that may be
// running at the same time on another thread.
//
// While a scope is alive on a thread, the plug-in core answers that thread
// from the test's own state:
// - HostServiceUsageParams::getInstance() gives the test's own record (error
//   details, stop flag, retry count, ...), and release() resets that record,
//   so exceptions handled during the test, and the core made and deleted for
//   it, never reach the backup's record or stop flag;
// - HostServiceClientMac neither opens nor releases the process's channel and
//   does no file work: that channel belongs to the backup.
// Other threads keep seeing the backup's record and channel. Every plug-in's
// sign-in test (IPlugin::authenticate) holds one for its whole length,
// including making and ending a core for it. Scopes nest; the innermost one
// counts.
class KTRV_CORE_API SignInTestScope {
public:
    SignInTestScope();
    ~SignInTestScope();
    SignInTestScope(const SignInTestScope&) = delete;
    SignInTestScope& operator=(const SignInTestScope&) = delete;

    // True while the calling thread is inside a sign-in test.
    static bool active();

    // The test's own record.
    HostServiceUsageParams& params() { return *m_params; }

private:
    std::unique_ptr<HostServiceUsageParams> m_params;
    HostServiceUsageParams* m_previous = nullptr;
};

}  // namespace Kelvoda_Plugin_Core
