#include "updater/patch/game_lock.h"

#include <array>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/install_record.h"
#include "updater/patch/game_layout.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds POLL{100};

// Files that a process outside the lock also replaces (the watch agent's
// baseline, the settings file, which `--check` and the game write): their
// temporaries are left until they are old enough not to be a live writer's.
constexpr std::chrono::seconds SHARED_FILE_TEMPORARY_AGE{60};

struct WriterName {
  GameWriter writer;
  std::string_view key;
};
constexpr std::array<WriterName, 4> WRITER_NAMES = {{{GameWriter::update, "update"},
                                                     {GameWriter::recovery, "recovery"},
                                                     {GameWriter::uninstall, "uninstall"},
                                                     {GameWriter::agent, "agent"}}};

std::string_view key_of(GameWriter writer) {
  for (const WriterName& w : WRITER_NAMES) {
    if (w.writer == writer) return w.key;
  }
  return "";
}

std::optional<GameWriter> read_holder(const fs::path& game_dir) noexcept {
  try {
    const std::optional<std::string> text = platform::read_regular_file(lock_holder_path(game_dir), 64);
    if (!text) return std::nullopt;
    for (const WriterName& w : WRITER_NAMES) {
      if (*text == w.key) return w.writer;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Leftovers of killed writers: temporaries beside the game's data files,
// their backups, the launcher files and the system's own records.
void remove_leftovers(const fs::path& game_dir, const Host& host) noexcept {
  try {
    const std::string platform = host.platform_id();
    for (const PatchTarget& t : platform_targets(game_dir, platform).targets) {
      platform::remove_leftover_temporaries(t.target);
      platform::remove_leftover_temporaries(t.backup);
    }
    // The update client is the launcher swap's, which only Windows has.
    for (const fs::path& file : {game_executable(game_dir, platform), original_launcher(game_dir, platform),
                                 update_client(game_dir, WINDOWS_LAYOUT), game_dir / TRANSLATION_DATA_NAME,
                                 install_record_path(game_dir), lock_holder_path(game_dir)}) {
      platform::remove_leftover_temporaries(file);
    }
    platform::remove_leftover_temporaries(agent_state_path(game_dir), SHARED_FILE_TEMPORARY_AGE);
    platform::remove_leftover_temporaries(host.settings.path, SHARED_FILE_TEMPORARY_AGE);
  } catch (...) {
    // Clean-up only.
  }
}

}  // namespace

std::string busy_message(std::optional<GameWriter> holder) {
  if (!holder) {
    return "Файлы игры сейчас изменяет другая программа перевода Velmora. Дождитесь, пока она закончит, и попробуйте "
           "снова. Ничего не изменено.";
  }
  switch (*holder) {
    case GameWriter::update:
      return "Сейчас идёт обновление перевода. Дождитесь его окончания или закройте окно обновления и попробуйте "
             "снова. Ничего не изменено.";
    case GameWriter::recovery:
      return "Сейчас идёт восстановление перевода. Дождитесь его окончания или закройте окно восстановления и "
             "попробуйте снова. Ничего не изменено.";
    case GameWriter::uninstall:
      return "Сейчас идёт удаление перевода. Дождитесь его окончания и попробуйте снова. Ничего не изменено.";
    case GameWriter::agent:
      return "Агент перевода сейчас обновляет файлы игры. Попробуйте снова через минуту. Ничего не изменено.";
  }
  return busy_message(std::nullopt);
}

GameFolderLock::GameFolderLock(platform::FolderLock lock, fs::path game_dir, GameWriter writer, const Host& host)
    : lock_(std::move(lock)), game_dir_(std::move(game_dir)), writer_(writer) {
  remove_leftovers(game_dir_, host);
  // Only into an agent folder that is already there and a plain folder: the
  // note must not bring back a folder that the uninstall removed.
  try {
    if (platform::entry_kind(agent_dir(game_dir_)) == platform::EntryKind::directory) {
      platform::write_file_atomically(lock_holder_path(game_dir_), key_of(writer_));
    }
  } catch (...) {
    // Without the note a second writer only says less about the first.
  }
}

GameFolderLock::~GameFolderLock() {
  if (game_dir_.empty()) return;  // moved from
  std::error_code ignored;
  if (read_holder(game_dir_) == writer_) fs::remove(lock_holder_path(game_dir_), ignored);
}

GameFolderLock GameFolderLock::take(const fs::path& game_dir, GameWriter writer, const Host& host,
                                    std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (std::optional<platform::FolderLock> lock = platform::FolderLock::try_lock(game_dir)) {
      return GameFolderLock(std::move(*lock), game_dir, writer, host);
    }
    if (std::chrono::steady_clock::now() >= deadline) throw GameFolderBusyError(busy_message(read_holder(game_dir)));
    std::this_thread::sleep_for(POLL);
  }
}

std::optional<GameFolderLock> GameFolderLock::try_take(const fs::path& game_dir, GameWriter writer,
                                                       const Host& host) noexcept {
  try {
    if (std::optional<platform::FolderLock> lock = platform::FolderLock::try_lock(game_dir)) {
      return GameFolderLock(std::move(*lock), game_dir, writer, host);
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace updater
