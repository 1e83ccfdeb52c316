#pragma once
// "История разговоров": the two history files, read-only, a tab each, newest at the end. A file
// is mapped into memory, not read: its lines are found once (a pass of memchr over the mapping)
// and decoded only when they come into view, so a history of hundreds of megabytes opens and is
// searched in well under a second. The search box (Ctrl+F) finds as the user types, letter case
// ignored by the Windows-1251 pairs; "Следующее"/"Предыдущее" (F3, Shift+F3, Enter) go on. Lines
// written while the window is open appear at its end.

#include <QAbstractListModel>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <string_view>

#include "conversation/history_lines.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QTabWidget;

namespace vel {

// One history file as a list of lines.
class HistoryModel : public QAbstractListModel {
 public:
  explicit HistoryModel(QString path);
  ~HistoryModel() override;

  // Looks at the file again: new lines are added at the end; a file replaced or gone starts anew.
  void Refresh();
  const HistoryLines& lines() const { return lines_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  bool Map();

  QString path_;
  QFile file_;
  uchar* map_ = nullptr;
  qint64 mapped_size_ = 0;
  HistoryLines lines_;
};

class HistoryWindow : public QWidget {
 public:
  // `program_directory`: UTF-8 path of the directory that holds the history files.
  explicit HistoryWindow(const std::string& program_directory, QWidget* anchor = nullptr);
  ~HistoryWindow() override;

  // Shows the window (placed over `anchor` the first time), raised, the files looked at again.
  void Open();
  // Looks at both files again.
  void Refresh();

  // The pane of a tab (0 "UDPHistory.tlk", 1 "TCPHistory.tlk") and the search box.
  QTabWidget* tabs() const { return tabs_; }
  QListView* view(int tab) const;
  HistoryModel* model(int tab) const;
  QLineEdit* search() const { return search_; }
  // The line of the current tab the search stands on; -1 when none.
  int CurrentLine() const;
  // Searches the current tab for the search box's text from where it stands.
  enum class Direction { kAsTyped, kNext, kPrevious };
  void Find(Direction direction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTabWidget* tabs_ = nullptr;
  QLineEdit* search_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* previous_ = nullptr;
  QLabel* found_ = nullptr;
  std::unique_ptr<HistoryModel> models_[2];
  QListView* views_[2] = {nullptr, nullptr};
  std::size_t match_[2] = {kNotFound, kNotFound};  // byte offset of the search's place in each file
  QWidget* anchor_;
  bool placed_ = false;
  QTimer poll_;
};

}  // namespace vel
