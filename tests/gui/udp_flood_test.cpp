// A peer floods the client's direct-mode port on loopback: the real main window and the real Qt
// UDP socket, everything else in memory. The window must keep answering, every datagram the
// program read must be shown and logged as a whole line in arrival order, and nothing but the
// conversation text may grow with the number of datagrams. The system may drop what overflows
// the socket's receive buffer (that is UDP); the test counts those drops and checks that every
// datagram sent was either read or dropped by the system, and that a line sent after the flood
// still arrives (a socket that stops reporting arrivals fails here, not only a slow one).
//
// The figures (longest block of the event loop, 99th percentile of the gaps, datagrams read per
// second, memory) are printed for the record; only generous bounds are asserted.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtGlobal>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversation/history.h"
#include "fakes/fake_platform.h"
#include "gui/real_sockets.h"
#include "main_window.h"
#include "qt_text.h"
#include "qt_udp_socket.h"
#include "text/ansi.h"

#if defined(__SANITIZE_ADDRESS__)
#define CHATWICK_FLOOD_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHATWICK_FLOOD_UNDER_ASAN 1
#endif
#endif

namespace vel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::StampLength;
using testing::TempDir;

constexpr int kFloodCount = 100000;
constexpr auto kSendLimit = std::chrono::seconds(60);     // the sender gives up after this
constexpr auto kDrainLimit = std::chrono::seconds(120);  // the whole flood, read to the end
constexpr auto kStallLimit = std::chrono::seconds(5);    // datagrams wait and nothing is read

// The datagram a flooding peer sends: its computer, its name, a numbered line.
std::string FloodDatagram(int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", number);
  std::string d(std::string_view("flooder:Вася: сообщение №"_ansi));
  d += digits;
  return d;
}

// The number a datagram carries, or -1 when it is not one of ours.
int FloodNumber(std::string_view line) {
  const std::size_t at = line.rfind("\xB9");  // "№" in Windows-1251
  if (at == std::string_view::npos || line.size() - at != 7) return -1;
  int n = 0;
  for (char c : line.substr(at + 1)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The program's UDP socket as the core sees it, counting what the core read from it.
class CountingUdpSocket : public UdpSocket {
 public:
  void SetListener(UdpSocketListener* listener) override { real_.SetListener(listener); }
  bool Bind(std::int32_t port) override { return real_.Bind(port); }
  void SetRemoteHost(const std::string& host) override { real_.SetRemoteHost(host); }
  void SetRemotePort(std::int32_t port) override { real_.SetRemotePort(port); }
  UdpSendResult SendText(std::string_view text) override { return real_.SendText(text); }
  std::string LocalHostName() const override { return real_.LocalHostName(); }
  std::string SourceAddress() const override { return real_.SourceAddress(); }
  NameLookup LookUpName(const std::string& name, std::vector<std::string>& addresses) override {
    return real_.LookUpName(name, addresses);
  }
  std::string ReadDatagram() override {
    std::string d = real_.ReadDatagram();
    if (d.empty()) return d;
    const auto now = Clock::now();
    if (accepted == 0) first_read = now;
    last_read = now;
    ++accepted;
    const int n = FloodNumber(d);
    if (n <= last_number) ++out_of_order;
    last_number = n;
    return d;
  }

  long accepted = 0;
  long out_of_order = 0;  // read after a datagram sent later (or not one of ours)
  int last_number = -1;
  Clock::time_point first_read{};
  Clock::time_point last_read{};

 private:
  QtUdpSocket real_;
};

// What the system knows of the UDP socket bound to `port` on all IPv4 addresses.
struct KernelSocket {
  long queued_bytes = 0;
  long drops = 0;
};

std::optional<KernelSocket> ReadKernelSocket(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "00000000:%04X", port);
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (local != wanted) continue;
    std::vector<std::string> rest;
    for (std::string f; fields >> f;) rest.push_back(f);
    if (rest.empty()) return std::nullopt;
    KernelSocket k;
    const std::size_t colon = queues.find(':');
    k.queued_bytes = std::stol(queues.substr(colon + 1), nullptr, 16);
    k.drops = std::stol(rest.back());
    return k;
  }
  return std::nullopt;
}

long ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The client as main.cpp puts it together (the real UDP socket, window, sound and clock), except
// that the server socket, the tray, the timers, the message boxes and the lock are stand-ins. Its
// settings file asks for the kept conversation and every kind of arrival notice.
using FloodClient = testing::RealUdpClient<CountingUdpSocket>;
const testing::RealUdpClientOptions kFloodClient{
    .real_sound = true, .settings = [](StoredState& stored) {
      stored.settings.MesPopUp = 1;
      stored.settings.FlashTrayIcon = 1;
    }};

// Sends `count` datagrams to 127.0.0.1:`port` as fast as the socket takes them.
class Flooder {
 public:
  Flooder(int port, int count) {
    thread_ = std::thread([this, port, count] { Run(port, count); });
  }
  ~Flooder() { Join(); }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Done() const { return done_.load(); }
  long Sent() const { return sent_.load(); }
  double Seconds() const { return seconds_.load(); }

 private:
  void Run(int port, int count) {
    const testing::UdpSender sender("127.0.0.1");
    const auto start = Clock::now();
    for (int i = 0; i < count && sender.bound() && Clock::now() - start < kSendLimit; ++i) {
      if (sender.Send(port, FloodDatagram(i))) sent_.fetch_add(1);
    }
    seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    done_ = true;
  }

  std::atomic<long> sent_{0};
  std::atomic<double> seconds_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

double ThreadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The event loop's pulse: a short timer that notes the time between its ticks, and how much of
// it the user-interface thread spent working (the rest it waited for a processor).
class Pulse {
 public:
  Pulse() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = ThreadCpuMs();
      gaps_ms_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
      cpu_ms_.push_back(cpu - last_cpu_);
      last_ = now;
      last_cpu_ = cpu;
    });
  }
  void Start() {
    last_ = Clock::now();
    last_cpu_ = ThreadCpuMs();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Longest() const { return Max(gaps_ms_); }
  double LongestWork() const { return Max(cpu_ms_); }
  double Percentile(double p) const {
    if (gaps_ms_.empty()) return 0;
    std::vector<double> sorted = gaps_ms_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
  }
  std::size_t Ticks() const { return gaps_ms_.size(); }

 private:
  static double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

  QTimer timer_;
  Clock::time_point last_;
  double last_cpu_ = 0;
  std::vector<double> gaps_ms_;
  std::vector<double> cpu_ms_;
};

std::vector<std::string_view> SplitLines(std::string_view text, bool* whole) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  *whole = from == text.size();
  return lines;
}

// Every line raises the window; the offscreen platform has no stacking and says so each time.
QtMessageHandler g_previous_handler = nullptr;
void QuietAboutRaise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support raise()"))) return;
  if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
}

struct QuietRaise {
  QuietRaise() { g_previous_handler = qInstallMessageHandler(QuietAboutRaise); }
  ~QuietRaise() { qInstallMessageHandler(g_previous_handler); }
};

struct FloodCase {
  const char* name;
  bool blacklisted;  // every datagram matches a blacklist entry
};

TEST(UdpFlood, WindowAnswersAndEveryLineReadIsShownAndLogged) {
  const QuietRaise quiet;
  const FloodCase cases[] = {{"shown", false}, {"blacklisted", true}};
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<FloodClient> client = testing::StartRealUdpClient<CountingUdpSocket>(kFloodClient);
    ASSERT_TRUE(client) << "no free UDP port could be bound";
    const int port = client->port;
    if (c.blacklisted) client->form.black_list.Assign({"FLOODER:"});
    const std::optional<KernelSocket> before_flood = ReadKernelSocket(port);
    ASSERT_TRUE(before_flood) << "the system shows no socket on port " << port;
    auto* view = client->window.widget()->findChild<QPlainTextEdit*>();
    ASSERT_NE(view, nullptr);

    const long rss_before = ResidentBytes();
    long rss_peak = rss_before;
    Pulse pulse;
    QEventLoop loop;
    QTimer watch;
    const auto start = Clock::now();
    bool drained = false;
    std::optional<Flooder> flooder;
    long accepted_seen = 0;
    auto progress = Clock::now();
    bool stalled = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      rss_peak = std::max(rss_peak, ResidentBytes());
      const std::optional<KernelSocket> k = ReadKernelSocket(port);
      if (flooder->Done() && k && k->queued_bytes == 0 && client->window.ConversationShown()) {
        drained = true;
        loop.quit();
      }
      if (client->udp.accepted != accepted_seen) {
        accepted_seen = client->udp.accepted;
        progress = Clock::now();
      } else if (k && k->queued_bytes > 0 && Clock::now() - progress > kStallLimit) {
        stalled = true;  // datagrams wait and the program has stopped reading them
        loop.quit();
      }
      if (Clock::now() - start > kDrainLimit) loop.quit();
    });
    pulse.Start();
    watch.start(50);
    flooder.emplace(port, kFloodCount);
    loop.exec();
    watch.stop();
    pulse.Stop();
    flooder->Join();
    const long rss_after = ResidentBytes();
    ASSERT_FALSE(stalled) << "the program stopped reading with " << ReadKernelSocket(port)->queued_bytes
                          << " bytes of datagrams waiting, after reading " << client->udp.accepted;
    ASSERT_TRUE(drained) << "the flood was not read to the end in time";

    const CountingUdpSocket& udp = client->udp;
    const long sent = flooder->Sent();
    const std::optional<KernelSocket> kernel = ReadKernelSocket(port);
    ASSERT_TRUE(kernel);
    const long kernel_drops = kernel->drops - before_flood->drops;
    const double read_seconds = std::chrono::duration<double>(udp.last_read - udp.first_read).count();

    // Everything sent was read by the program or dropped by the system; nothing else lost it.
    EXPECT_EQ(sent, kFloodCount);
    EXPECT_EQ(udp.accepted + kernel_drops, sent);
    EXPECT_GT(udp.accepted, 0);
    EXPECT_EQ(udp.out_of_order, 0);

    // Shown: the model and the widget hold exactly the lines read, in order.
    const std::string& text = client->form.Text4.Text();
    bool whole = false;
    const std::vector<std::string_view> shown = SplitLines(text, &whole);
    EXPECT_TRUE(whole);
    QString widget_text = ToQt(text);
    widget_text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(view->toPlainText() == widget_text) << "the widget differs from the view's text";

    // Logged: one whole entry per line shown, the same lines in the same order.
    const std::string history = client->fakes.dir.Read(kUdpHistoryFileName);
    const std::vector<std::string_view> logged = SplitLines(history, &whole);
    EXPECT_TRUE(whole) << "the history ends inside an entry";
    std::size_t mismatched = 0;
    for (std::size_t i = 0; i < logged.size() && i < shown.size(); ++i) {
      const std::size_t stamp = StampLength(logged[i]);
      if (stamp == 0 || logged[i].substr(stamp) != shown[i]) ++mismatched;
    }
    EXPECT_EQ(mismatched, 0u);
    int last = -1;
    long unordered = 0;
    for (std::string_view line : shown) {
      const int n = FloodNumber(line);
      if (n <= last || line != FloodDatagram(n)) ++unordered;
      last = n;
    }
    EXPECT_EQ(unordered, 0);
    const long expect_shown = c.blacklisted ? 0 : udp.accepted;
    EXPECT_EQ(static_cast<long>(shown.size()), expect_shown);
    EXPECT_EQ(static_cast<long>(logged.size()), expect_shown);

    // After the flood the program still hears its peers.
    {
      const std::string hello(std::string_view("friend:Коля: ты здесь?"_ansi));
      testing::UdpSender("127.0.0.1").Send(port, hello);
      const std::string want = hello + "\r\n";
      const auto sent_at = Clock::now();
      const auto arrived = [&] {
        const std::string& t = client->form.Text4.Text();
        return t.size() >= want.size() && t.compare(t.size() - want.size(), want.size(), want) == 0;
      };
      while (!arrived() && Clock::now() - sent_at < std::chrono::seconds(5)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      }
      EXPECT_TRUE(arrived()) << "a line after the flood was not shown";
    }

    // The window kept answering: no single pass of the event loop held it for long.
    EXPECT_GE(pulse.Ticks(), 2u);
    EXPECT_LT(pulse.Longest(), 1000.0) << "the event loop was blocked";

    // Memory: only the conversation grows with the count. Its text is held twice (the view's
    // Windows-1251 bytes and the widget's document, with a block per line); nothing else may
    // grow with the number of datagrams read, so a blacklisted flood leaves the memory as it was.
    const double mb = 1024.0 * 1024.0;
    std::printf(
        "[ flood    ] %s: sent %ld in %.2f s, read %ld, dropped by the system %ld; read %.0f/s; "
        "longest block %.1f ms (%.1f ms of it working), 99th percentile gap %.1f ms, %zu ticks; "
        "RSS %.1f MB before, %.1f MB peak, %.1f MB after; text %.2f MB\n",
        c.name, sent, flooder->Seconds(), udp.accepted, kernel_drops,
        read_seconds > 0 ? static_cast<double>(udp.accepted) / read_seconds : 0.0, pulse.Longest(),
        pulse.LongestWork(), pulse.Percentile(0.99), pulse.Ticks(), rss_before / mb, rss_peak / mb,
        rss_after / mb, static_cast<double>(text.size()) / mb);
    std::fflush(stdout);
#ifndef CHATWICK_FLOOD_UNDER_ASAN  // the sanitizer holds freed memory back for a while
    const long growth = rss_peak - rss_before;
    const long allowed = c.blacklisted ? 8l << 20 : (16l << 20) + 16 * static_cast<long>(text.size());
    EXPECT_LT(growth, allowed) << "memory grew beyond the conversation text";
#endif
  }
}

}  // namespace
}  // namespace vel
