/*
 * Converts between the browser's JSON messages and the room's frames, in both directions. A
 * browser's message is parsed into one object, its type is chosen, and its text is narrowed by
 * FrameText so that it fills exactly one frame; anything else becomes a Send:Web? command carrying
 * the start of the raw text. Each outgoing frame is classified and written as one JSON value
 * followed by LF. BrowserMessages::Convert caches that output per shared buffer, so browsers
 * reading the same frames at different offsets share one conversion.
 */
#include "web_messages.h"

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "protocol/frame_protocol.h"
#include "text/ansi.h"

namespace vel::relay {

namespace json = boost::json;

namespace {

// How much of a message that is not understood goes into the refused frame (and so the log).
constexpr std::size_t kShownOfUnknown = 64;

// Text from the browser as it may stand in one frame: Windows-1251, control characters blank.
std::string FrameText(std::string_view utf8) {
  std::string s = Utf8ToAnsi(utf8);
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes 0x00 to 0x1F and 0x7F become blanks after the code-page conversion, so a CR or LF
    // typed in the page cannot end the frame early.
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return s;
}

std::string NotUnderstood(std::string_view json_text) {
  // The raw JSON is cut to its first kShownOfUnknown bytes before conversion, so a long unknown
  // message costs at most that much in the frame.
  return "Send:Web?" + FrameText(json_text.substr(0, kShownOfUnknown));
}

}  // namespace

bool ParseObject(std::string_view json_text, json::object& into) {
  boost::system::error_code ec;
  json::parse_options opt;
  // Deeper nesting becomes a parse error, refused like any text that is not JSON.
  opt.max_depth = 4;
  json::value v = json::parse(json::string_view(json_text.data(), json_text.size()), ec,
                              json::storage_ptr(), opt);
  if (ec || !v.is_object()) return false;
  into = std::move(v.get_object());
  return true;
}

const json::string* StringField(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr ? v->if_string() : nullptr;
}

std::string BrowserMessageToFrame(std::string_view json_text) {
  json::object o;
  const json::string* type = ParseObject(json_text, o) ? StringField(o, "type") : nullptr;
  if (type == nullptr) return NotUnderstood(json_text);
  if (*type == "name") {
    if (const json::string* name = StringField(o, "name")) {
      return std::string(kSendMyName) + FrameText(*name);
    }
  } else if (*type == "line") {
    if (const json::string* text = StringField(o, "text")) return FrameText(*text);
  } else if (*type == "private") {
    const json::string* text = StringField(o, "text");
    const json::value* to = o.if_contains("to");
    // "to" must be a JSON integer in the 16-bit signed range: 5 passes, while 5.0 (a double), "5"
    // (a string) or 40000 falls through to NotUnderstood.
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
      // the most common message by far, written straight (every line of the room, once per
      // line): a public line is its text alone, as few bytes as its frame; "private" only where
      // it is true
      if (r.kind == ReceivedKind::kPublicLine) {
        return json::serialize(json::string_view(AnsiToUtf8(r.payload)));
      }
      return R"({"type":"line","private":true,"text":)" +
             json::serialize(json::string_view(AnsiToUtf8(r.payload))) + "}";
    case ReceivedKind::kParticipantList: {
      json::array list;
      for (const Participant& p : ReadParticipantEntries(r.payload)) {
        list.push_back(json::object{{"number", p.number}, {"name", AnsiToUtf8(p.name)}});
      }
      o["type"] = "names";
      o["participants"] = std::move(list);
      break;
    }
    case ReceivedKind::kFullText:
    case ReceivedKind::kFullTextWithoutText:
      o["type"] = "fulltext";
      // Without text the value still carries an empty "text", so the page sees one shape either
      // way.
      o["text"] = r.kind == ReceivedKind::kFullText ? AnsiToUtf8(r.payload) : std::string();
      break;
  }
  // A frame kind this switch does not name leaves the object empty and comes out as {}.
  return json::serialize(o);
}

std::string FramesToBrowserMessage(std::string_view frames) {
  std::string message;
  for (std::size_t at = 0; at < frames.size();) {
    const std::size_t end = frames.find(FrameTerminator, at);
    // A trailing piece with no terminator is dropped, never sent as part of a frame.
    if (end == std::string_view::npos) break;
    message += FrameToBrowserMessage(frames.substr(at, end - at));
    message += '\n';
    at = end + FrameTerminator.size();
  }
  return message;
}

void BrowserMessages::Convert(const std::shared_ptr<const std::string>& owner,
                              std::string_view frames, std::vector<Part>& out) {
  // x and y are offsets inside *owner, so `frames` must point into that string; a block is found
  // by its owner and addressed by these offsets.
  const std::size_t x = static_cast<std::size_t>(frames.data() - owner->data());
  const std::size_t y = x + frames.size();
  Block* block = nullptr;
  for (Block& b : blocks_) {
    if (b.owner == owner) block = &b;
  }
  if (block == nullptr) {
    // No block has this owner: the least recently used of the eight is reused, starting empty with
    // begin and done at x.
    block = &*std::min_element(blocks_.begin(), blocks_.end(),
                               [](const Block& a, const Block& b) { return a.used < b.used; });
    *block = Block{owner, 0, x, x, {}, {}};
  }
  block->used = ++clock_;
  // (a copy: the marks grow below)
  auto find = [&](std::size_t raw) -> std::optional<Mark> {
    const auto m = std::lower_bound(block->marks.begin(), block->marks.end(), raw,
                                    [](const Mark& mark, std::size_t r) { return mark.raw < r; });
    if (m != block->marks.end() && m->raw == raw) return *m;
    return std::nullopt;
  };
  std::optional<Mark> start = x < block->done ? find(x) : std::nullopt;
  // A start before begin, or inside the converted stretch but not on a recorded frame start,
  // cannot be cut from the parts, so it is converted on its own.
  if (x < block->begin || (x < block->done && !start)) {
    // before what this block holds (a browser far behind the others): for it alone
    auto text = std::make_shared<const std::string>(FramesToBrowserMessage(frames));
    out.push_back({text, *text});
    return;
  }
  if (y > block->done) {
    // the frames past what is converted, once for every browser
    auto text = std::make_shared<std::string>();
    const auto part = static_cast<std::uint32_t>(block->parts.size());
    // Everything from done up to y is converted into one new part, including frames between done
    // and x when this reader starts beyond done.
    std::string_view rest = std::string_view(*owner).substr(block->done, y - block->done);
    std::size_t raw = block->done;
    while (!rest.empty()) {
      const std::size_t end = rest.find(FrameTerminator);
      if (end == std::string_view::npos) break;  // whole frames only: cannot happen
      // raw only grows, so the marks stay sorted for the binary search in find.
      block->marks.push_back({raw, part, static_cast<std::uint32_t>(text->size())});
      *text += FrameToBrowserMessage(rest.substr(0, end));
      *text += '\n';
      raw += end + FrameTerminator.size();
      rest.remove_prefix(end + FrameTerminator.size());
    }
    block->parts.push_back(std::move(text));
    block->done = y;
    if (!start) start = find(x);
  }
  // When y reaches done no stop mark is needed: the stretch runs to the end of the last part.
  const std::optional<Mark> stop = y < block->done ? find(y) : std::nullopt;
  if (!start || (y < block->done && !stop)) {  // not at frame starts: cannot happen
    auto text = std::make_shared<const std::string>(FramesToBrowserMessage(frames));
    out.push_back({text, *text});
    return;
  }
  // Example: done was 100 in part 0 and a reader asks for [40,160): start is the mark at 40,
  // frames 100 to 160 become part 1, and the output is part 0 from that mark's offset to its end,
  // then all of part 1.
  std::uint32_t part = start->part;
  std::size_t at = start->at;
  const std::uint32_t end_part = stop ? stop->part : static_cast<std::uint32_t>(block->parts.size() - 1);
  const std::size_t end_at = stop ? stop->at : block->parts.back()->size();
  for (; part < end_part; ++part, at = 0) {
    const auto& p = block->parts[part];
    if (at < p->size()) out.push_back({p, std::string_view(*p).substr(at)});
  }
  if (end_at > at) {
    const auto& p = block->parts[part];
    out.push_back({p, std::string_view(*p).substr(at, end_at - at)});
  }
}

std::string BrowserNotice(std::string_view utf8_text, std::int16_t number) {
  json::object o;
  o["type"] = "notice";
  o["text"] = utf8_text;
  if (number != 0) o["number"] = number;
  return json::serialize(o);
}

}  // namespace vel::relay
