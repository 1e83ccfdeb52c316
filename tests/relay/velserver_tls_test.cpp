// The web port over TLS against the real server, with a certificate made for the test: pupils
// over wss beside a desktop client, the teacher's console over https and wss, and what the port
// does with clients that do not speak TLS or never finish its handshake; bad files stop the start.

#include <gtest/gtest.h>

#include <cstdlib>

#include "text/ansi.h"
#include "velserver_harness.h"
#include "web_client.h"

namespace vel::relay_test {
namespace {

namespace json = boost::json;
namespace http = web::http;

// A self-signed certificate for localhost and 127.0.0.1 with its key, made in `dir` by openssl;
// false where openssl is missing.
bool MakeCertificate(const TempDir& dir, const std::string& name) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
      dir.File(name + ".key") + "' -out '" + dir.File(name + ".pem") + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::vector<std::string> TlsOptions(const TempDir& dir, const std::string& name = "server") {
  return {"--tls-cert", dir.File(name + ".pem"), "--tls-key", dir.File(name + ".key")};
}

// The https port the log names, or 0.
std::uint16_t SecurePort(const Server& server) {
  constexpr std::string_view kPage = "страница для браузеров: https://127.0.0.1:";
  if (!server.WaitForLog(std::string(kPage))) return 0;
  const std::string log = server.Log();
  return static_cast<std::uint16_t>(std::atoi(log.substr(log.find(kPage) + kPage.size(), 6).c_str()));
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MakeCertificate(dir_, "server")) GTEST_SKIP() << "no openssl to make a certificate";
    server_ = std::make_unique<Server>(dir_, TlsOptions(dir_));
    ASSERT_NE(server_->port(), 0) << server_->Log();
    web_ = SecurePort(*server_);
    ASSERT_NE(web_, 0) << server_->Log();
  }

  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(web_); }
  std::unique_ptr<WebClient> Pupil() {
    return std::make_unique<WebClient>(web_, std::nullopt, "/ws", 0, "", client_tls_.get());
  }

  TempDir dir_;
  std::unique_ptr<Server> server_;
  std::uint16_t web_ = 0;
  std::unique_ptr<web::net::ssl::context> client_tls_ = AnyCertificate();
};

// A pupil's browser over wss and a desktop client talk both ways, every line in order, also when
// the room's output for the browser is larger than one TLS record.
TEST_F(TlsTest, AWssPupilAndADesktopPupilExchangeLinesInOrder) {
  Client anna(server_->port());
  ASSERT_TRUE(anna.ok());
  Join(anna, "Anna");
  auto bob = Pupil();
  ASSERT_TRUE(bob->ok());
  ASSERT_TRUE(bob->NextOf("notice").has_value());
  ASSERT_TRUE(bob->Send(json::object{{"type", "name"}, {"name", "Bob"}}));
  ASSERT_TRUE(anna.WaitForList(NamesAre({"Anna", "Bob"})).has_value());

  constexpr int kLines = 60;
  const std::string filler(900, 'x');  // 60 lines of ~1 KB: several records a message
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(anna.SendFrame("Anna: " + std::to_string(i) + " " + filler));
  }
  for (int i = 0; i < kLines; ++i) {
    const auto m = bob->NextOf("line", std::chrono::seconds(20));
    ASSERT_TRUE(m.has_value()) << i << "\n" << server_->Log();
    EXPECT_EQ(std::string(m->at("text").as_string()), "Anna: " + std::to_string(i) + " " + filler);
  }
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(bob->Send(json::object{{"type", "line"}, {"text", "Bob: " + std::to_string(i)}}));
  }
  // the desktop client sees its own lines come back too: Bob's are in his order
  int next = 0;
  for (int guard = 0; guard < 4 * kLines && next < kLines; ++guard) {
    const auto line = anna.NextLine(std::chrono::seconds(20));
    ASSERT_TRUE(line.has_value()) << next << "\n" << server_->Log();
    if (!line->starts_with("Bob: ")) continue;
    EXPECT_EQ(*line, "Bob: " + std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next, kLines);
}

// The page, the console's sign-in (its cookie Secure) and the console's WebSocket over TLS; the
// console's link is https; an http Origin is not the page's own here.
TEST_F(TlsTest, TheConsoleSignsInOverHttpsAndItsWebSocketWorks) {
  const auto page = HttpRequest(web_, http::verb::get, "/", {}, client_tls_.get());
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->result_int(), 200u);
  EXPECT_NE(page->body().find("<html"), std::string::npos);

  std::string key = dir_.Read("teacher.key");
  while (!key.empty() && key.back() == '\n') key.pop_back();
  const auto link = Ctl(dir_, server_->control_path(), {"--no-qr", "teacher-link"});
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_NE(link.out.find("https://127.0.0.1:" + std::to_string(web_) + "/teacher#" + key),
            std::string::npos)
      << link.out;

  const auto plain_origin = HttpRequest(
      web_, http::verb::post, "/teacher/session",
      {{"Origin", "http://127.0.0.1:" + std::to_string(web_)}, {"X-Teacher-Key", key}},
      client_tls_.get());
  ASSERT_TRUE(plain_origin.has_value());
  EXPECT_EQ(plain_origin->result_int(), 403u);

  const auto signed_in = HttpRequest(web_, http::verb::post, "/teacher/session",
                                     {{"Origin", Origin()}, {"X-Teacher-Key", key}},
                                     client_tls_.get());
  ASSERT_TRUE(signed_in.has_value());
  ASSERT_EQ(signed_in->result_int(), 204u) << signed_in->body();
  const std::string set = std::string((*signed_in)[http::field::set_cookie]);
  EXPECT_NE(set.find("; Secure"), std::string::npos) << set;
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  const std::string cookie = set.substr(0, set.find(';'));

  WebClient console(web_, std::nullopt, "/teacher/ws", 0, cookie, client_tls_.get());
  ASSERT_TRUE(console.ok());
  ASSERT_TRUE(console.NextOf("state").has_value());
  Client anna(server_->port());
  ASSERT_TRUE(anna.ok());
  Join(anna, "Anna");
  ASSERT_TRUE(console.Send(json::object{{"type", "say"}, {"id", 1}, {"text", "Урок начался"}}));
  const auto answer = console.NextWhere(
      "answer", [](const json::object& m) { return m.at("id").as_int64() == 1; },
      std::chrono::seconds(10));
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->at("ok").as_bool());
  EXPECT_EQ(anna.NextLine(), "Сервер: Урок начался"_ansi_string);

  // the console's WebSocket without the page's own (https) origin is refused
  WebClient foreign(web_, "http://127.0.0.1:" + std::to_string(web_), "/teacher/ws", 0, cookie,
                    client_tls_.get());
  EXPECT_FALSE(foreign.ok());
}

// What does not speak TLS gets nothing it can use, and the page goes on serving browsers.
TEST_F(TlsTest, PlainHttpAndGarbageGetNothingAndTheServerStaysUp) {
  // no answer at all: an empty response is all the client can make of it
  const auto plain = HttpGet(web_, "/");
  if (plain.has_value()) {
    EXPECT_EQ(plain->find(http::field::server), plain->end());
    EXPECT_EQ(plain->body(), "");
  }

  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"bytes that are no record", std::string(4096, '\xAB')},
      {"a handshake record with a wrong length", std::string("\x16\x03\x01\xFF\xFF", 5) +
                                                     std::string(300, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client raw(web_);
    ASSERT_TRUE(raw.ok());
    raw.Send(c.bytes);
    EXPECT_TRUE(raw.WaitClosed(30s));
  }
  auto pupil = Pupil();
  ASSERT_TRUE(pupil->ok()) << server_->Log();
  EXPECT_TRUE(pupil->NextOf("notice").has_value());
}

// A connection that starts no handshake, or stops in the middle of one, is cut at the time a
// request's header has.
TEST_F(TlsTest, AHandshakeThatNeverEndsIsCut) {
  const std::string hello_start("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03", 11);
  for (const std::string& sent : {std::string(), hello_start}) {
    SCOPED_TRACE(sent.empty() ? "nothing sent" : "half a ClientHello");
    Client raw(web_);
    ASSERT_TRUE(raw.ok());
    if (!sent.empty()) raw.Send(sent);
    EXPECT_TRUE(raw.WaitClosed(60s));
  }
}

// A certificate or key that cannot be used stops the start, with the reason.
TEST(TlsStart, FilesThatCannotBeUsedStopTheStart) {
  TempDir dir;
  if (!MakeCertificate(dir, "server") || !MakeCertificate(dir, "other")) {
    GTEST_SKIP() << "no openssl to make a certificate";
  }
  dir.Write("garbage.pem", "not a certificate\n");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no such certificate",
       {"--tls-cert", dir.File("missing.pem"), "--tls-key", dir.File("server.key")},
       "нет такого файла"},
      {"not a certificate",
       {"--tls-cert", dir.File("garbage.pem"), "--tls-key", dir.File("server.key")},
       "нет сертификата в формате PEM"},
      {"not a key",
       {"--tls-cert", dir.File("server.pem"), "--tls-key", dir.File("garbage.pem")},
       "нет закрытого ключа в формате PEM"},
      {"the key of another certificate",
       {"--tls-cert", dir.File("server.pem"), "--tls-key", dir.File("other.key")},
       "не от сертификата"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir.File("velserver.log");
    const pid_t pid =
        Server::Spawn(testing::VelserverArgs(VELSERVER_BINARY, dir.path(), c.options), log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Server::WaitExit(pid, 30s), 1) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(c.reason), std::string::npos) << ReadFile(log);
    EXPECT_EQ(ReadFile(log).find("velserver слушает"), std::string::npos) << ReadFile(log);
  }

  // one without the other is a mistake of the command line
  const std::string log = dir.File("velserver.log");
  const pid_t pid = Server::Spawn(
      testing::VelserverArgs(VELSERVER_BINARY, dir.path(), {"--tls-cert", dir.File("server.pem")}),
      log);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Server::WaitExit(pid, 30s), 2) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("--tls-cert и --tls-key задаются вместе"), std::string::npos)
      << ReadFile(log);
}

}  // namespace
}  // namespace vel::relay_test
