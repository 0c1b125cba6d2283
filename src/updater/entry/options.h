#pragma once
// The command line of the executable.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/entry/check_latest.h"

namespace updater {

// The internal marker of the uninstaller's elevated copy.
inline constexpr std::string_view ELEVATED_FLAG = "--elevated";

// The parsed command line: one field per option.
struct Options {
  // Mode flags; at most one of them may be given.
  bool check = false;
  bool patch = false;
  bool consume_request = false;
  bool watch = false;
  bool install_agent = false;
  bool remove_agent = false;
  bool uninstall = false;
  bool recover = false;
  bool selftest = false;
  // Options that combine with any mode.
  std::string install_dir;
  bool wrapper = false;
  int interval = 5;
  std::string versions_url;  // defaults to VERSIONS_URL
  std::string base_url;      // defaults to BUILDS_URL
  // Internal, not in the help: set on the copy that the uninstaller starts
  // with administrator rights, so that a copy which is still no
  // administrator stops instead of starting the next one.
  bool elevated = false;
};

struct ParsedArgs {
  std::optional<Options> options;  // empty when the process must end now
  int exit_code = 0;               // 0 after --help, 2 for a malformed command line
  std::string out;                 // for standard output: the help
  std::string err;                 // for standard error: what is wrong, and where to read more
};

// Parses the process arguments (argv[0] included) and prints nothing: a usage
// error gives its Russian message in `err` and exit code 2; --help gives the
// Russian help in `out` and exit code 0.
ParsedArgs parse_args(const std::vector<std::string>& argv);

// The builds server's addresses of a command line, for the modes below the
// command line.
inline BuildsUrls builds_urls(const Options& args) { return {args.versions_url, args.base_url}; }

}  // namespace updater
