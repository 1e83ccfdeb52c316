// The bridge between a browser's WebSocket and the room: any message a browser sends, and any
// frame body, through both conversions. Traps:
//   - a browser message that becomes more than one frame (a terminator inside), or a line break
//     anywhere but after a private line's number;
//   - a frame body whose message is not a JSON object with a "type";
//   - Windows-1251 text that does not come back byte for byte from its UTF-8.

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/frame_protocol.h"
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
  if (ec || !v.is_object() || !v.as_object().contains("type")) std::abort();

  if (Utf8ToAnsiText(AnsiToUtf8Text(input)) != input) std::abort();
  return 0;
}
