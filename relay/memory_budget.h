#pragma once
// The room's memory as one account: what every connection holds for itself (lines for it alone,
// what its transport made for it alone, what it sent that waits to be handled, its own state)
// plus the shared output blocks counted once, however many readers hold them. Past the bound the
// connections holding the most are cut first (RelayCore::CutTheHoarders).

#include <cstddef>
#include <memory>
#include <string>

namespace vel::relay {

// The room's bound by default: far above an honest room of 999 (under 16 MiB measured), far
// below what a school computer can give the server.
inline constexpr std::size_t kDefaultMemoryLimit = 256u << 20;
// What a connection costs the server beyond what it holds: the core's bookkeeping, its queue's
// pieces, the link and its socket's state. Measured under 4,000 hoarders: the allocator's bytes in
// use stood 8 KiB a connection above an account that counted 4 KiB (docs/reliability.md).
inline constexpr std::size_t kConnectionCost = 12 * 1024;
// What a browser's WebSocket costs beyond that (Beast's stream and its buffers).
inline constexpr std::size_t kBrowserCost = 28 * 1024;
// A connection's frame buffers are let go once empty when they have grown past this (a long
// frame leaves them grown; 4,000 connections each keeping two of 64 KiB would hold 512 MiB).
inline constexpr std::size_t kIdleSplitterBytes = 4 * 1024;
// Past the bound the cut goes on until the account is this many eighths of it, so that the
// next burst does not cut again at once.
inline constexpr std::size_t kMemoryLowWaterEighths = 7;

// Blocks of shared output whose bytes are counted while any reader holds them.
class SharedBlocks {
 public:
  // An empty string with room for `capacity` bytes, counted until its last holder lets go.
  std::shared_ptr<std::string> Make(std::size_t capacity) {
    auto* text = new std::string;
    text->reserve(capacity);
    const std::size_t bytes = text->capacity();
    *alive_ += bytes;
    return std::shared_ptr<std::string>(text, [alive = alive_, bytes](std::string* s) {
      *alive -= bytes;
      delete s;
    });
  }
  std::size_t alive() const { return *alive_; }

 private:
  // shared with the blocks' deleters: a block may outlive the room that made it (a browser's
  // message on its way while the server stops)
  std::shared_ptr<std::size_t> alive_ = std::make_shared<std::size_t>(0);
};

}  // namespace vel::relay
