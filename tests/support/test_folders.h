#pragma once
// What every test process sets up before its first test.
//
// The test command may name the folders that the tests see as the user's
// profile and temporary folder:
//   VELMORA_TEST_LOCALAPPDATA, VELMORA_TEST_TEMP (UTF-8 paths)
// They are made and put in place of LOCALAPPDATA and TEMP / TMP before any
// test runs. On Windows under Wine this is the only way to give the tests a
// profile with Cyrillic letters: Wine replaces those variables with its own.
//
// System commands (schtasks, taskkill, pkill, ...) come from PATH, where the
// tests put recording stand-ins, not from the system folder.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace testing_support {

inline void prepare_test_process() {
  platform::take_system_commands_from_path(true);
  const auto apply = [](const char* source, std::initializer_list<const char*> targets) {
    std::optional<std::string> value = platform::environment_variable(source);
    if (!value || value->empty()) return;
    std::filesystem::create_directories(platform::path_from_utf8(*value));
    for (const char* target : targets) platform::set_environment_variable(target, value);
  };
  apply("VELMORA_TEST_LOCALAPPDATA", {"LOCALAPPDATA"});
  apply("VELMORA_TEST_TEMP", {"TEMP", "TMP", "TMPDIR"});
}

}  // namespace testing_support
