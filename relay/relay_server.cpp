/*
 * Drives the room core on Asio: accepts TCP clients, gets an id for each from core_.Open, keeps a
 * TcpLink per id in links_, and carries out what the core asks (write, drop, resume reading, wake,
 * end of pass) by looking the link up by id. Accepting is non-blocking: wait until the acceptor is
 * readable, take up to kAcceptsPerTurn, then post the next turn. links_.stopped is the shared
 * shutdown flag; Stop sets it once and every posted handler and timer callback checks it before
 * touching the core.
 */
#include "relay_server.h"

#include <cerrno>
#include <ctime>

#include "local_addresses.h"
#include "platform/platform.h"
#include "tcp_link.h"

namespace vel::relay {

namespace {

using net::ip::tcp;

// Caps one accept turn so a burst of new connections cannot starve reads on open ones; the rest
// are taken in a posted turn.
constexpr int kAcceptsPerTurn = 256;

}  // namespace

RelayServer::RelayServer(net::io_context& io, ConsoleLog& log, History& history,
                         const RelayLimits& limits)
    : io_(io),
      log_(log),
      history_(history),
      core_(*this, history, limits),
      acceptor_(io),
      accept_retry_(io),
      wake_timer_(io) {
  // the room's bound is on what it holds; what the allocator keeps beside that must stay small
  platform::TuneAllocator();
}

RelayServer::~RelayServer() = default;

bool RelayServer::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  if (!ListenOn(acceptor_, address, port, "", error)) return false;
  boost::system::error_code ec;
  // AcceptReady calls accept() until it reports would_block, so the acceptor must not block; on
  // failure it is closed rather than left bound and unserved.
  acceptor_.non_blocking(true, ec);
  if (ec) {
    error = "не удаётся слушать " + address + ":" + std::to_string(port) + ": " + ec.message();
    acceptor_.close(ec);
    return false;
  }
  // Arms only the first readiness wait; AcceptReady re-arms it each time the backlog is empty.
  WaitForAccept();
  return true;
}

tcp::endpoint RelayServer::local_endpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void RelayServer::Stop() {
  // A second Stop does nothing.
  if (links_.stopped) return;
  links_.stopped = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  accept_retry_.cancel();
  wake_timer_.cancel();
  control_.Stop();
  web_.Stop();
  if (teacher_) teacher_->Stop();
  // The core reports how many connections it closed; only then are the links released.
  const std::size_t closed = core_.CloseAll();
  links_.links.clear();
  if (!history_.Sync()) log_.Write("не удалось дописать историю в " + history_.path());
  log_.Write("сервер остановлен, закрыто соединений: " + std::to_string(closed));
}

// ---- What the core asks for ----

void RelayServer::Log(std::string_view line) { log_.Write(line); }

std::time_t RelayServer::WallTime() { return std::time(nullptr); }

void RelayServer::PassNeeded() {
  if (links_.stopped) return;
  // Posted so the end-of-pass work runs after the current handler returns; the flag is checked
  // again because Stop may run in between.
  net::post(io_, [this] {
    if (links_.stopped) return;
    const auto now = Clock::now();
    core_.EndOfPass(now);
    // after a cut for memory, what the allocator kept goes back to the system, once a second
    // at most however often the room cuts
    if (now >= next_give_back_ && core_.TakeMemoryLetGo()) {
      platform::GiveBackFreeMemory();
      next_give_back_ = now + std::chrono::seconds(1);
    }
  });
}

void RelayServer::WakeAt(Clock::time_point when) {
  // expires_at cancels any pending wait, whose handler then gets an error and does nothing, so
  // only the latest WakeAt fires.
  wake_timer_.expires_at(when);
  wake_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !links_.stopped) core_.Wake(Clock::now());
  });
}

void RelayServer::ResumeReading(ConnectionId id) {
  if (const auto link = links_.Find(id)) link->ResumeReading();
}

void RelayServer::Drop(ConnectionId id) {
  const auto link = links_.Find(id);
  if (!link) return;
  // Removed from the table first, so later Write or ResumeReading calls for this id find nothing.
  links_.Forget(id, link.get());
  link->Drop();
}

void RelayServer::Write(ConnectionId id) {
  if (const auto link = links_.Find(id)) link->Write();
}

// ---- Accepting ----

void RelayServer::WaitForAccept() {
  platform::AsyncWaitAcceptable(acceptor_, [this](const boost::system::error_code& ec) {
    if (!ec && !links_.stopped) AcceptReady();
  });
}

void RelayServer::AcceptReady() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      WaitForAccept();
      return;
    }
    // Descriptor or memory exhaustion, including a full system file table (ENFILE).
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec.value() == ENFILE) {
      // out of descriptors: pause accepting instead of spinning on the waiting connection
      log_.Write("не удаётся принять соединение: " + ec.message() + "; пауза 100 мс");
      accept_retry_.expires_after(std::chrono::milliseconds(100));
      accept_retry_.async_wait([this](const boost::system::error_code& e) {
        if (!e && !links_.stopped) AcceptReady();
      });
      return;
    }
    if (ec) continue;  // the peer gave up before we took it
    StartConnection(std::move(socket));
  }
  // more may wait; let the connections already in take their turn first
  net::post(io_, [this] {
    if (!links_.stopped) AcceptReady();
  });
}

void RelayServer::StartConnection(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  // Fails when the peer has already gone; the socket closes as it goes out of scope.
  if (ec) return;
  const auto id = core_.Open(PeerAddress(remote.address()), remote.port(), Clock::now());
  // No id means the core refused the peer, so the socket is closed at once.
  if (!id) {
    socket.close(ec);
    return;
  }
  socket.non_blocking(true, ec);
  TuneSocket(socket);
  auto link = std::make_shared<TcpLink>(links_, *id, std::move(socket));
  // Registered before Start, so anything Start triggers can already find the link by id.
  links_.Add(link);
  link->Start();
}

// ---- The teacher's console ----

bool RelayServer::EnableTeacher(const std::string& key_path, std::string& error) {
  auto console = std::make_unique<TeacherConsole>(io_, core_, operator_, key_path);
  // On a load failure teacher_, the web page and the commands keep their previous console.
  if (!console->Load(error)) return false;
  teacher_ = std::move(console);
  web_.SetTeacher(teacher_.get());
  commands_.SetConsole(teacher_.get());
  return true;
}

}  // namespace vel::relay
