#pragma once
#include "common/ConfigSetting.h"
#include "common/Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// How the drive and service records read and store their text keys.
namespace SettingValueText {

// The text a value given under a key stands for; lists and dates are not
// texts.
inline std::optional<std::string> textOf(const SettingValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
    if (const auto* c = std::get_if<ConfigSetting>(&value)) return c->value();
    return std::nullopt;
}

// An empty text counts as none.
inline std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

inline SettingValue toValue(const std::optional<std::string>& text) {
    if (text) return *text;
    return std::monostate{};
}

}  // namespace SettingValueText
