#pragma once
// The real main window over in-memory stand-ins for everything else, started as the program
// starts it. For the GUI tests and the client benchmarks.

#include "fakes/fake_platform.h"
#include "main_window.h"
#include "shell/startup.h"

namespace vel::testing {

struct WindowBench {
  WindowBench() {
    window.Bind(events);
    StartupSequence(form);
    window.Sync();
  }
  ~WindowBench() { window.Unbind(); }  // the core goes first
  WindowBench(const WindowBench&) = delete;
  WindowBench& operator=(const WindowBench&) = delete;

  TempDir dir;
  FakeTcpSocket wsk;
  FakeUdpSocket udp;
  FakeTrayIcon tray;
  FakeSound sound;
  MainWindow window;
  FakeDialogs dialogs;
  FakeTimer timer1{TimerId::kTimer1}, timer2{TimerId::kTimer2}, timer3{TimerId::kTimer3},
      append_timer{TimerId::kAppendTimer};
  FakeClock clock;
  FakeInstanceMarker marker;
  Form1 form{Platform{wsk, udp, tray, sound, window, dialogs, timer1, timer2, timer3, append_timer,
                      clock, marker, dir.path()}};
  EventDispatcher events{form, [this] { window.RequestSync(); }};
};

}  // namespace vel::testing
