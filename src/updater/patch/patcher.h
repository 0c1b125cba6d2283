#pragma once
// Driving the patcher tool: one rebuilt data file per patch target, made from
// the target's backup or from the current file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update_protocol/cancel.h"
#include "updater/entry/host.h"

namespace updater {

// The result for one patch target.
struct PatchedFile {
  std::filesystem::path output;  // the rebuilt file in the output folder
  std::filesystem::path target;  // the game's data file it is to replace
  std::filesystem::path backup;  // where the untranslated file lies
  bool used_current = false;     // built from the current target: the install backs that up first
  bool operator==(const PatchedFile&) const = default;
};

// Progress of the driver: the target just rebuilt (1 for the first), how many
// targets the platform has, and a text. Where that stands on a bar is the
// caller's to say.
using PatchProgress = std::function<void(int number, int count, const std::string& text)>;

// The tool's file name in the patcher folder: "Weftpatch.exe", or
// "Weftpatch" on "mac".
std::string patcher_filename(std::string_view platform);

// Runs the patcher tool on `source` with `patch_file`, writing `output`, and
// waits for it without a time limit; returns its exit code. The paths are
// passed absolute with links resolved, as an argument list; the working folder
// is the tool's folder; on Windows the tool gets a hidden console of its own,
// on "mac" the execute bits for owner, group and others are added first.
// Throws std::system_error when the tool cannot be started and
// std::filesystem::filesystem_error when its mode cannot be changed.
int run_patcher(const std::filesystem::path& patcher, const std::filesystem::path& source,
                const std::filesystem::path& patch_file, const std::filesystem::path& output, bool skip_timecheck,
                std::string_view platform);

// The patcher tool of `helper_dir` for the platform. Throws
// std::runtime_error with "Не найден компонент обновления: {patcher}" when
// nothing is there.
std::filesystem::path require_patcher(const std::filesystem::path& helper_dir, std::string_view platform);

// Rebuilds every patch target of the host's platform into `output_dir` (which must
// exist) with the tool in `helper_dir` and the patch files below
// `release_patch`, trying the backup before the current file and retrying once
// with "--skip-timecheck" on exit codes 204, 205 and 206. Calls `progress`
// with n, the number of targets and "Подготовлен патч: {name}" after the
// n-th target, and `built` with the target's result as soon as it is built
// (the tool then goes on with the next target).
// Throws std::runtime_error with "Не найден компонент обновления: {patcher}",
// "В patch.zip отсутствует {name}/{patch_filename}", "Не найден файл игры:
// {target}" or "Не удалось пропатчить {name}, код {code}";
// already_translated_message when the only source left for a target is a file
// that the system produced (checked before the tool runs on it); a link or a
// special file at a target or backup; update_protocol::UpdateCancelled when
// `cancel_event` is set before a target;
// the tool's start failure as std::system_error.
std::vector<PatchedFile> build_patched_files(const std::filesystem::path& game_dir,
                                             const std::filesystem::path& release_patch,
                                             const std::filesystem::path& helper_dir,
                                             const std::filesystem::path& output_dir, const PatchProgress& progress,
                                             const update_protocol::CancelEvent* cancel_event, const Host& host,
                                             const std::function<void(const PatchedFile&)>& built = {});

namespace detail {
// A tool's exit code as the failure message shows it. Windows exit codes are
// unsigned 32-bit values; the large ones are status codes (0xC0000005, an
// access violation) and are shown in hexadecimal, never as negative numbers.
std::string exit_code_text(int code);
}  // namespace detail

}  // namespace updater
