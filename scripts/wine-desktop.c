/* Holds the Wine desktop open for a whole stage. Asking for the desktop
 * window starts the desktop process (explorer.exe /desktop) from here, with
 * this program's standard handles, or finds the one that is already up; and
 * a program on the desktop keeps that process up. It waits until the
 * stage's wineserver ends it (scripts/wine-stage.sh stop). */
#include <windows.h>

int main(void) {
  if (!GetDesktopWindow()) return 1;
  Sleep(INFINITE);
  return 0;
}
