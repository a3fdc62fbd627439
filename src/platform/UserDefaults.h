#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The application's user defaults: a few named values kept in a small XML
// file, $XDG_CONFIG_HOME/Stratoharbor/UserDefaults.xml. Values are texts,
// flags, integers, reals or lists of texts.
//
// Every change is written through to the file at once (to a temporary name,
// then renamed over it), so synchronize() only has to retry a write that
// failed. Reading accepts only our own format: no DTD, no entities, no
// network. Texts that XML cannot carry (control characters, broken UTF-8)
// are stored in Base64 and come back byte for byte.
//
// Conversions follow the Cocoa store: boolForKey of the texts "YES", "true"
// or a non-zero number is true; integerForKey of a text reads its leading
// integer; absent keys give false, 0, 0.0 or nothing.
class UserDefaults {
public:
    using StringList = std::vector<std::string>;
    using Value = std::variant<std::string, bool, std::int64_t, double, StringList>;

    // A store kept in the given file, read at once (missing: empty store).
    explicit UserDefaults(std::filesystem::path file);

    // The application's store, created on first use from defaultFile().
    static UserDefaults& standardUserDefaults();
    // Replaces the shared store (tests); nullptr makes the next use create a
    // fresh one from defaultFile().
    static void setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults);
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return m_file; }

    bool hasKey(const std::string& key) const;
    std::optional<Value> objectForKey(const std::string& key) const;
    // Texts as they are, numbers and flags as text ("YES"/"NO" for flags);
    // nothing for lists and absent keys.
    std::optional<std::string> stringForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<StringList> stringArrayForKey(const std::string& key) const;
    // All keys, sorted.
    std::vector<std::string> allKeys() const;

    // Each answers whether the file now holds the change.
    bool setObject(Value value, const std::string& key);
    bool setString(const std::string& value, const std::string& key);
    bool setBool(bool value, const std::string& key);
    bool setInteger(std::int64_t value, const std::string& key);
    bool setDouble(double value, const std::string& key);
    bool setStringArray(const StringList& value, const std::string& key);
    bool removeObjectForKey(const std::string& key);

    // Writes the values when an earlier write failed; true when the file
    // holds them.
    bool synchronize();
    // Forgets the values in memory and reads the file again.
    void reload();

    // The XML text of a set of values, and back (nothing when the text is
    // not a store of ours).
    static std::string serialize(const std::map<std::string, Value>& values);
    static std::optional<std::map<std::string, Value>> deserialize(const std::string& xml);

private:
    bool writeLocked();

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    std::map<std::string, Value> m_values;
    bool m_dirty = false;
};
