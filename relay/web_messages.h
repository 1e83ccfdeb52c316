#pragma once
// What a browser and velserver say to each other on the WebSocket: JSON (UTF-8). The bridge turns
// a browser's message (one object) into the one frame a desktop client would have sent, and every
// frame the room sends into one JSON value, so that a browser goes through the same room logic
// (RelayCore) as a desktop client, and the desktop clients see ordinary frames.
//
// From the browser:
//   {"type":"name","name":"Петя"}                    "Send:MyName" + name
//   {"type":"line","text":"Петя: привет"}             a public line, as written
//   {"type":"private","to":5,"text":"Петя: привет"}   "Send:PriVate" + 5 + CR LF + text
//   {"type":"fulltext"}                               "Send:GiveAll"
// The page writes lines as the desktop client does: its own name, ": ", the text. Text is
// converted to Windows-1251 (a character the code page lacks becomes "?"), and control
// characters become blanks so that one message is always exactly one frame. Anything else (not
// JSON, another type, a field missing or of the wrong kind) becomes a command the room does not
// know ("Send:Web?..."): refused and logged by the room's rules, and counted against its flood
// allowance like any other frame.
//
// From the server, one or more JSON values per message, each followed by LF (a value never holds
// a raw line break: JSON writes it as \n), so that the room's lines of a pass reach a browser as
// one message. A public line, by far the most common, is its text alone, so that it costs a
// browser no more bytes than its frame costs a desktop client:
//   "Петя: привет"                                          a public line
//   {"type":"line","private":true,"text":"Петя: привет"}    a private line (to or from us)
//   {"type":"names","participants":[{"number":1,"name":"Петя"}, ...]}   the list, in join order
//   {"type":"fulltext","text":"..."}   the conversation, lines joined by CR LF
//   {"type":"notice","text":"...","number":7}   from the bridge itself: "number" is the browser's
//                                                own participant number, given once on connect

#include <array>
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vel::relay {

// The JSON object of a message from a page (nested at most 4 deep, as no message of ours is
// deeper) into `into`; false when the text is not JSON or not an object.
bool ParseObject(std::string_view json_text, boost::json::object& into);
// The string at `key`; null when it is missing or not a string.
const boost::json::string* StringField(const boost::json::object& o, std::string_view key);

// The frame body (Windows-1251, without the terminator) for one browser message.
std::string BrowserMessageToFrame(std::string_view json);

// The browser message (UTF-8 JSON) for one frame body the room sends.
std::string FrameToBrowserMessage(std::string_view body);

// The browser message for whole frames, each with its terminator: their JSON values, each followed
// by LF.
std::string FramesToBrowserMessage(std::string_view frames);

// The room's shared output converted for browsers once per frame, whatever pieces each browser
// takes it in: browsers that read at different times take different stretches of the same
// shared blocks, and each stretch of whole frames is cut from what an earlier browser had
// converted (the frames beyond it are converted once and kept for the next ones). The last few
// blocks are kept, with their owners, so that the bytes at a block's address stay the same.
class BrowserMessages {
 public:
  struct Part {
    std::shared_ptr<const std::string> owner;  // keeps `bytes` alive
    std::string_view bytes;
  };

  // Appends to `out` the message text for `frames`: whole frames lying within `*owner`.
  void Convert(const std::shared_ptr<const std::string>& owner, std::string_view frames,
               std::vector<Part>& out);

 private:
  struct Mark {
    std::size_t raw;     // a frame's start in the block
    std::uint32_t part;  // where its object starts in the converted parts
    std::uint32_t at;
  };
  struct Block {
    std::shared_ptr<const std::string> owner;
    std::uint64_t used = 0;
    std::size_t begin = 0, done = 0;  // the raw stretch converted so far
    std::vector<std::shared_ptr<const std::string>> parts;
    std::vector<Mark> marks;  // at every frame start in [begin, done)
  };
  std::array<Block, 8> blocks_;
  std::uint64_t clock_ = 0;
};

// A notice from the bridge; `number` is left out when 0.
std::string BrowserNotice(std::string_view utf8_text, std::int16_t number = 0);


}  // namespace vel::relay
