#pragma once
// Scoped guards for the seams of the platform layer (ScopedSeam.h).
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/DiskWatcher.h"
#include "platform/MainThread.h"
#include "platform/PlatformException.h"
#include "platform/Reachability.h"
#include "platform/StackSymbolizer.h"
#include "platform/StringsTable.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeSpace.h"

#include "ScopedSeam.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Alerts go to this presenter instead of the application's.
using ScopedAlertPresenter = ScopedSeam<&AlertPresenter::install, std::shared_ptr<AlertPresenter>>;
// Console lines go to the sink instead of standard error.
using ScopedConsoleSink = ScopedSeam<&Console::setSink, std::function<void(const std::string&)>>;
// Dates are written in this locale or time zone instead of the user's.
using ScopedDefaultLocale = ScopedSeam<&DateFormat::setDefaultLocale, std::string>;
using ScopedDefaultTimeZone = ScopedSeam<&DateFormat::setDefaultTimeZone, std::string>;
// DiskWatcher::create makes the factory's watchers instead of the udev one.
using ScopedDiskWatcherFactory = ScopedSeam<&DiskWatcher::setFactory, DiskWatcher::Factory>;
// New exceptions record their stack trace (or not); at the end they do not.
using ScopedStackTraceRecording = ScopedSeam<&PlatformException::setRecordsStackTrace, bool>;
// Strings tables are read in this language instead of the environment's.
using ScopedPreferredLanguage = ScopedSeam<&StringsTable::setPreferredLanguage, std::string>;
// The internet's reachability comes from this source instead of the
// interfaces'.
using ScopedReachability = ScopedSeam<&Reachability::install, std::shared_ptr<Reachability>>;
// Stack traces are symbolised by this tool instead of addr2line.
using ScopedSymbolizerTool = ScopedSeam<&StackSymbolizer::setToolPath, std::string>;
// UserDefaults::standardUserDefaults is this store instead of the one in the
// configuration folder.
using ScopedStandardUserDefaults = ScopedSeam<&UserDefaults::setStandardUserDefaults, std::shared_ptr<UserDefaults>>;
// Free and total space of a drive come from the query instead of statvfs.
using ScopedVolumeSpaceQuery = ScopedSeam<&VolumeSpace::setQuery, VolumeSpace::Query>;

// Points the application folder somewhere else for a scope (for resource
// files a test controls) and puts the one before back.
class ScopedApplicationDir {
public:
    explicit ScopedApplicationDir(const std::filesystem::path& dir) : m_previous(AppPaths::applicationDir()) {
        AppPaths::setApplicationDir(dir);
    }
    ~ScopedApplicationDir() { AppPaths::setApplicationDir(m_previous); }
    ScopedApplicationDir(const ScopedApplicationDir&) = delete;
    ScopedApplicationDir& operator=(const ScopedApplicationDir&) = delete;

private:
    std::filesystem::path m_previous;
};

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
