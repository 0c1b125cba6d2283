#pragma once
// Facts about the running executable that every mode uses.

#include <cstdint>
#include <filesystem>
#include <string>

namespace updater {

// The folder of the running executable, absolute, links resolved.
std::filesystem::path app_dir();

// The running executable's file name, lower-cased ("velmora-updater.exe").
std::string executable_name();

// The game folder: `install_dir` made absolute against `working_dir` and
// resolved when it is non-empty, else `fallback` (the executable's folder).
std::filesystem::path resolve_game_dir(const std::string& install_dir, const std::filesystem::path& working_dir,
                                       const std::filesystem::path& fallback);

namespace detail {
// Creation flags that keep a started command from opening a console window.
std::uint32_t no_window();
}  // namespace detail

}  // namespace updater
