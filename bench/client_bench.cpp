// The client's hot paths: one line added to the conversation view (the core and the widget),
// datagrams and server frames through reception with an empty and with a full blacklist, a full
// participant list, a 10 MB full text, hostile input (unbroken lines of 64 KiB to 16 MiB, a full
// text of 16 MiB) with the longest pass of the event loop it causes, how fast the client consumes
// a room's traffic of long and of ordinary lines, and the start-up sequence over the program's
// files with a full blacklist.
//
//   build-bench/client_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

#include "gui/window_bench.h"
#include "protocol/frame_protocol.h"
#include "shell/startup.h"
#include "store/list_files.h"
#include "store/settings_file.h"
#include "text/ansi.h"

namespace vel {
namespace {

using namespace testing;

using Client = WindowBench;

const std::string kLine = "ROOM-7:" + std::string("Петя: привет всем, как дела?"_ansi);

// One line added to a view that already holds `range(0)` lines, shown in the widget.
void BM_ViewAppend(benchmark::State& state) {
  Client c;
  for (int i = 0; i < state.range(0); ++i) c.form.Text4.Append(kLine);
  c.window.Sync();
  while (!c.window.ConversationShown()) QCoreApplication::processEvents();
  for (auto _ : state) {
    c.form.Text4.Append(kLine);
    c.window.Sync();
  }
  state.counters["lines_before"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ViewAppend)->Arg(10)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// For comparison: the same line shown by setting the widget's whole text again, the way a view
// without an append operation would have to.
void BM_ViewRewriteWhole(benchmark::State& state) {
  Client c;
  for (int i = 0; i < state.range(0); ++i) c.form.Text4.Append(kLine);
  QPlainTextEdit* widget = c.window.widget()->findChild<QPlainTextEdit*>();
  for (auto _ : state) {
    c.form.Text4.Append(kLine);
    widget->setPlainText(QString::fromStdString(AnsiToUtf8(c.form.Text4.Text())));
    widget->moveCursor(QTextCursor::End);
    widget->ensureCursorVisible();
  }
  state.counters["lines_before"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ViewRewriteWhole)->Arg(10)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// `count` blacklist entries: "Nick0".."Nick<count-1>" and, in the last places, entries that
// exercise the rule (case, Cyrillic, one entry a prefix of another). None matches kLine; the
// nearest share its first five characters ("room-"): the filter's cost grows with how deep a line
// follows some entry, not with the number of entries.
std::vector<std::string> BlackListEntries(std::int64_t count) {
  const std::vector<std::string> tail = {"ВАСЯ-ПК:"_ansi_string, "room-9:", "ROOM-8:Петя:!"_ansi_string,
                                         "Маша"_ansi_string, "маша: привет"_ansi_string};
  std::vector<std::string> entries;
  if (count == 0) return entries;
  for (std::int64_t i = 0; i < count - static_cast<std::int64_t>(tail.size()); ++i) {
    entries.push_back("Nick" + std::to_string(i));
  }
  entries.insert(entries.end(), tail.begin(), tail.end());
  return entries;
}

// The rule itself, the slow way: the first entry that is a prefix of the line, letter case
// ignored; none when no entry is.
std::optional<std::size_t> FirstMatchingEntry(const std::vector<std::string>& entries, std::string_view line) {
  const std::string lower_line = AnsiLower(line);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (std::string_view(lower_line).starts_with(AnsiLower(entries[i]))) return i;
  }
  return std::nullopt;
}

// The filter of the form under measurement must give exactly the rule's answer, or the figures
// mean nothing: checked over probe lines that match near the start, at the end, in another
// case, and that just miss.
bool FilterFollowsRule(const Form1& form, const std::vector<std::string>& entries) {
  const std::vector<std::string> probes = {
      kLine,
      "вася-пк:Вася: привет"_ansi_string,
      "Вася-ПК"_ansi_string,
      "ROOM-9:Коля: ага"_ansi_string,
      "room-8:петя:!!"_ansi_string,
      "ROOM-8:Петя: ?"_ansi_string,
      "NICK0",
      "nick12345 что-то"_ansi_string,
      "Nic",
      "nick",
      "МАША"_ansi_string,
      "Маш"_ansi_string,
      "Nick32494",
      "Nick32495",
      "",
  };
  for (const std::string& line : probes) {
    if (form.black_list.Rejects(line) != FirstMatchingEntry(entries, line).has_value()) return false;
  }
  return true;
}

// One datagram through reception (blacklist filter, view, notification; no history file), with
// `range(0)` blacklist entries none of which matches.
void BM_ReceiveDatagram(benchmark::State& state) {
  Bench b;
  Form1& form = b.form();
  FakeUdpSocket& udp = b.udp;
  const std::vector<std::string> entries = BlackListEntries(state.range(0));
  form.black_list.Assign(entries);
  if (!FilterFollowsRule(form, entries)) {
    state.SkipWithError("the blacklist filter differs from its rule");
    return;
  }
  // and reception acts on it: a rejected datagram never reaches the view, the measured one does
  const std::size_t before = form.Text4.Text().size();
  udp.Arrive("ВАСЯ-ПК:Вася: привет"_ansi_string);
  const bool rejected_shown = form.Text4.Text().size() != before;
  udp.Arrive(kLine);
  const bool measured_shown = form.Text4.Text().size() > before + (rejected_shown ? 20 : 0);
  if (rejected_shown != entries.empty() || !measured_shown) {
    state.SkipWithError("reception did not apply the blacklist");
    return;
  }
  form.Text4.Clear();
  std::int64_t n = 0;
  for (auto _ : state) {
    udp.Arrive(kLine);
    if (++n % 100000 == 0) form.Text4.Clear();  // keep the view's memory flat over long runs
  }
  state.counters["datagrams_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["blacklist"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReceiveDatagram)->Arg(0)->Arg(32500);

// Server frames per second through ReceiveServerData (read, split, blacklist, view, notification;
// the history file off), 64 frames per arrival, with `range(0)` blacklist entries.
void BM_ReceiveServerFrames(benchmark::State& state) {
  Bench b;
  Form1& form = b.form();
  const std::vector<std::string> entries = BlackListEntries(state.range(0));
  form.black_list.Assign(entries);
  if (!FilterFollowsRule(form, entries)) {
    state.SkipWithError("the blacklist filter differs from its rule");
    return;
  }
  std::string arrival;
  for (int i = 0; i < 64; ++i) arrival += std::string("Петя: привет всем, как дела?"_ansi) + std::string(FrameTerminator);
  std::int64_t frames = 0;
  for (auto _ : state) {
    b.wsk.incoming = arrival;
    b.events().OnTcpDataArrival();
    frames += 64;
    if (frames % (64 * 2000) == 0) form.Text4.Clear();
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["blacklist"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReceiveServerFrames)->Arg(0)->Arg(32500);

// A participant list of 999 entries read and shown in the recipient box (widget included).
void BM_ParticipantList999(benchmark::State& state) {
  Client c;
  std::vector<Participant> people;
  for (int i = 0; i < 999; ++i) people.push_back({static_cast<std::int16_t>(i), "Участник"_ansi_string + std::to_string(i)});
  const std::string frame = ParticipantListBody(people) + std::string(FrameTerminator);
  for (auto _ : state) {
    c.fakes.wsk.incoming = frame;
    c.events.OnTcpDataArrival();
    c.window.Sync();
  }
}
BENCHMARK(BM_ParticipantList999)->Unit(benchmark::kMillisecond);

// A 10 MB full text replacing the view (widget included).
void BM_FullText10MB(benchmark::State& state) {
  Client c;
  std::string frame = "UnSend:AllText\r\n";
  while (frame.size() < (10u << 20)) frame += std::string("Маша: строка разговора, довольно длинная"_ansi) + "\r\n";
  frame += std::string(FrameTerminator);
  for (auto _ : state) {
    c.fakes.wsk.incoming = frame;
    c.events.OnTcpDataArrival();
    c.window.Sync();
    while (!c.window.ConversationShown()) QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_FullText10MB)->Unit(benchmark::kMillisecond)->Iterations(5);

// A client whose window is shown and whose history files are kept, as a user in a room runs it.
struct RoomClient : Client {
  RoomClient()
      : Client([](StoredState& s) {
          s.OwnName = "Петя"_ansi_string;
          s.settings.SavePhaseToFile = 1;
        }) {
    window.widget()->show();
    QCoreApplication::processEvents();
  }
};

struct Feed {
  double seconds = 0;     // from the first arrival until all is shown
  double longest_ms = 0;  // the longest pass of the event loop meanwhile
};

// Hands `stream` to the server socket `piece` bytes per pass of the event loop, as the socket
// reports what it read, until the window shows all of it.
Feed FeedThroughTheLoop(RoomClient& c, const std::string& stream, std::size_t piece) {
  using Clock = std::chrono::steady_clock;
  Feed f;
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(0);
  std::size_t at = 0;
  const auto start = Clock::now();
  auto last = start;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    f.longest_ms = std::max(f.longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    if (at < stream.size()) {
      const std::size_t n = std::min(piece, stream.size() - at);
      c.fakes.wsk.Arrive(std::string_view(stream).substr(at, n));
      at += n;
    } else if (c.window.ConversationShown()) {
      loop.quit();
    }
  });
  tick.start();
  loop.exec();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

// A line of `size` bytes without a break.
std::string UnbrokenLine(std::size_t size) {
  std::string line = "Вася: "_ansi_string;
  while (line.size() < size) line += "длинная строка без переводов "_ansi_string + std::to_string(line.size()) + ' ';
  line.resize(size);
  return line;
}

// One server line of `range(0)` bytes without a break, arriving 64 KiB per pass of the event
// loop: the longest pass while it is read, logged and shown.
void BM_HostileLine(benchmark::State& state) {
  const std::string stream = UnbrokenLine(static_cast<std::size_t>(state.range(0))) + std::string(FrameTerminator);
  double longest = 0;
  for (auto _ : state) {
    RoomClient c;
    longest = std::max(longest, FeedThroughTheLoop(c, stream, 64 << 10).longest_ms);
  }
  state.counters["longest_block_ms"] = longest;
  state.counters["line_bytes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HostileLine)
    ->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Arg(5 << 20)->Arg((16 << 20) - 64)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// A full text of 16 MiB (lines of 60 bytes, then one unbroken line filling it up), the same way.
void BM_HostileFullText16MB(benchmark::State& state) {
  std::string text = "UnSend:AllText\r\n";
  const std::string row = UnbrokenLine(58);
  while (text.size() < (15u << 20)) text += row + "\r\n";
  text += UnbrokenLine((16u << 20) - 64 - text.size()) + std::string(FrameTerminator);
  double longest = 0;
  for (auto _ : state) {
    RoomClient c;
    longest = std::max(longest, FeedThroughTheLoop(c, text, 64 << 10).longest_ms);
  }
  state.counters["longest_block_ms"] = longest;
}
BENCHMARK(BM_HostileFullText16MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// How fast the client consumes a room's traffic: `range(1)` lines of `range(0)` bytes arriving
// 64 KiB per pass of the event loop, each read, logged to the history file and shown in the real
// widget. Counters: megabytes and lines per second, and the longest pass.
void BM_ConsumeRoomTraffic(benchmark::State& state) {
  const std::string line = UnbrokenLine(static_cast<std::size_t>(state.range(0)));
  std::string stream;
  stream.reserve((line.size() + FrameTerminator.size()) * static_cast<std::size_t>(state.range(1)));
  for (int i = 0; i < state.range(1); ++i) stream += line + std::string(FrameTerminator);
  double seconds = 0;
  double longest = 0;
  std::int64_t lines = 0;
  for (auto _ : state) {
    RoomClient c;
    const Feed f = FeedThroughTheLoop(c, stream, 64 << 10);
    seconds += f.seconds;
    longest = std::max(longest, f.longest_ms);
    lines += state.range(1);
    state.SetIterationTime(f.seconds);
  }
  state.counters["MB_per_s"] = static_cast<double>(lines) * static_cast<double>(stream.size()) /
                               static_cast<double>(state.range(1)) / seconds / 1e6;
  state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
  state.counters["longest_block_ms"] = longest;
}
BENCHMARK(BM_ConsumeRoomTraffic)
    ->Args({64 << 10, 1000})->Args({60, 1000000})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The start-up sequence over the program's files as a user who has used the program for a while
// leaves them (settings, fast phrases, address book) with a blacklist of `range(0)` entries:
// from the files on disk to the form ready to be shown. The window itself is not part of it.
void BM_Startup(benchmark::State& state) {
  FakePlatform fakes;
  const TempDir& dir = fakes.dir;
  StoredState stored;
  stored.LaunchCount = 41;
  stored.OwnName = "Петя"_ansi_string;
  stored.SavedWindowLeft = "1200";
  stored.SavedWindowTop = "900";
  SaveSettingsFile(dir.File(kSettingsFileName), stored);
  FastPhrases phrases{};
  for (int k = 1; k <= 12; ++k) phrases[static_cast<std::size_t>(k)] = "Быстрая фраза "_ansi_string + std::to_string(k);
  SaveFastPhrases(dir.path(), phrases);
  AddressList addresses{};
  for (std::size_t k = 1; k <= 7; ++k) addresses[k] = "ROOM-" + std::to_string(k);
  SaveAddressList(dir.path(), addresses);
  SaveBlackList(dir.path(), BlackList(BlackListEntries(state.range(0))));

  std::size_t loaded = 0;
  for (auto _ : state) {
    Form1 form(fakes.Parts());
    StartupSequence(form);
    loaded = form.black_list.Count();
    benchmark::DoNotOptimize(loaded);
  }
  if (loaded != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the blacklist was not loaded whole");
  state.counters["blacklist"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Startup)->Arg(0)->Arg(32500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vel

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
