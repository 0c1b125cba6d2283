#pragma once
// Installing the rebuilt data files, and starting the game.

#include <filesystem>
#include <string_view>
#include <vector>

#include "update_protocol/cancel.h"
#include "updater/entry/host.h"
#include "updater/patch/patcher.h"

namespace updater {

// Puts each rebuilt file over its target, first copying the current target to
// its backup when the tool built from it (`used_current`); then merges the
// host platform's copy trees from "copy" below `release_patch` into the chapter
// folders and copies the translation data (TRANSLATION_DATA_NAME) from "copy"
// into the game folder when present. Every copy keeps times and permission
// bits. The cancel event is tested once, on entry
// (update_protocol::UpdateCancelled); after that a copy failure passes on as
// std::filesystem::filesystem_error, with no rollback: the files before
// the failing one are in place, the later ones as they were (while a file is
// put in place, the next one's backup may be made already: a copy of its
// untouched target). Before anything is copied it refuses, with
// std::runtime_error, a target or backup behind a link ("Ссылка вместо файла
// или папки игры...") and a `used_current` target that holds the system's own
// output (already_translated_message).
void install_patched_files(const std::vector<PatchedFile>& results, const std::filesystem::path& release_patch,
                           const std::filesystem::path& game_dir, const update_protocol::CancelEvent* cancel_event,
                           const Host& host);

// Copies every entry below `source` (hidden ones and empty folders included)
// to the same place below `destination`, replacing files of the same name and
// deleting nothing. Does nothing at all when `source` is not a folder. Throws
// std::filesystem::filesystem_error.
void copy_tree_contents(const std::filesystem::path& source, const std::filesystem::path& destination);

// Starts the game executable (the platform's layout) with no arguments in
// the game folder, handing it none of our handles, and returns without
// waiting. Throws std::runtime_error "Не найден файл игры: {executable}" when
// it is missing; a start failure of the system passes on as std::system_error.
void launch_game(const std::filesystem::path& game_dir, std::string_view platform);

}  // namespace updater
