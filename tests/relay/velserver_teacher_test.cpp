// The teacher's console against the real server: its key file, sign-in and lockout, the session
// cookie, what a request needs to reach the console, and every action through the console's
// WebSocket with its effect on a desktop pupil (raw TCP) and a browser pupil.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "teacher_key.h"
#include "teacher_link.h"
#include "teacher_messages.h"
#include "teacher_sessions.h"
#include "text/ansi.h"
#include "velserver_harness.h"
#include "web_client.h"

namespace vel::relay_test {
namespace {

namespace json = boost::json;
namespace http = web::http;
using Response = http::response<http::string_body>;

std::string Str(const json::value& v) { return std::string(v.as_string()); }

class TeacherTest : public ::testing::Test {
 protected:
  explicit TeacherTest(std::vector<std::string> extra = {}) : server_(dir_, std::move(extra)) {}
  void SetUp() override {
    ASSERT_NE(server_.port(), 0) << server_.Log();
    ASSERT_TRUE(server_.WaitForLog("страница для браузеров")) << server_.Log();
    web_ = testing::WebPort(server_.Log());
    ASSERT_NE(web_, 0);
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(web_); }
  std::string Key() const {
    std::string k = dir_.Read("teacher.key");
    while (!k.empty() && k.back() == '\n') k.pop_back();
    return k;
  }
  CtlResult Run(const std::vector<std::string>& args) {
    return Ctl(dir_, server_.control_path(), args);
  }
  std::optional<Response> SignIn(const std::string& key, std::optional<std::string> origin = {}) {
    return HttpRequest(web_, http::verb::post, "/teacher/session",
                       {{"Origin", origin.value_or(Origin())}, {"X-Teacher-Key", key}});
  }
  // The session cookie of a right sign-in ("velteacher=TOKEN").
  std::string Cookie() {
    const auto r = SignIn(Key());
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    EXPECT_EQ(r->result_int(), 204u) << r->body();
    const std::string set = std::string((*r)[http::field::set_cookie]);
    return set.substr(0, set.find(';'));
  }
  std::unique_ptr<WebClient> Console(const std::string& cookie,
                                     std::optional<std::string> origin = std::nullopt) {
    return std::make_unique<WebClient>(web_, origin, "/teacher/ws", 0, cookie);
  }

  TempDir dir_;
  Server server_;
  std::uint16_t web_ = 0;
};

// The key is made at the first start, for the server's user alone, and "teacher-link" gives the
// console's address with it in the fragment.
TEST_F(TeacherTest, TheKeyIsPrivateAndTheLinkCarriesIt) {
  struct stat st {};
  ASSERT_EQ(::stat(dir_.File("teacher.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = Key();
  EXPECT_TRUE(std::regex_match(key, std::regex("([0-9A-Z]{4}-){6}[0-9A-Z]{4}"))) << key;
  EXPECT_TRUE(server_.WaitForLog("ключ учителя создан в")) << server_.Log();

  const CtlResult link = Run({"--no-qr", "teacher-link"});
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.out, "http://127.0.0.1:" + std::to_string(web_) + "/teacher#" + key + "\n");
  EXPECT_EQ(Run({"teacher-link", "--no-qr"}).out, link.out);
  EXPECT_EQ(Run({"teacher-link"}).out, link.out) << "no QR code where the output is no terminal";

  const auto page = HttpGet(web_, "/teacher");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->result_int(), 200u);
  EXPECT_NE(page->body().find("Ключ учителя"), std::string::npos);
  EXPECT_NE(std::string((*page)["Content-Security-Policy"]).find("script-src 'self'"),
            std::string::npos);
  for (const char* path : {"/teacher/console.js", "/teacher/console.css"}) {
    SCOPED_TRACE(path);
    const auto file = HttpGet(web_, path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->result_int(), 200u);
  }
  for (const char* path : {"/teacher/", "/teacher/key", "/teacher.key"}) {
    SCOPED_TRACE(path);
    const auto file = HttpGet(web_, path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->result_int(), 404u);
  }
}

// A right key opens a session whose cookie only the console's own requests carry; wrong keys are
// refused and logged, and the fifth in a minute closes the address even to the right key.
TEST_F(TeacherTest, SignInRightWrongAndTheLockout) {
  const auto right = SignIn(Key());
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->result_int(), 204u) << right->body();
  const std::string cookie = std::string((*right)[http::field::set_cookie]);
  EXPECT_TRUE(std::regex_match(
      cookie, std::regex("velteacher=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/teacher; "
                         "Max-Age=43200")))
      << cookie;
  EXPECT_TRUE(server_.WaitForLog("консоль учителя: вход с 127.0.0.1")) << server_.Log();

  const auto lowered = SignIn(relay::NormalizeTeacherKey(Key()) + " ");  // typed, not pasted
  ASSERT_TRUE(lowered.has_value());
  EXPECT_EQ(lowered->result_int(), 204u);

  for (int i = 0; i < relay::kTeacherLockoutFailures; ++i) {
    const auto wrong = SignIn("AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG");
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->result_int(), 403u) << i;
    EXPECT_TRUE((*wrong)[http::field::set_cookie].empty());
  }
  EXPECT_TRUE(server_.WaitForLog("консоль учителя: неверный ключ с 127.0.0.1")) << server_.Log();
  const auto locked = SignIn(Key());
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->result_int(), 429u);
  const int retry = std::atoi(std::string((*locked)[http::field::retry_after]).c_str());
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 60);
  EXPECT_TRUE((*locked)[http::field::set_cookie].empty());
  EXPECT_TRUE(server_.WaitForLog("закрыт до конца минуты")) << server_.Log();
  EXPECT_EQ(CountInLog(server_, "консоль учителя: неверный ключ"), relay::kTeacherLockoutFailures);

  // the session opened before stays good
  auto console = Console(cookie.substr(0, cookie.find(';')));
  ASSERT_TRUE(console->ok());
  EXPECT_TRUE(console->NextOf("state").has_value());
}

// Nothing of the console opens without the session and the page's own Origin; the pupils' "/ws"
// stays a room connection whatever cookie it carries.
TEST_F(TeacherTest, NoConsoleWithoutTheSessionAndThePagesOrigin) {
  const std::string cookie = Cookie();
  ASSERT_FALSE(cookie.empty());
  const struct {
    const char* what;
    std::string cookie;
    std::optional<std::string> origin;  // nullopt: the page's own
  } refused[] = {
      {"no cookie", "", std::nullopt},
      {"a made-up session", "velteacher=" + std::string(64, 'a'), std::nullopt},
      {"another site", cookie, "http://evil.example"},
      {"no Origin", cookie, ""},
      {"the pupils' page on another port", cookie, "http://127.0.0.1:1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Console(c.cookie, c.origin)->ok());
  }
  for (const std::string& origin : {std::string("http://evil.example"), std::string()}) {
    SCOPED_TRACE(origin);
    const auto r = SignIn(Key(), origin);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->result_int(), 403u);
    EXPECT_TRUE((*r)[http::field::set_cookie].empty());
  }

  // the pupils' WebSocket with the teacher's cookie: a pupil, and a console's message is no action
  WebClient pupil(web_, std::nullopt, "/ws", 0, cookie);
  ASSERT_TRUE(pupil.ok());
  const auto first = pupil.Next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(Str(first->at("type")), "notice");
  ASSERT_TRUE(pupil.Send(json::object{{"type", "say"}, {"id", 1}, {"text", "урок окончен"}}));
  EXPECT_TRUE(server_.WaitForLog("неизвестная команда")) << server_.Log();
  EXPECT_EQ(server_.Log().find("команда оператора"), std::string::npos) << server_.Log();

  // the console opens with both; signing out ends the session
  auto console = Console(cookie);
  ASSERT_TRUE(console->ok());
  EXPECT_TRUE(console->NextOf("state").has_value());
  const auto out = HttpRequest(web_, http::verb::post, "/teacher/signout",
                               {{"Origin", Origin()}, {"Cookie", cookie}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->result_int(), 204u);
  EXPECT_NE(std::string((*out)[http::field::set_cookie]).find("Max-Age=0"), std::string::npos);
  EXPECT_TRUE(console->NextOf("signedout").has_value());
  EXPECT_FALSE(Console(cookie)->ok());
}

// A new key ends every session at once, and so does a restart.
TEST_F(TeacherTest, ANewKeyOrARestartEndsTheSessions) {
  const std::string old_key = Key();
  const std::string cookie = Cookie();
  auto console = Console(cookie);
  ASSERT_TRUE(console->ok());
  ASSERT_TRUE(console->NextOf("state").has_value());

  const CtlResult r = Run({"teacher-key", "--new"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("консолей закрыто: 1"), std::string::npos) << r.out;
  const auto told = console->NextOf("signedout");
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(Str(told->at("why")), "ключ учителя заменён");
  EXPECT_TRUE(console->WaitClosed());
  EXPECT_NE(Key(), old_key);
  EXPECT_FALSE(Console(cookie)->ok());
  const auto old = SignIn(old_key);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->result_int(), 403u);
  EXPECT_EQ(Run({"teacher-key"}).status, 1);

  const std::string fresh = Cookie();
  ASSERT_TRUE(Console(fresh)->ok());
  ASSERT_EQ(server_.Stop(), 0);
  Server again(dir_);
  ASSERT_NE(again.port(), 0) << again.Log();
  ASSERT_TRUE(again.WaitForLog("страница для браузеров")) << again.Log();
  web_ = testing::WebPort(again.Log());
  EXPECT_FALSE(Console(fresh)->ok()) << "a restart ends every session";
  EXPECT_EQ(again.Log().find("ключ учителя создан"), std::string::npos) << "the key is kept";
}

class TeacherOffTest : public TeacherTest {
 protected:
  TeacherOffTest() : TeacherTest({"--teacher", "off"}) {}
};

TEST_F(TeacherOffTest, NoKeyNoPageNoLink) {
  EXPECT_FALSE(dir_.Exists("teacher.key"));
  for (const char* path : {"/teacher", "/teacher/console.js"}) {
    SCOPED_TRACE(path);
    const auto page = HttpGet(web_, path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->result_int(), 404u);
  }
  const auto r = SignIn("anything");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result_int(), 404u);
  const CtlResult link = Run({"teacher-link"});
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find("консоль учителя выключена (--teacher off)"), std::string::npos) << link.err;
  EXPECT_EQ(Run({"who"}).status, 0) << "the operator's commands are as they were";
}

// A key file that cannot be the server's stops the start, before anything listens; one elsewhere
// is made there.
TEST(TeacherKeyStart, AGarbledKeyFileStopsTheStartAndAnotherPlaceIsTaken) {
  TempDir dir;
  dir.Write("teacher.key", "not a key\n");
  const std::string log = dir.File("velserver.log");
  const pid_t pid = Server::Spawn(testing::VelserverArgs(VELSERVER_BINARY, dir.path()), log);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Server::WaitExit(pid, 30s), 1) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("испорчен; удалите его"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("velserver слушает"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(dir.Read("teacher.key"), "not a key\n");

  Server elsewhere(dir, {"--teacher-key", dir.File("keys.txt")});
  ASSERT_NE(elsewhere.port(), 0) << elsewhere.Log();
  EXPECT_TRUE(dir.Exists("keys.txt"));
}

// Every action through the console, with what it does to a desktop pupil and a browser pupil.
class TeacherActionsTest : public TeacherTest {
 protected:
  void SetUp() override {
    TeacherTest::SetUp();
    ASSERT_TRUE(anna_.ok());
    anna_number_ = Join(anna_, "Anna");
    bob_ = std::make_unique<WebClient>(web_);
    ASSERT_TRUE(bob_->ok());
    ASSERT_TRUE(bob_->NextOf("notice").has_value());
    ASSERT_TRUE(bob_->Send(json::object{{"type", "name"}, {"name", "Bob"}}));
    ASSERT_TRUE(anna_.WaitForList(NamesAre({"Anna", "Bob"})).has_value());
    console_ = Console(Cookie());
    ASSERT_TRUE(console_->ok());
  }
  // Sends an action; its answer.
  json::object Act(json::object action) {
    action["id"] = ++id_;
    EXPECT_TRUE(console_->Send(action));
    const auto answer = console_->NextWhere(
        "answer", [&](const json::object& m) { return m.at("id").as_int64() == id_; },
        std::chrono::seconds(10));
    EXPECT_TRUE(answer.has_value()) << json::serialize(action);
    return answer.value_or(json::object{{"ok", false}, {"text", ""}});
  }
  // The participants message after an action, with the one numbered `number`.
  json::object ParticipantNumbered(std::int64_t number) {
    const auto m = console_->NextOf("participants");
    EXPECT_TRUE(m.has_value());
    if (m) {
      for (const auto& p : m->at("participants").as_array()) {
        if (p.at("number").as_int64() == number) return p.as_object();
      }
    }
    return {};
  }
  std::string AnnaPerson() const { return "#" + std::to_string(anna_number_); }

  Client anna_{server_.port(), 0, "127.0.0.2"};  // another computer, so a ban of hers is hers
  std::int16_t anna_number_ = 0;
  std::unique_ptr<WebClient> bob_;
  std::unique_ptr<WebClient> console_;
  std::int64_t id_ = 0;
};

TEST_F(TeacherActionsTest, TheStateShowsTheRoom) {
  ASSERT_TRUE(anna_.SendFrame("Anna: hello"));
  ASSERT_TRUE(anna_.NextLine().has_value());
  ASSERT_TRUE(anna_.SendFrame("Send:ToCompquestion"));
  ASSERT_TRUE(server_.WaitForLog("пишет компьютеру")) << server_.Log();
  const auto state = Console(Cookie())->NextOf("state");
  ASSERT_TRUE(state.has_value());
  const auto& people = state->at("participants").as_array();
  ASSERT_EQ(people.size(), 2u) << json::serialize(*state);
  const json::object& anna = people[0].as_object();
  EXPECT_EQ(anna.at("number").as_int64(), anna_number_);
  EXPECT_EQ(Str(anna.at("name")), "Anna");
  EXPECT_EQ(Str(anna.at("address")), "127.0.0.2");
  EXPECT_EQ(anna.at("lines").as_int64(), 1);
  EXPECT_FALSE(anna.at("browser").as_bool());
  EXPECT_TRUE(anna.at("muted_until").is_null());
  EXPECT_GT(anna.at("since").as_int64(), 0);
  EXPECT_EQ(Str(people[1].at("name")), "Bob");
  EXPECT_TRUE(people[1].at("browser").as_bool());
  const auto& lines = state->at("conversation").as_array();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Str(lines.back().at("text")), "Anna: hello");
  const auto& inbox = state->at("inbox").as_array();
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(Str(inbox[0].at("text")), "question");
  EXPECT_TRUE(state->at("bans").as_array().empty());
}

// The console follows the room without being asked: a newcomer and his name show within the
// coalescing interval; a message past the console's bound closes it.
TEST_F(TeacherActionsTest, TheParticipantsFollowTheRoomAndTheConsoleHasItsBounds) {
  ASSERT_TRUE(console_->NextOf("state").has_value());
  Client cleo(server_.port(), 0, "127.0.0.3");
  Join(cleo, "Cleo");
  const auto seen = console_->NextWhere(
      "participants",
      [](const json::object& m) {
        for (const auto& p : m.at("participants").as_array()) {
          if (p.at("name").as_string() == "Cleo") return true;
        }
        return false;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(seen.has_value());

  ASSERT_TRUE(console_->Send(std::string(relay::kMaxConsoleMessage + 1, ' ')));
  EXPECT_TRUE(console_->WaitClosed(std::chrono::seconds(20)));
  console_.reset();  // the server's side ends once this side has closed too
  EXPECT_TRUE(server_.WaitForLog("консоль учителя с 127.0.0.1 закрыта: сообщение длиннее 16 КиБ", 20s))
      << server_.Log();
  auto again = Console(Cookie());
  ASSERT_TRUE(again->ok()) << "the session lives on: the page reconnects";
  EXPECT_TRUE(again->NextOf("state").has_value());
}

TEST_F(TeacherActionsTest, EveryActionDoesWhatTheOperatorsCommandDoes) {
  // say: a public line to everybody, the console too
  ASSERT_TRUE(console_->Send(json::object{{"type", "say"}, {"id", 100}, {"text", "Урок окончен"}}));
  auto seen = console_->NextOf("line");  // the line as it goes, before the answer
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(Str(seen->at("text")), "Сервер: Урок окончен");
  EXPECT_GT(seen->at("time").as_int64(), 0);
  json::object a = console_->NextOf("answer").value_or(json::object{});
  EXPECT_EQ(json::serialize(a), R"({"type":"answer","id":100,"ok":true,"text":"сказано всем: Сервер: Урок окончен"})");
  EXPECT_EQ(anna_.NextLine(), std::string("Сервер: Урок окончен"_ansi));
  seen = bob_->NextOf("line");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(Str(seen->at("text")), "Сервер: Урок окончен");

  // a line to the computer reaches the console and "inbox"; the answer goes to her alone
  ASSERT_TRUE(anna_.SendFrame("Send:ToComp" + std::string("можно выйти?"_ansi)));
  const auto in = console_->NextOf("inbox");
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->at("number").as_int64(), anna_number_);
  EXPECT_EQ(Str(in->at("name")), "Anna");
  EXPECT_EQ(Str(in->at("address")), "127.0.0.2");
  EXPECT_EQ(Str(in->at("text")), "можно выйти?");
  const CtlResult inbox = Run({"inbox"});
  EXPECT_NE(inbox.out.find("«Anna» 127.0.0.2: можно выйти?"), std::string::npos) << inbox.out;
  a = Act({{"type", "tell"}, {"person", AnnaPerson()}, {"text", "да, иди"}});
  EXPECT_TRUE(a.at("ok").as_bool()) << Str(a.at("text"));
  EXPECT_EQ(anna_.NextLine(), ":" + std::string("Сервер: да, иди"_ansi));

  // mute: her lines are refused with the reason; unmute lets them through again
  a = Act({{"type", "mute"}, {"person", AnnaPerson()}, {"minutes", 5}});
  EXPECT_TRUE(a.at("ok").as_bool()) << Str(a.at("text"));
  EXPECT_EQ(anna_.NextLine(), ":" + std::string("Сервер: вам запрещено писать ещё 5 мин."_ansi));
  EXPECT_FALSE(ParticipantNumbered(anna_number_).at("muted_until").is_null());
  ASSERT_TRUE(anna_.SendFrame("Anna: muted line"));
  ASSERT_TRUE(server_.WaitForLog("общая строка участника, которому запрещено писать")) << server_.Log();
  a = Act({{"type", "unmute"}, {"person", AnnaPerson()}});
  EXPECT_TRUE(a.at("ok").as_bool()) << Str(a.at("text"));
  EXPECT_TRUE(ParticipantNumbered(anna_number_).at("muted_until").is_null());
  ASSERT_TRUE(anna_.SendFrame("Anna: free again"));
  // what Bob sees next: the line after the mute, never the one during it nor the private answer
  seen = bob_->NextOf("line");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(Str(seen->at("text")), "Anna: free again");

  // kick the browser pupil, with the reason
  const std::int64_t bob_number = anna_number_ + 1;
  a = Act({{"type", "kick"}, {"person", "#" + std::to_string(bob_number)}, {"reason", "пора"}});
  EXPECT_TRUE(a.at("ok").as_bool()) << Str(a.at("text"));
  seen = bob_->NextWhere("line", [](const json::object& m) { return m.contains("private"); });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(Str(seen->at("text")), "Сервер: вы отключены от сервера: пора");
  EXPECT_TRUE(bob_->WaitClosed());

  // ban her computer: closed, refused, listed; unban lets it in again
  a = Act({{"type", "ban"}, {"person", AnnaPerson()}, {"minutes", "10"}});
  EXPECT_TRUE(a.at("ok").as_bool()) << Str(a.at("text"));
  EXPECT_NE(Str(a.at("text")).find("адрес 127.0.0.2 запрещён на 10 мин."), std::string::npos);
  EXPECT_TRUE(anna_.WaitClosed());
  const auto bans = console_->NextWhere(
      "bans", [](const json::object& m) { return !m.at("bans").as_array().empty(); });
  ASSERT_TRUE(bans.has_value());
  EXPECT_EQ(Str(bans->at("bans").as_array()[0].at("address")), "127.0.0.2");
  EXPECT_FALSE(bans->at("bans").as_array()[0].at("until").is_null());
  Client refused(server_.port(), 0, "127.0.0.2");
  EXPECT_TRUE(refused.WaitClosed());
  a = Act({{"type", "unban"}, {"address", "127.0.0.2"}});
  EXPECT_TRUE(a.at("ok").as_bool()) << Str(a.at("text"));
  EXPECT_TRUE(console_->NextWhere("bans", [](const json::object& m) {
    return m.at("bans").as_array().empty();
  }).has_value());
  Client back(server_.port(), 0, "127.0.0.2");
  EXPECT_NE(Join(back, "Anna"), 0);
  EXPECT_TRUE(server_.WaitForLog("команда оператора (консоль учителя, 127.0.0.1): unban")) << server_.Log();
}

// An action that cannot be done is answered why and changes nothing.
TEST_F(TeacherActionsTest, ActionsThatFailSayWhy) {
  const struct {
    std::string message;
    std::string error;  // the start of the answer's text
  } cases[] = {
      {R"({"type":"mute","person":"#999","minutes":5})", "участника с номером #999 нет"},
      {R"({"type":"mute","person":"#1"})", "нужно так: mute"},
      {R"({"type":"mute","person":"#1","minutes":"soon"})", "непонятное действие консоли «mute»"},
      {R"({"type":"tell","person":"#1","text":"  "})", "нужно так: tell"},
      {R"({"type":"kick","person":""})", "непонятное действие консоли «kick»"},
      {R"({"type":"unban","address":"nowhere"})", "«nowhere» — не адрес"},
      {R"({"type":"dance"})", "непонятное действие консоли «dance»"},
      {R"({"text":"no type"})", "в сообщении консоли нет type"},
      {"not json", "консоль прислала не сообщение"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(console_->Send(c.message));
    const auto answer = console_->NextOf("answer");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->at("ok").as_bool());
    EXPECT_TRUE(Str(answer->at("text")).starts_with(c.error)) << Str(answer->at("text"));
  }
  EXPECT_TRUE(anna_.Drain());
  EXPECT_TRUE(Run({"bans"}).out.starts_with("запретов нет"));
}

}  // namespace
}  // namespace vel::relay_test
