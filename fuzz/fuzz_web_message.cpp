// The bridge between a browser's WebSocket and the room: any message a browser sends, and any
// frame body, through both conversions. Traps:
//   - a browser message that becomes more than one frame (a terminator inside), or a line break
//     anywhere but after a private line's number;
//   - a frame body whose message holds a raw line break, or is neither a JSON object with a
//     "type" nor, for a public line, the line's text alone as a JSON string;
//   - Windows-1251 text that does not come back byte for byte from its UTF-8;
//   - the frames of a shared block, taken by browsers in stretches of their own while the block
//     grows, coming out other than each stretch's frames converted one by one.

#include <algorithm>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame_protocol.h"
#include "text/ansi.h"
#include "web_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vel;
  using namespace vel::relay;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string frame = BrowserMessageToFrame(input);
  if (frame.find(FrameTerminator) != std::string::npos) std::abort();
  std::string_view rest = frame;
  if (rest.starts_with(kSendPriVate)) {
    const std::size_t crlf = rest.find(kCrLf);
    if (crlf != std::string_view::npos) rest.remove_prefix(crlf + kCrLf.size());
  }
  if (rest.find_first_of("\r\n") != std::string_view::npos) std::abort();

  const std::string message = FrameToBrowserMessage(input);
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(message, ec);
  if (ec || message.find('\n') != std::string::npos) std::abort();
  if (v.is_string() ? v.as_string() != AnsiToUtf8(input)  // a public line: its text alone
                    : !v.is_object() || !v.as_object().contains("type")) {
    std::abort();
  }

  if (Utf8ToAnsi(AnsiToUtf8(input)) != input) std::abort();

  // The input's whole frames as one of the room's blocks; three browsers read it in turns the
  // input's first bytes choose, each from where it stopped to where the block has grown.
  std::vector<std::size_t> ends;  // after each frame
  for (std::size_t at = input.find(FrameTerminator); at != std::string_view::npos;
       at = input.find(FrameTerminator, at + FrameTerminator.size())) {
    ends.push_back(at + FrameTerminator.size());
  }
  if (ends.empty()) return 0;
  const auto block = std::make_shared<const std::string>(input.substr(0, ends.back()));
  BrowserMessages messages;
  std::size_t read_to[3] = {0, 0, 0};
  std::size_t grown = 0;  // frames in the block so far
  for (std::size_t i = 0; i < size && i < 64; ++i) {
    const auto choice = static_cast<unsigned char>(input[i]);
    grown = std::min(ends.size(), grown + choice / 3 % 4);
    std::size_t& from = read_to[choice % 3];
    const std::size_t to = grown > 0 ? ends[grown - 1] : 0;
    if (to <= from) continue;
    const std::string_view stretch = std::string_view(*block).substr(from, to - from);
    std::vector<BrowserMessages::Part> parts;
    messages.Convert(block, stretch, parts);
    std::string got;
    for (const auto& part : parts) got += part.bytes;
    if (got != FramesToBrowserMessage(stretch)) std::abort();
    from = to;
  }
  return 0;
}
