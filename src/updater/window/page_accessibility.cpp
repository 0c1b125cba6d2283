#include "updater/window/page_accessibility.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QMessageBox>

#include <string>
#include <vector>

#include "updater/window/page_text.h"

namespace updater {

namespace {

// A page text's interface: what QLabel's own gives (static text, read-only),
// with the heading's role and a name without break points.
class PageTextInterface : public QAccessibleWidget {
 public:
  explicit PageTextInterface(PageText* text)
      : QAccessibleWidget(text, text->is_heading() ? heading_role() : QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return readable_text(name.isEmpty() ? static_cast<const QLabel*>(widget())->text() : name);
    }
    return readable_text(QAccessibleWidget::text(t));
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
  }
};

// A line that is drawn only: a separator that screen readers are told to
// pass over (invisible to them, as a decorative picture is hidden on a web
// page), so that reading a page never stops on it.
class DecorativeLineInterface : public QAccessibleWidget {
 public:
  explicit DecorativeLineInterface(QWidget* w) : QAccessibleWidget(w, QAccessible::Separator) {}

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    s.focusable = false;
    return s;
  }
};

QAccessibleInterface* page_interfaces(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(PageText::staticMetaObject.className())) {
    return new PageTextInterface(static_cast<PageText*>(object));
  }
  if (class_name == QLatin1String(DecorativeLine::staticMetaObject.className())) {
    return new DecorativeLineInterface(static_cast<QWidget*>(object));
  }
  return nullptr;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PageText::PageText(bool heading, QWidget* parent) : QLabel(parent), heading_(heading) {}

DecorativeLine::DecorativeLine(QWidget* parent) : QFrame(parent) { setFocusPolicy(Qt::NoFocus); }

void install_page_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(page_interfaces);
    return true;
  }();
  (void)installed;
}

QAccessible::Role heading_role() {
  return QGuiApplication::platformName() == QLatin1String("windows") ? QAccessible::StaticText : QAccessible::Heading;
}

QString readable_text(const QString& text) { return q(without_break_points(text.toStdString())); }

QString spoken_text(const QStringList& texts) {
  std::vector<std::string> pieces;
  pieces.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& text : texts) pieces.push_back(text.toStdString());
  return q(updater::spoken_text(pieces));
}

void set_accessible_description(QWidget* widget, const QString& description) {
  if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

void describe_for_screen_readers(QMessageBox& box) {
  set_accessible_description(&box, spoken_text({box.text(), box.informativeText()}));
}

}  // namespace updater
