#pragma once
// Scoped guards for the seams of the platform layer (ScopedSeam.h).
#include "platform/Console.h"
#include "platform/DiskWatcher.h"
#include "platform/MainThread.h"
#include "platform/StringsTable.h"
#include "platform/UserDefaults.h"

#include "ScopedSeam.h"

#include <functional>
#include <memory>
#include <string>

// Console lines go to the sink instead of standard error.
using ScopedConsoleSink = ScopedSeam<&Console::setSink, std::function<void(const std::string&)>>;
// DiskWatcher::create makes the factory's watchers instead of the udev one.
using ScopedDiskWatcherFactory = ScopedSeam<&DiskWatcher::setFactory, DiskWatcher::Factory>;
// Strings tables are read in this language instead of the environment's.
using ScopedPreferredLanguage = ScopedSeam<&StringsTable::setPreferredLanguage, std::string>;
// UserDefaults::standardUserDefaults is this store instead of the one in the
// configuration folder.
using ScopedStandardUserDefaults = ScopedSeam<&UserDefaults::setStandardUserDefaults, std::shared_ptr<UserDefaults>>;

// Installs a main-thread backend for a scope and puts the one before back.
class ScopedMainThread {
public:
    explicit ScopedMainThread(std::shared_ptr<MainThread> backend) : m_previous(MainThread::shared()) {
        MainThread::install(std::move(backend));
    }
    ~ScopedMainThread() { MainThread::install(std::move(m_previous)); }
    ScopedMainThread(const ScopedMainThread&) = delete;
    ScopedMainThread& operator=(const ScopedMainThread&) = delete;

private:
    std::shared_ptr<MainThread> m_previous;
};
