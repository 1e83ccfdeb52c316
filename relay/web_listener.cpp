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
  boost::system::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) {
    error = "адрес «" + address + "» не понят: " + ec.message();
    return false;
  }
  const tcp::endpoint endpoint(ip, port);
  web_acceptor_.open(endpoint.protocol(), ec);
  if (!ec) web_acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) web_acceptor_.bind(endpoint, ec);
  if (!ec) web_acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "не удаётся слушать " + address + ":" + std::to_string(port) +
            " для веб-страницы: " + ec.message();
    web_acceptor_.close(ec);
    return false;
  }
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
  auto ws = std::make_unique<WebSocket>(std::move(request->stream));
  beast::get_lowest_layer(*ws).expires_never();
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
  auto& socket = beast::get_lowest_layer(*link->ws).socket();
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  SetKeepAlive(socket.native_handle());
  SetSendBuffer(socket.native_handle());
  link->ws->text(true);
  link->to_send.push_back(BrowserNotice("вы в комнате", core_.Number(link->id)));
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
// them out as messages, one after another.
void RelayServer::WriteWeb(const LinkPtr& link) {
  if (!link->open || link->writing || stopped_) return;
  std::size_t taken = 0;
  while (taken < kWebTakeBudget) {
    std::size_t offset = 0;
    const auto out = core_.Output(link->id, offset);
    if (out.empty()) break;
    const std::string_view piece = out[0].bytes.substr(offset);
    link->out_frames.Feed(piece);
    std::string_view frame;
    for (auto event = link->out_frames.Next(frame); event != FrameSplitter::Event::kNeedMore;
         event = link->out_frames.Next(frame)) {
      if (event == FrameSplitter::Event::kFrame) {
        link->to_send.push_back(FrameToBrowserMessage(frame));
      }
    }
    taken += piece.size();
    core_.Sent(link->id, piece.size());
    if (!link->open) return;
  }
  if (link->to_send.empty()) return;
  link->writing = true;
  link->ws->async_write(net::buffer(link->to_send.front()),
                        [this, link](const boost::system::error_code& ec, std::size_t) {
                          link->writing = false;
                          if (link->finishing) {
                            link->to_send.pop_front();
                            FinishWeb(link);
                            return;
                          }
                          if (!link->open || stopped_) return;
                          if (ec) {
                            Lost(*link, "отключился: " + ec.message());
                            return;
                          }
                          link->to_send.pop_front();
                          WriteWeb(link);
                        });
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
  link->writing = true;
  link->ws->async_write(net::buffer(link->to_send.front()),
                        [this, link](const boost::system::error_code& ec, std::size_t) {
                          link->writing = false;
                          link->to_send.pop_front();
                          if (ec) {
                            CloseSocket(*link);
                          } else {
                            FinishWeb(link);
                          }
                        });
}

}  // namespace vel::relay
