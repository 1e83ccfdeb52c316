/*
 * Forwards each socket, tray and timer callback to the Form1 handler of the same name, then asks
 * the window to sync. Every event's changes are therefore shown once its handler has run.
 */
#pragma once
// Hands the platform's events to the core and then shows what they changed.

#include "main_window.h"
#include "shell/form1.h"

namespace vel {

class EventRelay : public TcpSocketListener,
                   public UdpSocketListener,
                   public TrayIconListener,
                   public TimerListener {
 public:
  EventRelay(Form1& form, MainWindow& window) : form_(form), window_(window) {}

  void OnTcpConnect() override { Deliver([&] { form_.OnTcpConnect(); }); }
  void OnTcpClose() override { Deliver([&] { form_.OnTcpClose(); }); }
  void OnTcpError() override { Deliver([&] { form_.OnTcpError(); }); }
  void OnTcpDataArrival() override { Deliver([&] { form_.OnTcpDataArrival(); }); }
  void OnTcpSendProgress(std::int32_t sent, std::int32_t remaining) override {
    Deliver([&] { form_.OnTcpSendProgress(sent, remaining); });
  }
  void OnTcpSendComplete() override { Deliver([&] { form_.OnTcpSendComplete(); }); }
  void OnUdpDataArrival() override { Deliver([&] { form_.OnUdpDataArrival(); }); }
  void OnUdpSendResult(bool sent) override { Deliver([&] { form_.OnUdpSendResult(sent); }); }
  void OnTrayClick() override { Deliver([&] { form_.OnTrayClick(); }); }
  void OnTimer(TimerId id) override { Deliver([&] { form_.OnTimer(id); }); }

 private:
  // Each lambda captures by reference and runs at once, before Deliver returns, so the arguments
  // it reads are still alive. RequestSync follows the handler, so the window sees the state the
  // handler left.
  template <typename Event>
  void Deliver(Event&& event) {
    event();
    window_.RequestSync();
  }

  Form1& form_;
  MainWindow& window_;
};

}  // namespace vel
