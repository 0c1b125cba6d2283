#pragma once

namespace updater {

// Window title, GUI application name and caption of the wrapper's message box.
inline constexpr char APP_TITLE[] = "Обновление перевода от Velmora";
inline constexpr wchar_t APP_TITLE_W[] = L"Обновление перевода от Velmora";

}  // namespace updater
