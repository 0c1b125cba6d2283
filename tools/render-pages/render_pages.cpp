// Renders every page of the update wizard to a PNG file so that a person can
// look at them:  velmora-render-pages <folder>  ->  <folder>/<page>.png
// Runs on any Qt platform (offscreen or a real/virtual X display). No
// background work is started: the pages are built with sample values.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "updater/window/updater_window.h"

using updater::UpdaterWindow;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-render-pages <output folder>\n");
    return 2;
  }
  QApplication app(argc, argv);
  // Qt's own copy of the arguments is Unicode on every system (argv is in
  // the ANSI code page on Windows).
  const QString out_dir = QApplication::arguments().at(1);
  if (!QDir().mkpath(out_dir)) {
    std::fprintf(stderr, "velmora-render-pages: cannot create %s\n", qPrintable(out_dir));
    return 1;
  }

  using Page = std::pair<const char*, std::function<void(UpdaterWindow&)>>;
  const std::vector<Page> pages = {
      {"checking", [](UpdaterWindow& w) { w.show_checking(); }},
      {"update-start", [](UpdaterWindow& w) { w.start_update(); }},
      {"update-progress",
       [](UpdaterWindow& w) {
         w.start_update();
         w.set_progress(42, "Скачивание патча перевода...");
       }},
      {"update-busy",
       [](UpdaterWindow& w) {
         w.start_update();
         w.set_progress(std::nullopt, "Скачивание патча перевода...");
       }},
      {"done",
       [](UpdaterWindow& w) {
         w.context().local_version = "1.3.0";
         w.show_updated();
       }},
      {"up-to-date", [](UpdaterWindow& w) { w.show_up_to_date(); }},
      {"error",
       [](UpdaterWindow& w) {
         w.show_error("Не удалось установить обновление",
                      "Не удалось загрузить https://builds.velmora-translation.ru/builds/1.3.0/patch.zip "
                      "после 2 попыток: Failed to connect to builds.velmora-translation.ru port 443 after "
                      "3002 ms: Couldn't connect to server");
       }},
      {"recovery-intro", [](UpdaterWindow& w) { w.show_recovery_intro(); }},
  };

  int failures = 0;
  for (const auto& [name, build] : pages) {
    UpdaterWindow window(updater::Options{}, platform::path_from_utf8(QDir::tempPath().toStdString()),
                         updater::WindowJobs{});
    window.context().local_version = "1.2.0";
    window.context().latest_version = "1.3.0";
    window.show_window();
    build(window);
    // Let the old page's widgets go and the new ones lay out and paint.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QString file = out_dir + "/" + name + ".png";
    if (window.grab().save(file)) {
      std::printf("%s\n", qPrintable(file));
    } else {
      std::fprintf(stderr, "velmora-render-pages: cannot write %s\n", qPrintable(file));
      ++failures;
    }
    window.close();
  }
  return failures ? 1 : 0;
}
