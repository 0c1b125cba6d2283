#include "app.h"

#include "platform/system.h"
#include "platform/text.h"

namespace updater {

namespace fs = std::filesystem;

fs::path app_dir() { return platform::executable_path().parent_path(); }

std::string executable_name() { return platform::lower_ascii(platform::utf8(platform::executable_path().filename())); }

fs::path resolve_game_dir(const std::string& install_dir, const fs::path& working_dir, const fs::path& fallback) {
  if (install_dir.empty()) return fallback;
  fs::path p = platform::path_from_utf8(install_dir);
  // Without a working folder (it was deleted under the process), asking for
  // it again fails with the system's message.
  if (p.is_relative()) p = (working_dir.empty() ? fs::current_path() : working_dir) / p;
  // weakly_canonical resolves the links of the part that exists and folds
  // "." and ".." in the rest, so a folder that is not there yet still works.
  return fs::weakly_canonical(p);
}

namespace detail {
std::uint32_t no_window() { return platform::no_window_flags(); }
}  // namespace detail

}  // namespace updater
