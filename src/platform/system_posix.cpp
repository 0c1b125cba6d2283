/*
 * Answers the system questions on POSIX through the C environment functions, with fixed replies
 * for the facilities that belong to Windows.
 */
#include "system.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {

Os current_os() {
#if defined(__APPLE__)
  return Os::macos;
#else
  return Os::other;
#endif
}

std::uint32_t no_window_flags() { return 0; }

bool set_app_user_model_id(const std::wstring&) { return false; }

std::vector<std::string> command_line_utf8(int argc, char** argv) {
  // The arguments are copied byte for byte, with no conversion or UTF-8 check.
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment_variable(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  // The 1 overwrites an existing value. An empty string leaves the variable set; nullopt removes
  // it.
  const int rc = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
  if (rc != 0) throw std::system_error(errno, std::generic_category(), "setenv " + key);
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace platform

namespace platform {

bool is_user_an_admin() noexcept { return false; }

bool running_under_wine() noexcept { return false; }

}  // namespace platform
