#include "web_messages.h"

#include <boost/json.hpp>

#include "protocol/frame_protocol.h"
#include "text/ansi.h"

namespace vel::relay {

namespace json = boost::json;

namespace {

// How much of a message that is not understood goes into the refused frame (and so the log).
constexpr std::size_t kShownOfUnknown = 64;

// Text from the browser as it may stand in one frame: Windows-1251, control characters blank.
std::string FrameText(std::string_view utf8) {
  std::string s = Utf8ToAnsiText(utf8);
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return s;
}

std::string NotUnderstood(std::string_view json_text) {
  return "Send:Web?" + FrameText(json_text.substr(0, kShownOfUnknown));
}

const json::string* StringField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr ? v->if_string() : nullptr;
}

}  // namespace

std::string BrowserMessageToFrame(std::string_view json_text) {
  boost::system::error_code ec;
  json::parse_options opt;
  opt.max_depth = 4;
  const json::value v = json::parse(json::string_view(json_text.data(), json_text.size()), ec,
                                    json::storage_ptr(), opt);
  const json::object* o = ec ? nullptr : v.if_object();
  const json::string* type = o != nullptr ? StringField(*o, "type") : nullptr;
  if (type == nullptr) return NotUnderstood(json_text);
  if (*type == "name") {
    if (const json::string* name = StringField(*o, "name")) {
      return std::string(kSendMyName) + FrameText(*name);
    }
  } else if (*type == "line") {
    if (const json::string* text = StringField(*o, "text")) return FrameText(*text);
  } else if (*type == "private") {
    const json::string* text = StringField(*o, "text");
    const json::value* to = o->if_contains("to");
    if (text != nullptr && to != nullptr && to->is_int64() && to->get_int64() >= -32768 &&
        to->get_int64() <= 32767) {
      return std::string(kSendPriVate) + std::to_string(to->get_int64()) + std::string(kCrLf) +
             FrameText(*text);
    }
  } else if (*type == "fulltext") {
    return std::string(kSendGiveAll);
  }
  return NotUnderstood(json_text);
}

std::string FrameToBrowserMessage(std::string_view body) {
  const ReceivedFrame r = ClassifyReceivedFrame(body);
  json::object o;
  switch (r.kind) {
    case ReceivedKind::kPublicLine:
    case ReceivedKind::kPrivateLine:
      o["type"] = "line";
      o["private"] = r.kind == ReceivedKind::kPrivateLine;
      o["text"] = AnsiToUtf8Text(r.payload);
      break;
    case ReceivedKind::kParticipantList: {
      json::array list;
      for (const Participant& p : ReadParticipantEntries(r.payload)) {
        list.push_back(json::object{{"number", p.number}, {"name", AnsiToUtf8Text(p.name)}});
      }
      o["type"] = "names";
      o["participants"] = std::move(list);
      break;
    }
    case ReceivedKind::kFullText:
    case ReceivedKind::kFullTextWithoutText:
      o["type"] = "fulltext";
      o["text"] = r.kind == ReceivedKind::kFullText ? AnsiToUtf8Text(r.payload) : std::string();
      break;
  }
  return json::serialize(o);
}

std::string BrowserNotice(std::string_view utf8_text, std::int16_t number) {
  json::object o;
  o["type"] = "notice";
  o["text"] = utf8_text;
  if (number != 0) o["number"] = number;
  return json::serialize(o);
}

}  // namespace vel::relay
