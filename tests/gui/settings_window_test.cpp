// The settings dialog on the offscreen platform, driven by clicks and keys.

#include "settings_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include "dialog/phrases.h"
#include "gui/window_bench.h"
#include "main_window.h"
#include "on_screen.h"
#include "qt_text.h"
#include "shell/startup.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel {
namespace {

using namespace testing;

struct DialogBench : WindowBench {
  // Toolbar button 4, as the user clicks it.
  QDialog* Open() {
    window.widget()->findChild<QToolBar*>()->actions()[3]->trigger();
    return window.settings() != nullptr ? window.settings()->widget() : nullptr;
  }
  template <typename W>
  W* In(const char* name) {
    return window.settings()->widget()->findChild<W*>(QString::fromLatin1(name));
  }
  void Type(const char* field, const QString& text) {
    QLineEdit* e = In<QLineEdit>(field);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  // a click as the button takes it, on whichever tab it lies
  void Click(const char* name) { In<QAbstractButton>(name)->click(); }
  void Ok() { Click("cmdOK"); }
};

// A window the program opens goes over the main window and wholly on its screen, title bar and
// borders included, wherever the main window sits.
TEST(OnScreen, AWindowAndItsFrameStayOnTheScreen) {
  const QRect area(0, 0, 1280, 800);
  const QMargins frame(5, 29, 5, 5);
  const QSize dialog(533, 533);
  const struct {
    const char* where;
    QRect main;  // the main window's outer rectangle
    bool centred;  // else pushed onto the screen
  } cases[] = {
      {"in the middle", QRect(400, 150, 443, 506), true},
      {"at the top edge", QRect(300, 0, 443, 506), false},
      {"in the bottom right corner", QRect(837, 294, 443, 506), false},
      {"above and left of the screen", QRect(-200, -300, 443, 506), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const QRect got = PlaceWithin(dialog, frame, c.main, area);
    EXPECT_EQ(got.size(), dialog.grownBy(frame));
    EXPECT_TRUE(area.contains(got)) << got.x() << "," << got.y();
    if (c.centred) {
      EXPECT_LE((got.center() - c.main.center()).manhattanLength(), 2);
    }
  }
  // taller than the screen: the title bar stays reachable
  EXPECT_EQ(PlaceWithin(QSize(400, 900), frame, QRect(300, 0, 443, 506), area).top(), 0);
}

TEST(SettingsWindowGui, OpensWhollyOnTheScreenWhereverTheMainWindowIs) {
  DialogBench b;
  QMainWindow* main = b.window.widget();
  main->show();
  const QRect area = main->screen()->availableGeometry();
  for (const QPoint at : {area.topLeft(), QPoint(area.right() - main->width(), area.bottom() - main->height())}) {
    main->move(at);
    QApplication::processEvents();
    QDialog* d = b.Open();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(area.contains(d->frameGeometry())) << d->frameGeometry().x() << "," << d->frameGeometry().y();
    b.Ok();
  }
}

TEST(SettingsWindowGui, OpensFilledAndAppliesWhatTheUserChanged) {
  DialogBench b;
  b.form.settings.RemNetName = "old-server";
  b.form.settings.WillSound = 1;
  b.form.settings.WillComeSound = "1";
  b.form.black_list.Assign({"Vasya"});
  QDialog* d = b.Open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle(), "О программе Vel VY Chatwick");
  EXPECT_EQ(b.In<QLineEdit>("SerName")->text(), "old-server");
  EXPECT_EQ(b.In<QLineEdit>("SerPort")->text(), "3018");
  // both arrival sounds on: only the WAV box stays ticked
  EXPECT_FALSE(b.In<QCheckBox>("Check1")->isChecked());
  EXPECT_TRUE(b.In<QCheckBox>("Check11")->isChecked());
  EXPECT_EQ(b.In<QListWidget>("List1")->count(), 1);

  b.Type("SerName", "school-server");
  b.Type("SerPort", " 4000 ");
  b.Click("Check1");  // ticking the standard sound clears the WAV sound
  EXPECT_FALSE(b.In<QCheckBox>("Check11")->isChecked());
  b.Click("Check4");   // close allowed
  b.Click("Check14");  // tray icon always
  b.Click("Check3");   // topmost
  b.Type("Text6", "Spammer");
  b.Click("Command1");
  b.Type("Text6", "Spammer");
  b.Click("Command1");  // duplicates are allowed
  EXPECT_EQ(b.In<QListWidget>("List1")->count(), 3);
  b.In<QListWidget>("List1")->setCurrentRow(0);
  b.Click("Command2");  // Vasya removed
  b.Ok();

  const SettingsRecord& s = b.form.settings;
  EXPECT_EQ(s.RemNetName, "school-server");
  EXPECT_EQ(s.RemNetPort, 4000);
  EXPECT_EQ(s.WillSound, 1);
  EXPECT_EQ(s.WillComeSound, "0");
  EXPECT_EQ(s.AllowClose, 1);
  EXPECT_EQ(s.MesTopAll, 1);
  EXPECT_EQ(b.form.black_list.Entries(), (std::vector<std::string>{"Spammer", "Spammer"}));
  EXPECT_TRUE(b.fakes.tray.visible);
  EXPECT_EQ(b.window.widget()->findChild<QToolBar*>()->actions()[5]->text(), "Выйти");
  EXPECT_EQ(b.window.settings(), nullptr);  // unloaded
  EXPECT_TRUE(b.fakes.append_timer.enabled);      // the stacking follows 100 ms later

  // the settings reach the file at the next close request
  EXPECT_FALSE(b.fakes.dir.Exists("VelSetup.ini"));
  b.events.mnuExit_Click();
  const StoredState saved = LoadSettingsFile(b.fakes.dir.File("VelSetup.ini"), "");
  EXPECT_EQ(saved.settings.RemNetName, "school-server");
  EXPECT_EQ(saved.settings.RemNetPort, 4000);
  EXPECT_EQ(saved.settings.AllowClose, 1);
  EXPECT_EQ(b.fakes.dir.Read("Blacklist.lst"), "Spammer\r\nSpammer\r\n");
}

TEST(SettingsWindowGui, ServerPortRule) {
  const struct {
    const char* text;
    std::int32_t want;  // 0: refused with the warning, the old port stays
  } cases[] = {{"0", 0},      {"", 0},        {"abc", 0},       {"-1", 0},
               {"65536", 0},  {" 3018 ", 3018}, {"&HBCA", 3018}, {"30 18", 3018},
               {"1", 1},      {"65535", 65535}, {"2.5", 2},       {"80x", 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DialogBench b;
    b.form.settings.RemNetPort = 1234;
    b.Open();
    b.Type("SerPort", QString::fromLatin1(c.text));
    b.Type("SerName", "edited");
    b.Ok();
    EXPECT_EQ(b.form.settings.RemNetPort, c.want == 0 ? 1234 : c.want);
    EXPECT_EQ(b.form.settings.RemNetName, "edited");  // everything else is stored all the same
    EXPECT_EQ(b.window.settings(), nullptr);         // and the dialog closes
    if (c.want == 0) {
      ASSERT_EQ(b.fakes.dialogs.shown.size(), 1u);
      EXPECT_EQ(b.fakes.dialogs.shown[0].title, "Неверно задан порт"_ansi);
      EXPECT_EQ(b.fakes.dialogs.shown[0].text, "Порт сервера задан неверно, используйте значения от 1 до 65535."_ansi);
    } else {
      EXPECT_TRUE(b.fakes.dialogs.shown.empty());
    }
  }
}

TEST(SettingsWindowGui, TheCloseBoxAppliesNothing) {
  DialogBench b;
  b.Open();
  b.Type("SerName", "not applied");
  b.Click("Check4");
  b.Type("Text6", "x");
  b.Click("Command1");
  b.window.settings()->widget()->close();
  EXPECT_EQ(b.window.settings(), nullptr);
  EXPECT_EQ(b.form.settings.RemNetName, "");
  EXPECT_EQ(b.form.settings.AllowClose, 0);
  EXPECT_EQ(b.form.black_list.Count(), 0u);
  EXPECT_FALSE(b.fakes.append_timer.enabled);
}

TEST(SettingsWindowGui, ASecondOpenFillsWithoutReloading) {
  DialogBench b;
  b.fakes.clock.random_values = {0.0};
  b.Open();
  b.Click("Check5");  // the user ticks a box whose setting is off
  b.fakes.clock.random_values = {0.999};
  b.form.settings.RemNetName = "changed meanwhile";
  b.Open();
  EXPECT_EQ(b.In<QLineEdit>("SerName")->text(), "changed meanwhile");
  EXPECT_TRUE(b.In<QCheckBox>("Check5")->isChecked());  // left as the user left it
  EXPECT_EQ(b.form.frmAbout.Label3.Text(), kPhrasesOfTheDay[0]);  // no new phrase: not reloaded
}

// "Найти" beside the server name lists the rooms on the network; a row chosen by the user empties
// the server name and "ОК" joins that room; the check for being shown to classmates is stored.
TEST(SettingsWindowGui, FindAndJoinARoom) {
  DialogBench b;
  b.form.settings.RemNetName = "old-server";
  QDialog* d = b.Open();
  ASSERT_NE(d, nullptr);
  QPushButton* find = b.In<QPushButton>("CommandFind");
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->text(), "Найти");
  QListWidget* rooms = b.In<QListWidget>("ListRooms");
  ASSERT_NE(rooms, nullptr);
  EXPECT_EQ(rooms->accessibleName(), "Комнаты в сети");
  QCheckBox* show_me = b.In<QCheckBox>("CheckShowToNeighbours");
  ASSERT_NE(show_me, nullptr);
  EXPECT_EQ(show_me->text(), "Показывать меня соседям");
  EXPECT_TRUE(show_me->isChecked());

  b.fakes.mdns.SetAvailable(true);
  b.fakes.mdns.Find(ServiceKind::kRoom, AnnouncedRoom("Кабинет 12", "host-a.local", "10.213.9.1", 3019));
  b.window.Sync();
  find->click();
  const int browses = b.fakes.mdns.browses;
  EXPECT_GE(browses, 1);
  ASSERT_EQ(rooms->count(), 1);
  EXPECT_EQ(rooms->item(0)->text(), "«Кабинет 12» — host-a.local, 10.213.9.1:3019");
  rooms->setCurrentRow(0);  // as a click on the row sets it
  EXPECT_EQ(b.In<QLineEdit>("SerName")->text(), "");
  QTest::keyClick(show_me, Qt::Key_Space);
  b.Ok();
  EXPECT_EQ(b.form.settings.RemNetName, "");
  EXPECT_FALSE(b.form.extras.ShowToNeighbours);
  EXPECT_EQ(b.form.discovery.remembered, (RoomIdentity{"Кабинет 12"_ansi_string, "host-a.local"}));
  EXPECT_EQ(b.fakes.wsk.remote_host, "10.213.9.1");
  EXPECT_EQ(b.fakes.wsk.remote_port, 3019);
}

// Tab passing through the rooms listed chooses none: the first row the focus makes current is not
// a choice, so a typed server name stays and "ОК" keeps it. "Найти" puts the focus in the list (so a
// screen reader says what was found), and the first Down there chooses the first room; a click
// chooses the row clicked.
TEST(SettingsWindowGui, PassingThroughTheRoomsChoosesNone) {
  DialogBench b;
  b.form.settings.RemNetName = "old-server";
  b.fakes.mdns.SetAvailable(true);
  b.fakes.mdns.Find(ServiceKind::kRoom, AnnouncedRoom("Кабинет 12", "host-a.local", "10.213.9.1", 3018));
  b.fakes.mdns.Find(ServiceKind::kRoom, AnnouncedRoom("Кабинет 14", "host-a.local", "10.213.9.1", 3019));
  b.window.Sync();
  QDialog* d = b.Open();
  ASSERT_NE(d, nullptr);
  d->show();
  QApplication::setActiveWindow(d);
  d->findChild<QTabWidget*>()->setCurrentIndex(1);
  auto* rooms = b.In<QListWidget>("ListRooms");
  auto* ok = b.In<QPushButton>("cmdOK");
  ASSERT_NE(rooms, nullptr);
  ASSERT_NE(ok, nullptr);
  ASSERT_EQ(rooms->count(), 2);
  b.In<QLineEdit>("SerName")->setFocus();
  for (int i = 0; i < 40 && QApplication::focusWidget() != ok; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
  }
  ASSERT_EQ(QApplication::focusWidget(), ok);
  EXPECT_EQ(b.In<QLineEdit>("SerName")->text(), "old-server");
  EXPECT_EQ(b.form.frmAbout.ListRooms.ListIndex(), -1);
  EXPECT_EQ(rooms->currentRow(), -1);

  b.Click("CommandFind");
  for (int i = 0; i < 100 && QApplication::focusWidget() != rooms; ++i) QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), rooms);
  QApplication::processEvents();
  EXPECT_EQ(b.In<QLineEdit>("SerName")->text(), "old-server");
  QTest::keyClick(rooms, Qt::Key_Down);
  EXPECT_EQ(b.form.frmAbout.ListRooms.ListIndex(), 0);
  EXPECT_EQ(b.In<QLineEdit>("SerName")->text(), "");
  QTest::mouseClick(rooms->viewport(), Qt::LeftButton, {}, rooms->visualItemRect(rooms->item(1)).center());
  EXPECT_EQ(b.form.frmAbout.ListRooms.ListIndex(), 1);

  b.In<QLineEdit>("SerName")->setText("typed-again");
  b.Ok();
  EXPECT_EQ(b.form.settings.RemNetName, "typed-again");
  EXPECT_TRUE(b.form.discovery.remembered.empty());
}

constexpr std::size_t FormCheckCount() { return std::tuple_size_v<decltype(SettingsDialog::Check)>; }

// Assistive tools, the keyboard and code change the boxes without a click; the core follows all the
// same, and "ОК" stores what the dialog shows.
TEST(SettingsWindowGui, EveryWayOfTickingABoxIsStored) {
  const struct {
    const char* way;
    std::function<void(QCheckBox*)> tick;
  } ways[] = {
      {"the accessible Toggle action",
       [](QCheckBox* box) {
         QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
         ASSERT_NE(a, nullptr);
         ASSERT_NE(a->actionInterface(), nullptr);
         ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
         a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
       }},
      {"code", [](QCheckBox* box) { box->setChecked(!box->isChecked()); }},
      {"the space bar", [](QCheckBox* box) { QTest::keyClick(box, Qt::Key_Space); }},
  };
  for (const auto& way : ways) {
    for (int number = 1; number < static_cast<int>(FormCheckCount()); ++number) {
      SCOPED_TRACE(std::string(way.way) + ", Check" + std::to_string(number));
      DialogBench b;
      b.Open();
      const std::string name = "Check" + std::to_string(number);
      QCheckBox* box = b.In<QCheckBox>(name.c_str());
      ASSERT_NE(box, nullptr);
      const bool was = box->isChecked();
      way.tick(box);
      ASSERT_EQ(box->isChecked(), !was);
      EXPECT_EQ(b.form.frmAbout.Check[static_cast<std::size_t>(number)].Checked(), !was);
      b.Ok();
      ASSERT_EQ(b.window.settings(), nullptr);
      b.Open();  // filled again from what "ОК" stored
      EXPECT_EQ(b.In<QCheckBox>(name.c_str())->isChecked(), !was);
    }
  }
}

TEST(SettingsWindowGui, TheSoundRuleFollowsATickByAnyWay) {
  DialogBench b;
  b.Open();
  QCheckBox* standard = b.In<QCheckBox>("Check1");
  QCheckBox* wav = b.In<QCheckBox>("Check11");
  wav->setChecked(true);
  EXPECT_FALSE(standard->isChecked());
  QAccessible::queryAccessibleInterface(standard)->actionInterface()->doAction(
      QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(standard->isChecked());
  EXPECT_FALSE(wav->isChecked());  // ticking one clears the other
  QTest::keyClick(wav, Qt::Key_Space);
  EXPECT_TRUE(wav->isChecked());
  EXPECT_FALSE(standard->isChecked());
  b.Ok();
  EXPECT_EQ(b.form.settings.WillSound, 0);
  EXPECT_EQ(b.form.settings.WillComeSound, "1");
}

// A text an assistive tool writes into a box is the box's text for the core.
TEST(SettingsWindowGui, TextSetByAnAssistiveToolIsStored) {
  DialogBench b;
  b.Open();
  QAccessibleInterface* server = QAccessible::queryAccessibleInterface(b.In<QLineEdit>("SerName"));
  ASSERT_NE(server, nullptr);
  server->setText(QAccessible::Value, QStringLiteral("a11y-server"));
  ASSERT_NE(server->editableTextInterface(), nullptr);
  QAccessibleInterface* port = QAccessible::queryAccessibleInterface(b.In<QLineEdit>("SerPort"));
  port->editableTextInterface()->replaceText(0, port->textInterface()->characterCount(), QStringLiteral("4001"));
  b.In<QLineEdit>("Text3")->setText(QStringLiteral("/sounds/come.wav"));  // and by code
  b.Ok();
  EXPECT_EQ(b.form.settings.RemNetName, "a11y-server");
  EXPECT_EQ(b.form.settings.ComeSoundPath, "/sounds/come.wav");
  EXPECT_EQ(b.form.settings.RemNetPort, 4001);
}

}  // namespace
}  // namespace vel
