/*
 * Copies the text byte by byte, which suits UTF-8 because a separator byte never occurs inside a
 * longer character.
 */
#include "updater/window/page_text.h"

namespace updater {

std::string with_path_break_points(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool separator = text[i] == '\\' || text[i] == '/';
    // Of several separators in a row, only the last can get a break.
    const bool more_path = i + 1 < text.size() && text[i + 1] != '\\' && text[i + 1] != '/' && text[i + 1] != ' ';
    if (separator && more_path) out += BREAK_POINT;
  }
  return out;
}

}  // namespace updater
