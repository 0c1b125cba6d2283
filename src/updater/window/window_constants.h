#pragma once
// The updater window's look and its fixed texts that other parts share (the
// launcher wrapper's message box and the uninstaller use the title; the
// background jobs use the failure headings). No Qt here.

#include <string_view>

namespace updater {

inline constexpr std::string_view APP_TITLE = "Обновление перевода от Velmora";

// The application icon in the resources compiled into the executable.
inline constexpr std::string_view APP_ICON_RESOURCE = ":/icons/resources/velmora.ico";

inline constexpr int WINDOW_WIDTH = 530;
inline constexpr int WINDOW_HEIGHT = 400;

inline constexpr std::string_view BACKGROUND = "#f0f0f0";  // the central widget
inline constexpr std::string_view TEXT = "#282828";        // headings and labels
inline constexpr std::string_view MUTED = "#626262";       // muted labels
inline constexpr std::string_view ACCENT = "#00dfc8";      // primary button, progress fill

// Headings of the error page.
inline constexpr std::string_view CHECK_FAILED_HEADING = "Не удалось проверить обновление";
inline constexpr std::string_view UPDATE_FAILED_HEADING = "Не удалось установить обновление";
inline constexpr std::string_view LAUNCH_FAILED_HEADING = "Не удалось запустить игру";

}  // namespace updater
