/*
 * Resolves the settings path by rules tried in order, each falling through when its variable or
 * platform does not fit; it only builds the path.
 */
#include "updater/patch/settings_location.h"

#include "platform/text.h"
#include "update_protocol/settings.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

fs::path expand_home(const std::string& value, const fs::path& home) {
  if (value == "~") return home;
  // The separator is dropped with the tilde: "~/a.ini" joins "a.ini" to home, whereas joining
  // "/a.ini" would discard home on POSIX. "~bob/a.ini" is left unexpanded.
  if (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\')) {
    return home / platform::path_from_utf8(value.substr(2));
  }
  return platform::path_from_utf8(value);
}

}  // namespace

fs::path updater_ini_path(platform::Os os, const EnvLookup& env, const fs::path& home) {
  using update_protocol::INI_FILE;
  if (auto explicit_path = env("VELMORA_INI_PATH"); explicit_path && !explicit_path->empty()) {
    return expand_home(*explicit_path, home);
  }
  if (os == platform::Os::windows) {
    if (auto local = env("LOCALAPPDATA"); local && !local->empty()) {
      return platform::path_from_utf8(*local) / "DELTARUNE" / INI_FILE;
    }
  }
  if (os == platform::Os::macos) {
    return home / "Library" / "Application Support" / "com.quillfen.deltarune" / INI_FILE;
  }
  // Windows without a usable LOCALAPPDATA ends here too.
  return home / ".deltarune" / INI_FILE;
}

}  // namespace updater
