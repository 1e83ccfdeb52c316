#include "dialog/settings_dialog.h"

#include <gtest/gtest.h>

#include "dialog/phrases.h"
#include "fakes/fake_platform.h"
#include "shell/startup.h"
#include "text/ansi.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::CrLfLines;

TEST(SettingsDialog, LoadStepPicksEveryPhraseRowAndFollowsTheStacking) {
  const struct {
    double r;
    std::size_t row;
  } cases[] = {{0.0, 1}, {13.0 / 107, 14}, {0.5, 54}, {0.999999, 107}, {1.0, 1}, {-0.1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    Bench b;
    b.clock.random_values = {c.r};
    b.form().settings.MesTopAll = 1;
    OpenSettingsDialog(b.form());
    const SettingsDialog& d = b.form().frmAbout;
    EXPECT_EQ(d.Label3.Text(), kPhrasesOfTheDay[c.row - 1]);
    EXPECT_EQ(d.Caption.Text(), "О программе Vel VY Chatwick"_ansi);
    EXPECT_EQ(d.lblVersion.Text(), "Версия 1.7.8"_ansi);
    EXPECT_EQ(d.lblTitle.Text(), "Vel VY Chatwick");
    EXPECT_TRUE(d.topmost);
  }
  EXPECT_EQ(kPhrasesOfTheDay[13], "Величайшая победа - победа над самим собой."_ansi);
  EXPECT_EQ(kPhrasesOfTheDay[83], "Предвидеть - значит управлять."_ansi);
  EXPECT_EQ(kPhrasesOfTheDay[105], "Одна из самых тяжёлых потерь - потеря времени."_ansi);
  for (std::string_view p : kPhrasesOfTheDay) {
    EXPECT_FALSE(p.empty());
    EXPECT_LE(p.size(), 129u);
  }
}

TEST(SettingsDialog, FillFollowsTheRecipientAndTheSettings) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  f.LaunchCount = 42;
  f.settings.UDPPort = 4444;
  f.Combo1.AddItem("Маша"_ansi);
  f.Combo1.SetListIndex(2);
  OpenSettingsDialog(f);
  const SettingsDialog& d = f.frmAbout;
  EXPECT_EQ(d.Label1.Text(), "Запусков: 42"_ansi);
  EXPECT_EQ(d.Text6.Text(), "Маша"_ansi);
  EXPECT_EQ(d.Text5.Text(), "4444");
  EXPECT_EQ(d.List1.Items().size(), 0u);  // an empty blacklist leaves the list alone
  f.Combo1.SetListIndex(0);
  OpenSettingsDialog(f);
  EXPECT_EQ(d.Text6.Text(), "");  // "Всем" is nobody to blacklist
  EXPECT_TRUE(d.visible);
}

TEST(SettingsDialog, MainWindowTakesItsFixedSize) {
  Bench b;
  b.window.width = 6500;
  b.window.height = 7605;
  OpenSettingsDialog(b.form());
  EXPECT_EQ(b.window.width, 6135);
  EXPECT_EQ(b.window.height, 7605);
  Dispatch(b.form()).frmAbout_Close();
  b.window.state = WindowState::kMinimized;
  b.window.width = 100;
  OpenSettingsDialog(b.form());
  EXPECT_EQ(b.window.width, 100);  // a minimised window keeps its size
}

TEST(SettingsDialog, DirectPortIsStoredForTheNextStart) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  OpenSettingsDialog(f);
  f.frmAbout.Text5.SetText("5000");
  Dispatch(f).frmAbout_cmdOK_Click();
  EXPECT_EQ(f.settings.UDPPort, 5000);
  EXPECT_EQ(b.udp.bound_port, 3030);  // the running socket is not rebound
  OpenSettingsDialog(f);
  f.frmAbout.Text5.SetText("99999");
  Dispatch(f).frmAbout_cmdOK_Click();
  EXPECT_EQ(f.settings.UDPPort, 5000);
  ASSERT_EQ(b.dialogs.shown.size(), 1u);
  EXPECT_EQ(b.dialogs.shown[0].text, "Порт быстрых сообщений задан неверно, используйте значения от 1 до 65535."_ansi);
}

TEST(SettingsDialog, ClosingTheMainWindowUnloadsTheDialogUnapplied) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  OpenSettingsDialog(f);
  f.frmAbout.SerName.SetText("lost");
  b.window.RequestClose();
  EXPECT_FALSE(f.frmAbout.loaded);
  EXPECT_EQ(f.settings.RemNetName, "");
}

// "Прослушать" plays the file as the box names it now, edited and not yet applied.
TEST(SettingsDialog, ListeningPlaysTheFileInTheBox) {
  Bench b;
  Form1& f = b.Started();
  OpenSettingsDialog(f);
  Dispatch(f).OnTextEdited(f.frmAbout.Text3, "/tmp/come.wav");
  Dispatch(f).OnTextEdited(f.frmAbout.Text4, "/tmp/key.wav");
  Dispatch(f).frmAbout_Listen_Click(f.frmAbout.Text4);
  Dispatch(f).frmAbout_Listen_Click(f.frmAbout.Text3);
  EXPECT_EQ(b.sound.played, (std::vector<std::string>{"/tmp/key.wav", "/tmp/come.wav"}));
  EXPECT_NE(f.settings.ComeSoundPath, "/tmp/come.wav");
}

TEST(SettingsDialog, NetworkDiagnostics) {
  Bench b;
  Form1& f = b.form();
  b.wsk.remote_host = "school-server";
  b.wsk.remote_port = 3018;
  Dispatch(f).frmAbout_picIcon_DblClick();
  b.wsk.state = TcpSocket::kConnected;
  Dispatch(f).frmAbout_picIcon_DblClick();
  ASSERT_EQ(b.dialogs.shown.size(), 2u);
  EXPECT_EQ(b.dialogs.shown[0].title, "Vel VY Chatwick");
  EXPECT_EQ(b.dialogs.shown[0].icon, MessageIcon::kInformation);
  const auto down = CrLfLines(b.dialogs.shown[0].text);
  ASSERT_EQ(down.size(), 13u);
  EXPECT_EQ(down[0], "Детальная сетевая информация программы Vel VY Chatwick:"_ansi);
  EXPECT_EQ(down[2], "Удалённый порт: 3018"_ansi);
  EXPECT_EQ(down[3], "Подключён: Нет"_ansi);
  EXPECT_EQ(down[6], "Локальный IP адрес: "_ansi);  // an empty value leaves its label alone
  EXPECT_EQ(down[10], std::string(42, '_'));
  EXPECT_EQ(down[12], "Если вы видите это сообщение, то сеть работает нормально."_ansi);
  const auto up = CrLfLines(b.dialogs.shown[1].text);
  EXPECT_EQ(up[3], "Подключён: Да"_ansi);
  EXPECT_EQ(up[8], "Имя сервера: school-server"_ansi);
  EXPECT_EQ(up[9], "IP адрес сервера: 127.0.0.1"_ansi);
  EXPECT_NE(b.dialogs.shown[1].text.substr(b.dialogs.shown[1].text.size() - 2), "\r\n");
}

TEST(SettingsDialog, CloseButtonFollowsAllowClose) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  f.settings.AllowClose = 1;
  RestyleCloseButton(f);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Text(), "Выйти"_ansi);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Picture(), kExitPicture);
  f.settings.AllowClose = 2;
  RestyleCloseButton(f);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Text(), "Свернуть"_ansi);
  EXPECT_EQ(f.Toolbar1[kCloseButton].Picture(), kMinimisePicture);
}

TEST(BlackList, SincronizeReplacesTheList) {
  Bench b;
  Form1& f = b.form();
  StartupSequence(f);
  BlackListSincronize(f, {"a", "a", "b"});
  EXPECT_EQ(f.black_list.Entries(), (std::vector<std::string>{"a", "a", "b"}));
  BlackListSincronize(f, {});
  EXPECT_EQ(f.black_list.Count(), 0u);
  BlackListSincronize(f, std::vector<std::string>(40000, "x"));
  EXPECT_EQ(f.black_list.Count(), kBlackListCapacity);
}

}  // namespace
}  // namespace vel
