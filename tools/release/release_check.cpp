#include "release_check.h"

#include <system_error>

#include "platform/temp_dir.h"
#include "platform/text.h"
#include "update_protocol/archive.h"
#include "updater/patch/patch_root.h"
#include "updater/patch/game_layout.h"

namespace release_signing {

namespace fs = std::filesystem;

namespace {

// A folder removed with everything in it at the end of the check.
class Scratch {
 public:
  Scratch() : path_(platform::make_temp_dir("velmora_release_check_")) {}
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string> check_release_archive(const std::string& version, const fs::path& archive) {
  const std::string release = version + "/patch.zip: ";
  std::vector<std::string> problems;
  try {
    for (const auto& member : update_protocol::unreadable_members(archive)) {
      problems.push_back(release + member.name + ": " + member.reason);
    }
    if (!problems.empty()) return problems;

    Scratch scratch;
    const fs::path extracted = scratch.path() / "extracted";
    update_protocol::safe_extract(archive, extracted);
    const fs::path root = updater::patch_root(extracted);
    // The patch root is the extraction folder or one folder below it.
    const std::string prefix = root == extracted ? "" : platform::utf8(root.filename()) + "/";
    // The archive's address is the same for both platforms: each reads its
    // own patch file name below the same patch root.
    for (const char* platform : {"win", "mac"}) {
      const updater::PlatformTargets table = updater::platform_targets(scratch.path() / "game", platform);
      for (const updater::PatchTarget& target : table.targets) {
        const fs::path patch = root / target.name / table.patch_filename;
        std::error_code ec;
        if (!fs::is_regular_file(patch, ec)) {
          problems.push_back(release + prefix + target.name + "/" + table.patch_filename +
                             ": missing (every target of the " + platform + " table needs its patch file)");
        }
      }
    }
  } catch (const std::exception& e) {
    problems.push_back(release + e.what());
  }
  return problems;
}

}  // namespace release_signing
