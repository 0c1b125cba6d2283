#pragma once
// How the wizard's pages and the uninstaller's boxes read to a screen reader,
// through Qt's own accessibility interfaces (UI Automation on Windows, AT-SPI
// on Linux, the Cocoa bridge on macOS):
// - a page's texts are PageTexts: the heading reports itself as a heading
//   (heading_role()), every text is named by what it shows, without the break
//   points of long paths;
// - the separator is a DecorativeLine, which reports the role Separator and
//   no name, so that screen readers pass over it;
// - a page change moves the keyboard focus to the page's primary button,
//   whose accessible description is the page's spoken text: screen readers
//   read the focused control's name and description when the focus moves,
//   and that is when the player needs the new page read.

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QStringList>

class QMessageBox;

namespace updater {

// A heading or a text of a wizard page.
class PageText : public QLabel {
  Q_OBJECT

 public:
  PageText(bool heading, QWidget* parent);
  bool is_heading() const { return heading_; }

 private:
  bool heading_;
};

// A line that is drawn only: not a control and nothing to read.
class DecorativeLine : public QFrame {
  Q_OBJECT

 public:
  explicit DecorativeLine(QWidget* parent);
};

// Makes Qt's accessibility build the interfaces of PageText and
// DecorativeLine; the first call does it, later calls nothing. Call it before
// the first interface of the process is asked for (the window's constructor).
void install_page_accessibility();

// The role of a page's heading: Heading, which the AT-SPI and Cocoa bridges
// pass on as a heading. Qt 6.4's UI Automation bridge (the "windows"
// platform) has no control type for it and reports a custom control, which
// Windows screen readers leave out of a window's text: there a heading is
// static text, the first named text of its page.
QAccessible::Role heading_role();

// `text` as given to a screen reader: without break points.
QString readable_text(const QString& text);

// The spoken text of several texts (spoken_text of page_text.h).
QString spoken_text(const QStringList& texts);

// Sets `widget`'s accessible description when it differs, so that an
// unchanged text sends no DescriptionChanged event for a screen reader to
// read again.
void set_accessible_description(QWidget* widget, const QString& description);

// A message box reads like a wizard page: its accessible description is the
// spoken text of its text and informative text. Call it once both are set.
void describe_for_screen_readers(QMessageBox& box);

}  // namespace updater
