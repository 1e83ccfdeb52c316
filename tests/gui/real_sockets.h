#pragma once
// Real datagrams on loopback for the GUI tests: a free UDP port, a sender bound to a loopback
// address of its own, and the client with its real Qt UDP socket, window and clock listening on
// a port of its own.

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "fakes/fake_platform.h"
#include "main_window.h"
#include "qt_clock.h"
#include "qt_sound.h"
#include "qt_udp_socket.h"
#include "shell/event_dispatch.h"
#include "shell/startup.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel::testing {

// A UDP port nobody on this computer holds right now.
inline int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Datagrams from one loopback address of this computer (127.0.0.1 or another of 127.0.0.0/8), to
// a port on 127.0.0.1.
class UdpSender {
 public:
  explicit UdpSender(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &from.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
  }
  ~UdpSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;
  bool bound() const { return bound_; }
  bool Send(int port, std::string_view payload) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(payload.size());
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// How a RealUdpClient is set up beyond its port.
struct RealUdpClientOptions {
  bool real_sound = false;                         // the Qt sound instead of the counting stand-in
  std::function<void(StoredState&)> settings;      // more settings for the file the start reads
};

// The client with its real UDP socket (a QtUdpSocket, or `Udp`, a socket that wraps one), window
// and clock; the tray, the timers, the message boxes and the lock are stand-ins. Its settings file
// asks for the given UDP port, the kept conversation and the sound, with the own name "Петя".
template <typename Udp = QtUdpSocket>
struct RealUdpClient {
  explicit RealUdpClient(int udp_port, const RealUdpClientOptions& options = {})
      : port(udp_port),
        qt_sound(options.real_sound ? std::make_unique<QtSound>() : nullptr),
        form(fakes.Parts({.udp = &udp, .sound = qt_sound.get(), .window = &window, .clock = &clock})) {
    StoredState stored;
    stored.settings.UDPPort = port;
    stored.settings.SavePhaseToFile = 1;
    stored.settings.WillSound = 1;
    stored.OwnName = "Петя"_ansi;
    if (options.settings) options.settings(stored);
    SaveSettingsFile(fakes.dir.File(kSettingsFileName), stored);
    window.Bind(events);
    StartupSequence(form);
    window.Sync();
    window.widget()->show();
    QApplication::processEvents();
  }
  ~RealUdpClient() { window.Unbind(); }
  RealUdpClient(const RealUdpClient&) = delete;
  RealUdpClient& operator=(const RealUdpClient&) = delete;

  int port = 0;
  FakePlatform fakes;
  Udp udp;
  std::unique_ptr<QtSound> qt_sound;  // null: fakes.sound counts what is played
  MainWindow window;
  QtClock clock;
  Form1 form;
  EventDispatcher events{form, [this] { window.RequestSync(); }};
};

// The client on a free UDP port; a few ports are tried in case another program takes one between
// the choice and the client's bind. Null when none could be bound.
template <typename Udp = QtUdpSocket>
std::unique_ptr<RealUdpClient<Udp>> StartRealUdpClient(const RealUdpClientOptions& options = {}) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeUdpPort();
    if (port == 0) continue;
    auto client = std::make_unique<RealUdpClient<Udp>>(port, options);
    if (!client->form.UdpPortBusy) return client;
  }
  return nullptr;
}

}  // namespace vel::testing
