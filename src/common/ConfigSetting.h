#pragma once
#include <optional>
#include <string>
#include <vector>

// One setting as read from a settings XML file: its type text ("string",
// "DateTime", "list", or whatever the file says), the text of a scalar
// setting and the texts of a list setting. A plain value: copies are
// independent, so a changed entry reaches a settings file only when the
// object holding it is written back.
class ConfigSetting {
public:
    // Empty type, no value, an empty list.
    ConfigSetting() = default;
    ConfigSetting(std::string type, std::optional<std::string> value, std::vector<std::string> values = {});

    const std::string& type() const { return m_type; }
    void setType(std::string type) { m_type = std::move(type); }

    // The text of a scalar setting; nothing for a list.
    const std::optional<std::string>& value() const { return m_value; }
    void setValue(std::optional<std::string> value) { m_value = std::move(value); }

    // The texts of a list setting, in file order.
    const std::vector<std::string>& values() const { return m_values; }
    void setValues(std::vector<std::string> values) { m_values = std::move(values); }

    // "type : <type> || value : <value> || values : (<v1>, <v2>)"; an absent
    // value reads "(null)".
    std::string description() const;

    bool operator==(const ConfigSetting& other) const = default;

private:
    std::string m_type;
    std::optional<std::string> m_value;
    std::vector<std::string> m_values;
};
