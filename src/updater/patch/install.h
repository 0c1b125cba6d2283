#pragma once
// Installing the rebuilt data files, and starting the game.

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/cancel.h"
#include "updater/entry/host.h"
#include "updater/patch/patcher.h"

namespace updater {

// The copies of one install, made while the tool still builds the next
// target: each rebuilt file is copied beside its target and, when it was
// built from the current target, that target beside its backup, under
// temporary names of the system's own, each flushed to the disk and hashed
// as it is copied, so that no byte is read twice and the install is one
// rename per file. The copies are made one after another on a thread of
// their own (on the calling one when no thread can be had), in the order
// they were staged. Whatever was not put in place is removed when the value
// goes; the game's files are never touched before put_in_place. The files
// that put_in_place replaced are released when the value goes too (see
// platform::put_staged_copy_keeping_replaced), so that a caller can say the
// install is done before their space is freed.
class StagedInstall {
 public:
  // The copies of one result and the SHA-256 (hexadecimal) of their content.
  struct Copies {
    std::filesystem::path output;  // beside the target
    std::string output_sha256;
    std::filesystem::path current;  // beside the backup, only for a result built from the current target
    std::string current_sha256;
  };

  explicit StagedInstall(std::filesystem::path game_dir);
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;
  ~StagedInstall();

  // Starts the copies of `r`. A target or backup behind a link is refused
  // here, before anything is written ("Ссылка вместо файла или папки игры...").
  void stage(const PatchedFile& r);

  // Whether `r` was staged.
  bool holds(const PatchedFile& r) const;

  // Waits for every copy; the first failure passes on (and the copies are
  // then removed when the value goes).
  void wait();

  // Stages each of `results` that is not staged yet, then waits.
  void stage_all(const std::vector<PatchedFile>& results);

  // The copies of a staged result, after wait().
  const Copies& copies_of(const PatchedFile& r) const;

  // Puts the copies of `r` in place: the current target's copy as its new
  // backup, then the rebuilt file's copy over the target. Throws the file
  // system's error; what was not put then stays a copy, removed later.
  void put_in_place(const PatchedFile& r);

 private:
  struct Entry;
  Entry& entry_of(const PatchedFile& r) const;
  std::filesystem::path game_dir_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::filesystem::path> replaced_;  // second names of the files put_in_place replaced
};

// Puts each rebuilt file over its target, first copying the current target to
// its backup when the tool built from it (`used_current`); then merges the
// host platform's copy trees from "copy" below `release_patch` into the chapter
// folders and copies the translation data (TRANSLATION_DATA_NAME) from "copy"
// into the game folder when present. Every copy keeps times and permission
// bits. The cancel event is tested once, on entry
// (update_protocol::UpdateCancelled). Every copy is made, flushed, beside
// its destination before the first file of the game changes, so a failing
// copy (std::filesystem::filesystem_error) changes nothing; a file that then
// cannot be put in place ends the install there, with no rollback: the files
// before it are in place, the later ones as they were. Before anything is
// copied it refuses, with std::runtime_error, a target or backup behind a
// link ("Ссылка вместо файла или папки игры...") and a `used_current` target
// that holds the system's own output (already_translated_message).
void install_patched_files(const std::vector<PatchedFile>& results, const std::filesystem::path& release_patch,
                           const std::filesystem::path& game_dir, const update_protocol::CancelEvent* cancel_event,
                           const Host& host);
// The same with the copies of `results` staged already (their copies are
// waited for first; a result not staged yet is staged here).
void install_patched_files(const std::vector<PatchedFile>& results, const std::filesystem::path& release_patch,
                           const std::filesystem::path& game_dir, const update_protocol::CancelEvent* cancel_event,
                           const Host& host, StagedInstall& staged);

// Copies every entry below `source` (hidden ones and empty folders included)
// to the same place below `destination`, replacing files of the same name and
// deleting nothing; each file is copied whole, on one of several threads.
// Does nothing at all when `source` is not a folder. Throws
// std::filesystem::filesystem_error (of the first failing file in the walk's
// order); the files of the tree are then each the old or the new one.
void copy_tree_contents(const std::filesystem::path& source, const std::filesystem::path& destination);

// Starts the game executable (the platform's layout) with no arguments in
// the game folder, handing it none of our handles, and returns without
// waiting. Throws std::runtime_error "Не найден файл игры: {executable}" when
// it is missing; a start failure of the system passes on as std::system_error.
void launch_game(const std::filesystem::path& game_dir, std::string_view platform);

}  // namespace updater
