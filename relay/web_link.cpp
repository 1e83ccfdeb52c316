#include "web_link.h"

#include <algorithm>

#include "tls.h"

namespace vel::relay {

namespace {

namespace websocket = boost::beast::websocket;

// What one pass takes from the core for a browser before writing it out.
constexpr std::size_t kWebTakeBudget = 256 * 1024;

}  // namespace

BrowserSocket& WebLink::Lowest() {
  if (tls_) return boost::beast::get_lowest_layer(*tls_);
  return ws_->next_layer();
}

void WebLink::Close() {
  Lowest().rate_policy().Detach();
  Lowest().close();  // a read waiting for its allowance ends too
}

void WebLink::Start() {
  boost::system::error_code ec;
  if (ws_) ws_->next_layer().socket().non_blocking(true, ec);  // for SendMessage's own writes
  TuneSocket(Lowest().socket());
  Lowest().rate_policy().Attach(context_.core, id_);
  auto notice = std::make_shared<const std::string>(
      BrowserNotice("вы в комнате", context_.core.Number(id_)) + "\n");
  to_send_.push_back({notice, *notice});
  Write();
  ReportHolding();
  Read();
}

// The message on its way and a full text being put together count as this browser's output, in
// its bound and in the room's memory, as what waits in the core does; so does Beast's state.
void WebLink::ReportHolding() {
  if (!open_) return;  // the core has forgotten the id
  if (in_.size() == 0 && in_.capacity() > kIdleSplitterBytes) in_.shrink_to_fit();
  std::size_t bytes = kBrowserCost + out_frames_.capacity() + in_.capacity();
  if (tls_) bytes += kBrowserTlsCost;
  for (const auto& part : to_send_) bytes += part.bytes.size();
  if (bytes == reported_) return;
  reported_ = bytes;
  context_.core.Holding(id_, bytes);
}

// A piece at a time, as the core allows: a browser over its allowance is not read until the core
// says ResumeReading, and what it sends meanwhile waits in its socket. The bytes are counted as
// they come off the socket (BrowserBudget), frames and control frames included.
void WebLink::Read() {
  if (!open_ || reading_ || context_.stopped) return;
  const std::size_t allowed = context_.core.ReadAllowance(id_, Clock::now());
  if (allowed == 0) {
    HoldBack();
    return;
  }
  reading_ = true;
  auto done = [link = self()](const boost::system::error_code& ec, std::size_t) {
    link->reading_ = false;
    if (!link->open_ || link->context_.stopped) return;
    if (ec == websocket::error::message_too_big) {
      link->Lost("сообщение длиннее " + std::to_string(kMaxWebMessage / 1024) + " КиБ");
      return;
    }
    if (ec) {
      link->Lost(ec == websocket::error::closed ? "отключился" : "отключился: " + ec.message());
      return;
    }
    RelayCore& core = link->context_.core;
    if (link->ws_ ? link->ws_->is_message_done() : link->tls_->is_message_done()) {
      const auto data = link->in_.cdata();
      std::string frame = BrowserMessageToFrame(
          std::string_view(static_cast<const char*>(data.data()), data.size()));
      link->in_.consume(link->in_.size());
      frame += FrameTerminator;
      core.Receive(link->id_, frame, Clock::now(), /*counted=*/true);
      link->ReportHolding();  // its message buffer, grown to the message, goes or is counted
    }
    link->Read();
  };
  if (tls_) {
    tls_->async_read_some(in_, std::min(allowed, kReadBudget), std::move(done));
  } else {
    ws_->async_read_some(in_, std::min(allowed, kReadBudget), std::move(done));
  }
}

// Takes the room's frames for a browser (only while nothing is being written to it) and writes
// them out as one message, however many there are: one write per pass and browser, as a
// desktop client gets one gathered write.
void WebLink::Write() {
  if (!open_ || writing_ || context_.stopped) return;
  RelayCore& core = context_.core;
  std::size_t taken = 0;
  while (taken < kWebTakeBudget) {
    std::size_t offset = 0;
    const auto out = core.Output(id_, offset);
    if (out.empty()) break;
    const std::string_view piece = out[0].bytes.substr(offset);
    if (out_frames_.unread() == 0 && piece.ends_with(FrameTerminator)) {
      // whole frames (the room's lines of a pass, a list): as every other browser gets them
      context_.browser_messages.Convert(out[0].owner, piece, to_send_);
    } else {
      // a frame in several pieces (a full text): put together for this browser alone
      out_frames_.Feed(piece);
      std::string message;
      std::string_view frame;
      for (auto event = out_frames_.Next(frame); event != FrameSplitter::Event::kNeedMore;
           event = out_frames_.Next(frame)) {
        if (event != FrameSplitter::Event::kFrame) continue;
        message += FrameToBrowserMessage(frame);
        message += '\n';
      }
      if (!message.empty()) {
        auto text = std::make_shared<const std::string>(std::move(message));
        to_send_.push_back({text, *text});
      }
      // the frame put together is out of it: a buffer grown past the usual goes too, not kept
      // for the next one (a small one stays, or every message would allocate it again)
      if (out_frames_.unread() == 0 && out_frames_.capacity() > kIdleSplitterBytes) {
        out_frames_.Release();
      }
    }
    taken += piece.size();
    core.Sent(id_, piece.size());
    if (!open_) return;
  }
  if (!to_send_.empty()) WriteMessage();
  ReportHolding();
}

// Writes everything in to_send_ as one message, straight to the socket as a desktop client's
// output is written: a server's text frame is a header of 2-10 bytes and the bytes unmasked, so
// the parts go out with gathered writes, without a copy and without Beast's and Asio's per-write
// machinery (one message per pass and browser). Then takes the next (Write), or, once the room has
// ended the connection, writes out what is left and closes (Finish).
void WebLink::WriteMessage() {
  writing_ = true;
  if (tls_) {
    WriteTls();
    return;
  }
  std::size_t size = 0;
  for (const auto& part : to_send_) size += part.bytes.size();
  header_[0] = 0x81;  // the whole message in one text frame
  if (size < 126) {
    header_[1] = static_cast<unsigned char>(size);
    header_size_ = 2;
  } else if (size <= 0xFFFF) {
    header_[1] = 126;
    header_size_ = 4;
  } else {
    header_[1] = 127;
    header_size_ = 10;
  }
  for (std::size_t i = 2; i < header_size_; ++i) {
    header_[i] = static_cast<unsigned char>(size >> (8 * (header_size_ - 1 - i)));
  }
  message_size_ = header_size_ + size;
  written_ = 0;
  SendMessage();
}

void WebLink::SendMessage() {
  auto& socket = ws_->next_layer().socket();
  for (;;) {
    GatheredWrite write(written_);
    write.Add(std::string_view(reinterpret_cast<const char*>(header_.data()), header_size_));
    for (const auto& part : to_send_) {
      if (!write.Add(part.bytes)) break;
    }
    std::size_t sent = 0;
    std::string error;
    const bool all = write.Send(socket.native_handle(), sent, error);
    if (!error.empty()) {
      MessageDone(error);
      return;
    }
    written_ += sent;
    if (written_ == message_size_) {
      MessageDone({});
      return;
    }
    if (all) continue;  // more pieces than one write takes
    // the socket is full
    socket.async_wait(net::ip::tcp::socket::wait_write,
                      [link = self()](const boost::system::error_code& ec) {
                        if (ec == net::error::operation_aborted) return;
                        if (ec) {
                          link->MessageDone(ec.message());
                          return;
                        }
                        link->SendMessage();
                      });
    return;
  }
}

// Over TLS the frame goes through the TLS stream: the same parts as one message, Beast putting its
// header before them and its own control frames (pongs, a close) between messages, never inside.
void WebLink::WriteTls() {
  tls_out_.clear();
  for (const auto& part : to_send_) tls_out_.emplace_back(part.bytes.data(), part.bytes.size());
  tls_->async_write(tls_out_, [link = self()](const boost::system::error_code& ec, std::size_t) {
    if (ec == net::error::operation_aborted) return;
    link->MessageDone(ec ? ec.message() : std::string());
  });
}

void WebLink::MessageDone(const std::string& error) {
  writing_ = false;
  to_send_.clear();
  if (finishing_) {
    if (!error.empty()) {
      Close();
    } else {
      Finish();
    }
    return;
  }
  if (!open_ || context_.stopped) return;
  if (!error.empty()) {
    Lost("отключился: " + error);
    return;
  }
  Write();
}

void WebLink::Drop() {
  open_ = false;
  if (writing_ || !to_send_.empty()) {
    Finish();  // what the core counted as sent is still on its way
  } else {
    Close();
  }
}

// The room has ended this browser's connection while messages taken for it were still unwritten:
// they go out first (within kWebFinishGrace), then the connection is closed.
void WebLink::Finish() {
  if (context_.stopped) {
    Close();
    return;
  }
  if (!finishing_) {
    finishing_ = true;
    auto grace = std::make_shared<net::steady_timer>(context_.io, kWebFinishGrace);
    grace->async_wait([link = self(), grace](const boost::system::error_code&) { link->Close(); });
  }
  if (writing_) return;
  if (to_send_.empty()) {
    Close();
    return;
  }
  WriteMessage();
}

}  // namespace vel::relay
