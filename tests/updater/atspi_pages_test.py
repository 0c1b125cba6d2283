#!/usr/bin/python3
"""What a screen reader on Linux gets from each page of the update wizard.

A real AT-SPI client (pyatspi, as Orca uses it) reads the wizard's pages
through Qt's AT-SPI bridge, page by page, while velmora-render-pages
--one-by-one shows them. For each page it checks:
  - the page's heading is exposed with the heading role;
  - the focused object is the page's button, and its description, which a
    screen reader speaks with the focused button, is the page's text (on the
    error page, the error);
  - the banner has its name, the progress bar its name, and the separator
    is not in the tree.

Runs under its own session bus and X display:
  dbus-run-session -- xvfb-run -a python3 atspi_pages_test.py <velmora-render-pages>
"""

import os
import subprocess
import sys
import time

import pyatspi

TITLE = "Обновление перевода от Velmora"
ERROR_TEXT = ("Не удалось загрузить https://builds.velmora-translation.ru/builds/1.3.0/patch.zip после 2 "
              "попыток: не удаётся подключиться к серверу (Failed to connect to builds.velmora-translation.ru "
              "port 443 after 3002 ms: Couldn't connect to server)")

# page: (heading, focused button, what the focused button's description says)
PAGES = {
    "checking": ("Проверка версии перевода", "Отмена",
                 "Проверка версии перевода. Получаем список актуальных версий..."),
    "update-start": ("Установка обновления", "Отмена",
                     "Установка обновления. Ваша версия: 1.2.0. Актуальная версия: 1.3.0."),
    "update-progress": ("Установка обновления", "Отмена",
                        "Установка обновления. Ваша версия: 1.2.0. Актуальная версия: 1.3.0."),
    "update-busy": ("Установка обновления", "Отмена",
                    "Установка обновления. Ваша версия: 1.2.0. Актуальная версия: 1.3.0."),
    "done": ("Обновление установлено", "Запустить игру",
             "Обновление установлено. Перевод обновлён до версии 1.3.0."),
    "up-to-date": ("Установлена последняя версия", "Закрыть",
                   "Установлена последняя версия. Версия перевода: 1.2.0."),
    "error": ("Не удалось установить обновление", "Закрыть",
              "Не удалось установить обновление. " + ERROR_TEXT + "."),
    "recovery-intro": ("Перевод слетел после обновления", "Установить заново",
                       "Перевод слетел после обновления. После обновления DELTARUNE русификатор Velmora был "
                       "сброшен, и игра запустилась без перевода. Установить перевод заново?"),
}


def showing(acc, out):
    """The showing objects below acc, depth first, as a screen reader walks them."""
    if acc is None or not acc.getState().contains(pyatspi.STATE_SHOWING):
        return out
    out.append(acc)
    for i in range(acc.childCount):
        showing(acc.getChildAtIndex(i), out)
    return out


def frame_of_wizard(deadline):
    """The wizard's frame as the registry lists it, once it is there."""
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for i in range(app.childCount):
                frame = app.getChildAtIndex(i)
                if frame is not None and frame.name == TITLE and \
                        frame.getState().contains(pyatspi.STATE_SHOWING):
                    return frame
        if time.monotonic() > deadline:
            raise AssertionError("the wizard's window is not in the accessibility registry")
        time.sleep(0.1)


def check_page(page, frame):
    heading, button, announced = PAGES[page]
    objects = showing(frame, [])
    tree = [f"{o.getRoleName()}: {o.name!r}" for o in objects]
    problems = []
    headings = [o.name for o in objects if o.getRole() == pyatspi.ROLE_HEADING]
    if headings != [heading]:
        problems.append(f"headings {headings}, expected [{heading!r}]")
    # The focus may settle a moment after the page shows.
    deadline = time.monotonic() + 10
    while True:
        focused = [o for o in showing(frame, []) if o.getState().contains(pyatspi.STATE_FOCUSED)]
        if focused or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    if len(focused) != 1 or focused[0].getRole() != pyatspi.ROLE_PUSH_BUTTON or focused[0].name != button:
        problems.append(f"focused {[(o.getRoleName(), o.name) for o in focused]}, expected the button {button!r}")
    elif focused[0].description != announced:
        problems.append(f"the focused button says {focused[0].description!r}, expected {announced!r}")
    if not any(o.name == "Эмблема Velmora" for o in objects):
        problems.append("no object named 'Эмблема Velmora' (the banner)")
    if any(o.getRole() == pyatspi.ROLE_SEPARATOR for o in objects):
        problems.append("the separator is in the tree")
    bars = [o for o in objects if o.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    if page.startswith("update") and [o.name for o in bars] != ["Ход обновления"]:
        problems.append(f"progress bars {[o.name for o in bars]}, expected ['Ход обновления']")
    if "\u200b" in "".join(o.name + o.description for o in objects):
        problems.append("a zero-width space in a name or a description")
    if problems:
        raise AssertionError(f"page {page}:\n  " + "\n  ".join(problems) + "\n  tree:\n    " + "\n    ".join(tree))


def main():
    renderer = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    process = subprocess.Popen([renderer, "--one-by-one"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, encoding="utf-8", env=env)
    seen = []
    failures = []
    try:
        for line in process.stdout:
            page = line.strip().removeprefix("shown ")
            seen.append(page)
            try:
                check_page(page, frame_of_wizard(time.monotonic() + 30))
                print(f"ok: {page}")
            except AssertionError as e:
                failures.append(str(e))
            process.stdin.write("next\n")
            process.stdin.flush()
            if len(seen) == len(PAGES):
                process.stdin.close()
    finally:
        if process.poll() is None and not process.stdin.closed:
            process.stdin.close()
        code = process.wait(timeout=30)
    if seen != list(PAGES):
        failures.append(f"pages shown {seen}, expected {list(PAGES)}")
    if code != 0:
        failures.append(f"velmora-render-pages --one-by-one ended with {code}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
