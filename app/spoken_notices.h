#pragma once
// What a screen reader says without the focus moving: a hidden label of the window whose
// accessible role is a notification. Showing it to the accessibility bus (the object's "showing"
// state) makes Orca speak its text at once and keep it in its list of notifications; the toolkit's
// bridge has no live regions and no announcement event, and Orca presents inserted text, name and
// description changes only for the object that has the focus.

#include <QString>

class QLabel;
class QWidget;

namespace vel {

class SpokenNotices {
 public:
  // The label lives in `parent` (which owns it; the status bar, where readers look for news) and
  // is never drawn.
  explicit SpokenNotices(QWidget* parent);
  SpokenNotices(const SpokenNotices&) = delete;
  SpokenNotices& operator=(const SpokenNotices&) = delete;

  void Say(const QString& text);
  const QString& LastSaid() const { return last_; }

 private:
  QLabel* label_;
  QString last_;
};

}  // namespace vel
