/*
 * Puts a thin layer between SQLite and its real file system that counts calls and passes them on.
 * The constructor registers a copy of the default layer in which only opening is replaced; open()
 * then gives each file a method table whose entries find the real file behind the wrapper and call
 * it. The counters and both layers are function-local statics, since SQLite's C callbacks carry no
 * pointer to this object. Connections must be opened after construction to be counted.
 */
#pragma once
// Counts what SQLite asks of the file system for main database files: opens
// (one per connection), reads (pages, and the header look at the start of
// every transaction) and writes; and the syncs of every file (journals too).
// Installed as SQLite's default file system layer for its lifetime, in front
// of the one that was the default, so every connection opened meanwhile,
// Poco's included, is counted. One at a time.
#include <sqlite3.h>

#include <atomic>
#include <cstddef>

class SqliteFileCounter {
public:
    SqliteFileCounter() {
        // Must be looked up before the registration below, or the layer would find itself and
        // forward to itself.
        real() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& vfs = layer();
        vfs = *real();
        vfs.zName = "sh-counting";
        // SQLite allocates this many bytes per file, so it has to cover the wrapper and the real
        // layer's own file object behind it.
        vfs.szOsFile = static_cast<int>(sizeof(File)) + real()->szOsFile;
        vfs.xOpen = &open;
        vfs.pNext = nullptr;
        sqlite3_vfs_register(&vfs, 1);
        reset();
    }
    ~SqliteFileCounter() {
        // The real layer is made default by name first, as unregistering the default leaves the
        // choice of the next one to SQLite. Connections still open keep using layer(), which is
        // static and so stays valid.
        sqlite3_vfs_register(real(), 1);
        sqlite3_vfs_unregister(&layer());
    }
    SqliteFileCounter(const SqliteFileCounter&) = delete;
    SqliteFileCounter& operator=(const SqliteFileCounter&) = delete;

    // The counts belong to the class, so they can still be read after the object has ended, until
    // the next one resets them. The four are cleared one by one, not as a single step.
    static void reset() {
        counts().opens = 0;
        counts().reads = 0;
        counts().writes = 0;
        counts().syncs = 0;
    }
    static long openCount() { return counts().opens.load(); }
    static long readCount() { return counts().reads.load(); }
    static long writeCount() { return counts().writes.load(); }
    static long syncCount() { return counts().syncs.load(); }

private:
    // base must stay the first member, because SQLite's sqlite3_file pointer is cast to File and
    // back. The real file starts directly behind this struct, in the extra bytes asked for through
    // szOsFile.
    struct File {
        sqlite3_file base;
        bool mainDb;
        sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static sqlite3_vfs*& real() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static sqlite3_vfs& layer() {
        static sqlite3_vfs vfs{};
        return vfs;
    }
    struct Counts {
        std::atomic<long> opens{0};
        std::atomic<long> reads{0};
        std::atomic<long> writes{0};
        std::atomic<long> syncs{0};
    };
    static Counts& counts() {
        static Counts n;
        return n;
    }
    static sqlite3_file* in(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner(); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = reinterpret_cast<File*>(f);
        // SQLite calls xClose only on a file with methods, so a failed open must leave this null.
        file->base.pMethods = nullptr;
        file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = real()->xOpen(real(), name, file->inner(), flags, outFlags);
        if (rc != SQLITE_OK || !file->inner()->pMethods) return rc;
        // Built once, from the version of the first file opened, and shared by the files after it;
        // this relies on the real layer giving them the same version.
        static sqlite3_io_methods methods = forwarding(file->inner()->pMethods->iVersion);
        file->base.pMethods = &methods;
        if (file->mainDb) ++counts().opens;
        return rc;
    }

    // The lambdas capture nothing, which lets them convert to plain C function pointers. Entries
    // above the given version stay null, and iVersion keeps SQLite from calling them.
    static sqlite3_io_methods forwarding(int version) {
        sqlite3_io_methods m{};
        m.iVersion = version;
        m.xClose = [](sqlite3_file* f) {
            sqlite3_file* inner = in(f);
            const int rc = inner->pMethods->xClose(inner);
            f->pMethods = nullptr;
            return rc;
        };
        m.xRead = [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
            // Counted before the call, so a read that fails or comes up short counts too.
            if (reinterpret_cast<File*>(f)->mainDb) ++counts().reads;
            return in(f)->pMethods->xRead(in(f), buffer, amount, offset);
        };
        m.xWrite = [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
            if (reinterpret_cast<File*>(f)->mainDb) ++counts().writes;
            return in(f)->pMethods->xWrite(in(f), buffer, amount, offset);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return in(f)->pMethods->xTruncate(in(f), size); };
        m.xSync = [](sqlite3_file* f, int flags) {
            ++counts().syncs;
            return in(f)->pMethods->xSync(in(f), flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return in(f)->pMethods->xFileSize(in(f), size); };
        m.xLock = [](sqlite3_file* f, int lock) { return in(f)->pMethods->xLock(in(f), lock); };
        m.xUnlock = [](sqlite3_file* f, int lock) { return in(f)->pMethods->xUnlock(in(f), lock); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return in(f)->pMethods->xCheckReservedLock(in(f), out);
        };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return in(f)->pMethods->xFileControl(in(f), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* f) { return in(f)->pMethods->xSectorSize(in(f)); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return in(f)->pMethods->xDeviceCharacteristics(in(f)); };
        if (version >= 2) {
            m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return in(f)->pMethods->xShmMap(in(f), page, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return in(f)->pMethods->xShmLock(in(f), offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { in(f)->pMethods->xShmBarrier(in(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) { return in(f)->pMethods->xShmUnmap(in(f), deleteFlag); };
        }
        if (version >= 3) {
            // Passed on uncounted: pages that SQLite gets through memory mapping do not show in
            // readCount().
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
                return in(f)->pMethods->xFetch(in(f), offset, amount, out);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
                return in(f)->pMethods->xUnfetch(in(f), offset, page);
            };
        }
        return m;
    }
};
