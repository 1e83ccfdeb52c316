/*
 * Serves the control socket on the room's event loop. One accept is always pending. Each accepted
 * connection becomes a Session owned through sessions_, and every callback captures the shared
 * pointer to keep it alive. A session reads up to LF, passes the line to the handler, writes one
 * answer and ends. A deadline timer ends it after kControlTimeout at whatever stage it has
 * reached. End is the common exit for every path, and reaching it twice does nothing more, since
 * erasing a pointer no longer in the list leaves the list unchanged.
 */
#include "control_listener.h"

#include <algorithm>
#include <array>

namespace vel::relay {

ControlListener::ControlListener(net::io_context& io, CommandHandler& handler)
    : io_(io), handler_(handler), acceptor_(io) {}

ControlListener::~ControlListener() = default;

void ControlListener::Stop() {
  if (stopped_) return;
  stopped_ = true;
  acceptor_.Close();
  // The loop works on a copy because End erases from sessions_ while the loop runs.
  for (const SessionPtr& session : std::vector<SessionPtr>(sessions_)) End(session);
}

struct ControlListener::Session {
  explicit Session(net::io_context& io) : socket(io), deadline(io) {}
  platform::ControlStream socket;
  net::steady_timer deadline;
  std::array<char, 1024> buffer{};
  std::string line;
  std::string answer;
  bool answered = false;
};

bool ControlListener::Listen(const std::string& path, std::string& error) {
  if (!acceptor_.Listen(path, static_cast<int>(kMaxControlSessions), error)) return false;
  WaitForSession();
  return true;
}

void ControlListener::WaitForSession() {
  auto session = std::make_shared<Session>(io_);
  acceptor_.AsyncAccept(session->socket, [this, session](const boost::system::error_code& ec) {
    // After Stop no new accept is posted, so the chain of accepts ends here.
    if (stopped_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      if (sessions_.size() >= kMaxControlSessions) {
        boost::system::error_code ignored;
        session->socket.close(ignored);  // the operator runs one command at a time
      } else {
        sessions_.push_back(session);
        session->deadline.expires_after(kControlTimeout);
        session->deadline.async_wait([this, session](const boost::system::error_code& e) {
          // Cancelling the timer from End gives an error code, so only a real expiry ends the
          // session from here.
          if (!e) End(session);
        });
        Read(session);
      }
    }
    // A new accept is posted after success, refusal and accept errors alike.
    WaitForSession();
  });
}

void ControlListener::Read(const SessionPtr& session) {
  session->socket.async_read_some(
      net::buffer(session->buffer), [this, session](const boost::system::error_code& ec, std::size_t n) {
        // The socket is closed once End has run (for example from the deadline), so a late read
        // does nothing.
        if (ec == net::error::operation_aborted || !session->socket.is_open()) return;
        session->line.append(session->buffer.data(), n);
        const std::size_t end = session->line.find('\n');
        // An overlong line with no LF yet is refused as soon as the buffer passes the bound,
        // without reading further.
        if (end == std::string::npos && session->line.size() > kMaxControlLine) {
          Answer(session, false,
                        "команда длиннее " + std::to_string(kMaxControlLine) + " байт");
          return;
        }
        // When the peer closes after sending "who" with no LF, the text read so far is taken as
        // the whole line.
        if (end == std::string::npos && !ec) {
          Read(session);
          return;
        }
        if (end == std::string::npos && session->line.empty()) {  // gone without a word
          End(session);
          return;
        }
        // Bytes after the first LF are dropped, so a second command on the same connection is
        // never run.
        session->line.resize(std::min(end, session->line.size()));
        if (session->line.size() > kMaxControlLine) {
          Answer(session, false,
                        "команда длиннее " + std::to_string(kMaxControlLine) + " байт");
          return;
        }
        // The handler runs synchronously on the loop thread, and its result is answered
        // immediately.
        OperatorResult r = handler_.Command(session->line, Clock::now());
        Answer(session, r.ok, std::move(r.text));
      });
}

void ControlListener::Answer(const SessionPtr& session, bool ok, std::string text) {
  // The answered flag lets a session answer at most once.
  if (session->answered) return;
  session->answered = true;
  if (text.size() > kMaxControlOutput) {
    // The cut falls at the last LF within the bound so that no line is split. Without any LF, the
    // text is cut at exactly the bound.
    const std::size_t cut = text.rfind('\n', kMaxControlOutput);
    text.resize(cut == std::string::npos ? kMaxControlOutput : cut);
    text += "\n... (ответ обрезан до " + std::to_string(kMaxControlOutput / 1024) + " КиБ)";
  }
  // The answer is stored in the session so that its bytes outlive the asynchronous write.
  session->answer = (ok ? "ok\n" : "error\n") + text + "\n";
  net::async_write(session->socket, net::buffer(session->answer),
                    [this, session](const boost::system::error_code&, std::size_t) { End(session); });
}

void ControlListener::End(const SessionPtr& session) {
  boost::system::error_code ec;
  session->deadline.cancel();
  session->socket.close(ec);
  std::erase(sessions_, session);
}

}  // namespace vel::relay
