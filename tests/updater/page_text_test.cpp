// Text shaping of the window's pages (no Qt).

#include <gtest/gtest.h>

#include <string>

#include "updater/window/page_text.h"

// A run of separators counts as one, and a break point follows it only if a non-blank character
// comes next. So "\\server\share" gets two, after the leading pair and after "server\", while the
// final separator of "C:\Games\" gets none.
TEST(PathBreakPoints, AfterEverySeparatorThatMoreOfThePathFollows) {
  const std::string z(updater::BREAK_POINT);
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"windows path", "C:\\Игры\\DELTARUNE\\data.win", "C:\\" + z + "Игры\\" + z + "DELTARUNE\\" + z + "data.win"},
      {"posix path", "/home/a/b", "/" + z + "home/" + z + "a/" + z + "b"},
      {"separator at the end", "C:\\Games\\", "C:\\" + z + "Games\\"},
      {"doubled separator", "\\\\server\\share", "\\\\" + z + "server\\" + z + "share"},
      {"no path", "Нет связи с сервером", "Нет связи с сервером"},
      {"separator before a blank", "a/ b", "a/ b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updater::with_path_break_points(row.text), row.expected);
  }
}
