// Renders every page of the update wizard to a PNG file so that a person can
// look at them:  velmora-render-pages <folder>  ->  <folder>/<page>.png
// Runs on any Qt platform (offscreen or a real/virtual X display) and at any
// scale (QT_SCALE_FACTOR, or the system's DPI on Windows). No background work
// is started: the pages are built with sample values.
//
// For each page it prints the picture's size in pixels and whether the
// window fits the screen's available area, and it fails when a text does
// not fit its widget: a label's wrapped text taller than the label, or a
// button's text wider than the button.
//
//   velmora-render-pages --one-by-one
// shows the pages one at a time for an accessibility client to read: it
// prints "shown <page>" when a page is up and goes on to the next page when
// a line arrives on its input (ending at the end of the input).

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QString>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.h"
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
  const bool one_by_one = out_dir == "--one-by-one";
  if (!one_by_one && !QDir().mkpath(out_dir)) {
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
                      "после 2 попыток: не удаётся подключиться к серверу (Failed to connect to "
                      "builds.velmora-translation.ru port 443 after 3002 ms: Couldn't connect to server)");
       }},
      {"recovery-intro", [](UpdaterWindow& w) { w.show_recovery_intro(); }},
  };

  // The texts of `window` that do not fit their widgets, one line each.
  const auto clipped_texts = [](const UpdaterWindow& window) {
    QStringList out;
    for (const QLabel* l : window.findChildren<QLabel*>()) {
      if (!l->isVisible() || l->text().isEmpty()) continue;
      const QSize need = l->wordWrap() ? QSize(0, l->heightForWidth(l->width())) : l->sizeHint();
      if (need.width() > l->width() || need.height() > l->height()) {
        out << QString("label \"%1\" needs %2x%3, has %4x%5")
                   .arg(l->text().left(40))
                   .arg(need.width())
                   .arg(need.height())
                   .arg(l->width())
                   .arg(l->height());
      }
    }
    for (const QPushButton* b : window.findChildren<QPushButton*>()) {
      if (!b->isVisible()) continue;
      const QSize need = b->sizeHint();
      if (need.width() > b->width() || need.height() > b->height()) {
        out << QString("button \"%1\" needs %2x%3, has %4x%5")
                   .arg(b->text())
                   .arg(need.width())
                   .arg(need.height())
                   .arg(b->width())
                   .arg(b->height());
      }
    }
    return out;
  };

  // --one-by-one: each line of the input lets the next page come; the
  // event loop keeps running meanwhile, as the client's questions need.
  QEventLoop next_page;
  bool input_open = true;
  std::thread reader;
  if (one_by_one) {
    reader = std::thread([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        QMetaObject::invokeMethod(
            &next_page, [&] { next_page.quit(); }, Qt::QueuedConnection);
      }
      QMetaObject::invokeMethod(
          &next_page,
          [&] {
            input_open = false;
            next_page.quit();
          },
          Qt::QueuedConnection);
    });
  }

  // No job runs and the versions are set below: the host is only this system's platform.
  updater::Host host;
  host.os = platform::current_os();
  int failures = 0;
  for (const auto& [name, build] : pages) {
    UpdaterWindow window(updater::BuildsUrls{}, platform::path_from_utf8(QDir::tempPath().toStdString()), host,
                         updater::WindowJobs{});
    window.context().local_version = "1.2.0";
    window.context().latest_version = "1.3.0";
    window.show_window();
    build(window);
    // Let the old page's widgets go and the new ones lay out and paint.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    if (one_by_one) {
      std::printf("shown %s\n", name);
      std::fflush(stdout);
      if (input_open) next_page.exec();
      window.close();
      continue;
    }
    const QString file = out_dir + "/" + name + ".png";
    const QPixmap picture = window.grab();
    if (picture.save(file)) {
      const QRect area = window.screen()->availableGeometry();
      std::printf("%s: %dx%d px at %d %%; the window %s the screen's available area (%dx%d)\n", qPrintable(file),
                  picture.width(), picture.height(), qRound(window.devicePixelRatio() * 100),
                  area.contains(window.frameGeometry()) ? "fits" : "does NOT fit", area.width(), area.height());
    } else {
      std::fprintf(stderr, "velmora-render-pages: cannot write %s\n", qPrintable(file));
      ++failures;
    }
    for (const QString& text : clipped_texts(window)) {
      std::fprintf(stderr, "velmora-render-pages: %s: %s\n", name, qPrintable(text));
      ++failures;
    }
    window.close();
  }
  if (reader.joinable()) {
    while (input_open) next_page.exec();  // the reader posts to the loop until the input ends
    reader.join();
  }
  return failures ? 1 : 0;
}
