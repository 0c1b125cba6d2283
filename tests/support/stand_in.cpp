// velmora-stand-in: a program that tests put in place of another one. It reads
// the script next to its own file ("<own path>.stand-in", see
// support/stand_in.h) and does what it says.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Empty fields are kept, so the result has one field more than the line has tabs: "exit\t3" gives
// "exit" and "3", and "a\t" gives "a" and "". There is at least one field even for an empty line,
// which is why main can read f[0] unchecked.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Only a backslash followed by n becomes a line break. A backslash before another character, or at
// the very end, is copied as it stands.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A file that cannot be opened counts as 0 lines, so "if_lines_at_most" holds before the file has
// been made. A last line without a line break counts too.
std::size_t line_count(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::command_line_utf8(argc, argv);
  fs::path script;
  try {
    script = platform::executable_path();
  } catch (const std::exception&) {
    // The file may be gone already (a test that started it has ended).
    return 97;
  }
  script += ".stand-in";
  std::ifstream in(script, std::ios::binary);
  if (!in) {
    std::cerr << "stand-in: no script " << platform::utf8(script) << "\n";
    return 99;
  }
  bool skip_next = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::vector<std::string> f = split_tabs(line);
    // The skipped action is dropped before its verb is looked at. Blank lines were passed over
    // earlier, so they do not use up the skip.
    if (skip_next) {
      skip_next = false;
      continue;
    }
    const std::string& verb = f[0];
    auto file = [&] { return platform::path_from_utf8(f.at(1)); };
    if (verb == "append") {
      std::ofstream(file(), std::ios::binary | std::ios::app) << unescape(f.at(2)) << '\n';
    } else if (verb == "write") {
      std::ofstream(file(), std::ios::binary | std::ios::trunc) << unescape(f.at(2));
    } else if (verb == "cwd") {
      std::ofstream(file(), std::ios::binary | std::ios::trunc) << platform::utf8(fs::current_path()) << '\n';
    } else if (verb == "args") {
      std::ofstream out(file(), std::ios::binary | std::ios::trunc);
      for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\n';
    } else if (verb == "if_lines_at_most") {
      // With N = 2, a file of 2 lines lets the next action run and one of 3 lines skips it.
      skip_next = line_count(file()) > std::stoul(f.at(2));
    } else if (verb == "exit") {
      return std::stoi(f.at(1));
    } else {
      std::cerr << "stand-in: unknown action " << verb << "\n";
      return 98;
    }
  }
  return 0;
}
