#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace programmateur {

// Who decides the relay: the table (Auto), or a person until the table's next start or end time, or a
// person until Auto is chosen again.
enum class OverrideMode { Auto, OnUntilNext, OffUntilNext, On, Off };

// Each mode with its text, as the state file, the remote control and the command line write it.
inline constexpr std::array<std::pair<OverrideMode, std::string_view>, 5> OverrideModeTexts{{
    {OverrideMode::Auto, "auto"},
    {OverrideMode::OnUntilNext, "on-until-next"},
    {OverrideMode::OffUntilNext, "off-until-next"},
    {OverrideMode::On, "on"},
    {OverrideMode::Off, "off"},
}};

constexpr std::string_view overrideModeText(OverrideMode mode) {
    for (const auto &[each, text] : OverrideModeTexts)
        if (each == mode)
            return text;
    return {};
}

// The mode a text names, exactly as overrideModeText writes it (no other case, no spaces).
constexpr std::optional<OverrideMode> overrideModeFromText(std::string_view text) {
    for (const auto &[mode, each] : OverrideModeTexts)
        if (each == text)
            return mode;
    return std::nullopt;
}

} // namespace programmateur
