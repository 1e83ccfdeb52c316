/*
 * Drives one teacher's console over its WebSocket. Start sets the read limit and text frames,
 * queues the state and begins the read loop; each message read takes one token from `actions_` and
 * goes to the console's Action, or is answered "too fast" when none is left. Outgoing messages
 * wait in `out_`, with their total bytes in `queued_`, and WriteNext writes them one at a time.
 * End queues the signed-out message and closes once the queue is written. Every completion handler
 * holds a shared pointer to the link, and checks `open_` and `console_` so that nothing runs after
 * Close.
 */
#include "teacher_link.h"

#include "relay_core.h"
#include "teacher_console.h"
#include "teacher_messages.h"

namespace vel::relay {

namespace websocket = boost::beast::websocket;

void TeacherLink::Start(std::string state) {
  // A longer incoming message fails the read with message_too_big, which is handled below; every
  // write goes out as a text frame.
  WithSocket([](auto& ws) {
    ws.read_message_max(kMaxConsoleMessage);
    ws.text(true);
  });
  // The state is queued before the first read, so it is always the first message the console gets.
  Send(std::move(state));
  Read();
}

void TeacherLink::Read() {
  auto done = [link = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    // After Close, `console_` is null, so a late completion never calls into the console.
    if (!link->open_ || link->console_ == nullptr) return;
    if (ec) {
      // Only an oversized message gets a reason: 16 * 1024 / 1024 gives "16 КиБ". Any other error,
      // such as the peer going away, is passed on with an empty one.
      link->console_->Gone(*link, ec == websocket::error::message_too_big
                                      ? "сообщение длиннее " + std::to_string(kMaxConsoleMessage / 1024) + " КиБ"
                                      : std::string());
      link->Close();
      return;
    }
    const auto data = link->in_.cdata();
    const std::string message(static_cast<const char*>(data.data()), data.size());
    // Everything read is consumed, so the next read starts with an empty buffer.
    link->in_.consume(link->in_.size());
    if (link->actions_.TryTake(1, TokenBucket::Clock::now())) {
      link->console_->Action(*link, message);
    } else {
      // A refused action is still parsed, but only for its id, so the console can match the answer
      // to its request.
      link->Send(AnswerMessage(ParseConsoleMessage(message).id, false,
                               "слишком часто: не больше " + std::to_string(kConsoleActionsPerSecond) +
                                   " действий в секунду"));
    }
    // Action may have closed or ended the link, so the next read is armed only when neither has
    // happened.
    if (link->open_ && !link->ending_) link->Read();
  };
  WithSocket([&](auto& ws) { ws.async_read(in_, std::move(done)); });
}

void TeacherLink::Send(std::string message) {
  if (!open_ || ending_) return;
  if (queued_ + message.size() > kMaxConsoleQueued) {
    if (console_ != nullptr) console_->Gone(*this, "не успевает читать");
    Close();
    return;
  }
  queued_ += message.size();
  out_.push_back(std::move(message));
  WriteNext();
}

void TeacherLink::WriteNext() {
  // `writing_` keeps a single async_write in flight at a time.
  if (writing_ || !open_) return;
  if (out_.empty()) {
    // With the queue drained after End, the socket can be closed now.
    if (ending_) Close();
    return;
  }
  writing_ = true;
  auto done = [link = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    link->writing_ = false;
    if (!link->open_) return;
    // The message just written was left at the front until now because the write's buffer pointed
    // into it.
    link->queued_ -= link->out_.front().size();
    link->out_.pop_front();
    if (ec) {
      if (link->console_ != nullptr) link->console_->Gone(*link, {});
      link->Close();
      return;
    }
    link->WriteNext();
  };
  WithSocket([&](auto& ws) { ws.async_write(net::buffer(out_.front()), std::move(done)); });
}

void TeacherLink::End(std::string_view why) {
  if (!open_ || ending_) return;
  // The signed-out message is sent before `ending_` is set, because Send refuses anything once it
  // is set.
  Send(SignedOutMessage(why));
  ending_ = true;
  // If a write is already running, its completion calls WriteNext, which closes the link once
  // `out_` is empty.
  if (!writing_) WriteNext();
}

void TeacherLink::Close() {
  if (!open_) return;
  open_ = false;
  // Nulling the console makes pending handlers stop without calling it.
  console_ = nullptr;
  boost::system::error_code ec;
  WithSocket([&](auto& ws) {
    auto& lowest = boost::beast::get_lowest_layer(ws);
    // Shutdown errors are ignored. Closing the socket makes pending reads and writes complete with
    // an error, and their handlers then find `open_` false.
    lowest.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    lowest.close();
  });
}

}  // namespace vel::relay
