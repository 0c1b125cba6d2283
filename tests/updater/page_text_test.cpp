// Text shaping of the window's pages (no Qt).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/window/page_text.h"

// A break point follows a separator, or a whole run of them, when a non-blank character comes
// next. "C:\Games\" gets one after "C:\" and none at its end, "\\server" gets one after the second
// backslash, and "a/ b" stays as it is.
TEST(PathBreakPoints, AfterEverySeparatorThatMoreOfThePathFollows) {
  // As a std::string it can be joined with + to the literals on either side.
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
    // The rows share one assertion, so the trace tells which of them failed.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updater::with_path_break_points(row.text), row.expected);
  }
}

// The first row is a round trip: the marks that with_path_break_points put in must come out
// without a change to the path or the message after it. A mark has to match as a whole, since
// stripping its bytes one by one would damage the ellipsis.
TEST(PathBreakPoints, RemovedAgainForScreenReaders) {
  const std::string z(updater::BREAK_POINT);
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"a path with break points", updater::with_path_break_points("C:\\Игры\\DELTARUNE\\data.win: нет доступа"),
       "C:\\Игры\\DELTARUNE\\data.win: нет доступа"},
      {"break points side by side", "a" + z + z + "b", "ab"},
      {"only break points", z + z, ""},
      {"at both ends", z + "Игрок" + z, "Игрок"},
      {"none", "Нет связи с сервером", "Нет связи с сервером"},
      // The same first bytes, another character (U+2026): kept.
      {"a look-alike is kept", "Подождите\xE2\x80\xA6", "Подождите\xE2\x80\xA6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updater::without_break_points(row.text), row.expected);
  }
}

// Lines are trimmed, empty ones dropped, and a full stop added unless the line already ends in a
// mark such as "?" or ":"; one blank then joins them. "1.2.0" at a line's end becomes "1.2.0."
// despite its inner dots.
TEST(SpokenText, EveryLineEndsAsASentenceAndTheTextsAreJoined) {
  const std::string z(updater::BREAK_POINT);
  struct Row {
    const char* name;
    // One entry may hold several lines, which are treated like separate entries.
    std::vector<std::string> texts;
    std::string expected;
  };
  const Row rows[] = {
      {"heading and label",
       {"Обновление установлено", "Перевод обновлён до версии 1.3.1."},
       "Обновление установлено. Перевод обновлён до версии 1.3.1."},
      {"lines of one label",
       {"Установка обновления", "Ваша версия: 1.2.0\nАктуальная версия: 1.3.0"},
       "Установка обновления. Ваша версия: 1.2.0. Актуальная версия: 1.3.0."},
      {"a question and an ellipsis keep their ends",
       {"Установить перевод заново?", "Получаем список..."},
       "Установить перевод заново? Получаем список..."},
      {"the ellipsis character, colon, exclamation and semicolon",
       {"Подождите\xE2\x80\xA6", "Причина:", "Готово!", "раз;"},
       "Подождите\xE2\x80\xA6 Причина: Готово! раз;"},
      {"blanks trimmed, empty texts and lines left out",
       {"  Заголовок \r\n\n  ", "", "\n", "текст"},
       "Заголовок. текст."},
      {"break points of a path removed",
       {"Ошибка", "Нет файла " + updater::with_path_break_points("C:\\Игры\\data.win")},
       "Ошибка. Нет файла C:\\Игры\\data.win."},
      {"nothing", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(updater::spoken_text(row.texts), row.expected);
    // Independent of the expected text, so a break point written into a row by mistake fails too.
    EXPECT_EQ(updater::spoken_text(row.texts).find(z), std::string::npos);
  }
}
