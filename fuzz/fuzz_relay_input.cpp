// The relay server's own connection handling (RelayCore) driven by several connections at once:
// the input is a script of connections opening and closing, bytes arriving in any split, time
// passing, passes of the event loop and readers that stop reading. Alongside, the target keeps
// what the clients may rightly be shown and traps when a connection is shown anything else:
//   - a public line that no named connection wrote under its own name (nothing from a connection
//     without a name, no borrowed names, nothing the clients would read as the server's);
//   - a private line anywhere but at its addressee and its sender, or more often than written;
//   - a participant list that the room never had;
//   - a full text nobody asked for;
//   - a line with a line break in it (each CR and LF goes out as a blank);
//   - a name held by two open connections, or a name refused without the server's word to its
//     announcer;
//   - output queued past the hard bound (kMaxUnsentAtAll) for a reader that does not read;
//   - a connection's refusals logged more often than once per interval;
//   - anything from the operator but his public lines, the word to whom he kicked, muted or let
//     write again, and the refusal of his name "Сервер" to a participant; a line of a muted or
//     kicked participant; a connection from a banned address.
// Connections come from two addresses; the room has flood control, a per-address bound and a
// name deadline, so the bytes a client sends wait in its "kernel" until the server reads them.
//
// Script, one operation a byte (then its operands):
//   0      open a connection
//   1      close connection c (c: next byte)
//   2      time passes: next byte * 10 ms
//   3      end of the pass
//   4      connection c reads: nothing (0), everything (255), or up to 64 * b bytes a pass
//   5..7   raw bytes for connection c: length byte, then the bytes, split at a chosen point
//   8      c announces name k (k from a small table)
//   9      c writes a public line under name k: next byte bytes of text
//   10     c writes a private line to connection d under name k
//   11     c asks for the full text;  12  c writes to the server computer
//   13     the operator: k (next byte) picks say, kick c, mute c for 1..3 min, unmute c, or ban
//          c's address for a minute
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history.h"
#include "operator.h"
#include "relay_core.h"
#include "protocol/frame_protocol.h"
#include "text/ansi.h"

namespace {

using vel::relay::Clock;
using vel::relay::ConnectionId;
using vel::relay::RelayCore;
using vel::operator""_ansi;

constexpr std::size_t kMaxLive = 6;
constexpr std::size_t kMaxOpened = 16;

const std::string kNames[] = {"Alice", "Eve", "UnSend", "", "x:y", "a\r\nb", "Send", "Петя",
                              std::string(70, 'n'), std::string(" сервер"_ansi)};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// What the clients' side of the room may rightly receive, kept from the frames as the clients
// sent them (cut with a splitter of its own) and the server's participant numbers.
struct Peer {
  std::optional<ConnectionId> id;  // while open
  std::string address;
  std::string kernel;       // sent by the client, not read by the server yet
  std::string unnoted;      // read by the server, not yet taken into the room's entitlements
  bool held_back = false;   // the server stopped reading it until ResumeReading
  std::int16_t number = 0;
  std::size_t reads = SIZE_MAX;  // bytes taken per write
  vel::FrameSplitter sent{vel::relay::kMaxFrame};      // what it sent, as frames
  vel::FrameSplitter received{64u << 20};              // what it was given, as frames
  std::optional<std::string> name;                     // as announced last
  std::uint64_t join = 0;
  std::map<std::string, long> may_receive;             // frame -> how many more times
  long full_texts_asked = 0;
  bool kicked = false;           // by the operator: nothing it sends counts any more
};

class Room final : public vel::relay::RelayHost {
 public:
  Room() : history_("/nonexistent/relay-fuzz.tlk", vel::relay::kConversationBytes),
           core_(*this, history_, Limits()) {
    lists_.insert(vel::ParticipantListBody({}));
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
      const std::uint8_t op = next() % 14;
      if (op == 0) {
        Open();
        continue;
      }
      if (op == 2) {
        now_ += std::chrono::milliseconds(10) * next();
        if (wake_ && now_ >= *wake_) {
          wake_.reset();
          core_.Wake(now_);
        }
        continue;
      }
      if (op == 3) {
        Pass();
        continue;
      }
      Peer* p = Pick(next());
      if (p == nullptr) continue;
      switch (op) {
        case 1:
          core_.Closed(*p->id, "ушёл");
          Gone(*p);
          break;
        case 4: {
          const std::uint8_t b = next();
          p->reads = b == 255 ? SIZE_MAX : std::size_t{64} * b;
          break;
        }
        case 5: case 6: case 7: {
          const std::size_t n = std::min<std::size_t>(next(), size - at);
          Arrive(*p, std::string(reinterpret_cast<const char*>(data + at), n), next());
          at += n;
          break;
        }
        case 8: Frame(*p, vel::NameAnnouncementBody(kNames[next() % std::size(kNames)]), next()); break;
        case 9: {
          const std::string& name = kNames[next() % std::size(kNames)];
          const std::size_t n = std::min<std::size_t>(next(), size - at);
          Frame(*p, vel::PublicLineBody(name, std::string(reinterpret_cast<const char*>(data + at), n)),
                next());
          at += n;
          break;
        }
        case 10: {
          const Peer* to = Pick(next());
          const std::string& name = kNames[next() % std::size(kNames)];
          Frame(*p, vel::PrivateLineBody(to != nullptr ? to->number : std::int16_t{0}, name,
                                         "psst " + std::to_string(at)),
                next());
          break;
        }
        case 11: Frame(*p, vel::FullTextRequestBody(), next()); break;
        case 12: Frame(*p, vel::ToCompBody("op"), next()); break;
        case 13: Operate(*p, next()); break;
      }
    }
    Pass();
    for (Peer& p : peers_) {
      if (p.id) p.reads = SIZE_MAX;
    }
    Pass();
    // whoever reads gets all that was queued for it, in whole frames
    for (const Peer& p : peers_) {
      if (p.id) Check(core_.Unsent(*p.id) == 0 && p.received.kept() == 0);
    }
  }

  // ---- RelayHost ----

  // A connection's refusals reach the log at most once per interval, however many there are.
  void Log(std::string_view line) override {
    Check(!line.empty());
    if (line.find("» пропущена") == std::string_view::npos) return;
    const std::string who(line.substr(0, line.find(' ')));  // "#number"
    const auto last = last_refusal_logged_.find(who);
    Check(last == last_refusal_logged_.end() || now_ - last->second >= vel::relay::kRefusalLogInterval);
    last_refusal_logged_[who] = now_;
  }
  std::time_t WallTime() override { return 1700000000; }
  void PassNeeded() override { pass_needed_ = true; }
  void WakeAt(Clock::time_point when) override { wake_ = when; }
  void ResumeReading(ConnectionId id) override {
    for (Peer& p : peers_) {
      if (p.id == id) p.held_back = false;  // read on at the next pass
    }
  }
  void Drop(ConnectionId id) override {
    for (Peer& p : peers_) {
      if (p.id != id) continue;
      // what the others' frames did before it was cut comes first (say a connection let go
      // again earlier in this pass)
      for (Peer& q : peers_) {
        if (&q != &p) Sync(q);
      }
      // what it sent before it was cut may have gone out; what came after is never handled
      Note(p, p.unnoted);
      Gone(p);
    }
  }
  void Write(ConnectionId id) override {
    for (Peer& p : peers_) Sync(p);  // a pass may handle what held-back senders sent
    for (Peer& p : peers_) {
      if (p.id != id) continue;
      std::size_t offset = 0;
      std::size_t total = 0;
      const std::size_t before = core_.Unsent(id);
      const auto out = core_.Output(id, offset);
      for (std::size_t i = 0; i < out.size() && total < p.reads; ++i) {
        std::string_view bytes = out[i].bytes.substr(i == 0 ? offset : 0);
        bytes = bytes.substr(0, p.reads - total);
        Take(p, bytes);
        total += bytes.size();
      }
      core_.Sent(id, total);
      Check(core_.Unsent(id) == before - total);
    }
  }

 private:
  Peer* Pick(std::uint8_t b) {
    std::vector<Peer*> live;
    for (Peer& p : peers_) {
      if (p.id) live.push_back(&p);
    }
    return live.empty() ? nullptr : live[b % live.size()];
  }

  void Open() {
    std::size_t live = 0;
    for (const Peer& p : peers_) live += p.id.has_value();
    if (live >= kMaxLive || peers_.size() >= kMaxOpened) return;
    const std::string address = peers_.size() % 2 ? "127.0.0.2" : "127.0.0.1";
    const auto id = core_.Open(address, static_cast<std::uint16_t>(40000 + peers_.size()), now_);
    if (!id) return;
    const auto ban = bans_.find(address);
    Check(ban == bans_.end() || now_ >= ban->second);
    for (const Peer& p : peers_) Check(p.id != id);  // an id is never shared by two connections
    Peer& p = peers_.emplace_back();
    p.id = id;
    p.address = address;
    p.number = core_.Number(*id);
    // the public lines of this pass go out at its end, to whoever is there by then
    for (const std::string& line : unsealed_) ++p.may_receive[line];
    for (const Peer& q : peers_) Check(&q == &p || !q.id || q.number != p.number);
  }

  void Gone(Peer& p) {
    p.id.reset();
    p.name.reset();
    p.kernel.clear();
    p.unnoted.clear();
    NoteList();
  }

  // The operator's command on p, and what it entitles whom to.
  void Operate(Peer& p, std::uint8_t k) {
    const std::string who = "#" + std::to_string(p.number);
    switch (k % 5) {
      case 0: {
        const std::string text = "word " + std::to_string(said_++);
        Check(operator_.Say(text).ok);
        const std::string line = std::string("Сервер: "_ansi) + text;
        for (Peer& q : peers_) {
          if (q.id) ++q.may_receive[line];
        }
        unsealed_.push_back(line);
        break;
      }
      case 1:
        if (operator_.Kick(who, {}, now_).ok) Kicked(p);
        break;
      case 2: {
        const std::uint32_t minutes = 1 + k / 5 % 3;
        if (!operator_.Mute(who, minutes, now_).ok) break;
        // a mute is the computer's: every connection of the address, under any name
        mutes_[p.address] = now_ + std::chrono::minutes(minutes);
        break;
      }
      case 3: {
        const bool was = now_ < MutedUntil(p);
        if (!operator_.Unmute(who, now_).ok) break;
        mutes_[p.address] = {};  // kept: the address may still hear of its old mute
        if (was) ++p.may_receive[":" + std::string("Сервер: вам снова можно писать"_ansi)];
        break;
      }
      case 4:
        if (!operator_.Ban(p.address, 1, now_).ok) break;
        bans_[p.address] = now_ + std::chrono::minutes(1);
        for (Peer& q : peers_) {
          if (q.id && q.address == p.address && !q.kicked) Kicked(q);
        }
        break;
    }
  }

  void Kicked(Peer& p) {
    p.kicked = true;
    ++p.may_receive[":" + std::string("Сервер: вы отключены от сервера"_ansi)];
  }

  Clock::time_point MutedUntil(const Peer& p) const {
    const auto mute = mutes_.find(p.address);
    return mute == mutes_.end() ? Clock::time_point{} : mute->second;
  }

  static vel::relay::RelayLimits Limits() {
    vel::relay::RelayLimits l;
    l.max_connections = 8;
    l.per_address = 4;
    return l;
  }

  // The server reads what a client sent as far as it lets it.
  void Deliver(Peer& p) {
    for (int guard = 0; guard < 64 && p.id && !p.held_back && !p.kernel.empty(); ++guard) {
      const std::size_t n = core_.ReadAllowance(*p.id, now_);
      if (n == 0) {
        p.held_back = true;
        return;
      }
      const std::string piece = p.kernel.substr(0, n);
      p.kernel.erase(0, piece.size());
      p.unnoted += piece;
      core_.Receive(*p.id, piece, now_);
      Sync(p);
    }
  }

  // The frames the server has looked at are those the room's entitlements follow: noted in the
  // order the server handles them, before the next pass writes anything out.
  void Sync(Peer& p) {
    if (!p.id) return;
    const std::size_t held = std::min(core_.HeldBytes(*p.id), p.unnoted.size());
    const std::size_t n = p.unnoted.size() - held;
    if (n == 0) return;
    const std::string looked_at = p.unnoted.substr(0, n);
    p.unnoted.erase(0, n);
    Note(p, looked_at);
  }

  static std::string Unbroken(std::string_view line) {
    std::string s(line);
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
  }

  void Pass() {
    // sockets that were full take more again
    for (const Peer& p : peers_) {
      if (p.id && core_.Unsent(*p.id) > 0) core_.Writable(*p.id);
    }
    for (int i = 0; i < 4 && pass_needed_; ++i) {
      pass_needed_ = false;
      core_.EndOfPass(now_);
      for (Peer& p : peers_) Sync(p);
      unsealed_.clear();
      for (Peer& p : peers_) Deliver(p);
      for (const Peer& p : peers_) {
        if (!p.id) continue;
        Check(core_.IsOpen(*p.id));
        Check(core_.Unsent(*p.id) <= vel::relay::kMaxUnsentAtAll);
      }
    }
  }

  void Frame(Peer& p, std::string body, std::uint8_t split) {
    body += vel::FrameTerminator;
    Arrive(p, std::move(body), split);
  }

  // Bytes from p's client: the server takes them in two pieces; the room notes what they allow.
  void Arrive(Peer& p, const std::string& bytes, std::uint8_t split) {
    const std::size_t cut = bytes.empty() ? 0 : split % (bytes.size() + 1);
    for (const std::string_view piece :
         {std::string_view(bytes).substr(0, cut), std::string_view(bytes).substr(cut)}) {
      if (!p.id) return;
      p.kernel += piece;
      Deliver(p);
    }
  }

  // What p's frames entitle the others to, as the server handles them.
  void Note(Peer& p, std::string_view piece) {
    p.sent.Feed(piece);
    std::string_view frame;
    for (auto e = p.sent.Next(frame); e != vel::FrameSplitter::Event::kNeedMore; e = p.sent.Next(frame)) {
      if (e != vel::FrameSplitter::Event::kFrame) continue;
      if (p.kicked) continue;
      const vel::ClientFrame f = vel::ParseClientFrame(frame);
      const auto own_line = [&](std::string_view line) {
        return p.name && !p.name->empty() && line.starts_with(*p.name + ": ") &&
               now_ >= MutedUntil(p);
      };
      switch (f.command) {
        case vel::ClientCommand::kNameAnnouncement: {
          if (const auto invisible = vel::relay::InvisibleInName(f.text)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            ++p.may_receive[":" + std::string("Сервер: имя не принято: в нём невидимый или управляющий знак (0x"_ansi) +
                            kHex[*invisible >> 4] + kHex[*invisible & 0xF] +
                            std::string("), выберите другое"_ansi)];
            break;  // refused: the connection keeps what it had
          }
          const std::string safe = vel::relay::SafeName(f.text);
          const std::string key = vel::relay::NameKey(safe);
          const Peer* holder = nullptr;
          for (const Peer& q : peers_) {
            if (&q != &p && q.id && q.name && vel::relay::NameKey(vel::relay::SafeName(*q.name)) == key) {
              holder = &q;
            }
          }
          if ((holder != nullptr && holder->address != p.address) ||
              key == vel::relay::NameKey("Сервер"_ansi)) {
            ++p.may_receive[":" + std::string("Сервер: имя «"_ansi) + safe +
                            std::string("» уже занято, выберите другое"_ansi)];
            break;  // refused: the connection keeps what it had
          }
          // from the same address the holder is cut, which the server says through Drop
          if (!p.name) p.join = next_join_++;
          p.name = std::string(f.text);
          NoteList();
          break;
        }
        case vel::ClientCommand::kPublicLine:
          if (!own_line(frame) || vel::ClassifyReceivedFrame(frame).kind != vel::ReceivedKind::kPublicLine) break;
          for (Peer& q : peers_) {
            if (q.id) ++q.may_receive[Unbroken(frame)];
          }
          unsealed_.push_back(Unbroken(frame));
          break;
        case vel::ClientCommand::kPrivateLine: {
          if (!own_line(f.text)) break;
          const std::string delivered = ":" + Unbroken(f.text);
          ++p.may_receive[delivered];
          for (Peer& q : peers_) {
            if (q.id && &q != &p && q.number == f.number) ++q.may_receive[delivered];
          }
          break;
        }
        case vel::ClientCommand::kFullTextRequest: ++p.full_texts_asked; break;
        default: break;
      }
    }
  }

  // Every list the room has had: the named open connections in join order, under safe names.
  void NoteList() {
    std::vector<const Peer*> named;
    for (const Peer& p : peers_) {
      if (p.id && p.name) named.push_back(&p);
    }
    std::sort(named.begin(), named.end(), [](const Peer* a, const Peer* b) { return a->join < b->join; });
    std::vector<vel::Participant> list;
    for (const Peer* p : named) list.push_back({p->number, vel::relay::SafeName(*p->name)});
    lists_.insert(vel::ParticipantListBody(list));
  }

  void Take(Peer& p, std::string_view bytes) {
    p.received.Feed(bytes);
    std::string_view frame;
    for (auto e = p.received.Next(frame); e != vel::FrameSplitter::Event::kNeedMore;
         e = p.received.Next(frame)) {
      Check(e == vel::FrameSplitter::Event::kFrame);
      switch (vel::ClassifyReceivedFrame(frame).kind) {
        case vel::ReceivedKind::kParticipantList: Check(lists_.contains(std::string(frame))); break;
        case vel::ReceivedKind::kFullText: Check(p.full_texts_asked-- > 0); break;
        case vel::ReceivedKind::kFullTextWithoutText: Check(false); break;
        case vel::ReceivedKind::kPrivateLine:
        case vel::ReceivedKind::kPublicLine: {
          Check(frame.find_first_of("\r\n") == std::string_view::npos);
          // a connection without a name is told why before it is closed at the name deadline
          if ((!p.name || p.name->empty()) &&
              frame.starts_with(":" + std::string("Сервер: соединение без имени закрыто: "_ansi))) {
            break;
          }
          // an asker of a full text may be told that his computer asks too often
          if (p.full_texts_asked > 0 &&
              frame.starts_with(":" + std::string("Сервер: полный текст разговора даётся одному компьютеру"_ansi))) {
            break;
          }
          // any connection of an address once muted may be told so, any number of times
          if (mutes_.contains(p.address) && frame.starts_with(":" + std::string("Сервер: вам запрещено писать ещё "_ansi))) {
            break;
          }
          const auto it = p.may_receive.find(std::string(frame));
          Check(it != p.may_receive.end() && it->second-- > 0);
          break;
        }
      }
    }
  }

  vel::relay::History history_;
  RelayCore core_;
  vel::relay::Operator operator_{core_};
  std::deque<Peer> peers_;  // stays put as it grows
  std::vector<std::string> unsealed_;  // public lines since the last pass
  std::set<std::string> lists_;
  std::map<std::string, Clock::time_point> last_refusal_logged_;
  std::uint64_t next_join_ = 0;
  int said_ = 0;
  std::map<std::string, Clock::time_point> mutes_;  // by address: until when
  std::map<std::string, Clock::time_point> bans_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::optional<Clock::time_point> wake_;
  bool pass_needed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Room room;
  room.Run(data, size);
  return 0;
}
