// The real velserver under a small room-wide memory bound: connections that make it hold output
// and never read are cut, those holding the most first, while the readers of the room are served
// with nothing lost or reordered.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame_protocol.h"
#include "text/ansi.h"
#include "velserver_harness.h"
#include "web_client.h"

namespace vel {
namespace {

using namespace relay_test;
namespace json = boost::json;

// The talker's lines "T: 0", "T: 1", ... each exactly once and in order.
void ExpectEveryLineInOrder(const std::vector<std::string>& got, int sent, const std::string& who) {
  ASSERT_EQ(got.size(), static_cast<std::size_t>(sent)) << who;
  for (int i = 0; i < sent; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], "T: " + std::to_string(i)) << who;
  }
}

// Hoarders of two kinds, each alone and both together: desktop connections that queue private
// lines to themselves and never read, and browsers that ask for the full text and never read.
// Under a 12 MiB bound they are cut (one of them, reading at last, finds the server's line saying
// why), and a desktop reader, a browser and a reader at 500 KB/s get every line of a talker, in
// order, meanwhile.
TEST(VelserverMemory, HoardersAreCutAndTheReadersServed) {
  const struct {
    const char* what;
    int tcp_hoarders;
    int browser_hoarders;
  } cases[] = {
      {"desktop connections queueing private lines to themselves", 24, 0},
      {"browsers asking for the full text", 0, 16},
      {"both", 12, 8},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    WriteLongHistory(dir);
    // the hoarders come from one address and fill their queues at full speed: the room's memory,
    // not their flood allowance, is what is tried here
    Server server(dir, {"--memory-limit", std::to_string(12 << 20), "--per-address", "0",
                        "--flood-lines", "0", "--flood-bytes", "0"});
    ASSERT_NE(server.port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitForLog("страница для браузеров")) << server.Log();
    const std::uint16_t web_port = testing::WebPort(server.Log());
    ASSERT_NE(web_port, 0) << server.Log();

    Client talker(server.port(), 0, "127.0.3.1"), reader(server.port(), 0, "127.0.3.2");
    // a reader at 500 KB/s, keeping the talker's lines "T: <n>"
    PacedReader slow(server.port(), "127.0.3.3", 500e3,
                     [](std::string_view frame) { return frame.starts_with("T: "); });
    Join(talker, "T");
    Join(reader, "R");
    Join(slow.client(), "S");
    WebClient browser(web_port);
    ASSERT_TRUE(browser.ok());
    ASSERT_TRUE(browser.Send(json::object{{"type", "name"}, {"name", "Б"}}));
    ASSERT_TRUE(browser.WaitForNames([](const auto& names) {
      for (const auto& n : names) {
        if (n.second == "Б") return true;
      }
      return false;
    }));

    std::vector<std::unique_ptr<Client>> hoarders;
    for (int i = 0; i < k.tcp_hoarders; ++i) {
      hoarders.push_back(std::make_unique<Client>(server.port(), 4096, "127.0.4.1"));
      const std::string name = "H" + std::to_string(i);
      const std::int16_t self = Join(*hoarders.back(), name);
      std::string frames;  // about a megabyte for itself: inside its own bound, not the room's
      for (int n = 0; n < 18; ++n) {
        AppendFrame(frames, PrivateLineBody(self, name, std::string(60000, 'x')));
      }
      ASSERT_TRUE(hoarders.back()->Send(frames));
    }
    std::vector<std::unique_ptr<WebClient>> askers;
    for (int i = 0; i < k.browser_hoarders; ++i) {
      askers.push_back(std::make_unique<WebClient>(web_port, std::nullopt, "/ws", 4096));
      ASSERT_TRUE(askers.back()->ok());
      ASSERT_TRUE(askers.back()->Send(json::object{{"type", "fulltext"}}));
    }

    // the talker goes on while the bound is enforced; the readers read
    constexpr int kLines = 300;
    std::vector<std::string> readers_lines;
    std::vector<std::string> browsers_lines;
    int sent = 0;
    // the first hoarder cut, reading at last, finds the server's word why among what was still
    // on its way to it
    const std::string told = ":" + std::string("Сервер: соединение закрыто: память сервера на пределе"_ansi);
    bool told_h0 = false, notice_seen = false;
    const auto start = SteadyClock::now();
    for (int guard = 0; guard < 100000 && SteadyClock::now() - start < 120s; ++guard) {
      if (sent < kLines) {
        ASSERT_TRUE(talker.SendFrame("T: " + std::to_string(sent)));
        ++sent;
      }
      slow.Pump();
      ASSERT_TRUE(reader.Drain()) << server.Log();
      for (auto& f : reader.frames()) {
        if (f.starts_with("T: ")) readers_lines.push_back(f);
      }
      reader.frames().clear();
      talker.Drain();
      talker.frames().clear();
      if (!hoarders.empty() && !told_h0 && guard % 10 == 0) {
        told_h0 = CountInLog(server, "«H0» отключается") > 0;
      }
      if (told_h0) {  // from now on H0 reads what is left for it
        hoarders.front()->Drain();
        for (auto& f : hoarders.front()->frames()) notice_seen = notice_seen || f.starts_with(told);
        hoarders.front()->frames().clear();
      }
      if (sent == kLines && readers_lines.size() == kLines && slow.lines().size() == kLines) break;
      std::this_thread::sleep_for(5ms);
    }
    for (int guard = 0; guard < 100000 && browsers_lines.size() < kLines; ++guard) {
      const auto m = browser.NextOf("line", 30s);
      ASSERT_TRUE(m) << browsers_lines.size() << " lines came\n" << server.Log();
      const std::string text(m->at("text").as_string());
      if (text.starts_with("T: ")) browsers_lines.push_back(text);
    }
    ExpectEveryLineInOrder(readers_lines, sent, "desktop reader");
    ExpectEveryLineInOrder(slow.lines(), sent, "reader at 500 KB/s");
    ExpectEveryLineInOrder(browsers_lines, sent, "browser");
    EXPECT_FALSE(slow.closed());

    EXPECT_TRUE(server.WaitForLog("отключён сервером: память сервера на пределе", 30s)) << server.Log();
    if (told_h0) {
      for (int guard = 0; guard < 100000 && !notice_seen; ++guard) {
        auto f = hoarders.front()->Next(20s);
        if (!f) break;
        notice_seen = f->starts_with(told);
      }
      EXPECT_TRUE(notice_seen) << server.Log();
    }
    const Resident r = ResidentOf(server.pid());
    RecordProperty("velserver_peak_mib", std::to_string(r.peak));
    std::cerr << k.what << ": peak " << r.peak << " MiB\n";
    for (const char* honest : {"«T»", "«R»", "«S»", "«Б»"}) {
      EXPECT_EQ(CountInLog(server, std::string(honest) + " отключ"), 0) << honest << "\n" << server.Log();
    }
  }
}

}  // namespace
}  // namespace vel
