/*
 * Reads and writes the settings file from one table, kValueLines, whose order is the file layout:
 * each entry pairs the comment written before a value with an accessor to that value's field in
 * StoredState. The field's variant alternative picks how ReadValue parses a line and how
 * WriteValue formats one. LoadSettingsFile skips two header lines, reads comment and value lines
 * in pairs, then resets bad ports, expands sound paths and ties the tray icon to a hidden start.
 * Two header lines plus 28 pairs make the 58 lines.
 */
#include "store/settings_file.h"

#include <array>
#include <limits>
#include <variant>

#include "store/file_io.h"
#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {

namespace {

using NumberField = std::int32_t& (*)(StoredState&);
using FlagField = Flag& (*)(StoredState&);
// Whole-line and text fields share one accessor type, so each is wrapped in its own struct; this
// makes them distinct variant alternatives that std::visit can tell apart.
struct WholeLineField {
  std::string& (*get)(StoredState&);
};
struct TextField {
  std::string& (*get)(StoredState&);
};
using Field = std::variant<NumberField, FlagField, WholeLineField, TextField>;

struct ValueLine {
  std::string_view comment;  // the line before the value
  Field field;
};

// A captureless lambda converts to the plain function pointer each field kind holds; `expr` may be
// a member path such as settings.RemNetPort.
#define VEL_FIELD(expr) [](StoredState & s) -> auto& { return s.expr; }

// Written literally on save; on load these lines are read and discarded without any check of their
// content.
constexpr std::string_view kHeader1 = "[Не изменяйте этот файл, он используется программой]"_ansi;
constexpr std::string_view kHeader2 = "-==***[Vel VY Chatwick - VY Torvo]***==-"_ansi;

// Lines 3..58 as (comment, value) pairs, in file order.
const std::array<ValueLine, 28> kValueLines = {{
    {"[Количество запусков Vel VY Chatwick]"_ansi, NumberField{VEL_FIELD(LaunchCount)}},
    {"[Ваше имя при общении]"_ansi, WholeLineField{VEL_FIELD(OwnName)}},
    {"[Имя сервера]"_ansi, WholeLineField{VEL_FIELD(settings.RemNetName)}},
    // the letter after the first apostrophe is Cyrillic, the one after the second is Latin
    {"[Порт (должен быть одинаковым у Vel VY Chatwick'а и VelServer'a)]"_ansi,
     NumberField{VEL_FIELD(settings.RemNetPort)}},
    {"[Сохранять ли диалог в текстовый файл файл]"_ansi, FlagField{VEL_FIELD(settings.SavePhaseToFile)}},
    {"[Будет ли слышен звук при получении сообщений]"_ansi, FlagField{VEL_FIELD(settings.WillSound)}},
    {"[Закроется ли программа при попытке выхода]"_ansi, FlagField{VEL_FIELD(settings.AllowClose)}},
    {"[Будет ли программа всплывать при получении сообщений]"_ansi,
     FlagField{VEL_FIELD(settings.MesPopUp)}},
    {"[Будет ли программа находиться поверх всех окон]"_ansi, FlagField{VEL_FIELD(settings.MesTopAll)}},
    {"[Вести ли журнал запусков программы]"_ansi, FlagField{VEL_FIELD(settings.DoRunLog)}},
    {"[Координата X окна]"_ansi, TextField{VEL_FIELD(SavedWindowLeft)}},
    {"[Координата Y окна]"_ansi, TextField{VEL_FIELD(SavedWindowTop)}},
    {"[Всплывёт ли программа сразу после установки соединения]"_ansi,
     FlagField{VEL_FIELD(settings.MesPopUpAfterConnect)}},
    {"[Будет ли программа всплывать при появлении нового человека]"_ansi,
     FlagField{VEL_FIELD(settings.MesPopUpAfterNew)}},
    {"[Будет ли программа всплывать только при личных сообщениях]"_ansi,
     FlagField{VEL_FIELD(settings.MesPopUpOnlyPrivate)}},
    {"[Будет ли слышен звук из внешнего WAV файла при получении сообщений]"_ansi,
     TextField{VEL_FIELD(settings.WillComeSound)}},
    {"[Путь к внешнему WAV файлу получения сообщений]"_ansi, TextField{VEL_FIELD(settings.ComeSoundPath)}},
    {"[Будет ли слышен звук из внешнего WAV файла при написании сообщения]"_ansi,
     TextField{VEL_FIELD(settings.WillKeySound)}},
    {"[Путь к внешнему WAV файлу написания сообщения]"_ansi, TextField{VEL_FIELD(settings.KeySoundPath)}},
    {"[Будут ли быстрые сообщения посылаться сразу, или только появляться в текстовом поле]"_ansi,
     FlagField{VEL_FIELD(settings.FastPhaseNow)}},
    {"[Появится ли иконкуа программы в SystemTray]"_ansi, FlagField{VEL_FIELD(settings.ShowTrayIcon)}},
    {"[Будет ли программа запускаться свёрнутой в SystemTray]"_ansi,
     FlagField{VEL_FIELD(settings.StartHidden)}},
    {"[Будет ли иконка программы находиться в SystemTray'е даже при развёрнутой программе]"_ansi,
     FlagField{VEL_FIELD(settings.AlwaysShowTrayIcon)}},
    {"[Будет ли иконка в SystemTray'е мигать при получении сообщений и т.д.]"_ansi,
     FlagField{VEL_FIELD(settings.FlashTrayIcon)}},
    {"[Будут ли сообщения посылаться напрямую, или через сервер]"_ansi,
     FlagField{VEL_FIELD(settings.InstantMode)}},
    {"[Порт, по которому будут посылаться и приниматься сообщения (должен быть одинаковым у всех)]"_ansi,
     NumberField{VEL_FIELD(settings.UDPPort)}},
    {"[Имя удалённого компьютера по умолчанию]"_ansi, TextField{VEL_FIELD(settings.RemoteCompName)}},
    {"[Разрешить загрузку нескольких Chatwick'ов одновременно]"_ansi,
     FlagField{VEL_FIELD(settings.AllowMultiLoad)}},
}};

#undef VEL_FIELD

struct ReadValue {
  StoredState& state;
  const std::string& line;
  void operator()(NumberField f) const {
    // A value outside int32, or any text other than an optional sign and digits between blanks,
    // leaves the field at its earlier value.
    if (auto v = ParseWholeNumber(line, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max())) {
      f(state) = static_cast<std::int32_t>(*v);
    }
  }
  void operator()(FlagField f) const {
    // Any int16 value is taken, so "2" is stored and written back as 2 though IsOn reports it off;
    // "70000" is refused.
    if (auto v = ParseWholeNumber(line, std::numeric_limits<Flag>::min(), std::numeric_limits<Flag>::max())) {
      f(state) = static_cast<Flag>(*v);
    }
  }
  void operator()(WholeLineField f) const { f.get(state) = line; }
  // Only spaces are trimmed, at both ends.
  void operator()(TextField f) const { f.get(state) = std::string(TrimBlanks(line)); }
};

struct WriteValue {
  StoredState& state;
  std::string& out;
  // No line end is added here; the loop in SettingsFileText ends each value line.
  void operator()(NumberField f) const { out += FormatStoredNumber(f(state)); }
  void operator()(FlagField f) const { out += FormatStoredNumber(f(state)); }
  void operator()(WholeLineField f) const { out += f.get(state); }
  void operator()(TextField f) const { out += f.get(state); }
};

void ExpandAppPath(std::string& path, std::string_view program_directory) {
  constexpr std::string_view kMarker = "[App.Path]";
  // The match is case-sensitive and needs something after the marker, so a path that is just the
  // marker stays unchanged.
  if (path.size() > kMarker.size() && path.compare(0, kMarker.size(), kMarker) == 0) {
    path.replace(0, kMarker.size(), program_directory);
  }
}

}  // namespace

StoredState LoadSettingsFile(const std::string& path, std::string_view program_directory) {
  StoredState state;
  LineReader reader(path);
  std::string line;
  // The header lines are not compared. `more` short-circuits, so once a line is missing no further
  // reads happen and every later field keeps its initial value; a file that cannot be opened fails
  // at the first read.
  bool more = reader.Next(line) && reader.Next(line);  // the two header lines
  for (const ValueLine& v : kValueLines) {
    more = more && reader.Next(line);  // the comment
    more = more && reader.Next(line);  // the value
    if (!more) break;
    std::visit(ReadValue{state, line}, v.field);
  }

  SettingsRecord& s = state.settings;
  // Initial ports are 0, so a missing or short file gets the default ports here, as does a stored
  // port such as 70000.
  if (s.RemNetPort < 1 || s.RemNetPort > 65535) s.RemNetPort = kDefaultServerPort;
  if (s.UDPPort < 1 || s.UDPPort > 65535) s.UDPPort = kDefaultUdpPort;
  // With the directory C:\Vel, [App.Path]\ring.wav becomes C:\Vel\ring.wav. A later save writes
  // the expanded path, so the marker does not survive it.
  ExpandAppPath(s.ComeSoundPath, program_directory);
  ExpandAppPath(s.KeySoundPath, program_directory);
  // Only a StartHidden of exactly 1 forces the tray icon on, and a later save writes that forced
  // value.
  if (IsOn(s.StartHidden)) s.ShowTrayIcon = 1;
  return state;
}

std::string SettingsFileText(const StoredState& state) {
  StoredState copy = state;  // the field accessors are shared with reading, which writes
  std::string out;
  out.reserve(4096);
  const auto add_line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  add_line(kHeader1);
  add_line(kHeader2);
  for (const ValueLine& v : kValueLines) {
    add_line(v.comment);
    // Each value follows its comment, formatted by the visitor for the field's kind, then is ended
    // with CR LF.
    std::visit(WriteValue{copy, out}, v.field);
    out += "\r\n";
  }
  return out;
}

bool SaveSettingsFile(const std::string& path, const StoredState& state) {
  return WriteFileAtomically(path, SettingsFileText(state));
}

}  // namespace vel
