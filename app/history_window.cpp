/*
 * Shows the two history files as list models over a memory mapping and searches them by byte
 * offset. HistoryModel maps its file and hands the bytes to HistoryLines, which indexes the lines.
 * Refresh compares the file's size with the mapped size and either extends the index, announcing
 * only the new rows, or rebuilds it in a model reset. HistoryWindow builds one model and one view
 * per tab, polls both models every second once opened, and keeps the byte offset of the last match
 * for each tab, which Find moves and turns into a row. An application-wide event filter takes
 * Ctrl+F, F3 and copy for widgets of this window.
 */
#include "history_window.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "conversation/history.h"
#include "on_screen.h"
#include "qt_text.h"

namespace vel {

namespace {

// Lines longer than this show their beginning; the whole line is in the tool tip.
constexpr int kShownChars = 2000;
// Lines written by another copy (several allowed in one directory) appear within this time.
constexpr int kPollMs = 1000;

// The directory is decoded as UTF-8, but the file name as Latin-1.
QString FileIn(const std::string& dir, std::string_view name) {
  return QDir(QString::fromStdString(dir)).filePath(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace

HistoryModel::HistoryModel(QString path) : path_(std::move(path)), file_(path_) {}

HistoryModel::~HistoryModel() {
  if (map_ != nullptr) file_.unmap(map_);
}

// Each call drops the old mapping and reopens the file by path, so a file replaced under the same
// name is read as the new one. An empty file is opened but not mapped (map_ null, size 0), and
// this still counts as success.
bool HistoryModel::Map() {
  if (map_ != nullptr) file_.unmap(map_);
  map_ = nullptr;
  mapped_size_ = 0;
  file_.close();
  file_.setFileName(path_);
  if (!file_.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file_.size();
  if (size <= 0) return true;
  map_ = file_.map(0, size);
  if (map_ == nullptr) return false;
  mapped_size_ = size;
  return true;
}

void HistoryModel::Refresh() {
  const QFileInfo info(path_);
  const qint64 size = info.exists() ? info.size() : 0;
  // An unchanged size means nothing to do, unless the size is zero while lines are still indexed.
  // Example: mapped 0 with 0 lines returns here; mapped 0 with 5 lines falls through to a reset.
  if (size == mapped_size_ && (size != 0 || lines_.Count() == 0)) return;
  const std::size_t old_count = lines_.Count();
  // Read before Map, since Map replaces the mapping the old bytes came from.
  const bool had_open_line = old_count != 0 && !lines_.Bytes().empty() && lines_.Bytes().back() != '\n';
  Map();
  const std::string_view bytes(reinterpret_cast<const char*>(map_), static_cast<std::size_t>(mapped_size_));
  // A file shorter than what was indexed, or bytes that Extend refuses, mean the file is not the
  // old one grown, so the whole index is rebuilt inside a model reset.
  if (size < static_cast<qint64>(lines_.Bytes().size()) || !lines_.Extend(bytes)) {
    beginResetModel();
    lines_.Reset(bytes);
    endResetModel();
    return;
  }
  // the open last line may have got its rest
  if (had_open_line) emit dataChanged(index(static_cast<int>(old_count) - 1), index(static_cast<int>(old_count) - 1));
  const std::size_t count = lines_.Count();
  if (count > old_count) {
    // the index is already there: rows are only announced
    beginInsertRows(QModelIndex(), static_cast<int>(old_count), static_cast<int>(count) - 1);
    endInsertRows();
  }
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.Count());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  // A row outside the current index gets an empty QVariant.
  if (!index.isValid() || index.row() >= static_cast<int>(lines_.Count())) return {};
  const std::string_view line = lines_.Line(static_cast<std::size_t>(index.row()));
  if (role == Qt::DisplayRole) {
    // Only the first kShownChars bytes are decoded for display: a 5000-byte line shows its first
    // 2000.
    return ToQt(line.substr(0, kShownChars));
  }
  // Lines of up to 100 bytes get no tool tip; longer ones show up to 16 × 2000 = 32000 bytes.
  if (role == Qt::ToolTipRole && line.size() > 100) return ToQt(line.substr(0, 16 * kShownChars));
  return {};
}

HistoryWindow::HistoryWindow(const std::string& program_directory, QWidget* anchor)
    : QWidget(nullptr, Qt::Window), anchor_(anchor) {
  setWindowTitle(QStringLiteral("История разговоров"));
  setObjectName(QStringLiteral("HistoryWindow"));
  auto* column = new QVBoxLayout(this);

  auto* bar = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Найти:"));
  search_ = new QLineEdit;
  search_->setObjectName(QStringLiteral("HistorySearch"));
  search_->setPlaceholderText(QStringLiteral("Ctrl+F"));
  search_->setClearButtonEnabled(true);
  label->setBuddy(search_);
  previous_ = new QPushButton(QStringLiteral("Предыдущее"));
  next_ = new QPushButton(QStringLiteral("Следующее"));
  previous_->setToolTip(QStringLiteral("Shift+F3"));
  next_->setToolTip(QStringLiteral("F3, Enter"));
  found_ = new QLabel;
  found_->setObjectName(QStringLiteral("HistoryFound"));
  bar->addWidget(label);
  bar->addWidget(search_, 1);
  bar->addWidget(previous_);
  bar->addWidget(next_);
  column->addLayout(bar);
  column->addWidget(found_);

  tabs_ = new QTabWidget;
  const std::pair<std::string_view, QString> files[] = {
      {kUdpHistoryFileName, QStringLiteral("Прямое общение (UDPHistory.tlk)")},
      {kTcpHistoryFileName, QStringLiteral("Через сервер (TCPHistory.tlk)")}};
  // Tab 0 is the UDP file and tab 1 the TCP file, in the order of files.
  for (int tab = 0; tab < 2; ++tab) {
    models_[tab] = std::make_unique<HistoryModel>(FileIn(program_directory, files[tab].first));
    models_[tab]->Refresh();
    auto* v = new QListView;
    v->setUniformItemSizes(true);  // the view never measures lines it does not show
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setModel(models_[tab].get());
    v->installEventFilter(this);
    views_[tab] = v;
    tabs_->addTab(v, files[tab].second);
    // a new line in view at the end keeps the end in view
    QObject::connect(models_[tab].get(), &QAbstractItemModel::rowsInserted, v, [v] {
      // Only when nothing is selected, so a user looking at selected lines is not moved away from
      // them.
      if (v->selectionModel()->selectedIndexes().isEmpty()) v->scrollToBottom();
    });
  }
  column->addWidget(tabs_, 1);
  search_->installEventFilter(this);

  QObject::connect(search_, &QLineEdit::textEdited, this, [this] { Find(Direction::kAsTyped); });
  QObject::connect(search_, &QLineEdit::returnPressed, this, [this] { Find(Direction::kNext); });
  QObject::connect(next_, &QPushButton::clicked, this, [this] { Find(Direction::kNext); });
  QObject::connect(previous_, &QPushButton::clicked, this, [this] { Find(Direction::kPrevious); });
  // The stored match of each tab is kept; only the message is cleared.
  QObject::connect(tabs_, &QTabWidget::currentChanged, this, [this] { found_->clear(); });
  poll_.setInterval(kPollMs);
  QObject::connect(&poll_, &QTimer::timeout, this, [this] { Refresh(); });
  // the main window's Ctrl+F (another command there) is this window's search while it is active
  qApp->installEventFilter(this);
  resize(720, 480);
}

// The application-wide filter must go with the window, or later events would reach a destroyed
// object.
HistoryWindow::~HistoryWindow() { qApp->removeEventFilter(this); }

QListView* HistoryWindow::view(int tab) const { return views_[tab]; }
HistoryModel* HistoryWindow::model(int tab) const { return models_[tab].get(); }

void HistoryWindow::Open() {
  Refresh();
  // The window is placed only once, so where the user moved it survives reopening.
  if (!placed_ && anchor_ != nullptr) {
    PlaceOnScreen(this, anchor_);
    placed_ = true;
  }
  const bool was_visible = isVisible();
  show();
  raise();
  activateWindow();
  // Jumping to the newest lines happens only when the window was hidden, so reopening a visible
  // window keeps the user's place.
  if (!was_visible) {
    for (QListView* v : views_) v->scrollToBottom();
  }
  poll_.start();
}

void HistoryWindow::Refresh() {
  for (auto& m : models_) m->Refresh();
}

int HistoryWindow::CurrentLine() const {
  const int tab = tabs_->currentIndex();
  if (match_[tab] == kNotFound) return -1;
  // match_ holds a byte offset; LineOf gives the row that contains it.
  return static_cast<int>(models_[tab]->lines().LineOf(match_[tab]));
}

void HistoryWindow::Find(Direction direction) {
  const int tab = tabs_->currentIndex();
  HistoryModel& m = *models_[tab];
  // The file is looked at first, so the search covers lines written since the last poll.
  m.Refresh();
  const std::string needle = FromQt(search_->text());
  const std::string_view bytes = m.lines().Bytes();
  // An empty box forgets the place, so the next typed text starts again from the end.
  if (needle.empty()) {
    found_->clear();
    match_[tab] = kNotFound;
    return;
  }
  std::size_t& at = match_[tab];
  std::size_t found = kNotFound;
  switch (direction) {
    case Direction::kAsTyped:
      // the place found so far if it still matches, else the nearest match before it; from the
      // end (the newest lines) when there is none yet
      found = FindIgnoringCase(bytes, needle, at == kNotFound ? bytes.size() : at, false);
      // Nothing at or before the place: wraps to the last match in the whole file.
      if (found == kNotFound) found = FindIgnoringCase(bytes, needle, bytes.size(), false);
      break;
    case Direction::kNext:
      // Starts one byte after the current match so the same match is not found again; a match at
      // 40 searches from 41.
      found = at == kNotFound ? kNotFound : FindIgnoringCase(bytes, needle, at + 1, true);
      if (found == kNotFound) found = FindIgnoringCase(bytes, needle, 0, true);  // round again
      break;
    case Direction::kPrevious:
      // At offset 0 there is nothing before, so it goes straight to the wrap from the end;
      // otherwise it searches back from one byte before the match.
      found = at == kNotFound || at == 0 ? kNotFound : FindIgnoringCase(bytes, needle, at - 1, false);
      if (found == kNotFound) found = FindIgnoringCase(bytes, needle, bytes.size(), false);
      break;
  }
  QListView* v = views_[tab];
  // When nothing is found, the old place and the current row stay as they were.
  if (found == kNotFound) {
    found_->setText(QStringLiteral("Не найдено"));
    return;
  }
  at = found;
  const int row = static_cast<int>(m.lines().LineOf(found));
  const QModelIndex index = m.index(row);
  v->setCurrentIndex(index);
  v->scrollTo(index, QAbstractItemView::PositionAtCenter);
  // Rows are counted from 1 for the user: row 0 shows as "Строка 1".
  found_->setText(QStringLiteral("Строка %1 из %2").arg(row + 1).arg(m.rowCount()));
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only shortcut overrides and key presses are examined; every other event goes to the base
  // class.
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* w = qobject_cast<QWidget*>(watched);
  // The application-wide filter sees every widget; events of widgets in other windows pass
  // untouched.
  if (w == nullptr || w->window() != this) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool find = key->matches(QKeySequence::Find);
  const bool f3 = key->key() == Qt::Key_F3;
  // Copy is taken only from a list, so Ctrl+C in the search box still copies its own text.
  const bool copy = key->matches(QKeySequence::Copy) && qobject_cast<QListView*>(watched) != nullptr;
  if (!find && !f3 && !copy) return QWidget::eventFilter(watched, event);
  // Accepting the override makes Qt deliver the key as a KeyPress to the widget instead of firing
  // a shortcut; that press then reaches the branches below.
  if (type == QEvent::ShortcutOverride) {
    event->accept();  // the keys are this window's, not the main window's shortcuts
    return true;
  }
  if (find) {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  } else if (f3) {
    Find(key->modifiers() & Qt::ShiftModifier ? Direction::kPrevious : Direction::kNext);
  } else {
    // the selected lines as they are in the file, one per line
    auto* v = static_cast<QListView*>(watched);
    QModelIndexList rows = v->selectionModel()->selectedRows();
    // Selected rows come in selection order; sorting puts them in file order.
    std::sort(rows.begin(), rows.end());
    QStringList text;
    const auto& lines = static_cast<HistoryModel*>(v->model())->lines();
    for (const QModelIndex& i : rows) text << ToQt(lines.Line(static_cast<std::size_t>(i.row())));
    QApplication::clipboard()->setText(text.join(u'\n'));
  }
  // Each handled key press is swallowed, so the widget does not act on it as well.
  return true;
}

}  // namespace vel
