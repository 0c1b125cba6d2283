#pragma once
// The translation marker test: whether the game's chapter-select data file is
// the translated one. The file is read (streamed) only when its path, size or
// modification time differ from the one remembered verdict.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string_view>

namespace updater {

// A byte string that the translated chapter-select data file contains and the
// game's own file does not. The system never writes it; the patcher tool's
// output carries it.
inline constexpr std::string_view AGENT_TRANSLATION_MARKER = "velmora_translation_version";

// True when the marker occurs in the chapter-select data file ("ch_sel"),
// false when it does not, nullopt (undetermined) when there is no such file
// or it cannot be read, in the layout of `platform`. Never throws.
std::optional<bool> root_is_translated(const std::filesystem::path& game_dir, std::string_view platform);

namespace detail {

// Block size of the marker search.
inline constexpr std::size_t MARKER_BLOCK_SIZE = 1 << 20;

// Whether `needle` occurs anywhere in the stream, read in blocks of
// `block_size` bytes with the tail of each block carried over, so that a
// match across two blocks is found and memory stays at one block. Throws
// std::ios_base::failure when a read fails.
bool stream_contains(std::istream& in, std::string_view needle, std::size_t block_size = MARKER_BLOCK_SIZE);

// The same over a file's content. Throws std::filesystem::filesystem_error
// when the file cannot be opened or read.
bool file_contains(const std::filesystem::path& path, std::string_view needle,
                   std::size_t block_size = MARKER_BLOCK_SIZE);

// What the marker test has read in this process: files opened and content
// bytes, for tests and the benchmark.
struct MarkerReads {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
MarkerReads marker_reads();

// Forgets the remembered verdict.
void clear_marker_cache();

}  // namespace detail

}  // namespace updater
