#pragma once
// A browser's side of velserver's WebSocket for tests: Boost.Beast's client, reading JSON
// messages with a deadline each; over TLS when given a client context.

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vel::relay_test {

namespace web {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = net::ip::tcp;
}  // namespace web

// Sets how long the next blocking read on `socket` may wait.
inline void SetReadDeadline(web::tcp::socket& socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A client's TLS context that takes any certificate: the tests' own are made on the spot.
inline std::unique_ptr<web::net::ssl::context> AnyCertificate() {
  auto context = std::make_unique<web::net::ssl::context>(web::net::ssl::context::tls_client);
  context->set_verify_mode(web::net::ssl::verify_none);
  return context;
}

// One HTTP request without a body to 127.0.0.1:port, with `headers` besides Host; the response,
// or nothing when there was none. Over TLS with `tls`.
inline std::optional<web::http::response<web::http::string_body>> HttpRequest(
    std::uint16_t port, web::http::verb method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers = {},
    web::net::ssl::context* tls = nullptr) {
  using namespace web;
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return std::nullopt;
  SetReadDeadline(socket, std::chrono::seconds(10));
  http::request<http::empty_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [name, value] : headers) req.set(name, value);
  if (method == http::verb::post) req.content_length(0);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (tls != nullptr) {
    beast::ssl_stream<tcp::socket&> secure(socket, *tls);
    secure.handshake(net::ssl::stream_base::client, ec);
    if (ec) return std::nullopt;
    http::write(secure, req, ec);
    http::read(secure, buffer, res, ec);
  } else {
    http::write(socket, req, ec);
    http::read(socket, buffer, res, ec);
  }
  if (ec && ec != http::error::end_of_stream && ec != net::ssl::error::stream_truncated) {
    return std::nullopt;
  }
  return res;
}

// One HTTP GET to 127.0.0.1:port; the response, or nothing when there was none.
inline std::optional<web::http::response<web::http::string_body>> HttpGet(std::uint16_t port,
                                                                          const std::string& target) {
  return HttpRequest(port, web::http::verb::get, target);
}

class WebClient {
 public:
  // Connects to /ws on 127.0.0.1:port as the page does; `origin` overrides the page's own origin
  // (empty: none at all).
  // `receive_buffer`: the kernel's buffer for it, when not 0 (a reader that falls behind soon).
  // `cookie`: a Cookie header to send (the teacher's console).
  // `tls`: over TLS (wss, the page's origin https) with this client context.
  explicit WebClient(std::uint16_t port, std::optional<std::string> origin = std::nullopt,
                     const std::string& target = "/ws", int receive_buffer = 0,
                     const std::string& cookie = {}, web::net::ssl::context* tls = nullptr)
      : socket_(io_) {
    using namespace web;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string own = origin ? *origin : (tls != nullptr ? "https://" : "http://") + host;
    boost::system::error_code ec;
    if (receive_buffer > 0) {
      socket_.open(tcp::v4(), ec);
      socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer), ec);
    }
    socket_.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
    if (ec) return;
    SetReadDeadline(socket_, std::chrono::seconds(10));
    if (tls != nullptr) {
      wss_ = std::make_unique<SecureSocket>(socket_, *tls);
      wss_->next_layer().handshake(net::ssl::stream_base::client, ec);
      if (ec) return;
    } else {
      ws_ = std::make_unique<PlainSocket>(socket_);
    }
    With([&](auto& ws) {
      ws.set_option(websocket::stream_base::decorator([own, cookie](websocket::request_type& req) {
        if (!own.empty()) req.set(http::field::origin, own);
        if (!cookie.empty()) req.set(http::field::cookie, cookie);
      }));
      ws.handshake(host, target, ec);
    });
    ok_ = !ec;
  }

  bool ok() const { return ok_; }

  bool Send(const std::string& text) {
    boost::system::error_code ec;
    With([&](auto& ws) {
      ws.text(true);
      ws.write(web::net::buffer(text), ec);
    });
    return !ec;
  }
  bool Send(const web::json::object& message) { return Send(web::json::serialize(message)); }

  // The next message, or nothing when none comes within `timeout` or the connection ended.
  // A read that timed out leaves the connection unusable: tests wait only for what must come.
  // A message holds one or more JSON values, each followed by LF; they come out one by one, a
  // public line (a bare string) as {"type":"line","text":...}.
  std::optional<web::json::object> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (pending_.empty()) {
      if (!ok_) return std::nullopt;
      SetReadDeadline(socket_, timeout);
      web::beast::flat_buffer buffer;
      boost::system::error_code ec;
      With([&](auto& ws) { ws.read(buffer, ec); });
      if (ec) {
        ok_ = false;
        return std::nullopt;
      }
      const std::string message = web::beast::buffers_to_string(buffer.data());
      for (std::size_t at = 0; at < message.size();) {
        const std::size_t end = std::min(message.find('\n', at), message.size());
        boost::system::error_code parse_error;
        web::json::value v = web::json::parse(std::string_view(message).substr(at, end - at), parse_error);
        at = end + 1;
        if (!parse_error && v.is_string()) {  // a public line comes as its text alone
          pending_.push_back(web::json::object{{"type", "line"}, {"text", std::move(v.as_string())}});
        } else {
          pending_.push_back(parse_error || !v.is_object() ? web::json::object{{"type", "not json"}}
                                                           : std::move(v.as_object()));
        }
      }
    }
    web::json::object m = std::move(pending_.front());
    pending_.pop_front();
    return m;
  }

  // The next message of `type`, skipping the others (lists come whenever the room changes).
  std::optional<web::json::object> NextOf(std::string_view type,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return NextWhere(type, [](const web::json::object&) { return true; }, timeout);
  }

  // The names of the first list that `accept` takes, with their numbers.
  std::optional<std::vector<std::pair<std::int16_t, std::string>>> WaitForNames(
      const std::function<bool(const std::vector<std::pair<std::int16_t, std::string>>&)>& accept,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::vector<std::pair<std::int16_t, std::string>> names;
    const auto list = NextWhere("names", [&](const web::json::object& m) {
      names.clear();
      for (const auto& p : m.at("participants").as_array()) {
        names.emplace_back(static_cast<std::int16_t>(p.at("number").as_int64()),
                           std::string(p.at("name").as_string()));
      }
      return accept(names);
    }, timeout);
    if (!list) return std::nullopt;
    return names;
  }

  // True when the server ends the connection within `timeout`; what comes meanwhile is dropped
  // unread (the connection is of no further use).
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    ok_ = false;
    const int fd = socket_.native_handle();
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }

  // The next message of `type` that `accept` takes, skipping the others.
  std::optional<web::json::object> NextWhere(
      std::string_view type, const std::function<bool(const web::json::object&)>& accept,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (int guard = 0; guard < 100000; ++guard) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = Next(left);
      if (!m) return std::nullopt;
      if (m->at("type").as_string() == type && accept(*m)) return m;
    }
    return std::nullopt;
  }

 private:
  using PlainSocket = web::websocket::stream<web::tcp::socket&>;
  using SecureSocket = web::websocket::stream<web::beast::ssl_stream<web::tcp::socket&>>;
  template <class F>
  void With(F&& f) {
    if (wss_) {
      f(*wss_);
    } else if (ws_) {
      f(*ws_);
    }
  }

  web::net::io_context io_;
  web::tcp::socket socket_;
  std::unique_ptr<PlainSocket> ws_;
  std::unique_ptr<SecureSocket> wss_;
  bool ok_ = false;
  std::deque<web::json::object> pending_;  // objects of a message read, not handed out yet
};

}  // namespace vel::relay_test
