/*
 * Construction swaps a fresh record in for the calling thread and destruction restores the
 * previous one, so a scope must end on its own thread.
 */
#include "plugincore/SignInTestScope.h"

namespace Kelvoda_Plugin_Core {

SignInTestScope::SignInTestScope()
    : m_params(new HostServiceUsageParams()), m_previous(HostServiceUsageParams::replaceThreadRecord(m_params.get())) {}

SignInTestScope::~SignInTestScope() { HostServiceUsageParams::replaceThreadRecord(m_previous); }

bool SignInTestScope::active() { return HostServiceUsageParams::threadRecord() != nullptr; }

}  // namespace Kelvoda_Plugin_Core
