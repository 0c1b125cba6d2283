#pragma once
// An environment variable set for one scope, on every system (UTF-8 values;
// Windows gets them through the wide environment).

#include <optional>
#include <string>

#include "platform/system.h"

namespace testing_support {

// Sets (or with nullopt, removes) an environment variable for its lifetime,
// then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(platform::environment_variable(name_)) {
    platform::set_environment_variable(name_, value);
  }
  ~ScopedEnv() {
    try {
      platform::set_environment_variable(name_, old_);
    } catch (...) {
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points the system's temporary folder at `folder` (UTF-8) for its lifetime:
// TMPDIR on POSIX, TMP and TEMP on Windows; nullopt removes them.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::optional<std::string>& folder)
      : tmpdir_("TMPDIR", folder), tmp_("TMP", folder), temp_("TEMP", folder) {}

 private:
  ScopedEnv tmpdir_, tmp_, temp_;
};

}  // namespace testing_support
