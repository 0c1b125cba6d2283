#pragma once
// Text shaping for the window's pages that needs no Qt.

#include <string>
#include <string_view>

namespace updater {

// The zero-width space (U+200B, UTF-8) that offers a line break without
// showing anything.
inline constexpr std::string_view BREAK_POINT = "\xE2\x80\x8B";

// `text` with a break point after every path separator ('\' and '/') that is
// followed by more of the path, so that a word-wrapped label can break a long
// path (a Windows path has no blank) instead of cutting it off.
std::string with_path_break_points(std::string_view text);

}  // namespace updater
