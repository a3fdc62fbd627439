#pragma once
#include "common/ConfigSetting.h"
#include "platform/DateFormat.h"
#include "utility/KTModelObject.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class PlatformException;

// What a settings dictionary can hold under a key. std::monostate is the
// null marker (a key without a value); the other kinds are a text, a list of
// texts, a date, a number and an application configuration entry.
using SettingValue =
    std::variant<std::monostate, std::string, std::vector<std::string>, SHDate, std::int64_t, ConfigSetting>;
using SettingsDictionary = std::map<std::string, SettingValue>;

// The generic settings object handed between the application, the engine,
// the drive layer and the plug-ins: dotted keys ("app.culture",
// "service.backupFrom", "device.mode", ...) to values, plus a free tag.
// It also writes the settings XML, the one text format of every settings
// file:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <KtrvSettings><Configuration><appSettings>
//     <setting name="key" type="string"><value>text</value></setting> ...
//   </appSettings></Configuration></KtrvSettings>
//
// (no white space between elements). Used by one thread at a time.
class Settings : public KTModelObject {
public:
    // The one entry "app.Version" = "1.0", tag 0.
    Settings();
    ~Settings() override = default;
    Settings(const Settings&) = default;
    Settings& operator=(const Settings&) = default;

    // The dictionary itself; callers may change entries in place.
    const SettingsDictionary& settings() const { return m_settings; }
    SettingsDictionary& settings() { return m_settings; }
    void setSettings(SettingsDictionary settings) { m_settings = std::move(settings); }

    // The text of a key: a configuration entry's value or a plain text;
    // nothing when the key is absent or holds another kind of value.
    std::optional<std::string> textValue(const std::string& key) const;

    std::int32_t tag() const { return m_tag; }
    void setTag(std::int32_t tag) { m_tag = tag; }

    // No hash is kept for settings: always nothing.
    std::optional<std::string> getSettingHash() const;

    // The settings XML of the dictionary in the form the flags select:
    // isDevice alone gives the device form, isApplication alone the
    // application form, anything else the service form. The AKEK changes
    // nothing in the output (credentials are written as stored). Nothing
    // when a value has the wrong kind for its form (for instance a plain text
    // where the application form expects a configuration entry) or cannot be
    // written as XML.
    std::optional<std::string> getSettingsXml(const std::optional<std::string>& AKEK, bool isDevice,
                                              bool isApplication) const;

protected:
    // One setting element: name, type and its value children in order. An
    // empty text gives a value element without text.
    struct XmlSetting {
        std::string name;
        std::string type;
        std::vector<std::string> values;
    };

    // Serialises the settings; appSettingsName, when given, becomes the name
    // attribute of appSettings (the service form). Throws PlatformException
    // when a text is not valid UTF-8, holds a character XML cannot carry, or
    // libxml2 fails.
    static std::string buildSettingsXml(const std::vector<XmlSetting>& settings,
                                        const std::optional<std::string>& appSettingsName);

    // Hands the call stack of a failed build to a logger without a file, as
    // every settings writer does with its failures.
    static void logBuildFailure(const PlatformException& failure);

private:
    SettingsDictionary m_settings;
    std::int32_t m_tag = 0;
};
