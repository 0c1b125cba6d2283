#include "patcher.h"

#include <cstdint>
#include <cstdio>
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

fs::path resolved(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

// Exit codes with which the tool asks for one more run without its time check.
bool asks_for_retry(int code) { return code == 204 || code == 205 || code == 206; }

// A file left by an earlier run must not pass for this run's output, so a
// failure to delete it stops the build instead of being ignored.
void remove_output(const fs::path& output) { fs::remove(output); }

// A target or backup that is a link, or anything but a plain file, is not
// the game's: the tool is not run on it (a FIFO would hang it for ever). A
// path that cannot even be looked at fails with the system's reason.
void check_sources(const fs::path& game_dir, const PatchTarget& t) {
  for (const fs::path& p : {t.target, t.backup}) {
    refuse_links(game_dir, p);
    const platform::EntryKind kind = platform::checked_entry_kind(p);
    if (kind != platform::EntryKind::regular && kind != platform::EntryKind::missing) {
      throw std::runtime_error("Не обычный файл на месте файла игры: " + platform::utf8(p));
    }
  }
}

struct Candidate {
  fs::path source;
  bool is_current;
};

}  // namespace

std::string patcher_filename(std::string_view platform) { return platform == "mac" ? "Weftpatch" : "Weftpatch.exe"; }

int run_patcher(const fs::path& patcher, const fs::path& source, const fs::path& patch_file, const fs::path& output,
                bool skip_timecheck, std::string_view platform) {
  const fs::path tool = resolved(patcher);
  if (platform == "mac") {
    // Downloads and unpacked archives lose the execute bits on macOS.
    fs::permissions(tool, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  platform::ProcessSpec process;
  process.program = tool;
  process.arguments = {"--data-path", platform::utf8(resolved(source)), "--patcher-file",
                       platform::utf8(resolved(patch_file))};
  if (skip_timecheck) process.arguments.push_back("--skip-timecheck");
  process.arguments.push_back("--output");
  process.arguments.push_back(platform::utf8(resolved(output)));
  process.working_dir = tool.parent_path();
  process.new_hidden_console = true;  // Windows only; elsewhere the start is plain
  return platform::run_and_wait(process);
}

fs::path require_patcher(const fs::path& helper_dir, std::string_view platform) {
  const fs::path patcher = helper_dir / patcher_filename(platform);
  if (!fs::exists(patcher)) throw std::runtime_error("Не найден компонент обновления: " + platform::utf8(patcher));
  return patcher;
}

std::vector<PatchedFile> build_patched_files(const fs::path& game_dir, const fs::path& release_patch,
                                             const fs::path& helper_dir, const fs::path& output_dir,
                                             const PatchProgress& progress,
                                             const update_protocol::CancelEvent* cancel_event, const Host& host,
                                             const std::function<void(const PatchedFile&)>& built) {
  const std::string platform = host.platform_id();
  const fs::path patcher = require_patcher(helper_dir, platform);

  const PlatformTargets table = platform_targets(game_dir, platform);
  // Every target is judged before the tool runs at all. A file that the
  // system produced is never patched again: the patch would be applied
  // twice, and the install would keep the result as the backup. A file that
  // the game put there since the backup was taken is the game's newer file:
  // it is the source, and the install makes it the backup. A file that
  // nothing can tell stops the build with nothing changed.
  const FileVerdicts verdicts(game_dir, host);
  std::vector<Verdict> verdict_of;
  for (const PatchTarget& t : table.targets) {
    check_sources(game_dir, t);
    const bool has_backup = platform::entry_kind(t.backup) != platform::EntryKind::missing;
    if (platform::entry_kind(t.target) == platform::EntryKind::missing) {
      verdict_of.push_back(Verdict::unknown);  // reported below, in table order
      continue;
    }
    const Verdict verdict = verdicts.of(t);
    if (verdict == Verdict::system_output && !has_backup) throw std::runtime_error(already_translated_message(t));
    if (verdict == Verdict::unknown && has_backup) throw std::runtime_error(undecidable_message(t));
    verdict_of.push_back(verdict);
  }
  std::vector<PatchedFile> results;
  int number = 0;
  for (const PatchTarget& t : table.targets) {
    const Verdict verdict = verdict_of[static_cast<std::size_t>(number)];
    ++number;
    // The only cancel point: a running tool and the rest of its target are
    // never interrupted.
    if (cancel_event && cancel_event->is_set()) throw update_protocol::UpdateCancelled{};
    const fs::path patch_file = release_patch / t.name / table.patch_filename;
    if (!fs::exists(patch_file)) {
      throw std::runtime_error("В patch.zip отсутствует " + t.name + "/" + table.patch_filename);
    }
    if (!fs::exists(t.target)) throw std::runtime_error("Не найден файл игры: " + platform::utf8(t.target));

    // After an installation the backup holds the untranslated file, so it is
    // the first choice, unless the game has replaced the target since.
    std::vector<Candidate> candidates;
    if (fs::exists(t.backup) && verdict != Verdict::game_file) candidates.push_back({t.backup, false});
    candidates.push_back({t.target, true});
    const fs::path output = output_dir / (t.name + table.output_suffix);

    int last_code = 0;
    const Candidate* used = nullptr;
    for (const Candidate& c : candidates) {
      // The backup failed: the current file is tried only when it is not
      // the system's own.
      if (c.is_current && candidates.size() > 1 && verdict == Verdict::system_output) {
        throw std::runtime_error(already_translated_message(t));
      }
      remove_output(output);
      int code = run_patcher(patcher, c.source, patch_file, output, false, platform);
      if (asks_for_retry(code)) {
        remove_output(output);
        code = run_patcher(patcher, c.source, patch_file, output, true, platform);
      }
      last_code = code;
      if (code == 0 && fs::exists(output)) {
        used = &c;
        break;
      }
    }
    if (!used)
      throw std::runtime_error("Не удалось пропатчить " + t.name + ", код " + detail::exit_code_text(last_code));

    results.push_back({output, t.target, t.backup, used->is_current});
    if (built) built(results.back());
    if (progress) progress(number, static_cast<int>(table.targets.size()), "Подготовлен патч: " + t.name);
  }
  return results;
}

namespace detail {

std::string exit_code_text(int code) {
  const auto value = static_cast<std::uint32_t>(code);
  if (value < 0x80000000u) return std::to_string(value);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace detail

}  // namespace updater
