/*
 * The core's platform interfaces are backed here by Qt objects: sockets, tray icon, sound,
 * dialogs, timers, clock and instance marker. Each class keeps the listener handed to SetListener
 * and turns Qt signals into calls on it. Socket classes add rules of their own: TCP events are
 * queued and die with a reset, UDP arrivals come in bounded passes, and recipient names are looked
 * up beside the event loop and remembered. Until a listener is set, events are dropped.
 */
#pragma once
// The core's outside world made of Qt objects. Text crossing these classes is Windows-1251;
// wire bytes pass through untouched. Every object lives on the user-interface thread.

#include <QDateTime>
#include <QIcon>
#include <QLockFile>
#include <QSoundEffect>
#include <memory>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/instance_marker.h"
#include "platform/sound.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"
#include "platform/tray_icon.h"
#include "platform/udp_socket.h"

class QWidget;

namespace vel {

// Each Connect opens an attempt that ends with exactly one OnTcpClose or OnTcpError. Every
// listener call is queued to the event loop and is discarded if Reset (Connect, Close,
// PrepareClient) ran in between.
class QtTcpSocket : public TcpSocket {
 public:
  QtTcpSocket();
  ~QtTcpSocket() override;
  QtTcpSocket(const QtTcpSocket&) = delete;
  QtTcpSocket& operator=(const QtTcpSocket&) = delete;

  void SetListener(TcpSocketListener* listener) override { listener_ = listener; }
  void PrepareClient() override;
  void Close() override;
  void SetRemoteHost(const std::string& host) override { host_ = host; }
  void SetRemotePort(std::int32_t port) override { port_ = port; }
  bool Connect() override;
  int State() const override;
  bool SendText(std::string_view text) override;
  std::string ReadAll() override;
  std::string LocalHostName() const override;
  std::string LocalIp() const override;
  std::string RemoteHost() const override { return host_; }
  std::string RemoteHostIp() const override;
  std::int32_t RemotePort() const override { return port_; }

 private:
  // One entry per accepted SendText, in send order. bytesWritten counts are spread over entries
  // front first. For example, sends of 10 and 5 bytes with 12 bytes written leave the first
  // complete and the second at 2 of 5. An empty send completes at once.
  struct PendingSend {
    qint64 total = 0;
    qint64 written = 0;
  };

  void Reset();
  void Finish(bool peer_closed);
  void Post(std::function<void(TcpSocketListener&)> event);
  void PostDataArrival();
  void OnBytesWritten(qint64 bytes);
  void CompleteFinishedSends();

  TcpSocketListener* listener_ = nullptr;
  std::string host_;
  std::int32_t port_ = 0;
  bool attempt_ = false;        // between Connect and its one closing event
  bool was_connected_ = false;  // this attempt got through
  // True while one queued arrival event waits, so a burst of readyRead signals reaches the core as
  // a single OnTcpDataArrival.
  bool arrival_posted_ = false;
  unsigned long generation_ = 0;  // bumped by the core's own resets; stale events die with it
  std::deque<PendingSend> sends_;
  QTcpSocket socket_;  // last: destroyed first, while the state above is still whole
};

// SendText to a literal address writes at once. A host name without a fresh lookup returns
// kPending, and the result comes later through OnUdpSendResult.
class QtUdpSocket : public UdpSocket {
 public:
  QtUdpSocket();
  ~QtUdpSocket() override;
  QtUdpSocket(const QtUdpSocket&) = delete;
  QtUdpSocket& operator=(const QtUdpSocket&) = delete;

  void SetListener(UdpSocketListener* listener) override { listener_ = listener; }
  bool Bind(std::int32_t port) override;
  void SetRemoteHost(const std::string& host) override { host_ = host; }
  void SetRemotePort(std::int32_t port) override { port_ = port; }
  UdpSendResult SendText(std::string_view text) override;
  std::string ReadDatagram() override;
  std::string LocalHostName() const override;

 private:
  struct Lookup {
    QHostAddress address;
    std::chrono::steady_clock::time_point when;
  };

  void DeliverPending();
  bool Write(std::string_view text, const QHostAddress& address, std::int32_t port);
  void StartLookup(const QString& host, std::string_view text);

  UdpSocketListener* listener_ = nullptr;
  std::string host_;
  std::int32_t port_ = 0;
  // DeliverPending compares this before and after each arrival event; if it is unchanged, the core
  // took nothing and the datagram is dropped.
  unsigned long reads_ = 0;  // datagrams taken by ReadDatagram
  bool delivering_ = false;
  // Raised by each new lookup; an answer whose id is no longer current neither sends nor reports.
  unsigned long lookup_id_ = 0;
  std::map<QString, Lookup> lookups_;  // recipient names looked up lately
  QUdpSocket socket_;
};

class QtTrayIcon : public TrayIcon {
 public:
  QtTrayIcon(const QIcon& normal, const QIcon& flash);
  ~QtTrayIcon() override;
  QtTrayIcon(const QtTrayIcon&) = delete;
  QtTrayIcon& operator=(const QtTrayIcon&) = delete;

  void SetListener(TrayIconListener* listener) override { listener_ = listener; }
  bool Available() const override;
  bool Visible() const override;
  void SetVisible(bool visible) override;
  bool Flashing() const override { return flashing_; }
  void SetFlashing(bool flashing) override;

 private:
  TrayIconListener* listener_ = nullptr;
  QIcon normal_;
  QIcon flash_;
  bool flashing_ = false;
  // Which picture is on the tray now; the timer flips it every second while flashing.
  bool showing_flash_ = false;
  QTimer flash_timer_;
  QSystemTrayIcon tray_;
};

class QtSound : public Sound {
 public:
  QtSound() = default;
  void Beep() override;
  void PlayWav(const std::string& path) override;

 private:
  // Made at the first sound: setting up Qt Multimedia (its backend, the sound server) would
  // otherwise be part of every start.
  std::unique_ptr<QSoundEffect> effect_;
  // Modification time of the file last loaded into effect_; a different time makes PlayWav load it
  // again.
  QDateTime loaded_modified_;
};

class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : parent_(parent) {}
  MessageAnswer MessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                           MessageButtons buttons, bool system_modal = false) override;
  std::string InputBox(std::string_view prompt, std::string_view title,
                       std::string_view preset) override;

 private:
  // Parent of every box made by MessageBox and InputBox; each call builds and runs its own box.
  QWidget* parent_;
};

class QtTimer : public Timer {
 public:
  explicit QtTimer(TimerId id);
  ~QtTimer() override;
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

  void SetListener(TimerListener* listener) override { listener_ = listener; }
  void SetInterval(int milliseconds) override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }

 private:
  void Apply();

  TimerId id_;
  TimerListener* listener_ = nullptr;
  // Never negative. Zero keeps the timer stopped even when enabled, and the QTimer keeps its last
  // positive interval.
  int interval_ = 0;
  bool enabled_ = false;
  QTimer timer_;
};

class QtClock : public Clock {
 public:
  QtClock();
  LocalDateTime Now() const override;
  double Random() override;

 private:
  std::mt19937 engine_;
  // Can round to 1.0 itself; Random caps the result at the largest double below 1.
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

class QtInstanceMarker : public InstanceMarker {
 public:
  // `program_directory` is a UTF-8 path.
  explicit QtInstanceMarker(const std::string& program_directory);
  bool AnotherCopyRunning() override;

 private:
  // Never counted as stale by age. AnotherCopyRunning tries it without waiting, and only
  // LockFailedError counts as another copy.
  QLockFile lock_;
};

}  // namespace vel
