#pragma once
// Browsers: the room's event loop serves the web page ("/", with a strict
// Content-Security-Policy) and a WebSocket ("/ws", only from the page's own origin), which, once
// upgraded, the core opens as a connection of the room like a desktop client's (per-address
// bound, bans) and a WebLink (web_link.h) carries. At most kMaxWebRequests HTTP requests and
// handshakes are served at once, each within kWebRequestTimeout, its request within
// kWebHeaderTimeout; when they are all taken, a newcomer from an address holding fewer than
// another ends that one's oldest, so slow requests of a few computers cannot keep the page from
// the others. A request must name this computer in its Host (one of its addresses, its name or
// "localhost"), so that a page of another site, its name pointed at this computer, cannot reach
// the room through a pupil's browser.
//
// The teacher's console (teacher_console.h) is served beside it under /teacher: its page and files
// to anyone; "POST /teacher/session" (the key in the X-Teacher-Key header, from the page's own
// Origin) gives the session cookie, "POST /teacher/signout" ends it, "/teacher/ws" is the
// console's WebSocket, only with a live session and from the page's own Origin. The pupils' "/ws"
// never becomes a console, whatever cookie it carries. Without a console all of /teacher is 404.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "teacher_link.h"
#include "tls.h"

namespace vel::relay {

// The web page: HTTP requests being read or answered at once (a WebSocket, once upgraded, is a
// connection of the room and counts as such), and how long one may take.
inline constexpr std::uint16_t kDefaultWebPort = 3080;
inline constexpr std::size_t kMaxWebRequests = 64;
// Of those, from one address: one computer cannot keep the page from the others.
inline constexpr std::size_t kMaxWebRequestsPerAddress = 8;
inline constexpr std::chrono::seconds kWebRequestTimeout{15};
inline constexpr std::chrono::seconds kWebHeaderTimeout{5};

class TeacherConsole;

class WebListener {
 public:
  explicit WebListener(LinkContext& context);
  ~WebListener();
  WebListener(const WebListener&) = delete;
  WebListener& operator=(const WebListener&) = delete;

  // Listens on address:port. False, with the reason in `error`, when that fails. `more_hosts`:
  // names a request's Host may give besides this computer's own (lower case, no port).
  bool Listen(const std::string& address, std::uint16_t port,
              const std::vector<std::string>& more_hosts, std::string& error);
  net::ip::tcp::endpoint endpoint() const;
  // One more name a request's Host may give: the multicast-DNS name ("host-a.local") the room's
  // announcement sends browsers to.
  void AddOwnHost(std::string host);
  // The teacher's console this page serves, or null (no console: /teacher is 404).
  void SetTeacher(TeacherConsole* console) { teacher_ = console; }
  // The port speaks only TLS from here on (https, wss; set before Listen).
  void SetTls(std::unique_ptr<TlsContext> tls);
  // "https" over TLS, else "http": what the page's addresses and its Origin begin with.
  const std::string& scheme() const { return scheme_; }
  // Stops accepting and ends the requests under way.
  void Stop();

 private:
  struct Request;
  using RequestPtr = std::shared_ptr<Request>;

  void WaitForRequest();
  void Handshake(const RequestPtr& request);
  void ReadRequest(const RequestPtr& request);
  void Answer(const RequestPtr& request);
  void Upgrade(const RequestPtr& request);
  void EndRequest(const RequestPtr& request);
  bool MakeRoomFor(const std::string& address);
  bool HostIsThisComputer(std::string_view host) const;
  void Refuse(const RequestPtr& request, unsigned status, std::string body);
  void Reply(const RequestPtr& request, unsigned status, std::string body,
             const std::vector<std::pair<std::string, std::string>>& headers);
  void AnswerTeacher(const RequestPtr& request, std::string_view target);
  void UpgradeTeacher(const RequestPtr& request);
  // The page's own origin, as a request's Host names this server.
  std::string OwnOrigin(std::string_view host) const { return scheme_ + "://" + std::string(host); }
  template <class Ws>
  void AcceptPupil(const RequestPtr& request, std::unique_ptr<Ws> socket);
  template <class Ws>
  void AcceptConsole(const RequestPtr& request, std::unique_ptr<Ws> socket, std::string token);

  LinkContext& context_;
  net::ip::tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::vector<RequestPtr> requests_;
  std::size_t handshakes_ = 0;  // WebSocket handshakes under way, counted with the requests
  std::vector<std::string> own_hosts_;  // what a request's Host may name, lower case
  TeacherConsole* teacher_ = nullptr;
  std::unique_ptr<TlsContext> tls_;  // null: plain HTTP
  std::string scheme_ = "http";
};

}  // namespace vel::relay
