// The client's hot paths: one line added to the conversation view (the core and the widget), and
// direct-mode datagrams through reception with an empty and with a full blacklist.
//
//   build/client_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>

#include "gui/window_bench.h"
#include "server/frame_protocol.h"
#include "shell/startup.h"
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

// One datagram through reception (blacklist filter, view, notification; no history file), with
// `range(0)` blacklist entries none of which matches.
void BM_ReceiveDatagram(benchmark::State& state) {
  Bench b;
  Form1& form = b.form();
  FakeUdpSocket& udp = b.udp;
  std::vector<std::string> entries;
  for (int i = 0; i < state.range(0); ++i) entries.push_back("Nick" + std::to_string(i));
  form.black_list.Assign(entries);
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
  std::vector<std::string> entries;
  for (int i = 0; i < state.range(0); ++i) entries.push_back("Nick" + std::to_string(i));
  form.black_list.Assign(entries);
  std::string arrival;
  for (int i = 0; i < 64; ++i) arrival += std::string("Петя: привет всем, как дела?"_ansi) + std::string(FrameTerminator);
  std::int64_t frames = 0;
  for (auto _ : state) {
    b.wsk.incoming = arrival;
    form.OnTcpDataArrival();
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
    c.wsk.incoming = frame;
    c.form.OnTcpDataArrival();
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
    c.wsk.incoming = frame;
    c.form.OnTcpDataArrival();
    c.window.Sync();
    while (!c.window.ConversationShown()) QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_FullText10MB)->Unit(benchmark::kMillisecond)->Iterations(5);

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
