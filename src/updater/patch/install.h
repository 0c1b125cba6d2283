#pragma once
// Installing the rebuilt data files, and starting the game.

#include <filesystem>
#include <string_view>

namespace updater {

// Starts the game executable (platform_targets' layout) with no arguments in
// the game folder, handing it none of our handles, and returns without
// waiting. Throws std::runtime_error "Не найден файл игры: {executable}" when
// it is missing; a start failure of the system passes on as std::system_error.
void launch_game(const std::filesystem::path& game_dir);
void launch_game(const std::filesystem::path& game_dir, std::string_view platform);

}  // namespace updater
