#include "install.h"

#include <future>
#include <span>
#include <stdexcept>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "updater/patch/link_guard.h"
#include "updater/patch/verdict.h"
#include "updater/patch/game_layout.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// What copy_tree_contents refuses, looked for before anything is copied: a
// link on the way into the game's folder, a link at a destination, and an
// entry of the unpacked tree that is neither a folder nor a plain file.
void check_copy_tree(const fs::path& game_dir, const fs::path& source, const fs::path& destination) {
  if (!fs::is_directory(source)) return;
  refuse_links(game_dir, destination);
  for (const fs::path& from : platform::list_tree(source)) {
    const fs::path to = destination / from.lexically_relative(source);
    if (platform::entry_kind(to) == platform::EntryKind::link) {
      throw std::runtime_error("Ссылка вместо файла или папки игры, не изменяется: " + platform::utf8(to));
    }
    const platform::EntryKind kind = platform::entry_kind(from);
    if (kind != platform::EntryKind::directory && kind != platform::EntryKind::regular) {
      throw std::runtime_error("Не обычный файл в архиве перевода, не копируется: " + platform::utf8(from));
    }
  }
}

}  // namespace

void install_patched_files(const std::vector<PatchedFile>& results, const fs::path& release_patch,
                           const fs::path& game_dir, const update_protocol::CancelEvent* cancel_event,
                           const Host& host) {
  if (cancel_event && cancel_event->is_set()) throw update_protocol::UpdateCancelled{};
  const std::string platform = host.platform_id();
  const std::span<const CopyTree> trees = copy_trees(platform);
  const fs::path copy = release_patch / "copy";
  // Before the first file is replaced: nothing is written through a link, a
  // file that the system produced never becomes a backup, and the copy trees
  // hold nothing that would stop the install half-way.
  {
    const PlatformTargets table = platform_targets(game_dir, platform);
    const FileVerdicts verdicts(game_dir, host);
    for (const PatchedFile& r : results) {
      refuse_links(game_dir, r.target);
      refuse_links(game_dir, r.backup);
      if (!r.used_current) continue;
      for (const PatchTarget& t : table.targets) {
        if (t.target == r.target && verdicts.of(t) == Verdict::system_output) {
          throw std::runtime_error(already_translated_message(t));
        }
      }
    }
    for (const CopyTree& tree : trees) check_copy_tree(game_dir, copy / tree.from, game_dir / tree.into);
    if (fs::exists(copy / TRANSLATION_DATA_NAME)) refuse_links(game_dir, game_dir / TRANSLATION_DATA_NAME);
  }
  // Each file is put in place on a second thread while the next one's backup
  // and copy are made. A rename over an existing file can wait for the disk:
  // Linux file systems (ext4, also below Wine) first write the new content
  // out, so that a crash cannot leave the file empty. That wait then overlaps
  // the copying of the next file instead of adding to it.
  std::future<void> putting;  // the file before
  const auto wait_for_putting = [&putting] {
    if (putting.valid()) putting.get();
  };
  for (const PatchedFile& r : results) {
    fs::path staged;
    try {
      // Only a file that the tool itself built from becomes the backup; a
      // backup that served as the source stays as it is.
      if (r.used_current) {
        fs::create_directories(r.backup.parent_path());
        platform::copy_file_with_metadata(r.target, r.backup);
      }
      staged = platform::stage_copy(r.output, r.target);
      wait_for_putting();
    } catch (...) {
      if (!staged.empty()) platform::discard_staged_copy(staged);
      // A failure of the file before is the one to report: it came first.
      wait_for_putting();
      throw;
    }
    // On a thread of its own, or at the wait when no thread can be had.
    putting = std::async(std::launch::async | std::launch::deferred,
                         [staged, target = r.target] { platform::put_staged_copy(staged, target); });
  }
  wait_for_putting();

  for (const CopyTree& tree : trees) {
    if (!fs::is_directory(copy / tree.from)) continue;
    // A chapter folder that is a link would take the files outside the game.
    refuse_links(game_dir, game_dir / tree.into);
    copy_tree_contents(copy / tree.from, game_dir / tree.into);
  }
  const fs::path ru_data = copy / TRANSLATION_DATA_NAME;
  if (fs::exists(ru_data)) {
    refuse_links(game_dir, game_dir / TRANSLATION_DATA_NAME);
    platform::copy_file_with_metadata(ru_data, game_dir / TRANSLATION_DATA_NAME);
  }
}

void copy_tree_contents(const fs::path& source, const fs::path& destination) {
  if (!fs::is_directory(source)) return;
  fs::create_directories(destination);
  // Walked through the platform layer: a link (on Windows also a junction)
  // in the unpacked tree is listed but never entered.
  for (const fs::path& from : platform::list_tree(source)) {
    const fs::path to = destination / from.lexically_relative(source);
    // An entry of the game's folder that is a link is not written through.
    if (platform::entry_kind(to) == platform::EntryKind::link) {
      throw std::runtime_error("Ссылка вместо файла или папки игры, не изменяется: " + platform::utf8(to));
    }
    switch (platform::entry_kind(from)) {
      case platform::EntryKind::directory: fs::create_directories(to); break;
      case platform::EntryKind::regular:
        fs::create_directories(to.parent_path());
        platform::copy_file_with_metadata(from, to);
        break;
      default: throw std::runtime_error("Не обычный файл в архиве перевода, не копируется: " + platform::utf8(from));
    }
  }
}

void launch_game(const fs::path& game_dir, std::string_view platform) {
  const fs::path executable = game_executable(game_dir, platform);
  if (!fs::exists(executable)) {
    throw std::runtime_error("Не найден файл игры: " + platform::utf8(executable));
  }
  platform::ProcessSpec command;
  command.program = executable;
  command.working_dir = game_dir;
  platform::start_detached(command);
}

}  // namespace updater
