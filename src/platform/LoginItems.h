#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The user's login items: XDG autostart entries, one ".desktop" file each in
// AppPaths::autostartDir(). An application is a login item when an enabled
// entry there runs its executable (the first word of the entry's Exec line).
// Entries marked "Hidden=true" or "X-GNOME-Autostart-enabled=false" are
// switched off and do not count.
class LoginItems {
public:
    // The application's executable in its folder (bin/stratoharbor), which
    // identifies it among the login items.
    static std::filesystem::path applicationExecutable();

    // Position of the item among the enabled entries (ordered by file name);
    // -1 when the executable is not a login item.
    static int indexOfItem(const std::filesystem::path& executable);
    // Adds (or rewrites) the entry for the executable; with hidden set it
    // runs the executable with "--hidden" so that it starts without a
    // window. Returns whether the entry was written.
    static bool addItem(const std::filesystem::path& executable, bool hidden);
    // Removes every entry that runs the executable; false when there was
    // none or one could not be removed.
    static bool removeItem(const std::filesystem::path& executable);
    // The entry file that runs the executable, if any.
    static std::optional<std::filesystem::path> itemFile(const std::filesystem::path& executable);

    // The Exec value (before the desktop-file string escaping) that runs the
    // executable, quoted as the Desktop Entry rules ask.
    static std::string execCommand(const std::filesystem::path& executable, bool hidden);
    // A value escaped for a desktop entry line ("\\", "\n", "\t", "\r").
    static std::string escapeDesktopValue(const std::string& value);
    // Splits an Exec value (after string unescaping) into its words; nothing
    // when the quoting is broken.
    static std::optional<std::vector<std::string>> splitExec(const std::string& exec);
};
