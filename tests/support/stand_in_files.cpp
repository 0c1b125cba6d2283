#include "support/stand_in.h"

#include <fstream>

#include "platform/text.h"

#ifndef VELMORA_STAND_IN
#error "VELMORA_STAND_IN must be set by the build"
#endif

namespace testing_support {

namespace fs = std::filesystem;

fs::path stand_in_program() { return platform::path_from_utf8(VELMORA_STAND_IN); }

void install_stand_in(const fs::path& path, const std::vector<std::string>& actions) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // Removing a file that is not there is no error, so a first install passes here too.
  fs::remove(path);  // MinGW's copy_file does not overwrite
  fs::copy_file(stand_in_program(), path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  fs::path script = path;
  script += ".stand-in";
  std::ofstream out(script, std::ios::binary | std::ios::trunc);
  for (const std::string& a : actions) out << a << '\n';
}

std::string action(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += '\t';
    line += f;
  }
  return line;
}

}  // namespace testing_support
