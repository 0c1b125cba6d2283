/*
 * Passes the bytes unchanged through C stdio.
 */
#include "console.h"

#include <cstdio>

namespace platform {

void write_output(OutputStream stream, std::string_view text) noexcept {
  std::FILE* file = stream == OutputStream::out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  // Piped stdout is block-buffered, so text could otherwise wait.
  std::fflush(file);
}

}  // namespace platform
