/*
 * Finds the patch root by trying the known archive layouts in turn, falling back to the extraction
 * folder.
 */
#include "patch_root.h"

#include <system_error>
#include <vector>

namespace updater {

namespace fs = std::filesystem;

fs::path patch_root(const fs::path& extraction_folder) {
  std::error_code ec;
  const fs::path patch = extraction_folder / "patch";
  if (fs::is_directory(patch, ec)) return patch;

  // Archivers on macOS add a resource-fork folder beside the content.
  std::vector<fs::directory_entry> entries;
  // Unlike the tests with `ec`, which count an error as "no", this listing throws.
  for (const fs::directory_entry& entry : fs::directory_iterator(extraction_folder)) {
    if (entry.path().filename() != "__MACOSX") entries.push_back(entry);
  }
  // A stray second entry, even a file, rules out the wrapper folder.
  if (entries.size() == 1 && entries.front().is_directory(ec) &&
      fs::is_directory(entries.front().path() / "ch_sel", ec)) {
    return entries.front().path();
  }
  return extraction_folder;
}

}  // namespace updater
