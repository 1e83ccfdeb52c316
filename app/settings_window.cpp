#include "settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>
#include <vector>

#include "on_screen.h"
#include "control_binder.h"
#include "event_hook.h"
#include "icons.h"
#include "qt_text.h"

namespace vel {

QString ChooseWavFile(QWidget* parent, const QString& current) {
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Выберите звук"), current,
                                      QStringLiteral("Звуки WAV (*.wav *.WAV);;Все файлы (*)"));
}

SettingsWindow::SettingsWindow(EventDispatcher& events, QWidget* parent, Deliver deliver)
    : events_(events), form_(events.form()), deliver_(std::move(deliver)), dialog_(new QDialog(parent)) {
  binder_ = std::make_unique<ControlBinder>(deliver_, events_);
  SettingsDialog& d = form_.frmAbout;
  dialog_->setModal(false);
  dialog_->setAttribute(Qt::WA_DeleteOnClose, false);
  SettleOnScreen(dialog_);
  hooks_.push_back(EventHook::Install(dialog_, [this](QEvent* event) {
    if (event->type() != QEvent::Close) return false;
    deliver_([this] { events_.frmAbout_Close(); });  // nothing applied
    return true;
  }));
  // Escape closes a dialog without a close event; it is the close box all the same
  QObject::connect(dialog_, &QDialog::rejected, this, [this] { deliver_([this] { events_.frmAbout_Close(); }); });
  binder_->Bind(d.Caption, nullptr, [this](const Control& m) { dialog_->setWindowTitle(ToQt(m.Text())); });

  auto* tabs = new QTabWidget;
  tabs_ = tabs;
  tabs->setUsesScrollButtons(false);  // all six tabs in sight
  tabs->setAccessibleName(QStringLiteral("Разделы настроек"));  // the pages' holder, as a reader meets it
  QWidget* pages[] = {AboutTab(), NetworkTab(), PopUpTab(), TrayTab(), SoundTab(), StartTab()};
  for (std::size_t i = 0; i < d.Tabs.size(); ++i) {
    // a page taller than the screen allows (large fonts on a small screen) scrolls
    pages_.push_back(pages[i]);
    tabs->addTab(ScrollingHolder(pages[i]), QString());
    binder_->Bind(d.Tabs[i], nullptr, [tabs, i](const Control& m) {
      tabs->setTabText(static_cast<int>(i), ToQtCaption(m.Text()));
    });
  }

  // Below the tabs: the contact frame, the launch count and "ОК".
  auto* contact = new QGroupBox;
  binder_->Group(d.FrameContact, contact);
  auto* contact_row = new QHBoxLayout(contact);
  auto* contact_address = new QLineEdit;
  contact_address->setReadOnly(true);
  hooks_.push_back(EventHook::Install(contact_address, [this](QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      deliver_([this] { events_.frmAbout_Text1_DblClick(); });
    }
    return false;
  }));
  binder_->LineEdit(d.Text1, contact_address);
  auto* name = new QLineEdit;
  name->setReadOnly(true);
  binder_->LineEdit(d.Text2, name);
  binder_->NameFrom(d.FrameContact, {contact_address, name});
  contact_row->addWidget(contact_address);
  contact_row->addWidget(name);
  auto* bottom = new QHBoxLayout;
  auto* launches = new QLabel;
  binder_->Label(d.Label1, launches);
  auto* ok = new QPushButton;
  ok->setDefault(true);
  binder_->Button(d.cmdOK, ok, [this] { events_.frmAbout_cmdOK_Click(); });
  bottom->addWidget(launches, 1);
  bottom->addWidget(ok);

  auto* column = new QVBoxLayout(dialog_);
  column->addWidget(tabs, 1);
  column->addWidget(contact);
  column->addLayout(bottom);
  Sync();
}

SettingsWindow::~SettingsWindow() {
  for (EventHook* hook : hooks_) hook->Disarm();  // the widgets outlive this window for a moment
  dialog_->hide();
  dialog_->deleteLater();  // the dialog may be inside one of its own events right now
}

QWidget* SettingsWindow::AboutTab() {
  SettingsDialog& d = form_.frmAbout;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* head = new QHBoxLayout;
  auto* picture = new QLabel;
  picture->setPixmap(ProgramIcon().pixmap(64, 64));
  picture->setToolTip(ToQt("Двойной щелчок: сведения о сети"_ansi));
  hooks_.push_back(EventHook::Install(picture, [this](QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      deliver_([this] { events_.frmAbout_picIcon_DblClick(); });
    }
    return false;
  }));
  head->addWidget(picture);
  auto* titles = new QVBoxLayout;
  auto* title = new QLabel;
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  title->setFont(big);
  binder_->Label(d.lblTitle, title);
  auto* version = new QLabel;
  binder_->Label(d.lblVersion, version);
  titles->addWidget(title);
  titles->addWidget(version);
  head->addLayout(titles, 1);
  column->addLayout(head);
  for (Control* c : {&d.lblDescription, &d.Label2, &d.lblAutor}) {
    auto* l = new QLabel;
    l->setWordWrap(true);
    binder_->Label(*c, l);
    column->addWidget(l);
  }
  auto* frame = new QGroupBox;
  binder_->Group(d.FramePhrase, frame);
  auto* phrase = new QLabel;
  phrase->setWordWrap(true);
  binder_->Label(d.Label3, phrase);
  (new QVBoxLayout(frame))->addWidget(phrase);
  column->addWidget(frame);
  column->addStretch(1);
  return page;
}

QWidget* SettingsWindow::NetworkTab() {
  SettingsDialog& d = form_.frmAbout;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* frame = new QGroupBox;
  binder_->Group(d.FrameNetwork, frame);
  auto* grid = new QGridLayout(frame);
  const std::pair<Control*, Control*> rows[] = {
      {&d.LabelSerName, &d.SerName}, {&d.LabelSerPort, &d.SerPort}, {&d.LabelText5, &d.Text5}};
  int row = 0;
  for (auto [caption, field] : rows) {
    auto* l = new QLabel;
    binder_->Label(*caption, l);
    auto* e = new QLineEdit;
    binder_->LineEdit(*field, e);
    binder_->NameFrom(*caption, {e}, l);
    grid->addWidget(l, row, 0);
    grid->addWidget(e, row, 1);
    if (field == &d.SerName) {
      // "Найти" beside the server name (made here, so Tab reaches it next): the rooms on the
      // network, to choose one instead of typing a name
      auto* find = new QPushButton;
      binder_->Button(d.CommandFind, find, [this, find] {
        events_.frmAbout_CommandFind_Click();
        // the list is the button's answer: the focus goes there once it is filled, so a screen
        // reader says the rooms found, or why there are none (the list is named by its caption)
        QTimer::singleShot(0, find, [find] {
          if (auto* rooms = find->window()->findChild<QListWidget*>(QStringLiteral("ListRooms"))) {
            rooms->setFocus(Qt::TabFocusReason);
          }
        });
      });
      grid->addWidget(find, row, 2);
    }
    ++row;
  }
  auto* port_note = new QLabel;
  port_note->setObjectName(QStringLiteral("LabelText5Note"));
  port_note->setWordWrap(true);
  binder_->Label(d.LabelText5Note, port_note);
  grid->addWidget(port_note, row++, 0, 1, 3);
  auto* rooms_caption = new QLabel;
  rooms_caption->setWordWrap(true);
  binder_->Label(d.LabelRooms, rooms_caption);
  grid->addWidget(rooms_caption, row++, 0, 1, 3);
  auto* rooms = new QListWidget;
  binder_->ListBox(d.ListRooms, rooms);
  binder_->NameFrom(d.LabelRooms, {rooms}, rooms_caption);
  grid->addWidget(rooms, row++, 0, 1, 3);
  auto* show_me = new QCheckBox;
  binder_->CheckBox(d.CheckShowToNeighbours, show_me, [] {});
  grid->addWidget(show_me, row, 0, 1, 3);
  column->addWidget(frame);

  auto* hint = new QLabel;
  hint->setWordWrap(true);
  hint->setToolTip(ToQt(d.tool_tip_Label7));
  binder_->Label(d.Label7, hint);
  column->addWidget(hint);
  auto* entry = new QLineEdit;
  binder_->LineEdit(d.Text6, entry);
  column->addWidget(entry);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton;
  binder_->Button(d.Command1, add, [this] { events_.frmAbout_Command1_Click(); });
  auto* remove = new QPushButton;
  binder_->Button(d.Command2, remove, [this] { events_.frmAbout_Command2_Click(); });
  buttons->addWidget(add);
  buttons->addWidget(remove);
  column->addLayout(buttons);
  auto* list = new QListWidget;
  binder_->ListBox(d.List1, list);
  binder_->NameFrom(d.Label7, {entry, list}, hint);
  column->addWidget(list, 1);
  QObject::connect(entry, &QLineEdit::returnPressed, add, &QPushButton::click);
  return page;
}

QWidget* SettingsWindow::CheckGroup(Control& frame, const std::vector<int>& checks) {
  auto* group = new QGroupBox;
  binder_->Group(frame, group);
  auto* column = new QVBoxLayout(group);
  for (int number : checks) {
    auto* box = new QCheckBox;
    binder_->CheckBox(form_.frmAbout.Check[static_cast<std::size_t>(number)], box,
                      [this, number] { events_.frmAbout_Check_Click(number); });
    column->addWidget(box);
  }
  return group;
}

QWidget* SettingsWindow::PopUpTab() {
  SettingsDialog& d = form_.frmAbout;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  QWidget* main_group = CheckGroup(d.FrameMain, {kCheckMesPopUp, kCheckMesTopAll});
  auto* notify = new QCheckBox;
  binder_->CheckBox(d.CheckDesktopNotify, notify, [] {});
  static_cast<QVBoxLayout*>(main_group->layout())->addWidget(notify);
  column->addWidget(main_group);
  column->addWidget(
      CheckGroup(d.FrameExtra, {kCheckMesPopUpAfterConnect, kCheckMesPopUpAfterNew, kCheckMesPopUpOnlyPrivate}));
  column->addStretch(1);
  return page;
}

QWidget* SettingsWindow::TrayTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addWidget(CheckGroup(form_.frmAbout.FrameTray, {kCheckShowTrayIcon, kCheckAlwaysShowTrayIcon,
                                                           kCheckStartHidden, kCheckFlashTrayIcon}));
  column->addStretch(1);
  return page;
}

QWidget* SettingsWindow::SoundTab() {
  SettingsDialog& d = form_.frmAbout;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  const std::tuple<Control*, std::vector<int>, Control*> frames[] = {
      {&d.FrameCome, {kCheckWillSound, kCheckWillComeSound}, &d.Text3},
      {&d.FrameKey, {kCheckWillKeySound}, &d.Text4}};
  for (const auto& [frame, checks, path] : frames) {
    QWidget* group = CheckGroup(*frame, checks);
    auto* edit = new QLineEdit;
    binder_->LineEdit(*path, edit);
    binder_->NameFrom(*frame, {edit});  // the sound file played then
    // the path with a file chooser and a trial run beside it
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    auto* browse = new QPushButton(QStringLiteral("Обзор..."));
    auto* listen = new QPushButton(QStringLiteral("Прослушать"));
    browse->setObjectName(path == &d.Text3 ? QStringLiteral("BrowseComeSound") : QStringLiteral("BrowseKeySound"));
    listen->setObjectName(path == &d.Text3 ? QStringLiteral("ListenComeSound") : QStringLiteral("ListenKeySound"));
    row->addWidget(browse);
    row->addWidget(listen);
    Control* box = path;
    QObject::connect(browse, &QPushButton::clicked, this, [this, box, edit] {
      const QString chosen = choose_wav_ ? choose_wav_(edit->text()) : ChooseWavFile(dialog_, edit->text());
      if (chosen.isEmpty()) return;
      edit->setText(chosen);
      deliver_([this, box, chosen] { events_.OnTextEdited(*box, FromQt(chosen)); });
    });
    QObject::connect(listen, &QPushButton::clicked, this,
                     [this, box] { deliver_([this, box] { events_.frmAbout_Listen_Click(*box); }); });
    static_cast<QVBoxLayout*>(group->layout())->addLayout(row);
    column->addWidget(group);
  }
  column->addStretch(1);
  return page;
}

QWidget* SettingsWindow::StartTab() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->addWidget(CheckGroup(form_.frmAbout.FrameStart, {kCheckAllowClose, kCheckSavePhaseToFile, kCheckDoRunLog,
                                                            kCheckFastPhaseNow, kCheckAllowMultiLoad}));
  column->addStretch(1);
  return page;
}

// The dialog's own size counts its wrapped texts at one guessed width; at a large font a page with
// several of them needs more height than that. The dialog grows until every page has what it needs
// at the width it got.
void SettingsWindow::FitPages() {
  dialog_->layout()->activate();
  const QWidget* view = static_cast<const QScrollArea*>(tabs_->currentWidget())->viewport();
  int missing = 0;
  for (QWidget* page : pages_) {
    const int need = std::max(page->minimumSizeHint().height(), page->layout()->totalHeightForWidth(view->width()));
    missing = std::max(missing, need - view->height());
  }
  // never taller or wider than the screen: the pages scroll instead, "ОК" stays in sight
  const QSize want = QSize(dialog_->width(), dialog_->height() + std::max(missing, 0)).boundedTo(ScreenRoom(dialog_));
  if (want != dialog_->size()) dialog_->resize(want);
  dialog_->layout()->activate();
  // a page that scrolls is narrower by the scroll bar, and its wrapped texts take more lines there
  // than the scroll area reckons with: the page asks for that height itself
  const auto* holder = static_cast<const QScrollArea*>(tabs_->currentWidget());
  const int narrow = holder->viewport()->width() - holder->verticalScrollBar()->sizeHint().width();
  for (QWidget* page : pages_) {
    page->setMinimumHeight(0);
    page->setMinimumHeight(std::max(page->minimumSizeHint().height(), page->layout()->totalHeightForWidth(narrow)));
  }
}

void SettingsWindow::Sync() {
  binder_->Sync();
  const SettingsDialog& d = form_.frmAbout;
  if (d.revision != shown_revision_) {
    shown_revision_ = d.revision;
    // the dialog follows the main window's stacking rule, set as it is loaded
    if (dialog_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != d.topmost) {
      dialog_->setWindowFlag(Qt::WindowStaysOnTopHint, d.topmost);
    }
    if (d.visible && !dialog_->isVisible()) {
      PlaceOnScreen(dialog_, dialog_->parentWidget());
      dialog_->show();
      FitPages();
      // the pages may have made it taller: keep it wholly on the screen
      PlaceOnScreen(dialog_, dialog_->parentWidget());
    }
  }
  if (d.focus_revision != focus_revision_) {
    focus_revision_ = d.focus_revision;
    dialog_->raise();
    dialog_->activateWindow();
  }
}

}  // namespace vel
