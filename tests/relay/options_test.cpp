// velserver's command line: the options of the room's announcement on the network, and of TLS
// on the page's port.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace vel::relay {
namespace {

// The program name is put in front as argv[0], and argv points into this by-value copy's own
// buffers, so the pointers stay valid for the call. It ends with a null, and argc counts without
// that null.
std::optional<Options> Parse(std::vector<std::string> args, std::string& error) {
  args.insert(args.begin(), "velserver");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), error);
}

// The limit case uses this: 32 copies of a two-byte Cyrillic letter make 64 bytes.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AnnounceOptions, TakenInBothSpellingsBesideTheOthers) {
  std::string error;
  auto o = Parse({}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->announce);
  EXPECT_EQ(o->room_name, "");

  // The two spellings, "--opt value" and "--opt=value", are mixed here with other options.
  o = Parse({"--announce", "off", "--port", "3019", "--room-name=Кабинет 12 «Б»", "--web", "off"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_FALSE(o->announce);
  EXPECT_EQ(o->room_name, "Кабинет 12 «Б»");
  EXPECT_EQ(o->port, 3019);
  EXPECT_FALSE(o->web);

  // When an option is given twice, the later value wins.
  o = Parse({"--announce=off", "--announce", "on"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->announce);
}

// Each bad value makes ParseOptions return nothing, and it leaves the message in error.
TEST(AnnounceOptions, BadValuesStopTheStartWithTheReason) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--announce", "yes"}, "после --announce нужно on или off, а не «yes»"},
      {{"--announce"}, "после --announce нужно значение"},
      {{"--room-name"}, "после --room-name нужно значение"},
      {{"--room-name", ""}, "--room-name: имя комнаты не может быть пустым"},
      {{"--room-name", "Класс\tА"}, "--room-name: в имени комнаты управляющий знак"},
      {{"--room-name", "Класс\xC2\x85"}, "--room-name: в имени комнаты управляющий знак"},
      {{"--room-name", "\xCA\xEB\xE0\xF1\xF1"}, "--room-name: имя комнаты не в кодировке UTF-8"},
      // 32 Cyrillic letters: 64 bytes, one more than a DNS label holds
      {{"--room-name", Repeat("ж", 32)}, "--room-name: имя комнаты длиннее 63 байт (64)"},
  };
  for (const auto& c : cases) {
    // The last argument is the one that differs between cases, so it labels the failure.
    SCOPED_TRACE(c.args.back());
    std::string error;
    EXPECT_FALSE(Parse(c.args, error));
    EXPECT_EQ(error, c.reason);
  }
}

// Both files or neither, in either spelling; a build without TLS refuses them.
TEST(TlsOptions, TheCertificateAndItsKeyComeTogether) {
  // error is reused by the cases below without being cleared, so each expected reason must be
  // written by that case's own failing parse.
  std::string error;
  auto o = Parse({"--tls-cert", "c.pem", "--tls-key=k.pem"}, error);
#ifdef VELSERVER_TLS
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->tls_cert, "c.pem");
  EXPECT_EQ(o->tls_key, "k.pem");
#else
  EXPECT_FALSE(o);
  EXPECT_EQ(error, kTlsUnsupported);
#endif
  // These reasons are expected whether or not VELSERVER_TLS is defined. So the parser reports a
  // missing partner, an empty path or a missing value before any refusal for lack of TLS.
  const std::string together = "--tls-cert и --tls-key задаются вместе: сертификат и его закрытый ключ";
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--tls-cert", "c.pem"}, together},
      {{"--tls-key", "k.pem"}, together},
      {{"--tls-cert", "", "--tls-key", "k.pem"}, "после --tls-cert нужен путь к файлу PEM"},
      {{"--tls-cert", "c.pem", "--tls-key"}, "после --tls-key нужно значение"},
  };
  for (const auto& c : cases) {
    // The first and last arguments together tell the cases apart.
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_FALSE(Parse(c.args, error));
    EXPECT_EQ(error, c.reason);
  }
}

}  // namespace
}  // namespace vel::relay
