#include "translation_marker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/text.h"
#include "updater/agent/agent_state.h"
#include "updater/patch/file_cache.h"
#include "updater/patch/game_layout.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

// The one remembered verdict. The chapter-select file is the game's largest:
// with a settle time the agent would search all of it every cycle for a
// while after each install, so any unchanged stamp is trusted.
FileCache<bool> translated_cache;

// Counted from every thread that searches a file (the agent's cycle, an
// update job's verdicts and launcher test).
struct Reads {
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
} reads;

}  // namespace

namespace detail {

bool stream_contains(std::istream& in, std::string_view needle, std::size_t block_size) {
  if (needle.empty()) return true;
  block_size = std::max(block_size, needle.size());
  // The last needle-size bytes of one block are kept in front of the next, so
  // a match that straddles the border is seen whole. Never more than one block
  // plus that overlap is held, whatever the size of the file.
  const std::size_t overlap = needle.size();
  std::vector<char> buffer(overlap + block_size);
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  std::size_t carried = 0;
  for (;;) {
    in.read(buffer.data() + carried, static_cast<std::streamsize>(block_size));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) throw std::ios_base::failure("read failed");
    reads.bytes.fetch_add(got, std::memory_order_relaxed);
    if (got == 0) return false;
    const char* begin = buffer.data();
    const char* end = begin + carried + got;
    if (std::search(begin, end, searcher) != end) return true;
    if (in.eof()) return false;
    carried = std::min(overlap, carried + got);
    std::memmove(buffer.data(), end - carried, carried);
  }
}

bool file_contains(const fs::path& path, std::string_view needle, std::size_t block_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot open file", path, std::make_error_code(std::errc::io_error));
  reads.files.fetch_add(1, std::memory_order_relaxed);
  try {
    return stream_contains(in, needle, block_size);
  } catch (const std::ios_base::failure&) {
    throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
  }
}

}  // namespace detail

std::optional<bool> root_is_translated(const fs::path& game_dir, std::string_view platform) {
  try {
    const std::optional<fs::path> target = root_target(game_dir, platform);
    if (!target) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*target, ec) || ec) return std::nullopt;
    // A failed read leaves the cache as it was.
    return translated_cache.get({FileStamp::of(*target)},
                                [&] { return detail::file_contains(*target, AGENT_TRANSLATION_MARKER); });
  } catch (...) {
    return std::nullopt;
  }
}

namespace detail {

MarkerReads marker_reads() {
  return {reads.files.load(std::memory_order_relaxed), reads.bytes.load(std::memory_order_relaxed)};
}

void clear_marker_cache() { translated_cache.clear(); }

}  // namespace detail

}  // namespace updater
