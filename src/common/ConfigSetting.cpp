/*
 * Stores a setting's parts by moving them in and joins them into one line of text.
 */
#include "common/ConfigSetting.h"

ConfigSetting::ConfigSetting(std::string type, std::optional<std::string> value, std::vector<std::string> values)
    : m_type(std::move(type)), m_value(std::move(value)), m_values(std::move(values)) {}

std::string ConfigSetting::description() const {
    std::string list = "(";
    // An empty list skips the loop and reads "()".
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        if (i) list += ", ";
        list += m_values[i];
    }
    list += ")";
    return "type : " + m_type + " || value : " + m_value.value_or("(null)") + " || values : " + list;
}
