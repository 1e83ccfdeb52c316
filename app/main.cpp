// chatwick: the Qt program around the core.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "desktop_attention.h"
#include "deferred_icon_style.h"
#include "icons.h"
#include "main_window.h"
#include "qt_clock.h"
#include "qt_dialogs.h"
#include "qt_discovery.h"
#include "qt_instance_marker.h"
#include "qt_sound.h"
#include "qt_tcp_socket.h"
#include "qt_text.h"
#include "qt_timer.h"
#include "qt_tray_icon.h"
#include "qt_udp_socket.h"
#include "raise_link.h"
#include "dialog/settings_dialog.h"
#include "shell/event_dispatch.h"
#include "shell/program_directory.h"
#include "shell/startup.h"
#include "shell/window_rules.h"

namespace {

// Time enough for the first window to be drawn and its start-up garbage freed.
constexpr std::chrono::milliseconds kStartupSettled{1000};

int g_signal_pipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the user's session: they reach the event loop through a pipe,
// so the core handles them between events like any other.
bool WatchTerminationSignals() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  return true;
}

// The directory of the program's files, made when it is the per-user one.
std::string ProgramDirectory() {
  const QString exe_dir = QCoreApplication::applicationDirPath();
  vel::ProgramDirectoryChoice choice;
  choice.executable_directory = exe_dir.toStdString();
  choice.executable_directory_writable = QFileInfo(exe_dir).isWritable();
  choice.xdg_data_home = qEnvironmentVariable("XDG_DATA_HOME").toStdString();
  choice.home = QDir::homePath().toStdString();
  const std::string dir = vel::ChooseProgramDirectory(choice);
  QDir().mkpath(QString::fromStdString(dir));
  return dir;
}

// Ends the process once everything is saved. Every file the program writes was written whole and
// closed by then, so nothing is left to tear down that anybody would miss: taking the sound
// backend, the tray's bus connection and the widgets apart can keep the process alive for a
// second after the window has gone, for nothing.
[[noreturn]] void EndNow() {
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool signals_watched = WatchTerminationSignals();
  // The few threads (the display's reader, the session bus, name lookups, the painter's helpers)
  // allocate little and seldom: they share the one heap instead of each keeping one of its own.
  mallopt(M_ARENA_MAX, 1);

  // The menus stay in the window on every desktop, as the window is laid out for them; a desktop
  // with a global menu bar is not asked over the session bus whether it has one (a round trip at
  // every start, before the window could be shown).
  QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  QApplication app(argc, argv);
  QApplication::setStyle(new vel::DeferredIconStyle);  // before any widget
  QApplication::setApplicationName(QStringLiteral("Vel VY Chatwick"));
  QApplication::setApplicationVersion(vel::ToQt(vel::ProgramVersion()));
  // closing the main window ends the program only when the core accepts the close
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(vel::ProgramIcon());

  const std::string program_directory = ProgramDirectory();

  vel::QtTcpSocket wsk;
  vel::QtUdpSocket udp;
  vel::QtTrayIcon tray(vel::TrayNormalIcon(), vel::TrayFlashIcon());
  vel::QtSound sound;
  vel::MainWindow window;
  vel::QtDialogs dialogs(window.widget());
  vel::QtTimer timer1(vel::TimerId::kTimer1);
  vel::QtTimer timer2(vel::TimerId::kTimer2);
  vel::QtTimer timer3(vel::TimerId::kTimer3);
  vel::QtTimer append_timer(vel::TimerId::kAppendTimer);
  vel::QtTimer notice_timer(vel::TimerId::kNoticeTimer);
  vel::QtTimer discovery_timer(vel::TimerId::kDiscoveryTimer);
  vel::QtClock clock;
  vel::QtInstanceMarker marker(program_directory);
  vel::QtDiscovery discovery;

  vel::Form1 form(vel::Platform{wsk, udp, tray, sound, window, dialogs, timer1, timer2, timer3,
                                append_timer, notice_timer, discovery_timer, clock, marker, discovery,
                                program_directory});
  // every platform part's events go to the dispatcher; the window shows their effects once the
  // event loop is free again
  vel::EventDispatcher events(form, [&window] { window.RequestSync(); });
  window.Bind(events);

  if (vel::StartupSequence(form) == vel::StartupResult::kQuit) {
    vel::AskRunningCopyToRaise(program_directory);  // the user started it to see the window
    window.Unbind();
    EndNow();
  }
  vel::DesktopAttention attention(window, events, &tray.icon());
  window.SetAfterSync([&attention] { attention.Update(); });
  vel::RaiseListener raise_listener(program_directory, [&attention] { attention.BringUp(); });
  window.Sync();

  bool session_ended = false;
  std::unique_ptr<QSocketNotifier> signal_notifier;
  if (signals_watched) {
    signal_notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, [&] {
      char drain[16];
      while (::read(g_signal_pipe[0], drain, sizeof drain) > 0) {
      }
      if (session_ended) return;
      session_ended = true;
      vel::EndSession(form);
      QCoreApplication::exit(0);
    });
  }

  // what the start-up read, decoded and laid out once and freed goes back to the system once the
  // first window has been drawn
  QTimer::singleShot(kStartupSettled, [] { malloc_trim(0); });
  // the painter's helper threads (a long line or fill is drawn in parts at once) are seldom
  // needed after the first paint: they end a second after their last piece of work
  QThreadPool::globalInstance()->setExpiryTimeout(static_cast<int>(kStartupSettled.count()));

  app.exec();
  if (window.CloseAccepted() && !session_ended) vel::TerminateSequence(form);
  window.Unbind();
  EndNow();
}
