// The unpacker's member-name check over real small ZIP archives: whatever
// the names, and whatever links already stand in the destination, nothing is
// ever written outside it.
//
// Input: one member per line. A line "@name>target" makes a symbolic link
// "name" in the destination before unpacking ("target" below the sandbox's
// outside folder when it starts with "~", else relative to the link); a line
// "/name" adds a folder entry; every other line is a file member whose
// content is its own name. A leading "~" in a member name stands for the
// outside folder's absolute path.
//
// A faulty check would write where a name leads, so names and link targets
// stay within reach of the sandbox: at most three ".." steps (the sandbox is
// four folders deep), and absolute places only below the sandbox.

#include <zip.h>

#include <cstddef>
#include <deque>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz_sandbox.h"
#include "update_protocol/archive.h"

namespace fs = std::filesystem;

namespace {

using fuzz_support::climbs;

std::size_t count_entries(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [top, dest, outside, archive] = fuzz_support::fresh_places("archive");
  std::error_code ec;
  fs::create_directories(dest);

  std::deque<std::string> contents;  // alive and in place until zip_close
  int code = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) std::abort();
  std::size_t members = 0;
  for (std::size_t start = 0; start < input.size() && members < 16;) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string line(input.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.find('\0') != std::string::npos || climbs(line) > 3) continue;
    if (line[0] == '@') {
      const std::size_t arrow = line.find('>');
      if (arrow == std::string::npos || arrow == 1) continue;
      const std::string name = line.substr(1, arrow - 1);
      if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
      std::string target = line.substr(arrow + 1);
      if (!target.empty() && target[0] == '~') target = (outside / target.substr(1)).string();
      if (target.empty() || target[0] == '/' || target[0] == '\\') continue;
      fs::create_symlink(target, dest / name, ec);
      continue;
    }
    std::string name = line[0] == '/' ? line.substr(1) : line;
    if (!name.empty() && name[0] == '~') name = outside.string() + name.substr(1);
    if (name.empty() || (name[0] == '/' && !name.starts_with(outside.string()))) continue;
    if (line[0] == '/') {
      if (zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0) ++members;
      continue;
    }
    contents.push_back(name);
    zip_source_t* source = zip_source_buffer(z, contents.back().data(), contents.back().size(), 0);
    if (!source) std::abort();
    if (zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      zip_source_free(source);
      continue;
    }
    ++members;
  }
  if (members == 0 || zip_close(z) != 0) {
    zip_discard(z);
    return 0;
  }

  const std::size_t around = count_entries(top) - count_entries(dest);
  try {
    update_protocol::safe_extract(archive, dest);
  } catch (const std::exception&) {
    // A refused name or a file-system failure: fine, as long as nothing escaped.
  }

  // Everything new lies in the destination: the sandbox above it holds just
  // what it held before (the archive, "dest" and "outside"), and "outside"
  // stays empty.
  if (count_entries(outside) != 0) {
    std::fprintf(stderr, "a member was written outside the destination (into the outside folder)\n");
    std::abort();
  }
  if (count_entries(top) - count_entries(dest) != around) {
    std::fprintf(stderr, "a member was written beside the destination\n");
    std::abort();
  }
  return 0;
}
