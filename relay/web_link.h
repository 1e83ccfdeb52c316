#pragma once
// A browser's connection: a WebSocket whose JSON messages are turned into the frames a desktop
// client would send and back (web_messages.h). Read in pieces within the core's byte allowance,
// counted as they arrive; the frame a message becomes goes to the core once it is complete. The
// room's output is taken from the core only while nothing is being written, so that a browser
// that does not read is left behind with its output in the core and cut there like any slow
// reader; what was taken goes out as one message.

#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "link.h"

#ifdef VELSERVER_TLS
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#endif

namespace vel::relay {

// The longest WebSocket message a browser may send: a frame of kMaxFrame written as JSON with
// every character escaped, and the message around it. What the bridge makes of it is bound by
// kMaxFrame as any frame is.
inline constexpr std::size_t kMaxWebMessage = 6 * kMaxFrame + 1024;
// A browser the room has ended gets what was taken for it (a kicked one his last word) within
// this long, then its connection is closed regardless.
inline constexpr std::chrono::seconds kWebFinishGrace{5};

// What a browser's socket may give: the core's byte allowance for its connection, asked before
// every read of the socket and charged with every byte read. Beast reads a message's frame
// headers, control frames (pings, pongs, a close) and empty continuations within one read of a
// message, so they are counted here, where they come off the socket, not by the payload a read
// returns. Over the allowance a read waits, a second at a time, until the core allows more, as a
// desktop client's socket waits unread.
class BrowserBudget {
 public:
  // From the moment the core has the connection; the handshake before it is bounded by the
  // page's own slots.
  void Attach(RelayCore& core, ConnectionId id) {
    core_ = &core;
    id_ = id;
  }
  void Detach() { core_ = nullptr; }

 private:
  friend class boost::beast::rate_policy_access;
  std::size_t available_read_bytes() {
    return core_ != nullptr ? core_->ReadAllowance(id_, Clock::now()) : kReadBudget;
  }
  std::size_t available_write_bytes() { return std::numeric_limits<std::size_t>::max(); }
  void transfer_read_bytes(std::size_t n) {
    if (core_ != nullptr) core_->Count(id_, n);
  }
  void transfer_write_bytes(std::size_t) {}
  void on_timer() {}

  RelayCore* core_ = nullptr;
  ConnectionId id_ = 0;
};

using BrowserSocket =
    boost::beast::basic_stream<net::ip::tcp, net::any_io_executor, BrowserBudget>;

// On the bare socket: the HTTP request before the upgrade is read with a time limit of its own,
// and the WebSocket keeps its own timeouts. Beast reads the browser's messages (and answers its
// control frames) within BrowserBudget; the room's messages are written straight to the socket
// (see WriteMessage).
using WebSocket = boost::beast::websocket::stream<BrowserSocket>;

// With TLS on the web port (tls.h), the TLS stream sits on a BrowserSocket, so that a browser's
// allowance counts what comes off the socket: TLS records and the handshake too.
#ifdef VELSERVER_TLS
using TlsContext = net::ssl::context;
using BrowserTlsStream = boost::beast::ssl_stream<BrowserSocket>;
#else
// A build without OpenSSL: LoadTls refuses, so these are never made; they only keep one code path.
class TlsContext {};
struct BrowserTlsStream : BrowserSocket {
  using BrowserSocket::BrowserSocket;
};
// a WebSocket ends its stream through these, found by the stream's type
inline void teardown(boost::beast::role_type role, BrowserTlsStream& stream,
                     boost::beast::error_code& ec) {
  boost::beast::teardown(role, static_cast<BrowserSocket&>(stream), ec);
}
template <class Handler>
void async_teardown(boost::beast::role_type role, BrowserTlsStream& stream, Handler&& handler) {
  boost::beast::async_teardown(role, static_cast<BrowserSocket&>(stream),
                               std::forward<Handler>(handler));
}
#endif

// A browser's WebSocket (the pupils' page or the teacher's console) over TLS.
using WebTlsSocket = boost::beast::websocket::stream<BrowserTlsStream>;

class WebLink final : public Link {
 public:
  // `ws` has been upgraded; the core has opened `id` for it.
  WebLink(LinkContext& context, ConnectionId id, std::unique_ptr<WebSocket> ws)
      : Link(context, id), ws_(std::move(ws)) {}
  // Over TLS: the room's messages go through the TLS stream as Beast writes them.
  WebLink(LinkContext& context, ConnectionId id, std::unique_ptr<WebTlsSocket> tls)
      : Link(context, id), tls_(std::move(tls)) {}

  void Start() override;
  void Write() override;
  void Drop() override;
  void Close() override;

 private:
  void Read() override;
  void WriteMessage();
  void SendMessage();
  void WriteTls();
  BrowserSocket& Lowest();
  void MessageDone(const std::string& error);
  void Finish();
  std::shared_ptr<WebLink> self() {
    return std::static_pointer_cast<WebLink>(shared_from_this());
  }

  std::unique_ptr<WebSocket> ws_;  // null over TLS
  std::unique_ptr<WebTlsSocket> tls_;  // null on the bare socket
  std::vector<net::const_buffer> tls_out_;  // the parts of the message TLS is writing
  boost::beast::flat_buffer in_;  // the message being read, up to kMaxWebMessage
  bool reading_ = false;
  bool writing_ = false;
  bool finishing_ = false;  // ended by the room: writing out to_send_, then closing
  // Converted, not yet written: the parts of the next message (JSON values, each followed by
  // LF), mostly shared with every other browser given the same frames.
  std::vector<BrowserMessages::Part> to_send_;
  // The message being written: its frame header, and how much of header and parts is out.
  std::array<unsigned char, 10> header_{};
  std::size_t header_size_ = 0;
  std::size_t message_size_ = 0;
  std::size_t written_ = 0;
  FrameSplitter out_frames_{kMaxUnsent};
  // What this link holds for its browser (RelayCore::Holding), as last told to the core.
  void ReportHolding();
  std::size_t reported_ = 0;
};

}  // namespace vel::relay
