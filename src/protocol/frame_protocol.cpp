/*
 * Builds the bodies the client sends, sorts out bodies received on either side, reads and writes
 * participant lists, and cuts a connection's bytes into frames. Only FrameSplitter keeps state:
 * tail_ holds an unfinished frame across Feed calls, frame_ holds a finished frame that spanned
 * chunks, and skipping_ marks a frame past the bound whose bytes are dropped up to its terminator.
 */
#include "protocol/frame_protocol.h"

#include <algorithm>
#include <charconv>

namespace vel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest end of `s` that could be the start of a terminator (0, 1 or 2).
std::size_t PartialTerminatorAtEnd(std::string_view s) {
  if (s.size() >= 2 && s.substr(s.size() - 2) == FrameTerminator.substr(0, 2)) return 2;
  if (!s.empty() && s.back() == FrameTerminator[0]) return 1;
  return 0;
}

// Test printers show every byte: CR, LF and the terminator's bytes are what tests are about.
void PrintBytes(std::ostream& os, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  os << '"';
  for (char ch : s) {
    // Unsigned, bytes from 0x80 up compare as large rather than negative, so they take the hex
    // branch and index kHex within bounds; 0x7F prints as \x7F.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      os << "\\r";
    } else if (c == '\n') {
      os << "\\n";
    } else if (c == '"' || c == '\\') {
      os << '\\' << ch;
    } else if (c < 0x20 || c >= 0x7F) {
      os << "\\x" << kHex[c >> 4] << kHex[c & 0xF];
    } else {
      os << ch;
    }
  }
  os << '"';
}

}  // namespace

std::string NameAnnouncementBody(std::string_view own_name) {
  std::string body(kSendMyName);
  body += own_name;
  return body;
}

std::string PublicLineBody(std::string_view own_name, std::string_view text) {
  std::string joined(own_name);
  joined += ": ";
  joined += text;
  std::string body;
  body.reserve(joined.size());
  // Each CR LF pair becomes exactly two blanks, so the body never outgrows the reservation, and a
  // lone CR or LF stays. Example: "Ann: a\r\nb" becomes "Ann: a  b".
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') {
      body += "  ";
      ++i;
    } else {
      body += joined[i];
    }
  }
  return body;
}

std::string ToCompBody(std::string_view text) {
  std::string body(kSendToComp);
  body += text;
  return body;
}

std::string PrivateLineBody(std::int16_t number, std::string_view own_name,
                            std::string_view text) {
  std::string body(kSendPriVate);
  // Decimal with a minus when negative, so -5 is written as "-5"; the CR LF after it ends the
  // number line that ParseClientFrame reads.
  body += std::to_string(number);
  body += kCrLf;
  body += own_name;
  body += ": ";
  body += text;
  return body;
}

std::string FullTextRequestBody() { return std::string(kSendGiveAll); }

std::string WithTerminator(std::string body) {
  body += FrameTerminator;
  return body;
}

void AppendFrame(std::string& out, std::string_view body) {
  out += body;
  out += FrameTerminator;
}

ReceivedFrame ClassifyReceivedFrame(std::string_view body) {
  if (body.starts_with(kUnSendAllText)) {
    // The keyword plus the two skipped characters, 14 + 2 = 16: a 15-byte body gives
    // kFullTextWithoutText, and a 16-byte one gives kFullText with an empty payload.
    const std::size_t skip = kUnSendAllText.size() + 2;
    if (body.size() < skip) return {ReceivedKind::kFullTextWithoutText, {}};
    return {ReceivedKind::kFullText, body.substr(skip)};
  }
  if (body.starts_with(kUnSendNames)) {
    return {ReceivedKind::kParticipantList, body.substr(kUnSendNames.size())};
  }
  if (body.starts_with(':')) return {ReceivedKind::kPrivateLine, body.substr(1)};
  return {ReceivedKind::kPublicLine, body};
}

std::optional<std::int16_t> ParseParticipantNumber(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  bool negative = false;
  if (!line.empty() && (line.front() == '-' || line.front() == '+')) {
    negative = line.front() == '-';
    line.remove_prefix(1);
  }
  if (line.empty()) return std::nullopt;
  std::int32_t magnitude = 0;
  for (char c : line) {
    if (!IsDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Stopping once past 32768 keeps a long digit string from overflowing the int32; leading zeros
    // are harmless, so "007" gives 7.
    if (magnitude > 32768) return std::nullopt;
  }
  const std::int32_t value = negative ? -magnitude : magnitude;
  if (value > 32767) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

std::vector<Participant> ReadParticipantEntries(std::string_view entries) {
  std::vector<Participant> out;
  std::size_t p = 0;  // where the next number line starts
  for (;;) {
    // e1 ends the number line and e2 the name line; an entry missing either CR LF ends the
    // reading. Example: "5\r\nAnn\r\n" gives e1 = 1, e2 = 6 and the name "Ann", then p = 8, the
    // size.
    const std::size_t e1 = entries.find(kCrLf, p);
    if (e1 == std::string_view::npos) break;
    const auto number = ParseParticipantNumber(entries.substr(p, e1 - p));
    if (!number) break;
    const std::size_t e2 = entries.find(kCrLf, e1 + 2);
    if (e2 == std::string_view::npos) break;
    if (out.size() == kMaxParticipants) break;
    out.push_back({*number, std::string(entries.substr(e1 + 2, e2 - e1 - 2))});
    p = e2 + 2;
    if (p == entries.size()) break;
  }
  return out;
}

std::string ParticipantListBody(const std::vector<Participant>& participants) {
  const std::size_t count = std::min(participants.size(), kMaxParticipants);
  std::size_t size = kUnSendNames.size();
  // 10 per entry bounds the rest: at most six characters of number, as in "-32768", plus two CR LF
  // pairs.
  for (std::size_t i = 0; i < count; ++i) size += 10 + participants[i].name.size();
  std::string body;
  body.reserve(size);
  body += kUnSendNames;
  char digits[8];
  for (std::size_t i = 0; i < count; ++i) {
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, participants[i].number);
    body.append(digits, end);
    body += kCrLf;
    body += participants[i].name;
    body += kCrLf;
  }
  return body;
}

ClientFrame ParseClientFrame(std::string_view body) {
  if (!body.starts_with(kSendPrefix)) return {ClientCommand::kPublicLine, body, 0};
  const std::string_view rest = body.substr(kSendPrefix.size());
  // "Send: hi" and a bare "Send:" stay public lines with the whole body as text; "Send:X" goes on
  // to the keywords and, matching none, is kUnknownCommand with text "X".
  if (rest.empty() || rest.front() == ' ') return {ClientCommand::kPublicLine, body, 0};
  if (body.starts_with(kSendMyName)) {
    return {ClientCommand::kNameAnnouncement, body.substr(kSendMyName.size()), 0};
  }
  if (body.starts_with(kSendToComp)) {
    return {ClientCommand::kToComp, body.substr(kSendToComp.size()), 0};
  }
  if (body.starts_with(kSendGiveAll)) {
    return {ClientCommand::kFullTextRequest, body.substr(kSendGiveAll.size()), 0};
  }
  if (body.starts_with(kSendPriVate)) {
    const std::string_view after = body.substr(kSendPriVate.size());
    // The number line ends at the first CR LF; without one, or when it does not parse, the text is
    // everything after the keyword. Example: "Send:PriVate12\r\nAnn: hi" gives 12 and "Ann: hi".
    const std::size_t end = after.find(kCrLf);
    const auto number =
        end == std::string_view::npos ? std::nullopt : ParseParticipantNumber(after.substr(0, end));
    if (!number) return {ClientCommand::kMalformedPrivate, after, 0};
    return {ClientCommand::kPrivateLine, after.substr(end + 2), *number};
  }
  return {ClientCommand::kUnknownCommand, rest, 0};
}

// Only the chunk and its position are replaced; tail_ and skipping_ carry over, which is how a
// frame continues into the new chunk.
void FrameSplitter::Feed(std::string_view chunk) {
  chunk_ = chunk;
  pos_ = 0;
  chunk_done_ = false;
}

void FrameSplitter::Release() {
  std::string().swap(tail_);
  std::string().swap(frame_);
  chunk_ = {};
  pos_ = 0;
  chunk_done_ = true;
  skipping_ = false;
}

std::string_view FrameSplitter::TakeUnread() {
  if (chunk_done_) return {};
  const std::string_view rest = chunk_.substr(pos_);
  chunk_ = {};
  chunk_done_ = true;
  return rest;
}

FrameSplitter::Event FrameSplitter::Next(std::string_view& frame) {
  for (;;) {
    if (chunk_done_) return Event::kNeedMore;

    // A terminator begun in the kept bytes and finished by this chunk.
    if (pos_ == 0 && !tail_.empty()) {
      // A terminator may straddle the chunks: k bytes at the end of tail_ start it and the chunk
      // opens with the other 3 − k. With k = 2, pos_ becomes 1 and the frame is tail_ minus its
      // last two bytes.
      const std::size_t k = PartialTerminatorAtEnd(tail_);
      if (k > 0 && chunk_.starts_with(FrameTerminator.substr(k))) {
        pos_ = FrameTerminator.size() - k;
        // While skipping, tail_ held only those k bytes, so the overlong frame ends here and
        // reading goes on in this chunk.
        if (skipping_) {
          skipping_ = false;
          tail_.clear();
          continue;
        }
        tail_.resize(tail_.size() - k);
        frame_.swap(tail_);
        tail_.clear();
        frame = frame_;
        return Event::kFrame;
      }
    }

    const std::size_t t = chunk_.find(FrameTerminator, pos_);
    if (t != std::string_view::npos) {
      const std::string_view piece = chunk_.substr(pos_, t - pos_);
      pos_ = t + FrameTerminator.size();
      if (skipping_) {  // the end of the overlong frame
        skipping_ = false;
        tail_.clear();
        continue;
      }
      if (tail_.empty()) {
        // A frame wholly inside the chunk is handed out as a view into it. One that is too long is
        // dropped with its terminator already consumed, so skipping_ stays clear and the next
        // frame starts fresh.
        if (piece.size() > max_frame_) return Event::kOverflow;
        frame = piece;
        return Event::kFrame;
      }
      if (tail_.size() + piece.size() > max_frame_) {
        tail_.clear();
        return Event::kOverflow;
      }
      tail_ += piece;
      frame_.swap(tail_);
      tail_.clear();
      frame = frame_;
      return Event::kFrame;
    }

    // No terminator in the rest of the chunk: keep it, within the bound.
    const std::string_view rest = chunk_.substr(pos_);
    chunk_ = {};
    chunk_done_ = true;
    // the last two bytes of kept + rest, which may begin a terminator
    std::string end_bytes;
    // end_bytes is the last two bytes of tail_ followed by rest, so a terminator start split over
    // chunks is seen: tail_ ending in the terminator's first byte, plus a one-byte rest holding
    // its second, gives k = 2.
    if (rest.size() < 2) {
      const std::size_t from_tail = std::min(tail_.size(), 2 - rest.size());
      end_bytes.assign(tail_, tail_.size() - from_tail, from_tail);
    }
    end_bytes += rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 2));
    const std::size_t k = PartialTerminatorAtEnd(end_bytes);
    if (skipping_) {
      // Only a possible terminator start is kept, so a skipped frame holds at most two bytes.
      tail_.assign(end_bytes, end_bytes.size() - k, k);
      return Event::kNeedMore;
    }
    // The k bytes are not counted: with max_frame_ 10, an empty tail_ and an 11-byte rest ending
    // in the terminator's first byte, 11 − 1 = 10 fits. Hence tail_ may reach max_frame_ + 2.
    if (tail_.size() + rest.size() - k > max_frame_) {
      skipping_ = true;
      tail_.assign(end_bytes, end_bytes.size() - k, k);
      return Event::kOverflow;
    }
    tail_ += rest;
    return Event::kNeedMore;
  }
}

std::ostream& operator<<(std::ostream& os, ReceivedKind kind) {
  switch (kind) {
    case ReceivedKind::kFullText: return os << "full text";
    case ReceivedKind::kFullTextWithoutText: return os << "full text without text";
    case ReceivedKind::kParticipantList: return os << "participant list";
    case ReceivedKind::kPrivateLine: return os << "private line";
    case ReceivedKind::kPublicLine: return os << "public line";
  }
  // A value outside the enumerators, as a cast can make, prints as "?".
  return os << "?";
}

std::ostream& operator<<(std::ostream& os, const ReceivedFrame& frame) {
  os << '{' << frame.kind << ", ";
  PrintBytes(os, frame.payload);
  return os << '}';
}

std::ostream& operator<<(std::ostream& os, const Participant& participant) {
  os << '{' << participant.number << ", ";
  PrintBytes(os, participant.name);
  return os << '}';
}

std::ostream& operator<<(std::ostream& os, ClientCommand command) {
  switch (command) {
    case ClientCommand::kPublicLine: return os << "public line";
    case ClientCommand::kNameAnnouncement: return os << "name announcement";
    case ClientCommand::kToComp: return os << "line to the server";
    case ClientCommand::kPrivateLine: return os << "private line";
    case ClientCommand::kFullTextRequest: return os << "full text request";
    case ClientCommand::kMalformedPrivate: return os << "malformed private line";
    case ClientCommand::kUnknownCommand: return os << "unknown command";
  }
  return os << "?";
}

std::ostream& operator<<(std::ostream& os, const ClientFrame& frame) {
  os << '{' << frame.command << ", ";
  PrintBytes(os, frame.text);
  return os << ", " << frame.number << '}';
}

std::ostream& operator<<(std::ostream& os, FrameSplitter::Event event) {
  switch (event) {
    case FrameSplitter::Event::kFrame: return os << "frame";
    case FrameSplitter::Event::kOverflow: return os << "overflow";
    case FrameSplitter::Event::kNeedMore: return os << "need more";
  }
  return os << "?";
}

}  // namespace vel
