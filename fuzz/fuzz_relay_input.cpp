// What one connection sends the relay server: cut into frames under the server's 64 KiB bound and
// sorted into commands, as the server does for every connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/frame_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vel::FrameSplitter splitter(64 * 1024);
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 32;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    splitter.Feed(std::string_view(bytes).substr(at, piece));
    std::string_view frame;
    for (auto e = splitter.Next(frame); e != vel::FrameSplitter::Event::kNeedMore; e = splitter.Next(frame)) {
      if (e != vel::FrameSplitter::Event::kFrame) continue;
      if (frame.size() > 64 * 1024) __builtin_trap();
      if (frame.find(vel::FrameTerminator) != std::string_view::npos) __builtin_trap();
      const vel::ClientFrame f = vel::ParseClientFrame(frame);
      if (f.text.size() > frame.size()) __builtin_trap();
    }
  }
  return 0;
}
