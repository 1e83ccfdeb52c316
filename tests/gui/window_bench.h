#pragma once
// The real main window over the fakes for everything else, started as the program starts it. For
// the GUI tests and the client benchmarks.

#include <functional>

#include "fakes/fake_platform.h"
#include "main_window.h"
#include "shell/event_dispatch.h"
#include "shell/startup.h"

namespace vel::testing {

struct WindowBench {
  // `stored` changes the settings file a first start would write, before the start reads it.
  explicit WindowBench(const std::function<void(StoredState&)>& stored = nullptr) {
    if (stored) fakes.WriteSettings(stored);
    window.Bind(events);
    StartupSequence(form);
    window.Sync();
  }
  ~WindowBench() { window.Unbind(); }  // the core goes first
  WindowBench(const WindowBench&) = delete;
  WindowBench& operator=(const WindowBench&) = delete;

  FakePlatform fakes;
  MainWindow window;
  Form1 form{fakes.Parts({.window = &window})};
  EventDispatcher events{form, [this] { window.RequestSync(); }};
};

}  // namespace vel::testing
