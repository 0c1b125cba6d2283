#pragma once
// Where the settings file shared with the translated game lies: in the
// game's per-user settings folder, unless the environment names it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace updater {

// A look-up of an environment variable: its value, or nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The settings file on `os`, the first rule that applies: VELMORA_INI_PATH
// when set and not empty (a leading "~" is `home`), else on Windows
// <LOCALAPPDATA>/DELTARUNE when LOCALAPPDATA is set and not empty, else on
// macOS <home>/Library/Application Support/com.quillfen.deltarune, else
// <home>/.deltarune; the file name is update_protocol::INI_FILE. Never fails.
std::filesystem::path updater_ini_path(platform::Os os, const EnvLookup& env, const std::filesystem::path& home);

}  // namespace updater
