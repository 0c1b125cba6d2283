#pragma once
// The uninstaller as the user meets it: the elevated restart on Windows, the
// confirmation dialog, the uninstall itself and the result dialog.

#include <filesystem>
#include <string>

#include "platform/system.h"
#include "updater/entry/host.h"
#include "updater/uninstall/uninstall.h"

namespace updater {

inline constexpr std::string_view UNINSTALL_TITLE = "Удаление перевода Velmora";

// On Windows without administrator rights: starts this executable again
// elevated with --uninstall --elevated --install-dir "{game_dir}" and returns
// 0. The copy so started (`elevated`: --elevated) that still has no administrator
// rights (UAC switched off, a standard user) starts no further copy: it says
// that administrator rights are needed and returns 1. A folder that holds no
// game: an error box says so, nothing is touched, 1. Otherwise asks for
// confirmation, uninstalls, shows the outcome, deletes the executable and
// returns 0. When another writer holds the game folder, or not one backup
// could be put back, an error box says so and the executable stays: 1.
// The executable, the rights and the uninstall's surroundings come from
// `host`; an executable that is unknown is neither restarted nor deleted.
int run_uninstaller(const std::filesystem::path& game_dir, bool elevated, const Host& host);

namespace detail {

// The text of the box that the elevated copy shows when it still has no
// administrator rights.
inline constexpr std::string_view NO_ADMIN_RIGHTS_TEXT = "Перевод не удалён: для удаления нужны права администратора.";

// The beginning of the box's text when another writer holds the game folder;
// its message follows.
inline constexpr std::string_view NOT_REMOVED_TEXT = "Перевод не удалён.";

// The parameter text of the elevated restart: the folder quoted by the
// command-line rules, so that a trailing backslash (D:\) survives.
std::string elevated_parameters(const std::filesystem::path& game_dir);

// The error box's text for a folder without a game.
std::string no_game_message(const std::filesystem::path& game_dir);

}  // namespace detail

}  // namespace updater
