/*
 * Test helpers for the fakes header: a per-test temporary directory with byte-exact file access,
 * the assembly of a Platform from fakes or given real parts, lazy creation of a form and its
 * dispatcher, builders for announced services and participant lists, and parsers for CR LF files
 * and history timestamps. Bench::form builds the form and dispatcher together on first call, and
 * events and Started go through it.
 */
#include "fakes/fake_platform.h"

#include <stdlib.h>

#include <stdexcept>

#include "server/participant_list.h"
#include "shell/startup.h"

namespace vel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "chatwick-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created directory's path
  // afterwards; failure throws instead of leaving an empty path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  // Binary and truncating, so the file ends up holding exactly these bytes, CR LF included.
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream f(File(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::Exists(std::string_view name) const { return std::filesystem::exists(File(name)); }

Platform FakePlatform::Parts(const RealParts& real) {
  // Each non-null real part takes its slot over the fake; tray, dialogs, timers, marker and
  // discovery are always the fakes.
  return Platform{real.wsk != nullptr ? *real.wsk : wsk,
                  real.udp != nullptr ? *real.udp : udp,
                  tray,
                  real.sound != nullptr ? *real.sound : sound,
                  real.window != nullptr ? *real.window : window,
                  dialogs,
                  timer1,
                  timer2,
                  timer3,
                  append_timer,
                  notice_timer,
                  discovery_timer,
                  real.clock != nullptr ? *real.clock : clock,
                  marker,
                  mdns,
                  dir.path()};
}

void FakePlatform::WriteSettings(const std::function<void(StoredState&)>& change) {
  // A path that does not exist loads the defaults a first start would have.
  StoredState s = LoadSettingsFile("/nonexistent", "");
  change(s);
  SaveSettingsFile(dir.File(kSettingsFileName), s);
}

Form1& Bench::form() {
  if (!form_) {
    form_ = std::make_unique<Form1>(Parts());
    // The dispatcher is made right after the form and over it, which is why events() calls form()
    // first.
    events_ = std::make_unique<EventDispatcher>(*form_);
  }
  return *form_;
}

EventDispatcher& Bench::events() {
  form();
  return *events_;
}

Form1& Bench::Started() {
  StartupSequence(form());
  return form();
}

FoundService AnnouncedRoom(const std::string& name_utf8, const std::string& host, const std::string& address,
                           std::int32_t port) {
  FoundService s;
  s.key = name_utf8;
  s.iface = 2;
  s.instance = name_utf8;
  s.host = host;
  s.address = address;
  s.port = port;
  s.txt = {"v=1"};
  return s;
}

FoundService AnnouncedClassmate(const std::string& name_utf8, const std::string& host, const std::string& address,
                                std::int32_t port) {
  // Key and instance become host and port, e.g. "pc:3030", and the name moves into the TXT record.
  FoundService s = AnnouncedRoom(host + ":" + std::to_string(port), host, address, port);
  s.txt = {"name=" + name_utf8, "v=1"};
  return s;
}

void SetParticipants(Form1& form, const std::vector<std::string>& names) {
  form.server.participants.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index is the participant number: {"A","B"} gives 0 and 1.
    form.server.participants.push_back({static_cast<std::int16_t>(i), names[i]});
  }
  RefreshRecipientList(form);
}

EventDispatcher& Dispatch(Form1& form) {
  // The reference cast throws std::bad_cast when the form's window is no FakeWindow.
  return *dynamic_cast<EventDispatcher*>(dynamic_cast<FakeWindow&>(form.p.window).listener);
}

std::vector<std::string> CrLfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty input gives no lines, and a final CR LF adds no empty line: seven CR LF pairs give seven
  // empty lines.
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::size_t StampLength(std::string_view entry) {
  const std::size_t colon = entry.find(':');
  // The hour has one or two digits, so the first colon must sit at 1 or 2.
  if (colon != 1 && colon != 2) return 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return 0;
  }
  const std::string_view rest = entry.substr(colon);
  const std::string_view shape = ":99:99 99.99.9999 ";
  if (rest.size() < shape.size()) return 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = rest[i];
    // A '9' in the shape matches any digit, other characters must match exactly; "9:05:07
    // 06.12.2026 hi" gives 1 + 18 = 19.
    if (shape[i] == '9' ? (c < '0' || c > '9') : c != shape[i]) return 0;
  }
  return colon + shape.size();
}

}  // namespace vel::testing
