// What the desktop shows beside the window, on the offscreen platform: notices and the unread
// count for lines that arrive while the window is in the background, the tray icon's menu, own
// and private lines set apart in the view, the taken-port note, the sound buttons.

#include "desktop_attention.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>

#include <utility>
#include <vector>

#include "conversation_widget.h"
#include "fakes/fake_platform.h"
#include "gui/colour_contrast.h"
#include "gui/window_bench.h"
#include "main_window.h"
#include "qt_text.h"
#include "settings_window.h"
#include "spoken_notices.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::kTerm;

// The window with what main() puts beside it; `before_start` prepares the fakes.
struct AttentionBench {
  explicit AttentionBench(const std::function<void(testing::FakePlatform&)>& before_start = nullptr,
                          const std::function<void(StoredState&)>& stored = nullptr) {
    if (stored) fakes.WriteSettings(stored);
    if (before_start) before_start(fakes);
    window.Bind(events);
    StartupSequence(form);
    attention = std::make_unique<DesktopAttention>(window, events, &tray);
    window.SetAfterSync([this] { attention->Update(); });
    attention->SetActiveProbe([this] { return active; });
    attention->SetNoticeSink([this](const QString& s, const QString& b, bool silent) {
      notices.emplace_back(s, b);
      silent_notices += silent ? 1 : 0;
    });
    window.Sync();
  }
  ~AttentionBench() {
    window.SetAfterSync(nullptr);
    attention.reset();
    window.Unbind();
  }
  void Arrive(const char* utf8) {
    fakes.udp.Arrive(Utf8ToAnsi(utf8));
    window.Sync();
  }

  testing::FakePlatform fakes;
  MainWindow window;
  Form1 form{fakes.Parts({.window = &window})};
  EventDispatcher events{form, [this] { window.RequestSync(); }};
  QSystemTrayIcon tray;
  std::unique_ptr<DesktopAttention> attention;
  bool active = false;
  std::vector<std::pair<QString, QString>> notices;
  int silent_notices = 0;
};

TEST(DesktopAttentionGui, LinesInTheBackgroundAreNoticedAndCountedUntilTheWindowIsActivated) {
  AttentionBench b;
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick");
  b.Arrive("ROOM-7:Маша: привет");
  b.Arrive("ROOM-7:Маша: как дела?");
  EXPECT_EQ(b.notices, (std::vector<std::pair<QString, QString>>{{"ROOM-7:Маша", "привет"},
                                                                  {"ROOM-7:Маша", "как дела?"}}));
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick: 2 новых сообщения");
  for (int k = 0; k < 3; ++k) b.Arrive("ROOM-7:Маша: ещё");
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick: 5 новых сообщений");

  // activating the window clears the count; a line read in the active window is no news
  b.active = true;
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(b.window.widget(), &activate);
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick");
  b.Arrive("ROOM-7:Маша: видишь?");
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick");
  EXPECT_EQ(b.notices.size(), 5u);

  b.active = false;
  b.Arrive("ROOM-7:Маша: одно");
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick: 1 новое сообщение");
  // the pop-up, flash and sounds of the settings go on beside it
  EXPECT_EQ(b.form.Text4.Text().substr(b.form.Text4.Text().size() - 6), "одно\r\n"_ansi_string);
}

// In the active window a screen reader is told each line and each mode switch, the focus staying.
TEST(DesktopAttentionGui, TheActiveWindowTellsAScreenReaderLinesAndModeSwitches) {
  AttentionBench b;
  b.active = true;
  b.window.widget()->show();
  QWidget* focus_before = QApplication::focusWidget();
  b.Arrive("ROOM-7:Маша: x<3 и y>10");
  EXPECT_EQ(b.attention->Spoken().LastSaid(), "ROOM-7:Маша: x<3 и y>10");
  b.fakes.wsk.ReportConnected();
  b.fakes.wsk.Arrive(":Маша: тайна"_ansi_string + kTerm);
  b.window.Sync();
  EXPECT_EQ(b.attention->Spoken().LastSaid(), "Маша (лично): тайна");
  b.events.mnuInstant_Click();
  b.window.Sync();
  EXPECT_EQ(b.attention->Spoken().LastSaid(), ToQt(b.form.Caption.Text()));
  EXPECT_TRUE(b.attention->Spoken().LastSaid().endsWith("Прямое общение"));
  EXPECT_EQ(QApplication::focusWidget(), focus_before);
  EXPECT_TRUE(b.notices.empty());  // no desktop notice for the active window

  // in the background the desktop notice speaks instead
  b.active = false;
  b.Arrive("ROOM-7:Маша: ещё");
  EXPECT_EQ(b.attention->Spoken().LastSaid(), ToQt(b.form.Caption.Text()));
}

TEST(DesktopAttentionGui, PrivateLinesAreMarkedAndTheSettingTurnsNoticesOff) {
  AttentionBench b;
  b.fakes.wsk.ReportConnected();
  b.fakes.wsk.Arrive(":Маша: тайна"_ansi_string + kTerm);
  b.window.Sync();
  ASSERT_EQ(b.notices.size(), 1u);
  EXPECT_EQ(b.notices[0], std::make_pair(QString("Маша (лично)"), QString("тайна")));

  b.form.extras.DesktopNotify = false;  // "Уведомлять на рабочем столе" cleared
  b.Arrive("ROOM-7:Маша: тихо");
  EXPECT_EQ(b.notices.size(), 1u);
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick: 2 новых сообщения");  // still counted
}

TEST(DesktopAttentionGui, TheCheckBoxSitsOnThePopUpTab) {
  AttentionBench b;
  b.window.widget()->findChild<QToolBar*>()->actions()[3]->trigger();
  ASSERT_NE(b.window.settings(), nullptr);
  QDialog* d = b.window.settings()->widget();
  auto* box = d->findChild<QAbstractButton*>("CheckDesktopNotify");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Уведомлять на рабочем столе");
  EXPECT_TRUE(box->isChecked());
  // on the tab "Всплывание", beside the pop-up boxes
  EXPECT_EQ(box->parentWidget(), d->findChild<QAbstractButton*>("Check2")->parentWidget());
  box->click();
  d->findChild<QAbstractButton*>("cmdOK")->click();
  EXPECT_FALSE(b.form.extras.DesktopNotify);
}

TEST(DesktopAttentionGui, TheTrayMenuRestoresAndClosesAsToolbarButtonSix) {
  AttentionBench b(nullptr, [](StoredState& s) { s.settings.ShowTrayIcon = 1; });
  QMenu* menu = b.tray.contextMenu();
  ASSERT_EQ(menu, b.attention->Menu());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Развернуть");
  emit menu->aboutToShow();
  EXPECT_EQ(menu->actions()[1]->text(), "Свернуть");

  // closing forbidden: the close item only minimises into the tray, as the toolbar button does
  b.window.widget()->show();
  menu->actions()[1]->trigger();
  EXPECT_FALSE(b.window.CloseAccepted());
  EXPECT_FALSE(b.window.widget()->isVisible());
  EXPECT_TRUE(b.fakes.tray.visible);
  menu->actions()[0]->trigger();  // "Развернуть"
  EXPECT_TRUE(b.window.widget()->isVisible());
  EXPECT_FALSE(b.window.widget()->isMinimized());

  // the caption follows the setting
  b.form.settings.AllowClose = 1;
  b.events.frmAbout_cmdOK_Click();
  b.window.widget()->findChild<QToolBar*>()->actions()[3]->trigger();
  b.window.settings()->widget()->findChild<QAbstractButton*>("Check4")->setChecked(true);
  b.window.settings()->widget()->findChild<QAbstractButton*>("cmdOK")->click();
  emit menu->aboutToShow();
  EXPECT_EQ(menu->actions()[1]->text(), "Выйти");
}

TEST(DesktopAttentionGui, ATakenPortIsToldInTheStatusBarAndTheToolTip) {
  AttentionBench b([](testing::FakePlatform& f) { f.udp.port_taken = true; });
  const QString told = "Порт быстрых сообщений 3030 занят другой программой: прямые сообщения не принимаются";
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick\n" + told);
  EXPECT_EQ(ToQt(b.form.SBar.Text()), told);
  b.Arrive("x:y: z");
  EXPECT_EQ(b.tray.toolTip(), "Vel VY Chatwick: 1 новое сообщение\n" + told);
  // and the port field says when a new port takes effect
  b.window.widget()->findChild<QToolBar*>()->actions()[3]->trigger();
  auto* note = b.window.settings()->widget()->findChild<QLabel*>("LabelText5Note");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains("при следующем запуске"));
}

using testing::Contrast;

QPalette DarkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Link, QColor(0x2a, 0x82, 0xda));  // Fusion's dark link, too dark on its base
  return p;
}

TEST(DesktopAttentionGui, OwnAndPrivateLinesStandApartLegiblyInLightAndDarkThemes) {
  QPalette light;
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::Text, Qt::black);
  light.setColor(QPalette::Link, QColor(0x30, 0x8c, 0xc6));  // Breeze's link, pale on white
  for (const QPalette& palette : {light, DarkPalette(), QApplication::palette()}) {
    for (std::uint8_t mark : {std::uint8_t{kOwnLine}, std::uint8_t{kPrivateLine},
                              std::uint8_t{kOwnLine | kPrivateLine}}) {
      SCOPED_TRACE(mark);
      const LineLook look = LookOfMark(mark, palette);
      EXPECT_GE(Contrast(look.colour, palette.color(QPalette::Base)), 4.5);
      EXPECT_GT(look.weight, QFont::Normal);
      if (mark != kOwnLine) {
        EXPECT_NE(look.colour, LookOfMark(kOwnLine, palette).colour);
      }
    }
  }

  AttentionBench b;
  b.form.Text1.SetText("Петя"_ansi);
  b.fakes.wsk.ReportConnected();
  for (const char* line : {"Маша: привет", "Петя: и тебе", ":Маша: тайна", ":Петя: ответ"}) {
    b.fakes.wsk.Arrive(Utf8ToAnsi(line) + kTerm);
  }
  b.window.Sync();
  auto* view = b.window.widget()->findChild<QPlainTextEdit*>("Text4");
  ASSERT_NE(view, nullptr);
  QTextDocument* doc = view->document();
  auto look_of = [&](int block) {
    QTextCursor c(doc->findBlockByNumber(block));
    c.movePosition(QTextCursor::Right);
    return std::make_pair(c.charFormat().fontWeight(), c.charFormat().foreground().color());
  };
  const QPalette& p = view->palette();
  EXPECT_EQ(look_of(0).first, QFont::Normal);
  EXPECT_EQ(look_of(1), std::make_pair(LookOfMark(kOwnLine, p).weight, LookOfMark(kOwnLine, p).colour));
  EXPECT_EQ(look_of(2), std::make_pair(LookOfMark(kPrivateLine, p).weight, LookOfMark(kPrivateLine, p).colour));
  EXPECT_EQ(look_of(3).second, LookOfMark(kPrivateLine, p).colour);
  EXPECT_EQ(look_of(3).first, QFont::Bold);
  b.Arrive("ROOM-7:Маша: после");  // a plain line after a set-apart one takes no look from it
  EXPECT_EQ(look_of(4).first, QFont::Normal);

  // the text on screen and what is copied are the lines as they came
  EXPECT_EQ(view->toPlainText(), "Маша: привет\nПетя: и тебе\nМаша: тайна\nПетя: ответ\nROOM-7:Маша: после\n");
  view->selectAll();
  view->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), view->toPlainText());
}

TEST(DesktopAttentionGui, SoundButtonsChooseAndPlayTheFileOfTheirBox) {
  AttentionBench b(nullptr, [](StoredState& s) {
    s.settings.ComeSoundPath = "Send.wav";
    s.settings.KeySoundPath = "Press.wav";
  });
  b.window.widget()->findChild<QToolBar*>()->actions()[3]->trigger();
  SettingsWindow* s = b.window.settings();
  ASSERT_NE(s, nullptr);
  QString offered;
  s->SetWavChooser([&](const QString& current) {
    offered = current;
    return QStringLiteral("/звуки/динь.wav");
  });
  s->widget()->findChild<QPushButton*>("BrowseComeSound")->click();
  EXPECT_EQ(offered, "Send.wav");
  EXPECT_EQ(AnsiToUtf8(b.form.frmAbout.Text3.Text()), "/звуки/динь.wav");
  s->widget()->findChild<QPushButton*>("ListenComeSound")->click();
  s->widget()->findChild<QPushButton*>("ListenKeySound")->click();
  EXPECT_EQ(b.fakes.sound.played, (std::vector<std::string>{Utf8ToAnsi("/звуки/динь.wav"), "Press.wav"}));
  EXPECT_EQ(s->widget()->findChild<QPushButton*>("BrowseKeySound")->text(), "Обзор...");
  EXPECT_EQ(s->widget()->findChild<QPushButton*>("ListenKeySound")->text(), "Прослушать");
  s->SetWavChooser([](const QString&) { return QString(); });  // cancelled: nothing changes
  s->widget()->findChild<QPushButton*>("BrowseKeySound")->click();
  EXPECT_EQ(b.form.frmAbout.Text4.Text(), "Press.wav");
  s->widget()->findChild<QAbstractButton*>("cmdOK")->click();
  EXPECT_EQ(AnsiToUtf8(b.form.settings.ComeSoundPath), "/звуки/динь.wav");
}

TEST(DesktopAttentionGui, OurOwnSoundsComeWithTheSoundPlugin) {
  // they are the plugin's resources, there once the program has opened it for its first sound
  QLibrary plugin(QStringLiteral(CHATWICK_SOUND_PLUGIN_FILE));
  ASSERT_TRUE(plugin.load()) << plugin.errorString().toStdString();
  for (const char* name : {":/sounds/arrival.wav", ":/sounds/press.wav"}) {
    SCOPED_TRACE(name);
    QFile f(QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray wav = f.readAll();
    ASSERT_GT(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 4), "WAVE");
    // short: under half a second of 16-bit mono at 22050 Hz
    EXPECT_LT(wav.size() - 44, 22050);
  }
}

}  // namespace
}  // namespace vel
