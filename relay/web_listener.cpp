// The page over HTTP and the upgrade of "/ws" to a WebSocket, handed to the room as a WebLink.

#include "web_listener.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>
#include <map>
#include <string_view>

#include "local_addresses.h"
#include "teacher_console.h"
#include "web_link.h"
#include "web_page.h"

namespace vel::relay {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Nothing but the page's own files: no inline script or style, no other site, no framing.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Matches "/teacher" itself and anything under "/teacher/", but not a longer name such as
// "/teachers", which goes on to the page's files.
bool IsTeacherPath(std::string_view target) {
  return target == "/teacher" || target.starts_with("/teacher/");
}

// The request comes from a page of this server, as its Host names it.
bool SameOrigin(const http::request<http::empty_body>& req, std::string_view scheme) {
  const std::string_view host = req[http::field::host];
  return !host.empty() &&
         req[http::field::origin] == std::string(scheme) + "://" + std::string(host);
}

// The console's cookie: only for the console's own requests, never sent by another site's page
// (nor, over TLS, ever sent in clear).
std::string ConsoleCookie(std::string_view token, std::chrono::seconds life, bool secure) {
  // With token "abc", 3600 seconds and TLS this gives "<kConsoleCookie>=abc; HttpOnly;
  // SameSite=Strict; Path=/teacher; Max-Age=3600; Secure". An empty token with zero seconds makes
  // the browser drop the cookie, which is how sign-out clears it.
  return std::string(kConsoleCookie) + "=" + std::string(token) +
         "; HttpOnly; SameSite=Strict; Path=/teacher; Max-Age=" + std::to_string(life.count()) +
         (secure ? "; Secure" : "");
}

}  // namespace

WebListener::WebListener(LinkContext& context)
    : context_(context), acceptor_(context.io), retry_(context.io) {}

WebListener::~WebListener() = default;

// One connection from accept until it is answered or upgraded. It is held by shared pointer in
// requests_ and in every pending handler, so it lives until the last handler returns even after
// EndRequest has erased it.
struct WebListener::Request {
  explicit Request(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;  // its socket moves into `tls` over TLS
  std::unique_ptr<BrowserTlsStream> tls;
  // Calls f with the stream the request is read from and answered on.
  template <class F>
  void With(F&& f) {
    // Once Handshake has moved the socket into `tls`, `stream` no longer owns a socket, so every
    // read, write and close must go through here.
    if (tls) {
      f(*tls);
    } else {
      f(stream);
    }
  }
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  http::response<http::string_body> response;
  std::string address;
  std::uint16_t port = 0;
};

bool WebListener::Listen(const std::string& address, std::uint16_t port,
                         const std::vector<std::string>& more_hosts, std::string& error) {
  // Hosts a request may name: the extra names given, "localhost", each interface address, and the
  // lowercased host name. HostIsThisComputer compares a lowercased Host against these.
  if (!ListenOn(acceptor_, address, port, " для веб-страницы", error)) return false;
  own_hosts_ = more_hosts;
  own_hosts_.push_back("localhost");
  for (const auto& a : InterfaceAddresses()) own_hosts_.push_back(PeerAddress(a));
  if (std::string name = HostName(); !name.empty()) {
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    own_hosts_.push_back(name);
  }
  // Accepting starts only after a successful bind; on failure `error` holds the reason and nothing
  // is armed.
  WaitForRequest();
  return true;
}

tcp::endpoint WebListener::endpoint() const {
  boost::system::error_code ec;
  // The error is dropped: if the acceptor is closed, a default endpoint comes back.
  return acceptor_.local_endpoint(ec);
}

void WebListener::AddOwnHost(std::string host) {
  // Lowercased and added once, so repeated calls with the same name in any case leave one entry.
  for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (std::find(own_hosts_.begin(), own_hosts_.end(), host) == own_hosts_.end()) {
    own_hosts_.push_back(std::move(host));
  }
}

void WebListener::SetTls(std::unique_ptr<TlsContext> tls) {
  tls_ = std::move(tls);
  // scheme_ feeds the console's SameOrigin checks, so it must change whenever TLS is set or
  // removed.
  scheme_ = tls_ ? "https" : "http";
}

void WebListener::Stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  // Cancelling the retry timer makes its handler see an error and not re-arm accepting.
  retry_.cancel();
  // Iterates over a copy, because EndRequest erases each request from requests_ while this loop
  // runs.
  for (const RequestPtr& r : std::vector<RequestPtr>(requests_)) EndRequest(r);
}

void WebListener::WaitForRequest() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    // After Stop closes the acceptor, the aborted accept ends here and accepting is not re-armed.
    if (context_.stopped || ec == net::error::operation_aborted) return;
    if (ec) {
      // out of descriptors, most likely: pause instead of spinning on the waiting connection
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e && !context_.stopped) WaitForRequest();
      });
      return;
    }
    boost::system::error_code e;
    const tcp::endpoint remote = socket.remote_endpoint(e);
    const std::string address = e ? std::string() : PeerAddress(remote.address());
    // Capacity counts requests still being read and WebSocket handshakes under way, which have
    // already left requests_. If every slot is taken, MakeRoomFor may evict another address's
    // request. A socket whose peer address cannot be read is dropped.
    if (!e && (requests_.size() + handshakes_ < kMaxWebRequests || MakeRoomFor(address))) {
      const auto same = std::count_if(requests_.begin(), requests_.end(),
                                      [&](const RequestPtr& r) { return r->address == address; });
      // The per-address limit counts only requests_, not handshakes in progress.
      if (static_cast<std::size_t>(same) < kMaxWebRequestsPerAddress) {
        auto request = std::make_shared<Request>(std::move(socket));
        request->address = address;
        request->port = remote.port();
        // An 8 KiB header limit; a larger header fails the read and ends the request.
        request->parser.header_limit(8 * 1024);
        requests_.push_back(request);
        if (tls_) {
          Handshake(request);
        } else {
          ReadRequest(request);
        }
      }
    }  // else: too many at once, none to give up its place; the socket closes as it goes
    // Re-armed after every accepted socket, whether or not it was kept.
    WaitForRequest();
  });
}

// All slots are taken: the address holding the most requests being read, when it holds more than
// `address`, gives up its oldest.
bool WebListener::MakeRoomFor(const std::string& address) {
  // held[address] creates a zero entry for a new address. The lookup comes after max_element, so
  // it cannot change which address counts as the most.
  std::map<std::string, std::size_t> held;
  for (const RequestPtr& r : requests_) ++held[r->address];
  const auto most = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  // Eviction needs the top address to hold at least two more than `address`. If it holds 3 and the
  // newcomer 1, its oldest is ended; if it holds 2 and the newcomer 1, nothing changes.
  if (most == held.end() || most->second <= held[address] + 1) return false;
  const std::string greedy = most->first;
  const auto oldest = std::find_if(requests_.begin(), requests_.end(),
                                   [&](const RequestPtr& r) { return r->address == greedy; });
  EndRequest(*oldest);
  return true;
}

// The Host of a request, without its port, is one of this computer's names or addresses.
bool WebListener::HostIsThisComputer(std::string_view host) const {
  std::string name;
  if (host.starts_with('[')) {
    // "[::1]:8080" gives "::1". Without a closing bracket the name is empty and the host is
    // refused.
    name = host.substr(1, host.find(']') == std::string_view::npos ? 0 : host.find(']') - 1);
  } else {
    const auto colon = host.find(':');
    // "name:8080" keeps "name". A bare IPv6 address such as "::1" has more than one colon, so find
    // and rfind differ and the whole string is kept.
    name = host.substr(0, host.rfind(':') == colon ? colon : std::string_view::npos);
  }
  // A trailing dot, as in "localhost.", is dropped before comparing.
  if (name.ends_with('.')) name.pop_back();
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return !name.empty() && std::find(own_hosts_.begin(), own_hosts_.end(), name) != own_hosts_.end();
}

void WebListener::Refuse(const RequestPtr& request, unsigned status, std::string body) {
  Reply(request, status, std::move(body), {});
}

void WebListener::Reply(const RequestPtr& request, unsigned status, std::string body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  const auto& req = request->parser.get();
  auto& res = request->response;
  res.version(req.version());
  // Each reply closes the connection: the write handler always ends the request, whether or not
  // the write succeeded.
  res.keep_alive(false);
  res.result(status);
  res.set(http::field::server, "velserver");
  // Set before the caller's headers, so a header passed in can replace it.
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  for (const auto& [name, value] : headers) res.set(name, value);
  res.body() = std::move(body);
  res.prepare_payload();
  request->With([&](auto& stream) {
    beast::get_lowest_layer(stream).expires_after(kWebRequestTimeout);
    http::async_write(stream, res, [this, request](const boost::system::error_code&, std::size_t) {
      // After a stop, Stop has already ended every request, so the handler does nothing.
      if (!context_.stopped) EndRequest(request);
    });
  });
}

// Over TLS: the handshake, within the time the request's header has, which it shares. Anything
// but a ClientHello ends it, and the connection with it.
void WebListener::Handshake(const RequestPtr& request) {
#ifdef VELSERVER_TLS
  // The socket leaves the tcp_stream here. From now on With picks `tls`, and `stream` owns
  // nothing.
  request->tls = std::make_unique<BrowserTlsStream>(request->stream.release_socket(), *tls_);
  // ReadRequest does not restart this timer over TLS, so the handshake and the header share one
  // kWebHeaderTimeout.
  beast::get_lowest_layer(*request->tls).expires_after(kWebHeaderTimeout);
  request->tls->async_handshake(net::ssl::stream_base::server,
                                [this, request](const boost::system::error_code& ec) {
                                  if (context_.stopped) return;
                                  if (ec) {
                                    EndRequest(request);
                                  } else {
                                    ReadRequest(request);
                                  }
                                });
#else
  // A build without TLS support ends the connection, as in a failed handshake.
  EndRequest(request);
#endif
}

void WebListener::ReadRequest(const RequestPtr& request) {
  // over TLS the handshake has started the clock
  if (!request->tls) request->stream.expires_after(kWebHeaderTimeout);
  auto read = [this, request](const boost::system::error_code& ec, std::size_t) {
    if (context_.stopped) return;
    if (ec) {
      EndRequest(request);
      return;
    }
    // The Host check comes first: a request naming any other host gets 421, even a WebSocket
    // upgrade.
    if (!HostIsThisComputer(request->parser.get()[http::field::host])) {
      Refuse(request, 421,
             "Этот сервер отвечает только по адресу или имени своего "
             "компьютера\n");
    } else if (websocket::is_upgrade(request->parser.get())) {
      Upgrade(request);
    } else {
      Answer(request);
    }
  };
  request->With([&](auto& stream) {
    http::async_read(stream, request->buffer, request->parser, std::move(read));
  });
}

void WebListener::EndRequest(const RequestPtr& request) {
  request->With([](auto& stream) {
    boost::system::error_code ec;
    auto& lowest = beast::get_lowest_layer(stream);
    // Errors are ignored; the socket may already be closed or reset.
    lowest.socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest.close();
  });
  // Erasing only leaves the list. Pending handlers still hold the Request until they finish.
  std::erase(requests_, request);
}

// The page's files; anything else is not found.
void WebListener::Answer(const RequestPtr& request) {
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
  // The query is dropped before matching, so "/app.js?v=2" finds "/app.js".
  target = target.substr(0, target.find('?'));
  // Only POST, or any request while there is no console, goes to AnswerTeacher. A GET or HEAD of a
  // console page is served from the page's files like any other.
  if (IsTeacherPath(target) && (teacher_ == nullptr || req.method() == http::verb::post)) {
    AnswerTeacher(request, target);
    return;
  }
  const WebAsset* asset = FindWebAsset(target);
  // The method is checked before the asset lookup, so a POST to a missing page gets 405, not 404.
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
  // prepare_payload on the empty HEAD body set a length of zero. Here the asset's real size
  // replaces it, while the body stays empty.
  if (req.method() == http::verb::head && asset != nullptr) {
    res.content_length(asset->body.size());
  }
  request->With([&](auto& stream) {
    beast::get_lowest_layer(stream).expires_after(kWebRequestTimeout);
    http::async_write(stream, res, [this, request](const boost::system::error_code&, std::size_t) {
      if (!context_.stopped) EndRequest(request);
    });
  });
}

// "/ws" from the page's own origin becomes a connection of the room; anything else is refused.
void WebListener::Upgrade(const RequestPtr& request) {
  const auto& req = request->parser.get();
  const std::string_view host = req[http::field::host];
  const std::string_view origin = req[http::field::origin];
  std::string_view target = req.target();
  target = target.substr(0, target.find('?'));
  // The console's upgrade goes off before the origin check here, because UpgradeTeacher applies
  // its own.
  if (target == "/teacher/ws") {
    UpgradeTeacher(request);
    return;
  }
  if (target != "/ws" || host.empty() || origin != OwnOrigin(host)) {
    Refuse(request, 403, "Подключение только со страницы этого сервера\n");
    return;
  }
  // The request leaves requests_ here. While the WebSocket handshake runs, it counts against
  // capacity through handshakes_.
  std::erase(requests_, request);
  if (request->tls) {
    // The header timer is turned off; from here on the WebSocket's own timeouts, set in
    // AcceptPupil, apply.
    beast::get_lowest_layer(*request->tls).expires_never();
    auto ws = std::make_unique<WebTlsSocket>(std::move(*request->tls));
    ws->auto_fragment(false);  // one frame a message, as on the bare socket
    AcceptPupil(request, std::move(ws));
    return;
  }
  request->stream.expires_never();
  AcceptPupil(request, std::make_unique<WebSocket>(request->stream.release_socket()));
}

// The upgraded WebSocket, once its handshake is answered, becomes a connection of the room.
template <class Ws>
void WebListener::AcceptPupil(const RequestPtr& request, std::unique_ptr<Ws> socket) {
  const auto& req = request->parser.get();
  // The stream is wrapped in a shared pointer so the completion handler can be copied while still
  // owning the stream that is moved out of it later.
  auto ws = std::make_shared<std::unique_ptr<Ws>>(std::move(socket));
  (*ws)->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  (*ws)->set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::server, "velserver");
  }));
  (*ws)->read_message_max(kMaxWebMessage);
  // handshakes_ is raised before the accept and lowered first in its handler, on every outcome.
  ++handshakes_;
  (*ws)->async_accept(req, [this, ws, request](const boost::system::error_code& ec) {
    --handshakes_;
    if (ec || context_.stopped) {
      beast::get_lowest_layer(**ws).close();
      return;
    }
    // a connection of the room like a desktop client's from here on
    const auto id = context_.core.Open(request->address, request->port, Clock::now(), true);
    if (!id) {
      beast::get_lowest_layer(**ws).close();
      return;
    }
    auto link = std::make_shared<WebLink>(context_, *id, std::move(*ws));
    context_.Add(link);
    // Start runs after the link is added to the context.
    link->Start();
  });
}

// ---- The teacher's console ----

void WebListener::AnswerTeacher(const RequestPtr& request, std::string_view target) {
  const auto& req = request->parser.get();
  // This catches any method on a console path when no console is configured.
  if (teacher_ == nullptr) {
    Refuse(request, 404, "Нет такой страницы\n");
    return;
  }
  const bool sign_in = target == "/teacher/session";
  if (!sign_in && target != "/teacher/signout") {
    // Only "/teacher/session" and "/teacher/signout" accept POST. A POST to another console page
    // gets 405 when it exists and 404 otherwise, with Allow on both.
    Reply(request, FindWebAsset(target) != nullptr ? 405 : 404,
          FindWebAsset(target) != nullptr ? "Метод не поддерживается\n" : "Нет такой страницы\n",
          {{"Allow", "GET, HEAD"}});
    return;
  }
  // Sign-in and sign-out must both come from this server's own origin, under the current scheme_.
  if (!SameOrigin(req, scheme_)) {
    Refuse(request, 403, "Вход только со страницы консоли этого сервера\n");
    return;
  }
  if (!sign_in) {
    // Sign-out always answers 204 with the cookie cleared, whatever SignOut makes of the token.
    teacher_->SignOut(CookieValue(req[http::field::cookie], kConsoleCookie), request->address);
    Reply(request, 204, {},
          {{"Set-Cookie", ConsoleCookie("", std::chrono::seconds(0), tls_ != nullptr)}});
    return;
  }
  std::string token;
  switch (teacher_->TrySignIn(request->address, DecodeKeyHeader(req["X-Teacher-Key"]), token)) {
    case SignIn::kOk:
      Reply(request, 204, {},
            {{"Set-Cookie", ConsoleCookie(token, kTeacherSessionLife, tls_ != nullptr)}});
      return;
    case SignIn::kWrongKey:
      Refuse(request, 403, "Неверный ключ учителя\n");
      return;
    case SignIn::kLockedOut:
    case SignIn::kFull:
      // A locked-out address and a full table get the same 429, with Retry-After in seconds from
      // LockedFor.
      Reply(request, 429, "Слишком много неверных ключей: подождите минуту\n",
            {{"Retry-After", std::to_string(teacher_->LockedFor(request->address).count())}});
      return;
    case SignIn::kFailed:
      Refuse(request, 503, "Сервер не может открыть сессию\n");
      return;
  }
}

// "/teacher/ws" with a live session from the console's own page becomes a console.
void WebListener::UpgradeTeacher(const RequestPtr& request) {
  const auto& req = request->parser.get();
  std::string token = CookieValue(req[http::field::cookie], kConsoleCookie);
  // The session is checked here and again after the WebSocket handshake, since it may end while
  // the handshake runs.
  if (teacher_ == nullptr || !SameOrigin(req, scheme_) || !teacher_->Valid(token)) {
    Refuse(request, 403, "Нужен вход в консоль учителя\n");
    return;
  }
  std::erase(requests_, request);
  if (request->tls) {
    beast::get_lowest_layer(*request->tls).expires_never();
    AcceptConsole(request, std::make_unique<WebTlsSocket>(std::move(*request->tls)),
                  std::move(token));
    return;
  }
  request->stream.expires_never();
  AcceptConsole(request, std::make_unique<ConsoleSocket>(request->stream.release_socket()),
                std::move(token));
}

template <class Ws>
void WebListener::AcceptConsole(const RequestPtr& request, std::unique_ptr<Ws> socket,
                                std::string token) {
  const auto& req = request->parser.get();
  auto ws = std::make_shared<std::unique_ptr<Ws>>(std::move(socket));
  // a console that only watches sends nothing: pings keep it open while the browser answers them
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Pings let the WebSocket timeout judge a console that never sends by whether the browser still
  // answers.
  timeouts.keep_alive_pings = true;
  (*ws)->set_option(timeouts);
  (*ws)->set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::server, "velserver");
  }));
  ++handshakes_;
  (*ws)->async_accept(req, [this, ws, request, token = std::move(token)](
                               const boost::system::error_code& ec) mutable {
    --handshakes_;
    // Any failure, a stop, a missing console or a session that is no longer valid closes the bare
    // socket without a close frame.
    if (ec || context_.stopped || teacher_ == nullptr || !teacher_->Valid(token)) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(**ws).socket().close(ignored);
      return;
    }
    // From here the console owns the stream and the token.
    teacher_->Open(std::move(*ws), std::move(token), request->address);
  });
}

}  // namespace vel::relay
