#pragma once
// Text shaping for the window's pages that needs no Qt.

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The zero-width space (U+200B, UTF-8) that offers a line break without
// showing anything.
inline constexpr std::string_view BREAK_POINT = "\xE2\x80\x8B";

// `text` with a break point after every path separator ('\' and '/') that is
// followed by more of the path, so that a word-wrapped label can break a long
// path (a Windows path has no blank) instead of cutting it off.
std::string with_path_break_points(std::string_view text);

// `text` without break points: what a screen reader is given, which would
// otherwise spell them out or stop a word at them.
std::string without_break_points(std::string_view text);

// The texts of a page as one text to be read aloud: without break points,
// every line of every text trimmed and ended as a sentence (a full stop
// added unless it ends in ".", "!", "?", ":", ";" or "…"), empty lines left
// out, joined by blanks. A heading without a full stop and the label after
// it are thus read as two sentences, not run together.
std::string spoken_text(const std::vector<std::string>& texts);

}  // namespace updater
