#pragma once
// Pieces shared by the archive harnesses.

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz_support {

// The harness's scratch folder: <temp>/velmora-fuzz-<name>-<random>/a/b/c,
// deep enough that a member name escaping by a few ".." steps still lands
// inside the run's own folder and is seen.
inline const std::filesystem::path& sandbox(const char* name) {
  static const std::filesystem::path root = [name] {
    std::random_device random;
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("velmora-fuzz-" + std::string(name) + "-" + std::to_string(random())) / "a" / "b" / "c";
    std::filesystem::create_directories(p);
    return p;
  }();
  return root;
}

// One run's places in the sandbox: the folder three steps up (where an
// escaped name would land), the destination and the "outside" folder, both
// emptied (the outside one made again), and the archive's file.
struct Places {
  std::filesystem::path top, dest, outside, archive;
};
inline Places fresh_places(const char* name) {
  const std::filesystem::path& s = sandbox(name);
  Places p{s.parent_path().parent_path().parent_path(), s / "dest", s / "outside", s / "p.zip"};
  std::error_code ec;
  std::filesystem::remove_all(p.dest, ec);
  std::filesystem::remove_all(p.outside, ec);
  std::filesystem::create_directories(p.outside);
  return p;
}

// How many ".." steps a member name takes at most.
inline std::size_t climbs(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find(".."); at != std::string_view::npos; at = text.find("..", at + 2)) ++n;
  return n;
}

}  // namespace fuzz_support
