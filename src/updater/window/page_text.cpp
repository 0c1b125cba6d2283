/*
 * Shapes UTF-8 text for display and for reading aloud. The marks that with_path_break_points puts
 * in are taken out again by without_break_points, which spoken_text runs on each text before
 * cutting it into lines.
 */
#include "updater/window/page_text.h"

namespace updater {

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  // The size check comes first: for a text shorter than `end` the unsigned subtraction would wrap.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ends_a_sentence(std::string_view line) {
  // Strings, not single characters: the ellipsis takes three bytes in UTF-8.
  for (std::string_view end : {".", "!", "?", ":", ";", "\xE2\x80\xA6"}) {
    if (ends_with(line, end)) return true;
  }
  return false;
}

}  // namespace

std::string with_path_break_points(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool separator = text[i] == '\\' || text[i] == '/';
    // In a run of separators only the last can get a mark: "\\srv\a" gets one before "srv" and one
    // before "a".
    const bool more_path = i + 1 < text.size() && text[i + 1] != '\\' && text[i + 1] != '/' && text[i + 1] != ' ';
    if (separator && more_path) out += BREAK_POINT;
  }
  return out;
}

std::string without_break_points(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t found = text.find(BREAK_POINT, at);
    const std::size_t end = found == std::string_view::npos ? text.size() : found;
    out.append(text.substr(at, end - at));
    at = found == std::string_view::npos ? text.size() : found + BREAK_POINT.size();
  }
  return out;
}

std::string spoken_text(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    // Kept in a variable of its own because `rest` and `line` are views into it.
    const std::string plain = without_break_points(text);
    std::string_view rest = plain;
    while (!rest.empty()) {
      const std::size_t newline = rest.find('\n');
      const std::string_view line = trimmed(rest.substr(0, newline));
      rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
      if (line.empty()) continue;
      if (!out.empty()) out += ' ';
      out += line;
      // Thus "Готово\n v1.2 " becomes "Готово. v1.2.".
      if (!ends_a_sentence(line)) out += '.';
    }
  }
  return out;
}

}  // namespace updater
