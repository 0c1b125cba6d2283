// sample-patcher: a small stand-in for the patcher tool, for the tests and the
// demo. It takes the tool's command line and answers with its exit codes:
//
//   sample-patcher --data-path SRC --patcher-file PATCH [--skip-timecheck] --output OUT
//
// The patch file is a JSON object; every key is optional:
//
//   "append"               text appended to the source's bytes to make the output
//   "translation_version"  appends "\nvelmora_translation_version=<value>\n", the
//                          translation marker of a translated chapter-select file
//   "expect_size"          the time check: the source must have this size in bytes ...
//   "expect_mtime"         ... and this modification time (whole seconds since
//                          1970-01-01 UTC); otherwise exit 205, unless
//                          --skip-timecheck is given
//   "fail_unless_source_contains"  exit 1 when the source does not hold this text
//                          (a patch made for another file)
//   "fail_with"            exit with this code
//   "no_output"            true: write no output file
//   "output_before_failure"  true: write the output even when exiting with a
//                          failure (a tool that leaves a file behind)
//   "with_skip_timecheck"  an object whose keys replace the ones above when
//                          --skip-timecheck is given
//   "log"                  a file to which every run appends one JSON line:
//                          {"cwd": working folder, "args": [argv...]}
//
// The checks run in this order: time check, "fail_unless_source_contains",
// "fail_with"; the first that fails gives the exit code, else 0. The output is
// the source followed by "append" and the marker line. Other exit codes: 2 for
// a malformed command line, 3 for an unreadable or malformed patch file, 4 for
// an unreadable source, 5 when the output cannot be written.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_time.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Arguments {
  fs::path source, patch, output;
  bool skip_timecheck = false;
};

std::optional<Arguments> parse(const std::vector<std::string>& args) {
  Arguments a;
  bool have_source = false, have_patch = false, have_output = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--skip-timecheck") {
      a.skip_timecheck = true;
    } else if (arg == "--data-path" && has_value) {
      a.source = platform::path_from_utf8(args[++i]);
      have_source = true;
    } else if (arg == "--patcher-file" && has_value) {
      a.patch = platform::path_from_utf8(args[++i]);
      have_patch = true;
    } else if (arg == "--output" && has_value) {
      a.output = platform::path_from_utf8(args[++i]);
      have_output = true;
    } else {
      return std::nullopt;
    }
  }
  if (!have_source || !have_patch || !have_output) return std::nullopt;
  return a;
}

// The whole file, or nullopt when it is missing or cannot be read.
std::optional<std::string> read_all(const fs::path& p) {
  try {
    return platform::read_regular_file(p);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
}

long long mtime_seconds(const fs::path& p) {
  const auto system_time = platform::to_system_time(fs::last_write_time(p));
  return std::chrono::floor<std::chrono::seconds>(system_time).time_since_epoch().count();
}

bool flag(const json& patch, const char* key) {
  return patch.contains(key) && patch[key].is_boolean() && patch[key].get<bool>();
}

// Applies the patch; throws nlohmann::json::exception for a patch value of the
// wrong type.
int apply(const Arguments& a, json patch, const std::vector<std::string>& args) {
  if (a.skip_timecheck && patch.contains("with_skip_timecheck")) patch.update(patch["with_skip_timecheck"]);

  if (patch.contains("log")) {
    std::ofstream log(platform::path_from_utf8(patch["log"].get<std::string>()), std::ios::binary | std::ios::app);
    log << json{{"cwd", platform::utf8(fs::current_path())}, {"args", args}}.dump() << "\n";
  }

  const std::optional<std::string> source = read_all(a.source);
  if (!source) {
    std::cerr << "sample-patcher: cannot read " << platform::utf8(a.source) << "\n";
    return 4;
  }

  int code = 0;
  const bool time_differs =
      (patch.contains("expect_size") &&
       patch["expect_size"].get<long long>() != static_cast<long long>(source->size())) ||
      (patch.contains("expect_mtime") && patch["expect_mtime"].get<long long>() != mtime_seconds(a.source));
  if (time_differs && !a.skip_timecheck) {
    code = 205;
  } else if (patch.contains("fail_unless_source_contains") &&
             source->find(patch["fail_unless_source_contains"].get<std::string>()) == std::string::npos) {
    code = 1;
  } else if (patch.contains("fail_with") && !patch["fail_with"].is_null()) {
    code = patch["fail_with"].get<int>();
  }

  const bool write = code == 0 ? !flag(patch, "no_output") : flag(patch, "output_before_failure");
  if (write) {
    std::string content = *source + patch.value("append", std::string());
    if (patch.contains("translation_version")) {
      content += "\nvelmora_translation_version=" + patch["translation_version"].get<std::string>() + "\n";
    }
    std::ofstream out(a.output, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::cerr << "sample-patcher: cannot write " << platform::utf8(a.output) << "\n";
      return 5;
    }
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);
  const std::optional<Arguments> a = parse(args);
  if (!a) {
    std::cerr << "usage: sample-patcher --data-path SRC --patcher-file PATCH [--skip-timecheck] --output OUT\n";
    return 2;
  }
  try {
    const std::optional<std::string> text = read_all(a->patch);
    if (!text) throw std::runtime_error("cannot read " + platform::utf8(a->patch));
    json patch = json::parse(*text);
    if (!patch.is_object()) throw std::runtime_error("the patch file is not a JSON object");
    return apply(*a, std::move(patch), args);
  } catch (const std::exception& e) {
    std::cerr << "sample-patcher: bad patch file: " << e.what() << "\n";
    return 3;
  }
}
