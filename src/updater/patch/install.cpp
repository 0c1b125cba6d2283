#include "install.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update_protocol/digest.h"
#include "updater/patch/link_guard.h"
#include "updater/patch/verdict.h"
#include "updater/patch/game_layout.h"
#include "updater/patch/work_threads.h"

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

// A copy of `from` beside `to`, hashed as it is copied.
fs::path hashed_copy(const fs::path& from, const fs::path& to, std::string& sha256) {
  update_protocol::Sha256Stream digest;
  const fs::path copy =
      platform::stage_copy(from, to, [&digest](const char* data, std::size_t size) { digest.update(data, size); });
  sha256 = update_protocol::to_hex(digest.finish());
  return copy;
}

}  // namespace

struct StagedInstall::Entry {
  PatchedFile result;
  Copies copies;
  std::shared_future<void> done;
  bool put = false;
};

StagedInstall::StagedInstall(fs::path game_dir) : game_dir_(std::move(game_dir)) {}

StagedInstall::~StagedInstall() {
  for (const auto& e : entries_) {
    if (e->done.valid()) e->done.wait();
  }
  for (const auto& e : entries_) {
    if (e->put) continue;
    if (!e->copies.output.empty()) platform::discard_staged_copy(e->copies.output);
    if (!e->copies.current.empty()) platform::discard_staged_copy(e->copies.current);
  }
  for (const fs::path& replaced : replaced_) platform::discard_staged_copy(replaced);
}

void StagedInstall::stage(const PatchedFile& r) {
  if (holds(r)) return;
  // Nothing is written through a link, not even a temporary copy.
  refuse_links(game_dir_, r.target);
  refuse_links(game_dir_, r.backup);
  auto entry = std::make_unique<Entry>();
  entry->result = r;
  Entry* e = entry.get();
  std::shared_future<void> before = entries_.empty() ? std::shared_future<void>() : entries_.back()->done;
  entries_.push_back(std::move(entry));
  auto copy = [e, before] {
    // One copy at a time, in order: a failure before stops the ones after.
    if (before.valid()) before.get();
    if (e->result.used_current) {
      fs::create_directories(e->result.backup.parent_path());
      e->copies.current = hashed_copy(e->result.target, e->result.backup, e->copies.current_sha256);
    }
    e->copies.output = hashed_copy(e->result.output, e->result.target, e->copies.output_sha256);
  };
  try {
    e->done = std::async(std::launch::async, copy).share();
  } catch (const std::system_error&) {
    // No thread to be had: the copies are made now.
    std::promise<void> made;
    try {
      copy();
      made.set_value();
    } catch (...) {
      made.set_exception(std::current_exception());
    }
    e->done = made.get_future().share();
  }
}

bool StagedInstall::holds(const PatchedFile& r) const {
  return std::any_of(entries_.begin(), entries_.end(), [&r](const auto& e) { return e->result == r; });
}

void StagedInstall::wait() {
  for (const auto& e : entries_) e->done.get();
}

void StagedInstall::stage_all(const std::vector<PatchedFile>& results) {
  for (const PatchedFile& r : results) stage(r);
  wait();
}

StagedInstall::Entry& StagedInstall::entry_of(const PatchedFile& r) const {
  for (const auto& e : entries_) {
    if (e->result == r) return *e;
  }
  throw std::logic_error("not staged: " + platform::utf8(r.target));
}

const StagedInstall::Copies& StagedInstall::copies_of(const PatchedFile& r) const { return entry_of(r).copies; }

void StagedInstall::put_in_place(const PatchedFile& r) {
  Entry& e = entry_of(r);
  e.done.get();
  const auto put = [this](fs::path& copy, const fs::path& to) {
    replaced_.reserve(replaced_.size() + 1);  // so that no failure comes after the rename
    fs::path replaced = platform::put_staged_copy_keeping_replaced(copy, to);
    copy.clear();
    if (!replaced.empty()) replaced_.push_back(std::move(replaced));
  };
  if (!e.copies.current.empty()) put(e.copies.current, r.backup);
  put(e.copies.output, r.target);
  e.put = true;
}

void install_patched_files(const std::vector<PatchedFile>& results, const fs::path& release_patch,
                           const fs::path& game_dir, const update_protocol::CancelEvent* cancel_event,
                           const Host& host) {
  StagedInstall staged(game_dir);
  install_patched_files(results, release_patch, game_dir, cancel_event, host, staged);
}

void install_patched_files(const std::vector<PatchedFile>& results, const fs::path& release_patch,
                           const fs::path& game_dir, const update_protocol::CancelEvent* cancel_event, const Host& host,
                           StagedInstall& staged) {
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
  // Only a file that the tool itself built from becomes the backup; a
  // backup that served as the source stays as it is. Every copy is made
  // and on the disk before the first file changes.
  staged.stage_all(results);
  for (const PatchedFile& r : results) staged.put_in_place(r);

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
  std::vector<std::pair<fs::path, fs::path>> files;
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
        files.emplace_back(from, to);
        break;
      default: throw std::runtime_error("Не обычный файл в архиве перевода, не копируется: " + platform::utf8(from));
    }
  }
  // Each copy waits for its flush to the disk; many small files are copied
  // by several threads at once, so that those waits overlap.
  constexpr std::size_t COPYING_THREADS = 8;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(files.size());
  const auto copy_some = [&] {
    while (!failed) {
      const std::size_t i = next++;
      if (i >= files.size()) return;
      try {
        platform::copy_file_with_metadata(files[i].first, files[i].second);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  run_on_threads(std::min(COPYING_THREADS, files.size()), copy_some);
  // The failure of the first file in the walk's order is the one reported.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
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
