// Browsers in the room: velserver's web page and its WebSocket, driven with a WebSocket client
// beside raw TCP clients, and the bridge's conversions on their own.

#include <gtest/gtest.h>

#include "text/ansi.h"
#include "velserver_harness.h"
#include "web_client.h"
#include "relay_core.h"
#include "relay_server.h"
#include "web_messages.h"

namespace vel::relay_test {
namespace {

namespace json = boost::json;
using relay::BrowserMessageToFrame;
using relay::FrameToBrowserMessage;
using Names = std::vector<std::pair<std::int16_t, std::string>>;

std::uint16_t WebPortOf(const Server& server) {
  EXPECT_TRUE(server.WaitForLog("страница для браузеров")) << server.Log();
  return testing::WebPort(server.Log());
}

auto HasNames(std::vector<std::string> want) {
  return [want](const Names& names) {
    for (const auto& w : want) {
      bool found = false;
      for (const auto& n : names) found = found || n.second == w;
      if (!found) return false;
    }
    return true;
  };
}

std::int16_t NumberOf(const Names& names, const std::string& name) {
  for (const auto& n : names) {
    if (n.second == name) return n.first;
  }
  return 0;
}

std::string Text(const json::object& m) { return std::string(m.at("text").as_string()); }

// A browser that has joined under `name`: its number from the server's notice.
std::int16_t JoinWeb(WebClient& w, const std::string& name) {
  const auto notice = w.NextOf("notice");
  EXPECT_TRUE(notice.has_value());
  EXPECT_TRUE(w.Send(json::object{{"type", "name"}, {"name", name}}));
  const auto names = w.WaitForNames(HasNames({name}));
  EXPECT_TRUE(names.has_value()) << name;
  const std::int16_t number = notice ? static_cast<std::int16_t>(notice->at("number").as_int64()) : 0;
  if (names) {
    EXPECT_EQ(NumberOf(*names, name), number);
  }
  return number;
}

json::object Line(const std::string& text) { return {{"type", "line"}, {"text", text}}; }

using WebRoom = RoomTest<Room::kProtected>;

TEST_F(WebRoom, BrowsersAndADesktopClientTalkInOneRoom) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  WebClient masha(port), olya(port);
  ASSERT_TRUE(masha.ok());
  ASSERT_TRUE(olya.ok());
  JoinWeb(masha, "Маша");
  const std::int16_t olya_number = JoinWeb(olya, "Оля");
  Client petya(server_.port());
  ASSERT_TRUE(petya.ok());
  ASSERT_TRUE(petya.SendFrame(NameAnnouncementBody("Петя"_ansi_string)));
  const auto desktop_list = petya.WaitForList(
      NamesAre({"Маша"_ansi_string, "Оля"_ansi_string, "Петя"_ansi_string}));
  ASSERT_TRUE(desktop_list);
  const std::int16_t petya_number = desktop_list->back().number;
  ASSERT_TRUE(masha.WaitForNames(HasNames({"Маша", "Оля", "Петя"})));
  ASSERT_TRUE(olya.WaitForNames(HasNames({"Маша", "Оля", "Петя"})));

  // a public line from a browser: Windows-1251 on the desktop side, "?" for what it lacks
  ASSERT_TRUE(masha.Send(Line("Маша: привет, ёж € 日本")));
  EXPECT_EQ(petya.NextLine(), "Маша: привет, ёж € ??"_ansi_string);
  for (WebClient* w : {&masha, &olya}) {
    const auto m = w->NextOf("line");
    ASSERT_TRUE(m);
    EXPECT_EQ(Text(*m), "Маша: привет, ёж € ??");
    EXPECT_FALSE(m->contains("private"));
  }

  // a public line from the desktop client, with markup that stays text
  ASSERT_TRUE(petya.SendFrame("Петя: <script>alert(1)</script> ё"_ansi_string));
  for (WebClient* w : {&masha, &olya}) {
    const auto m = w->NextOf("line");
    ASSERT_TRUE(m);
    EXPECT_EQ(Text(*m), "Петя: <script>alert(1)</script> ё");
  }
  EXPECT_EQ(petya.NextLine(), "Петя: <script>alert(1)</script> ё"_ansi_string);

  // a private line from a browser reaches its addressee and comes back to its sender only
  ASSERT_TRUE(masha.Send(json::object{{"type", "private"}, {"to", petya_number}, {"text", "Маша: секрет"}}));
  EXPECT_EQ(petya.NextLine(), ":Маша: секрет"_ansi_string);
  auto echo = masha.NextOf("line");
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->at("private").as_bool());
  EXPECT_EQ(Text(*echo), "Маша: секрет");
  // and a private line from the desktop client to a browser
  ASSERT_TRUE(petya.SendFrame(PrivateLineBody(olya_number, "Петя"_ansi_string, "тебе"_ansi_string)));
  auto to_olya = olya.NextOf("line");
  ASSERT_TRUE(to_olya);
  EXPECT_TRUE(to_olya->at("private").as_bool());
  EXPECT_EQ(Text(*to_olya), "Петя: тебе");
  EXPECT_EQ(petya.NextLine(), ":Петя: тебе"_ansi_string);

  // a browser writing under another's name is refused; the next line shows nothing came between
  ASSERT_TRUE(olya.Send(Line("Петя: это не Петя")));
  ASSERT_TRUE(olya.Send(Line("Оля: ладно")));
  EXPECT_EQ(petya.NextLine(), "Оля: ладно"_ansi_string);
  const auto after = masha.NextOf("line");
  ASSERT_TRUE(after);
  EXPECT_EQ(Text(*after), "Оля: ладно") << "Маша saw the private line or the forgery";
  EXPECT_TRUE(server_.WaitForLog("общая строка не от своего имени"))
      << server_.Log();

  // the full text, as the desktop client gets it
  ASSERT_TRUE(olya.Send(json::object{{"type", "fulltext"}}));
  const auto full = olya.NextOf("fulltext");
  ASSERT_TRUE(full);
  const std::string all = Text(*full);
  EXPECT_NE(all.find("Маша: привет, ёж € ??\r\nПетя: <script>alert(1)</script> ё\r\nОля: ладно"),
            std::string::npos)
      << all;
}

TEST_F(WebRoom, TheWebSocketTakesOnlyThePagesOwnOrigin) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    std::string target;
    bool accepted;
  };
  const Case cases[] = {
      {"own origin", std::nullopt, "/ws", true},
      {"another site", std::string("http://example.org"), "/ws", false},
      {"another port", std::string("http://127.0.0.1:1"), "/ws", false},
      {"no origin", std::string(""), "/ws", false},
      {"another path", std::nullopt, "/", false},
  };
  for (const Case& c : cases) {
    WebClient w(port, c.origin, c.target);
    EXPECT_EQ(w.ok(), c.accepted) << c.what;
  }
}

TEST_F(WebRoom, ThePageComesWithAStrictPolicy) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  const auto page = HttpGet(port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->result_int(), 200);
  EXPECT_EQ((*page)[web::http::field::content_type], "text/html; charset=utf-8");
  const std::string csp((*page)["Content-Security-Policy"]);
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
  for (const char* text : {"Ваше имя", "Кому", "Сообщение", "Послать", "Весь разговор", "role=\"log\""}) {
    EXPECT_NE(page->body().find(text), std::string::npos) << text;
  }
  EXPECT_EQ(page->body().find("<script>"), std::string::npos) << "no inline script";
  const auto script = HttpGet(port, "/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->result_int(), 200);
  EXPECT_EQ(script->body().find("innerHTML"), std::string::npos);
  const auto missing = HttpGet(port, "/VelServer.tlk");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result_int(), 404);
}

// The room's bounds hold for browsers: a message too long once converted, and junk.
TEST_F(WebRoom, ABrowserObeysTheFrameBound) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  WebClient w(port);
  JoinWeb(w, "Вася");
  ASSERT_TRUE(w.Send("не JSON"));
  ASSERT_TRUE(w.Send(json::object{{"type", "private"}, {"to", "два"}, {"text", "Вася: х"}}));
  ASSERT_TRUE(w.Send(Line("Вася: всё ещё здесь")));
  const auto m = w.NextOf("line");
  ASSERT_TRUE(m) << server_.Log();
  EXPECT_EQ(Text(*m), "Вася: всё ещё здесь");
  // 40000 Cyrillic letters: 80000 bytes of UTF-8, 40000 of Windows-1251, within the bound
  ASSERT_TRUE(w.Send(Line("Вася: " + [] { std::string s; for (int i = 0; i < 40000; ++i) s += "я"; return s; }())));
  const auto long_line = w.NextOf("line", 10s);
  ASSERT_TRUE(long_line);
  EXPECT_EQ(Text(*long_line).size(), std::string("Вася: ").size() + 80000);
  // a message larger than the whole byte allowance (each control character written as \u0001,
  // 300 KB of JSON for a frame of 50000 bytes) is read in pieces as it is earned, and arrives whole
  ASSERT_TRUE(w.Send(Line("Вася: " + std::string(50000, '\x01'))));
  const auto escaped = w.NextOf("line", 60s);
  ASSERT_TRUE(escaped) << server_.Log();
  EXPECT_EQ(Text(*escaped), "Вася: " + std::string(50000, ' '));
  // a line past it once converted ends the connection, as a long frame does
  ASSERT_TRUE(w.Send(Line("Вася: " + std::string(relay::kMaxFrame, 'x'))));
  EXPECT_TRUE(w.WaitClosed(10s));
  EXPECT_TRUE(server_.WaitForLog("кадр длиннее")) << server_.Log();
}

// The operator's commands reach browsers as they reach desktop clients; a kicked one gets his
// last word before the connection closes.
TEST_F(WebRoom, TheOperatorMutesAndKicksABrowser) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  WebClient w(port);
  JoinWeb(w, "Вова");
  const CtlResult mute = Ctl(dir_, server_.control_path(), {"mute", "Вова", "5"});
  ASSERT_EQ(mute.status, 0) << mute.out << mute.err;
  auto told = w.NextOf("line");
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->at("private").as_bool());
  EXPECT_TRUE(Text(*told).starts_with("Сервер: вам запрещено писать")) << Text(*told);
  const CtlResult kick = Ctl(dir_, server_.control_path(), {"kick", "Вова", "за шум"});
  ASSERT_EQ(kick.status, 0) << kick.out << kick.err;
  told = w.NextOf("line");
  ASSERT_TRUE(told) << server_.Log();
  EXPECT_TRUE(Text(*told).starts_with("Сервер: вы отключены от сервера")) << Text(*told);
  EXPECT_TRUE(w.WaitClosed(20s));
}

// A mute is the pupil's computer's: muted in his desktop client, he cannot write from the page of
// the same computer under another name either, while another computer's lines go on.
TEST_F(WebRoom, AMutedPupilsBrowserCannotWrite) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  Client eve(server_.port()), bob(server_.port(), 0, "127.0.0.2");
  Join(eve, "Eve");
  Join(bob, "Bob");
  ASSERT_EQ(Ctl(dir_, server_.control_path(), {"mute", "Eve", "5"}).status, 0);
  WebClient w(port);  // from 127.0.0.1, Eve's computer
  JoinWeb(w, "Ева");
  ASSERT_TRUE(w.Send(Line("Ева: это не Eve")));
  const auto told = w.NextOf("line");
  ASSERT_TRUE(told) << server_.Log();
  EXPECT_TRUE(told->at("private").as_bool());
  EXPECT_TRUE(Text(*told).starts_with("Сервер: вам запрещено писать")) << Text(*told);
  ASSERT_TRUE(bob.SendFrame("Bob: tishina"));
  EXPECT_EQ(bob.NextLine(), "Bob: tishina") << "the browser's line never came";
  const auto next = w.NextOf("line");
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), "Bob: tishina");
}

// Connections to the page that say nothing hold a place for a while; one computer may hold only
// a few of them, and the page still loads for another.
TEST_F(WebRoom, OneAddressCannotHoldAllOfThePage) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> silent;
  for (std::size_t i = 0; i < relay::kMaxWebRequestsPerAddress; ++i) {
    silent.push_back(std::make_unique<Client>(port, 0, "127.0.0.7"));
    ASSERT_TRUE(silent.back()->ok());
  }
  Client one_more(port, 0, "127.0.0.7");
  EXPECT_TRUE(one_more.WaitClosed());
  const auto page = HttpGet(port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->result_int(), 200);
  EXPECT_FALSE(silent.front()->WaitClosed(100ms)) << "a silent one was closed before its time";
}

// A browser's connection written to frame by frame, as no page would: the upgrade by Beast (from
// `source`), then masked frames straight to the socket and the server's frames parsed raw.
class RawWebSocket {
 public:
  RawWebSocket(std::uint16_t port, const std::string& source) : ws_(io_) {
    using namespace web;
    boost::system::error_code ec;
    ws_.next_layer().open(tcp::v4(), ec);
    ws_.next_layer().bind({net::ip::make_address_v4(source), 0}, ec);
    ws_.next_layer().connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) return;
    SetReadDeadline(ws_.next_layer(), 10s);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws_.set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
      req.set(http::field::origin, "http://" + host);
    }));
    ws_.handshake(host, "/ws", ec);
    beast::flat_buffer greeting;  // "вы в комнате": nothing follows it until the room changes
    if (!ec) ws_.read(greeting, ec);
    ok_ = !ec;
  }
  bool ok() const { return ok_; }
  int fd() { return ws_.next_layer().native_handle(); }

  // A client's frame: masked (with a zero mask), without payload.
  static std::string Frame(unsigned char first_byte) {
    return std::string{static_cast<char>(first_byte), '\x80', '\0', '\0', '\0', '\0'};
  }

  // Pongs among the server's frames read so far (without waiting).
  std::size_t Pongs() {
    char buf[65536];
    for (int i = 0; i < 1000; ++i) {
      const ssize_t n = ::recv(fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      in_.append(buf, static_cast<std::size_t>(n));
    }
    for (;;) {
      if (in_.size() < 2) break;
      const auto opcode = static_cast<unsigned char>(in_[0]) & 0x0F;
      std::size_t length = static_cast<unsigned char>(in_[1]) & 0x7F;
      std::size_t header = 2;
      if (length >= 126) {
        header = length == 126 ? 4 : 10;
        if (in_.size() < header) break;
        length = 0;
        for (std::size_t i = 2; i < header; ++i) length = length << 8 | static_cast<unsigned char>(in_[i]);
      }
      if (in_.size() < header + length) break;
      pongs_ += opcode == 0x0A;
      in_.erase(0, header + length);
    }
    return pongs_;
  }

 private:
  web::net::io_context io_;
  web::websocket::stream<web::tcp::socket> ws_;
  bool ok_ = false;
  std::string in_;
  std::size_t pongs_ = 0;
};

// A browser that sends pings without end, or empty continuation frames without end, takes the
// server's reading only within its byte allowance, frame headers and control frames counted: the
// server answers no more pings than the allowance pays for (each group of frames below ends with
// one ping), and the room goes on meanwhile for a desktop client and a browser.
TEST_F(WebRoom, ControlAndContinuationFramesCountAgainstTheBrowsersBytes) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  const struct {
    const char* what;
    std::string opening;
    std::string group;  // repeated without end
  } cases[] = {
      {"pings", "", RawWebSocket::Frame(0x89)},
      {"empty continuations", RawWebSocket::Frame(0x01), [] {
         std::string g;
         for (int i = 0; i < 99; ++i) g += RawWebSocket::Frame(0x00);
         return g + RawWebSocket::Frame(0x89);
       }()},
  };
  Client anna(server_.port()), bob(server_.port());
  Join(anna, "Anna");
  Join(bob, "Bob");
  WebClient vera(port);
  JoinWeb(vera, "Vera");
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawWebSocket attacker(port, "127.0.0." + std::to_string(50 + round));
    ASSERT_TRUE(attacker.ok()) << server_.Log();
    std::string burst;
    while (burst.size() < 256 * 1024) burst += c.group;
    ASSERT_EQ(::send(attacker.fd(), c.opening.data(), c.opening.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.opening.size()));
    std::size_t offset = 0;  // within `burst`, sent over and over
    const auto start = SteadyClock::now();
    for (int i = 0; i < 100000 && SteadyClock::now() - start < 3s; ++i) {
      pollfd p{attacker.fd(), POLLOUT, 0};
      if (::poll(&p, 1, 20) > 0) {
        const ssize_t n = ::send(attacker.fd(), burst.data() + offset, burst.size() - offset,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) offset = (offset + static_cast<std::size_t>(n)) % burst.size();
      }
      attacker.Pongs();
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double handled = static_cast<double>(attacker.Pongs() * c.group.size());
    // a connection's burst (two seconds' worth) and its rate since, and a read's worth more
    const double allowed = 2 * 65536.0 + 65536.0 * seconds + 16384.0;
    EXPECT_GT(attacker.Pongs(), 0u) << "the allowance answers some";
    EXPECT_LE(handled, allowed) << seconds << " s";

    const std::string line = "Bob: still here " + std::to_string(round);
    ASSERT_TRUE(bob.SendFrame(line));
    EXPECT_EQ(anna.NextLine(), line);
    const auto seen = vera.NextOf("line");
    ASSERT_TRUE(seen) << server_.Log();
    EXPECT_EQ(Text(*seen), line);
    ++round;
  }
}

// The status line's code of the answer to `request` sent raw from `source`, or 0 without one.
int RawHttpStatus(std::uint16_t port, const std::string& request, const std::string& source = {}) {
  Client c(port, 0, source);
  if (!c.ok() || !c.Send(request)) return 0;
  std::string answer;
  char buf[4096];
  for (int i = 0; i < 100 && answer.find("\r\n") == std::string::npos; ++i) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

// A page or WebSocket request must name this computer in its Host: a page of another site whose
// name was pointed at this computer (DNS rebinding) is refused, the page's own and the WebSocket
// from it are served.
TEST_F(WebRoom, TheHostMustNameThisComputer) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  const std::string p = ":" + std::to_string(port);
  const struct {
    std::string host;
    int page;
  } cases[] = {
      {"127.0.0.1" + p, 200},
      {"localhost" + p, 200},
      {"LocalHost.", 200},
      {"evil.example" + p, 421},
      {"127.0.0.1.evil.example" + p, 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(RawHttpStatus(port, "GET / HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n"), c.page);
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: " + c.host + "\r\nOrigin: http://" + c.host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    EXPECT_EQ(RawHttpStatus(port, upgrade), c.page == 200 ? 101 : 421);
  }
}

// A name the computer does not know of itself (a school DNS's) is let in by --web-host; a name
// with a port or a slash is not a host name and stops the start.
TEST(VelserverWebHost, AGivenNameIsAnsweredAndOthersStillRefused) {
  TempDir dir;
  Server server(dir, {"--web-host", "Class-Server.School", "--control", "off"});
  ASSERT_NE(server.port(), 0) << server.Log();
  const std::uint16_t port = WebPortOf(server);
  ASSERT_NE(port, 0);
  EXPECT_EQ(RawHttpStatus(port, "GET / HTTP/1.1\r\nHost: class-server.school:" +
                                    std::to_string(port) + "\r\n\r\n"),
            200);
  EXPECT_EQ(RawHttpStatus(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
  EXPECT_EQ(RawHttpStatus(port, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 421);
  TempDir other;
  Server bad(other, {"--web-host", "school:3080", "--control", "off"});
  EXPECT_EQ(bad.port(), 0);
  EXPECT_EQ(bad.Stop(), 2) << bad.Log();
}

// Slow requests from 8 computers, 8 each, take every slot of the page; the page still loads for
// another computer (each newcomer ends the oldest of a computer that holds the most), and a
// request whose header does not come is closed after kWebHeaderTimeout.
TEST_F(WebRoom, SlowRequestsOfAFewComputersLeaveThePageToTheOthers) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> slow;
  for (int a = 0; a < 8; ++a) {
    for (std::size_t i = 0; i < relay::kMaxWebRequestsPerAddress; ++i) {
      slow.push_back(std::make_unique<Client>(port, 0, "127.0.8." + std::to_string(a + 1)));
      ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
  }
  int answered = 0;
  constexpr int kLoads = 40;
  for (int i = 0; i < kLoads; ++i) {
    answered += RawHttpStatus(port, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
                              "127.0.7." + std::to_string(i % 4 + 1)) == 200;
  }
  EXPECT_GE(answered * 100, kLoads * 95);
  Client late(port, 0, "127.0.6.1");
  ASSERT_TRUE(late.Send("GET / HTTP/1.1\r\n"));
  const auto start = SteadyClock::now();
  EXPECT_TRUE(late.WaitClosed(relay::kWebHeaderTimeout + 20s));
  EXPECT_LT(SteadyClock::now() - start, relay::kWebRequestTimeout) << "closed at the header deadline";
}

using TrustedWebRoom = RoomTest<Room::kTrusted>;

// A browser that stops reading is cut as a desktop client would be, and the room goes on.
TEST_F(TrustedWebRoom, ABrowserThatStopsReadingIsCut) {
  const std::uint16_t port = WebPortOf(server_);
  ASSERT_NE(port, 0);
  WebClient sleeper(port, std::nullopt, "/ws", 4096);
  JoinWeb(sleeper, "Соня");
  Client talker(server_.port());
  Join(talker, "T");
  const std::string line = "T: " + std::string(60000, 'z');
  bool cut = false;
  for (int i = 0; i < 400 && !cut; ++i) {  // 24 MB at most; the bound is 1.5 MiB
    // the talker takes each of his lines back before the next: only the sleeper falls behind
    ASSERT_TRUE(talker.SendFrame(line));
    ASSERT_EQ(talker.NextLine(10s), line) << server_.Log();
    cut = server_.Log().find("не успевает читать") != std::string::npos;
  }
  EXPECT_TRUE(server_.WaitForLog("не успевает читать")) << server_.Log();
  EXPECT_EQ(CountInLog(server_, "не успевает читать"), 1) << server_.Log();
  EXPECT_TRUE(sleeper.WaitClosed(20s));
  ASSERT_TRUE(talker.SendFrame("T: ещё здесь"_ansi_string));
  for (int guard = 0; guard < 1000; ++guard) {
    const auto got = talker.NextLine(10s);
    ASSERT_TRUE(got) << server_.Log();
    if (*got == "T: ещё здесь"_ansi_string) break;
  }
}

class WebRoomPerAddress : public ::testing::Test {
 protected:
  TempDir dir_;
  Server server_{dir_, {"--per-address", "2"}};
};

TEST_F(WebRoomPerAddress, BrowsersCountWithTheOtherConnectionsOfTheirAddress) {
  ASSERT_NE(server_.port(), 0) << server_.Log();
  const std::uint16_t port = WebPortOf(server_);
  Client desktop(server_.port());
  ASSERT_TRUE(desktop.ok());
  // counted before the browsers come: a connection made is not yet accepted, and velserver.exe
  // under Wine accepts on the room's port later than on the page's
  ASSERT_TRUE(server_.WaitForLog("подключился (соединений: 1)", 30s)) << server_.Log();
  WebClient first(port);
  ASSERT_TRUE(first.NextOf("notice"));
  WebClient second(port);
  ASSERT_TRUE(second.ok());  // the handshake is done before the room counts it
  EXPECT_TRUE(second.WaitClosed()) << server_.Log();
  ASSERT_TRUE(first.Send(json::object{{"type", "name"}, {"name", "Первый"}}));
  EXPECT_TRUE(first.WaitForNames(HasNames({"Первый"}))) << server_.Log();
}

TEST(VelserverWebPort, AGivenPortThatIsBusyStopsTheStartButOffRunsWithout) {
  TempDir dir;
  Server first(dir);
  ASSERT_NE(first.port(), 0) << first.Log();
  const std::uint16_t busy = WebPortOf(first);
  ASSERT_NE(busy, 0);
  TempDir other;
  Server second(other, {"--web", std::to_string(busy), "--control", "off"});
  EXPECT_EQ(second.port(), 0);
  EXPECT_EQ(second.Stop(), 1) << second.Log();
  EXPECT_NE(second.Log().find("для веб-страницы"), std::string::npos) << second.Log();
  TempDir third;
  Server without(third, {"--web", "off", "--control", "off"});
  ASSERT_NE(without.port(), 0) << without.Log();
  EXPECT_FALSE(without.WaitForLog("страница для браузеров", 300ms));
}

// ---- The bridge's conversions ----

TEST(WebMessages, BrowserMessagesBecomeTheFramesADesktopClientSends) {
  const struct {
    std::string json;
    std::string frame;
  } cases[] = {
      {R"({"type":"name","name":"Маша"})", "Send:MyName" + "Маша"_ansi_string},
      {R"({"type":"line","text":"Маша: ё€ 日"})", "Маша: ё€ ?"_ansi_string},
      {R"({"type":"line","text":"Маша: a\r\nb\u0002\u0001\u0002c"})", "Маша: a  b   c"_ansi_string},
      {R"({"type":"private","to":-5,"text":"Маша: х"})", "Send:PriVate-5\r\n" + "Маша: х"_ansi_string},
      {R"({"type":"private","to":40000,"text":"Маша: х"})", "Send:Web?{\"type\":\"private\",\"to\":40000,\"text\":\"" + "Маша: х\"}"_ansi_string},
      {R"({"type":"fulltext"})", "Send:GiveAll"},
      {R"({"type":"line"})", R"(Send:Web?{"type":"line"})"},
      {"[1,2]", "Send:Web?[1,2]"},
      {"{\"type\":", "Send:Web?{\"type\":"},
      {"", "Send:Web?"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserMessageToFrame(c.json), c.frame) << c.json;
}

TEST(WebMessages, TheRoomsFramesBecomeJson) {
  const struct {
    std::string frame;
    std::string json;
  } cases[] = {
      // a public line: its text alone, escaped as JSON wants, so that LF still ends every value
      {"Петя: <b>&</b>"_ansi_string, R"("Петя: <b>&</b>")"},
      {"Петя: \"\\\r\nб"_ansi_string, R"("Петя: \"\\\r\nб")"},
      {":Петя: тс"_ansi_string, R"({"type":"line","private":true,"text":"Петя: тс"})"},
      {ParticipantListBody({{1, "Петя"_ansi_string}, {-2, "\"Оля\""_ansi_string}}),
       R"({"type":"names","participants":[{"number":1,"name":"Петя"},{"number":-2,"name":"\"Оля\""}]})"},
      {"UnSend:AllText\r\nа\r\nб"_ansi_string, R"({"type":"fulltext","text":"а\r\nб"})"},
      {"UnSend:AllText", R"({"type":"fulltext","text":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameToBrowserMessage(c.frame), c.json) << c.json;
}

// Browsers take the room's shared blocks in stretches of their own (each from where it stopped
// to the block's end at the time); every stretch comes out as its frames converted one by one,
// and a stretch that another browser already had is cut from that one's conversion, not
// converted again. Blocks grow between the turns, as the room's stream blocks do.
TEST(WebMessages, StretchesOfASharedBlockAreConvertedOnceForAllBrowsers) {
  auto frame = [](int n) { return WithTerminator("s1: line " + std::to_string(n)); };
  auto text = [](const std::vector<relay::BrowserMessages::Part>& parts) {
    std::string all;
    for (const auto& p : parts) all += p.bytes;
    return all;
  };
  const struct {
    const char* what;
    // per turn: frames appended, then browser r reads (r >= 10: browser r - 10 joins, reading
    // from the block's end on)
    std::vector<std::pair<int, int>> turns;
    std::size_t on_their_own;  // stretches converted for one browser alone
  } cases[] = {
      {"all read every time", {{3, 0}, {0, 1}, {0, 2}, {2, 0}, {0, 1}, {0, 2}}, 0},
      {"one far behind, then beside", {{1, 0}, {1, 0}, {1, 0}, {0, 2}, {1, 1}, {0, 2}, {0, 0}}, 0},
      {"one behind where the conversion began", {{2, 11}, {2, 1}, {0, 0}, {1, 1}, {0, 0}, {0, 2}}, 2},
      // from inside what is converted to well past it: the conversion's own records grow
      {"one behind reads past the others", {{5, 0}, {9, 1}, {0, 0}, {40, 2}, {0, 1}}, 0},
  };
  for (const auto& c : cases) {
    auto block = std::make_shared<std::string>();
    block->reserve(4096);  // never moves, as the room's blocks
    relay::BrowserMessages messages;
    std::size_t read_to[3] = {0, 0, 0};
    int next = 0;
    std::size_t on_their_own = 0;
    for (const auto& [append, reader] : c.turns) {
      for (int i = 0; i < append; ++i) *block += frame(next++);
      if (reader >= 10) {
        read_to[reader - 10] = block->size();
        continue;
      }
      const std::string_view stretch = std::string_view(*block).substr(read_to[reader]);
      std::vector<relay::BrowserMessages::Part> parts;
      messages.Convert(block, stretch, parts);
      EXPECT_EQ(text(parts), relay::FramesToBrowserMessage(stretch)) << c.what;
      // the shared conversion is also held by the converter
      for (const auto& p : parts) on_their_own += p.owner.use_count() == 1;
      read_to[reader] = block->size();
    }
    EXPECT_EQ(on_their_own, c.on_their_own) << c.what;
  }
}

}  // namespace
}  // namespace vel::relay_test
