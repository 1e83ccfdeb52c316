#pragma once
// One connection of the room on its transport (tcp_link.h: a desktop client's TCP socket,
// web_link.h: a browser's WebSocket). RelayServer keeps the links by connection id and passes on
// what the core asks of them; a link reads within the core's byte allowance, hands the core what
// arrived, and writes out what the core has for it. A new transport is one more Link.

#include <boost/asio.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "relay_core.h"
#include "web_messages.h"

namespace vel::relay {

namespace net = boost::asio;

class Link;

// What the links of one room share: kept by the driver.
struct LinkContext {
  LinkContext(net::io_context& i, RelayCore& c) : io(i), core(c), read_buffer(kReadBudget) {}

  // Takes a link that the core has opened into the table.
  void Add(const std::shared_ptr<Link>& link);
  std::shared_ptr<Link> Find(ConnectionId id) const;
  // Forgets the link of `id` (it is closed or being finished).
  void Forget(ConnectionId id, const Link* link);

  net::io_context& io;
  RelayCore& core;
  bool stopped = false;
  std::vector<char> read_buffer;  // one for every link: read, handed to the core, reused
  BrowserMessages browser_messages;  // the room's output as the browsers get it
  std::vector<std::shared_ptr<Link>> links;  // by connection id
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(LinkContext& context, ConnectionId id) : context_(context), id_(id) {}
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  ConnectionId id() const { return id_; }
  bool open() const { return open_; }

  // Reads (and greets, where the transport does) from now on.
  virtual void Start() = 0;
  // The core has output for it: send what RelayCore::Output holds, as far as it goes now.
  virtual void Write() = 0;
  // The core has ended the connection: close it (once what was taken is out, where that applies).
  virtual void Drop() = 0;
  // Closes the socket at once.
  virtual void Close() = 0;

  // The core said it may be read again.
  void ResumeReading();

 protected:
  // Reads within the core's allowance until there is nothing to read or it is held back.
  virtual void Read() = 0;
  // The core gives nothing to read now: wait for ResumeReading.
  void HoldBack() { held_back_ = true; }
  // The socket failed or the peer went: close it and let the core forget the connection.
  void Lost(std::string_view why);

  LinkContext& context_;
  ConnectionId id_;
  bool open_ = true;

 private:
  bool held_back_ = false;
};

// One gathered write to a non-blocking socket: pieces added in order, the first `skip` bytes of
// them left out (sent before), at most kPieces of them per write.
class GatheredWrite {
 public:
  static constexpr int kPieces = 64;
  explicit GatheredWrite(std::size_t skip) : skip_(skip) {}
  // False when no more pieces fit.
  bool Add(std::string_view bytes);
  // Sends what was added. Whether the socket took all of it; `sent` the bytes it took; `error`
  // empty but when the socket failed (full is not failed).
  bool Send(platform::NativeSocket socket, std::size_t& sent, std::string& error);

 private:
  platform::Piece iov_[kPieces];
  int count_ = 0;
  std::size_t skip_;
  std::size_t offered_ = 0;
};

// Sets what every room socket needs: no delay for sparse lines, keep-alive (a computer switched
// off leaves the list within ~2 min), and a fixed kernel send buffer, so that the output bound,
// not the kernel, decides how far a reader may fall behind.
void TuneSocket(net::ip::tcp::socket& socket);

// Opens `acceptor` on address:port, listening (the address may be taken again at once after a
// restart). When it cannot, `error` says why; `what` follows the address in it (" для
// веб-страницы"), so the log tells which of the server's ports it was.
bool ListenOn(net::ip::tcp::acceptor& acceptor, const std::string& address, std::uint16_t port,
              std::string_view what, std::string& error);

}  // namespace vel::relay
