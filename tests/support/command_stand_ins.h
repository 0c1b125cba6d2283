#pragma once
// System commands replaced for one test: copies of the recording stand-in
// (recording_command.cpp) under the names pgrep, pkill, schtasks, taskkill and
// tasklist in a folder of their own, put first on PATH. Every call is recorded;
// exit codes and output are chosen per command.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testing_support {

class CommandStandIns {
 public:
  CommandStandIns();
  ~CommandStandIns();
  CommandStandIns(const CommandStandIns&) = delete;
  CommandStandIns& operator=(const CommandStandIns&) = delete;

  // Every call so far, in order: {command, argument...}.
  std::vector<std::vector<std::string>> calls() const;
  // The calls of one command, without the command's name.
  std::vector<std::vector<std::string>> calls_of(const std::string& command) const;

  // What `command` exits with / writes to its standard output from now on.
  void set_exit(const std::string& command, int code);
  void set_output(const std::string& command, const std::string& text);

  // Folder of the stand-ins (first on PATH).
  std::filesystem::path bin() const { return dir_ / "bin"; }

  // Folder into which the stand-ins copy every existing file named by an argument.
  std::filesystem::path kept_files() const { return dir_ / "kept"; }

 private:
  void set(const std::string& name, const std::optional<std::string>& value);

  TempDir dir_;
  std::filesystem::path record_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The names the stand-ins are installed under.
const std::vector<std::string>& stand_in_command_names();

}  // namespace testing_support
