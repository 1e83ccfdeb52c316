// The web side of RelayServer: the page over HTTP and the browsers' WebSocket connections, which
// are connections of the room like any other (RelayCore decides everything about them); this
// file only turns their JSON messages into frames and back (web_messages.h).

#include <algorithm>
#include <boost/beast/http.hpp>
#include <string_view>

#include "relay_server.h"
#include "server_link.h"
#include "web_messages.h"
#include "web_page.h"

namespace vel::relay {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// What one pass takes from the core for a browser before writing it out.
constexpr std::size_t kWebTakeBudget = 256 * 1024;

// Nothing but the page's own files: no inline script or style, no other site, no framing.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

struct RelayServer::WebRequest {
  explicit WebRequest(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  http::response<http::string_body> response;
  std::string address;
  std::uint16_t port = 0;
};

bool RelayServer::ListenWeb(const std::string& address, std::uint16_t port, std::string& error) {
  if (!ListenOn(web_acceptor_, address, port, " для веб-страницы", error)) return false;
  WaitForWeb();
  return true;
}

tcp::endpoint RelayServer::web_endpoint() const {
  boost::system::error_code ec;
  return web_acceptor_.local_endpoint(ec);
}

void RelayServer::StopWeb() {
  boost::system::error_code ec;
  web_acceptor_.close(ec);
  web_retry_.cancel();
  for (const WebRequestPtr& r : std::vector<WebRequestPtr>(web_requests_)) EndRequest(r);
}

void RelayServer::WaitForWeb() {
  web_acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (stopped_ || ec == net::error::operation_aborted) return;
    if (ec) {
      // out of descriptors, most likely: pause instead of spinning on the waiting connection
      web_retry_.expires_after(std::chrono::milliseconds(100));
      web_retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e && !stopped_) WaitForWeb();
      });
      return;
    }
    if (web_requests_.size() + web_handshakes_ < kMaxWebRequests) {
      boost::system::error_code e;
      const tcp::endpoint remote = socket.remote_endpoint(e);
      const std::string address = e ? std::string() : remote.address().to_string();
      const auto same = std::count_if(web_requests_.begin(), web_requests_.end(),
                                      [&](const WebRequestPtr& r) { return r->address == address; });
      if (!e && static_cast<std::size_t>(same) < kMaxWebRequestsPerAddress) {
        auto request = std::make_shared<WebRequest>(std::move(socket));
        request->address = address;
        request->port = remote.port();
        request->parser.header_limit(8 * 1024);
        web_requests_.push_back(request);
        ReadRequest(request);
      }
    }  // else: too many at once; the socket closes as it goes
    WaitForWeb();
  });
}

void RelayServer::ReadRequest(const WebRequestPtr& request) {
  request->stream.expires_after(kWebRequestTimeout);
  http::async_read(request->stream, request->buffer, request->parser,
                   [this, request](const boost::system::error_code& ec, std::size_t) {
                     if (stopped_) return;
                     if (ec) {
                       EndRequest(request);
                       return;
                     }
                     if (websocket::is_upgrade(request->parser.get())) {
                       Upgrade(request);
                     } else {
                       Answer(request);
                     }
                   });
}

void RelayServer::EndRequest(const WebRequestPtr& request) {
  boost::system::error_code ec;
  request->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  request->stream.close();
  std::erase(web_requests_, request);
}

// The page's files; anything else is not found.
void RelayServer::Answer(const WebRequestPtr& request) {
  const auto& req = request->parser.get();
  auto& res = request->response;
  res.version(req.version());
  res.keep_alive(false);
  res.set(http::field::server, "velserver");
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy", kContentSecurityPolicy);
  std::string_view target = req.target();
  target = target.substr(0, target.find('?'));
  const WebAsset* asset = FindWebAsset(target);
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, "GET, HEAD");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Метод не поддерживается\n";
  } else if (asset == nullptr) {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Нет такой страницы\n";
  } else {
    res.result(http::status::ok);
    res.set(http::field::content_type, asset->content_type);
    if (req.method() == http::verb::get) res.body() = std::string(asset->body);
  }
  res.prepare_payload();
  if (req.method() == http::verb::head && asset != nullptr) {
    res.content_length(asset->body.size());
  }
  request->stream.expires_after(kWebRequestTimeout);
  http::async_write(request->stream, res,
                    [this, request](const boost::system::error_code&, std::size_t) {
                      if (!stopped_) EndRequest(request);
                    });
}

// "/ws" from the page's own origin becomes a connection of the room; anything else is refused.
void RelayServer::Upgrade(const WebRequestPtr& request) {
  const auto& req = request->parser.get();
  const std::string_view host = req[http::field::host];
  const std::string_view origin = req[http::field::origin];
  std::string_view target = req.target();
  target = target.substr(0, target.find('?'));
  if (target != "/ws" || host.empty() || origin != "http://" + std::string(host)) {
    auto& res = request->response;
    res.version(req.version());
    res.keep_alive(false);
    res.result(http::status::forbidden);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "Подключение только со страницы этого сервера\n";
    res.prepare_payload();
    http::async_write(request->stream, res,
                      [this, request](const boost::system::error_code&, std::size_t) {
                        if (!stopped_) EndRequest(request);
                      });
    return;
  }
  std::erase(web_requests_, request);
  request->stream.expires_never();
  auto ws = std::make_unique<WebSocket>(request->stream.release_socket());
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws->set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::server, "velserver");
  }));
  ws->read_message_max(kMaxWebMessage);
  auto link = std::make_shared<Link>(tcp::socket(io_), ConnectionId{0});
  link->ws = std::move(ws);
  link->open = false;  // not a connection of the room until the handshake is done
  const std::string address = request->address;
  const std::uint16_t port = request->port;
  ++web_handshakes_;
  link->ws->async_accept(req, [this, link, request, address, port](
                                  const boost::system::error_code& ec) {
    --web_handshakes_;
    if (ec || stopped_) {
      CloseSocket(*link);
      return;
    }
    const auto id = core_.Open(address, port, Clock::now());
    if (!id) {
      CloseSocket(*link);
      return;
    }
    link->id = *id;
    link->open = true;
    if (links_.size() <= *id) links_.resize(*id + 1);
    links_[*id] = link;
    StartWeb(link);
  });
}

void RelayServer::StartWeb(const LinkPtr& link) {
  auto& socket = link->ws->next_layer();
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  SetKeepAlive(socket.native_handle());
  SetSendBuffer(socket.native_handle());
  link->ws->text(true);
  // a message goes out as one frame in one gathered write, not cut into frames of a few KiB
  // that each take a write and a turn of the event loop of their own
  link->ws->auto_fragment(false);
  auto notice = std::make_shared<const std::string>(
      BrowserNotice("вы в комнате", core_.Number(link->id)) + "\n");
  link->to_send.push_back({notice, *notice});
  WriteWeb(link);
  ReadWeb(link);
}

// One message at a time, as the core allows: a browser over its allowance is not read until the
// core says ResumeReading, and what it sends meanwhile waits in its socket.
void RelayServer::ReadWeb(const LinkPtr& link) {
  if (!link->open || link->reading || stopped_) return;
  if (core_.ReadAllowance(link->id, Clock::now()) == 0) {
    link->held_back = true;
    return;
  }
  link->reading = true;
  link->ws->async_read(link->in, [this, link](const boost::system::error_code& ec, std::size_t) {
    link->reading = false;
    if (!link->open || stopped_) return;
    if (ec == websocket::error::message_too_big) {
      Lost(*link, "сообщение длиннее " + std::to_string(kMaxWebMessage / 1024) + " КиБ");
      return;
    }
    if (ec) {
      Lost(*link, ec == websocket::error::closed ? "отключился" : "отключился: " + ec.message());
      return;
    }
    const auto data = link->in.cdata();
    std::string frame = BrowserMessageToFrame(
        std::string_view(static_cast<const char*>(data.data()), data.size()));
    link->in.consume(link->in.size());
    frame += FrameTerminator;
    core_.Receive(link->id, frame, Clock::now());
    ReadWeb(link);
  });
}

// Takes the room's frames for a browser (only while nothing is being written to it) and writes
// them out as one message, however many there are: one write per pass and browser, as a
// desktop client gets one gathered write.
void RelayServer::WriteWeb(const LinkPtr& link) {
  if (!link->open || link->writing || stopped_) return;
  std::size_t taken = 0;
  while (taken < kWebTakeBudget) {
    std::size_t offset = 0;
    const auto out = core_.Output(link->id, offset);
    if (out.empty()) break;
    const std::string_view piece = out[0].bytes.substr(offset);
    if (link->out_frames.unread() == 0 && piece.ends_with(FrameTerminator)) {
      // whole frames (the room's lines of a pass, a list): as every other browser gets them
      browser_messages_.Convert(out[0].owner, piece, link->to_send);
    } else {
      // a frame in several pieces (a full text): put together for this browser alone
      link->out_frames.Feed(piece);
      std::string message;
      std::string_view frame;
      for (auto event = link->out_frames.Next(frame); event != FrameSplitter::Event::kNeedMore;
           event = link->out_frames.Next(frame)) {
        if (event != FrameSplitter::Event::kFrame) continue;
        message += FrameToBrowserMessage(frame);
        message += '\n';
      }
      if (!message.empty()) {
        auto text = std::make_shared<const std::string>(std::move(message));
        link->to_send.push_back({text, *text});
      }
    }
    taken += piece.size();
    core_.Sent(link->id, piece.size());
    if (!link->open) return;
  }
  if (!link->to_send.empty()) WriteWebMessage(link);
}

// Writes everything in to_send as one message; then takes the next (WriteWeb), or, once the room
// has ended the connection, writes out what is left and closes (FinishWeb).
void RelayServer::WriteWebMessage(const LinkPtr& link) {
  link->writing = true;
  auto done = [this, link](const boost::system::error_code& ec, std::size_t) {
    link->writing = false;
    link->to_send.clear();
    link->message.clear();
    if (link->finishing) {
      if (ec) {
        CloseSocket(*link);
      } else {
        FinishWeb(link);
      }
      return;
    }
    if (!link->open || stopped_) return;
    if (ec) {
      Lost(*link, "отключился: " + ec.message());
      return;
    }
    WriteWeb(link);
  };
  if (link->to_send.size() == 1) {  // the common case: one stretch of the room's output
    link->ws->async_write(net::buffer(link->to_send.front().bytes), std::move(done));
    return;
  }
  link->message.clear();
  for (const auto& part : link->to_send) link->message.push_back(net::buffer(part.bytes));
  link->ws->async_write(link->message, std::move(done));
}

// The room has ended this browser's connection while messages taken for it were still unwritten:
// they go out first (within kWebFinishGrace), then the connection is closed.
void RelayServer::FinishWeb(const LinkPtr& link) {
  if (stopped_) {
    CloseSocket(*link);
    return;
  }
  if (!link->finishing) {
    link->finishing = true;
    auto grace = std::make_shared<net::steady_timer>(io_, kWebFinishGrace);
    grace->async_wait([this, link, grace](const boost::system::error_code&) { CloseSocket(*link); });
  }
  if (link->writing) return;
  if (link->to_send.empty()) {
    CloseSocket(*link);
    return;
  }
  WriteWebMessage(link);
}

}  // namespace vel::relay
