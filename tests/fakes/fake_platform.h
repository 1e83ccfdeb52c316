#pragma once
// In-memory stand-ins for the outside world: they record what the core did to them and let a test
// fire the events the toolkit would deliver.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/discovery.h"
#include "platform/instance_marker.h"
#include "platform/sound.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"
#include "platform/tray_icon.h"
#include "platform/udp_socket.h"
#include "platform/window.h"
#include "form/form1.h"
#include "shell/event_dispatch.h"
#include "store/settings_file.h"

namespace vel::testing {

class FakeTcpSocket : public TcpSocket {
 public:
  void SetListener(TcpSocketListener* l) override { listener = l; }
  void PrepareClient() override { ++prepared; }
  void Close() override { state = kClosed; }
  void SetRemoteHost(const std::string& h) override { remote_host = h; }
  void SetRemotePort(std::int32_t port) override { remote_port = port; }
  bool Connect() override {
    if (refuse_connect) return false;
    state = kConnecting;
    ++connect_attempts;
    return true;
  }
  int State() const override { return state; }
  bool SendText(std::string_view text) override {
    if (fail_send) return false;
    sent.emplace_back(text);
    return true;
  }
  std::string ReadAll() override { return std::exchange(incoming, {}); }
  std::string LocalHostName() const override { return "testhost"; }
  std::string LocalIp() const override { return state == kConnected ? "127.0.0.1" : ""; }
  std::string RemoteHost() const override { return remote_host; }
  std::string RemoteHostIp() const override { return state == kConnected ? "127.0.0.1" : ""; }
  std::int32_t RemotePort() const override { return remote_port; }

  // The server's bytes arrive, as the socket reports them.
  void Arrive(std::string_view bytes) {
    incoming += bytes;
    listener->OnTcpDataArrival();
  }
  // The attempt under way gets through.
  void ReportConnected() {
    state = kConnected;
    listener->OnTcpConnect();
  }

  TcpSocketListener* listener = nullptr;
  int state = kClosed;
  int prepared = 0;
  int connect_attempts = 0;
  bool refuse_connect = false;
  bool fail_send = false;
  std::string remote_host;
  std::int32_t remote_port = 0;
  std::vector<std::string> sent;
  std::string incoming;
};

class FakeUdpSocket : public UdpSocket {
 public:
  void SetListener(UdpSocketListener* l) override { listener = l; }
  bool Bind(std::int32_t port) override {
    if (port_taken) return false;
    bound_port = port;
    return true;
  }
  void SetRemoteHost(const std::string& h) override { remote_host = h; }
  void SetRemotePort(std::int32_t port) override { remote_port = port; }
  UdpSendResult SendText(std::string_view text) override {
    if (unresolvable.count(remote_host) != 0) return UdpSendResult::kFailed;
    if (slow_lookup) {
      lookup = {remote_host, remote_port, std::string(text)};
      return UdpSendResult::kPending;
    }
    sent.push_back({remote_host, remote_port, std::string(text)});
    return UdpSendResult::kSent;
  }
  // What the event loop does when a slow lookup ends.
  void FinishLookup(bool resolved) {
    if (resolved) sent.push_back(lookup);
    if (listener != nullptr) listener->OnUdpSendResult(resolved);
  }
  // A datagram arrives from the network.
  void Arrive(std::string payload, std::string from = {}) {
    waiting.push_back(std::move(payload));
    sources.push_back(std::move(from));
    if (listener != nullptr) listener->OnUdpDataArrival();
  }
  std::string ReadDatagram() override {
    source.clear();
    if (waiting.empty()) return {};
    std::string d = waiting.front();
    waiting.pop_front();
    source = sources.front();
    sources.pop_front();
    return d;
  }
  std::string SourceAddress() const override { return source; }
  // Names answer from `names` (absent: not found), or wait while listed in `slow_names`.
  NameLookup LookUpName(const std::string& name, std::vector<std::string>& addresses) override {
    ++name_lookups;
    if (slow_names.count(name) != 0) return NameLookup::kPending;
    const auto found = names.find(name);
    if (found == names.end()) return NameLookup::kNotFound;
    addresses = found->second;
    return NameLookup::kFound;
  }
  // What the event loop does when a slow name lookup ends.
  void FinishNameLookup(const std::string& name) {
    slow_names.erase(name);
    if (listener != nullptr) listener->OnUdpNameLookedUp(name);
  }
  std::string LocalHostName() const override { return "testhost"; }

  struct Datagram {
    std::string host;
    std::int32_t port;
    std::string payload;
    bool operator==(const Datagram&) const = default;
  };
  UdpSocketListener* listener = nullptr;
  bool port_taken = false;
  std::set<std::string> unresolvable;
  bool slow_lookup = false;
  std::int32_t bound_port = 0;
  std::string remote_host;
  std::int32_t remote_port = 0;
  std::vector<Datagram> sent;
  Datagram lookup;
  std::deque<std::string> waiting;
  std::deque<std::string> sources;
  std::string source;
  std::map<std::string, std::vector<std::string>> names{{"testhost", {"192.0.2.10"}}};
  std::set<std::string> slow_names;
  int name_lookups = 0;
};

class FakeTrayIcon : public TrayIcon {
 public:
  void SetListener(TrayIconListener* l) override { listener = l; }
  bool Available() const override { return available; }
  bool Visible() const override { return visible; }
  void SetVisible(bool v) override { visible = v; }
  bool Flashing() const override { return flashing; }
  void SetFlashing(bool f) override {
    if (f) ++flash_requests;
    flashing = f;
  }

  TrayIconListener* listener = nullptr;
  int flash_requests = 0;  // times the flashing was switched on
  bool available = true;
  bool visible = false;
  bool flashing = false;
};

class FakeSound : public Sound {
 public:
  void Beep() override { played.push_back("<beep>"); }
  void PlayWav(const std::string& path) override { played.push_back(path); }
  std::vector<std::string> played;
};

// Window state changes report OnResize synchronously, as the toolkit does.
class FakeWindow : public Window {
 public:
  void SetListener(WindowListener* l) override { listener = l; }
  WindowState State() const override { return state; }
  void SetState(WindowState s) override {
    if (s == state) return;
    state = s;
    if (listener != nullptr) listener->OnResize();
  }
  bool Visible() const override { return visible; }
  void SetVisible(bool v) override { visible = v; }
  int Left() const override { return left; }  // the normal-state place, as the toolkit keeps it
  int Top() const override { return top; }
  void Move(int l, int t) override {
    left = l;
    top = t;
  }
  int Width() const override { return width; }
  int Height() const override { return height; }
  void Resize(int w, int h) override {
    width = w;
    height = h;
  }
  void SetFocus() override { ++focus_count; }
  void SetTopmost(bool t) override { topmost = t; }
  void RequestClose() override {
    if (listener != nullptr && listener->OnCloseRequest()) destroyed = true;
  }
  void ShowHistory() override { ++history_shown; }

  WindowListener* listener = nullptr;
  WindowState state = WindowState::kNormal;
  bool visible = false;
  int left = 0, top = 0, width = 6135, height = 7605;
  int focus_count = 0;
  int history_shown = 0;
  bool topmost = false;
  bool destroyed = false;
};

class FakeDialogs : public Dialogs {
 public:
  struct Shown {
    std::string text, title;
    MessageIcon icon;
    MessageButtons buttons;
  };
  MessageAnswer MessageBox(std::string_view text, std::string_view title, MessageIcon icon,
                           MessageButtons buttons, bool) override {
    shown.push_back({std::string(text), std::string(title), icon, buttons});
    if (answers.empty()) return buttons == MessageButtons::kOk ? MessageAnswer::kOk : MessageAnswer::kNo;
    MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  std::string InputBox(std::string_view prompt, std::string_view title,
                       std::string_view preset) override {
    shown.push_back({std::string(prompt), std::string(title), MessageIcon::kQuestion, MessageButtons::kOk});
    presets.emplace_back(preset);
    if (input_answers.empty()) return {};
    std::string a = input_answers.front();
    input_answers.pop_front();
    return a;
  }
  std::vector<Shown> shown;
  std::deque<MessageAnswer> answers;
  std::deque<std::string> input_answers;
  std::vector<std::string> presets;
};

class FakeTimer : public Timer {
 public:
  explicit FakeTimer(TimerId timer_id) : id(timer_id) {}
  void SetListener(TimerListener* l) override { listener = l; }
  void SetInterval(int ms) override { interval = ms; }
  void SetEnabled(bool e) override { enabled = e; }
  bool Enabled() const override { return enabled; }
  // What the event loop does when the interval has passed.
  void Tick() {
    if (enabled && listener != nullptr) listener->OnTimer(id);
  }
  TimerId id;
  TimerListener* listener = nullptr;
  int interval = 0;
  bool enabled = false;
};

class FakeClock : public Clock {
 public:
  LocalDateTime Now() const override { return now; }
  std::int64_t SteadyMilliseconds() const override { return steady_ms; }
  double Random() override { return random_values.empty() ? 0.0 : random_values.front(); }
  LocalDateTime now{2026, 12, 6, 14, 5, 9};
  std::int64_t steady_ms = 1'000'000;
  std::vector<double> random_values;
};

class FakeInstanceMarker : public InstanceMarker {
 public:
  bool AnotherCopyRunning() override {
    ++asked;
    return another_copy;
  }
  void Release() override { ++released; }
  bool another_copy = false;
  int asked = 0;
  int released = 0;
};

// The computer's discovery service: records what the core asked of it; Find, Lose and SetAvailable
// deliver what the network would.
class FakeDiscovery : public Discovery {
 public:
  struct Announcement {
    std::string instance;
    std::int32_t port = 0;
    std::string name_utf8;
    bool operator==(const Announcement&) const = default;
  };
  void SetListener(DiscoveryListener* l) override { listener = l; }
  void Browse() override { ++browses; }
  void Announce(const std::string& instance, std::int32_t udp_port, const std::string& name_utf8) override {
    announced = Announcement{instance, udp_port, name_utf8};
    ++announcements;
  }
  void Withdraw() override {
    announced.reset();
    ++withdrawals;
  }

  void Find(ServiceKind kind, const FoundService& service) {
    if (listener != nullptr) listener->OnServiceFound(kind, service);
  }
  void Lose(ServiceKind kind, const std::string& key, std::int32_t iface) {
    if (listener != nullptr) listener->OnServiceGone(kind, key, iface);
  }
  void SetAvailable(bool available) {
    if (listener != nullptr) listener->OnDiscoveryAvailable(available);
  }

  DiscoveryListener* listener = nullptr;
  int browses = 0;
  int announcements = 0;
  int withdrawals = 0;
  std::optional<Announcement> announced;
};

// A directory of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;  // empty when missing
  bool Exists(std::string_view name) const;

 private:
  std::string path_;
};

// The real parts a test puts in place of fakes; null leaves the fake.
struct RealParts {
  TcpSocket* wsk = nullptr;
  UdpSocket* udp = nullptr;
  Sound* sound = nullptr;
  Window* window = nullptr;
  Clock* clock = nullptr;
};

// Every stand-in for the outside world, in a fresh program directory: the one rig of the core
// tests, the GUI tests and the client benchmarks. A test that needs a real part (the window, a
// socket, the sound, the clock) hands it to Parts in that part's slot; the fake of the part then
// stays unused.
struct FakePlatform {
  // The platform a form is made over: the fakes, and the real parts given.
  Platform Parts(const RealParts& real = {});
  // The settings file of the program directory: a first start's settings with `change` applied.
  void WriteSettings(const std::function<void(StoredState&)>& change);

  TempDir dir;
  FakeTcpSocket wsk;
  FakeUdpSocket udp;
  FakeTrayIcon tray;
  FakeSound sound;
  FakeWindow window;
  FakeDialogs dialogs;
  FakeTimer timer1{TimerId::kTimer1};
  FakeTimer timer2{TimerId::kTimer2};
  FakeTimer timer3{TimerId::kTimer3};
  FakeTimer append_timer{TimerId::kAppendTimer};
  FakeTimer notice_timer{TimerId::kNoticeTimer};
  FakeTimer discovery_timer{TimerId::kDiscoveryTimer};
  FakeClock clock;
  FakeInstanceMarker marker;
  FakeDiscovery mdns;
};

// The fakes and a form over them with its dispatcher, for the core's tests.
struct Bench : FakePlatform {
  // Made on first use, so a test can prepare files and fakes before the window exists; the
  // dispatcher comes with it and takes every fake's events.
  Form1& form();
  EventDispatcher& events();
  // The form after the program's start-up sequence over what the fakes and files hold now.
  Form1& Started();

 private:
  std::unique_ptr<Form1> form_;
  std::unique_ptr<EventDispatcher> events_;
};

// The frame terminator as a string, to build server streams with.
inline const std::string kTerm(FrameTerminator);

// The dispatcher that takes the events of `form`, a form over the fakes (its fake window's
// listener): the user's actions in a test go through it as they do in the program.
EventDispatcher& Dispatch(Form1& form);

// A room as the network announces it, resolved on interface 2.
FoundService AnnouncedRoom(const std::string& name_utf8, const std::string& host, const std::string& address,
                           std::int32_t port = 3018);

// A classmate as the network announces it (its name in the TXT record), resolved on interface 2.
FoundService AnnouncedClassmate(const std::string& name_utf8, const std::string& host, const std::string& address,
                                std::int32_t port = 3030);

// The server's participant list becomes `names` (numbered from 0) and the recipient box shows it.
void SetParticipants(Form1& form, const std::vector<std::string>& names);

// Splits file bytes at CR LF; a last line without CR LF is kept.
std::vector<std::string> CrLfLines(const std::string& bytes);

// Length of the "H:mm:ss dd.MM.yyyy " that heads a history entry (the hour has one digit before
// ten o'clock, two after), or 0 when the entry does not start with one.
std::size_t StampLength(std::string_view entry);

}  // namespace vel::testing
