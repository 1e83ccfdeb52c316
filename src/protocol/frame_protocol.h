#pragma once
// The frame protocol of server mode, shared by the client and the relay server `velserver`.
//
// Wire format. One TCP connection carries frames in both directions: a body followed by the
// terminator, the three bytes 0x02 0x01 0x02. The body is Windows-1251 text, one byte per
// character, that never contains the terminator; it may be empty and may hold CR LF. There is no
// header, length, version or keep-alive; closing the connection is the only farewell.
//
// Client to server (bodies; "+" joins parts with nothing between them):
//   name announcement   "Send:MyName" + own name
//   public line         own name + ": " + text, then every CR LF in the whole body -> two blanks
//   line to the server  "Send:ToComp" + text (CR LF kept)
//   private line        "Send:PriVate" + number in decimal + CR LF + own name + ": " + text
//   full text request   "Send:GiveAll"
//
// Server to client, matched in this order, exact and case-sensitive; the first match decides:
//   full text           first 14 characters "UnSend:AllText"; two characters the client skips
//                       unseen, then the whole conversation (the server sends CR LF there)
//   participant list    first 12 characters "UnSend:Names", then entries: number line CR LF,
//                       name line CR LF; at most 999 entries are read
//   private line        first character ":", then the line to show
//   public line         anything else, shown as it is
//
// A participant number is a 16-bit signed integer the server gives each connection; the client
// only stores it and sends it back to address a private line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Ends every frame, in both directions.
inline constexpr std::string_view FrameTerminator{"\x02\x01\x02", 3};
// Refused in names and texts that the client sends, so that no body can hold the terminator.
inline constexpr char ForbiddenServerChar = '\x02';

inline constexpr std::string_view kSendMyName = "Send:MyName";
inline constexpr std::string_view kSendToComp = "Send:ToComp";
inline constexpr std::string_view kSendPriVate = "Send:PriVate";
inline constexpr std::string_view kSendGiveAll = "Send:GiveAll";
inline constexpr std::string_view kSendPrefix = "Send:";
inline constexpr std::string_view kUnSendAllText = "UnSend:AllText";
inline constexpr std::string_view kUnSendNames = "UnSend:Names";
inline constexpr std::string_view kCrLf = "\r\n";

// The client takes at most this many entries from one participant list.
inline constexpr std::size_t kMaxParticipants = 999;

// ---- Frames the client sends (bodies, without the terminator) ----

std::string NameAnnouncementBody(std::string_view own_name);
// Every CR LF pair of the whole body, the name's ": " included, becomes two blanks.
std::string PublicLineBody(std::string_view own_name, std::string_view text);
std::string ToCompBody(std::string_view text);
// CR LF pairs in the text stay.
std::string PrivateLineBody(std::int16_t number, std::string_view own_name,
                            std::string_view text);
std::string FullTextRequestBody();

// body + FrameTerminator: what goes to the connection in one send.
std::string WithTerminator(std::string body);
// Appends body + FrameTerminator to `out`.
void AppendFrame(std::string& out, std::string_view body);

// ---- Frames the client receives ----

enum class ReceivedKind {
  kFullText,            // payload: the conversation (the frame minus its first 16 characters)
  kFullTextWithoutText, // "UnSend:AllText" with fewer than two characters after it: no effect
  kParticipantList,     // payload: the entries (the frame minus "UnSend:Names")
  kPrivateLine,         // payload: the line without its leading ":"
  kPublicLine,          // payload: the whole frame
};

struct ReceivedFrame {
  ReceivedKind kind = ReceivedKind::kPublicLine;
  std::string_view payload;  // points into the classified body

  friend bool operator==(const ReceivedFrame&, const ReceivedFrame&) = default;
};

// Classifies one received frame body. Stateless; the payload is a view into `body`.
ReceivedFrame ClassifyReceivedFrame(std::string_view body);

// ---- Participant lists ----

struct Participant {
  std::int16_t number = 0;
  std::string name;

  friend bool operator==(const Participant&, const Participant&) = default;
};

// The number line of a list entry or of a private line: surrounding blanks removed, an optional
// sign and decimal digits, from -32768 to 32767; anything else gives nothing.
std::optional<std::int16_t> ParseParticipantNumber(std::string_view line);

// Reads the entries of a participant list (the payload of a kParticipantList frame) as the
// client does: entry after entry until the text ends, a number line does not convert, a line
// lacks its CR LF, or 999 entries are taken. What was read before the first defect is kept;
// names may be empty.
std::vector<Participant> ReadParticipantEntries(std::string_view entries);

// "UnSend:Names" + the entries, each number line and name line ended by CR LF. Only the first
// 999 entries are written, since no client reads more. Names are written as given; the caller
// keeps CR and LF out of them.
std::string ParticipantListBody(const std::vector<Participant>& participants);

// ---- Frames the server receives ----

enum class ClientCommand {
  kPublicLine,        // text: the whole body, relayed as it is
  kNameAnnouncement,  // text: the name
  kToComp,            // text: the text after the keyword
  kPrivateLine,       // number: the addressee; text: the line after the number's CR LF
  kFullTextRequest,   // text: whatever followed the keyword (the client sends nothing)
  kMalformedPrivate,  // "Send:PriVate" without a number line that converts
  kUnknownCommand,    // "Send:" + a non-blank that starts none of the keywords above
};

struct ClientFrame {
  ClientCommand command = ClientCommand::kPublicLine;
  std::string_view text;  // points into the parsed body
  std::int16_t number = 0;

  friend bool operator==(const ClientFrame&, const ClientFrame&) = default;
};

// Sorts out one frame body that a client sent. A body that starts with "Send:" followed by a
// blank, or that ends right after "Send:", is a public line: it is what a participant named
// "Send" writes (names never hold ":"), so only a non-blank after "Send:" makes a command.
ClientFrame ParseClientFrame(std::string_view body);

// ---- Cutting a byte stream into frames ----

// Fed the bytes of a connection in chunks of any size, yields its frames in order, whatever the
// split: many frames in one chunk, a frame over many chunks, a terminator cut between chunks.
// Keeps the unfinished frame between chunks, up to `max_frame` bytes of body. A frame longer
// than that is never delivered: the splitter reports one overflow as soon as it knows, drops what
// it kept and skips the rest of that frame up to and including its terminator; the frame after
// it is read afresh.
//
//   splitter.Feed(chunk);
//   std::string_view frame;
//   while (auto event = splitter.Next(frame); event != FrameSplitter::Event::kNeedMore) ...
//
// A frame is a view that stays valid until the next call of Next or Feed, and `chunk` must
// stay alive until Next has returned kNeedMore; Feed may only be called after that.
class FrameSplitter {
 public:
  enum class Event { kFrame, kOverflow, kNeedMore };

  explicit FrameSplitter(std::size_t max_frame) : max_frame_(max_frame) {}

  void Feed(std::string_view chunk);
  Event Next(std::string_view& frame);

  // The bytes of the last chunk that Next has not looked at yet, which it then forgets: whoever
  // stops taking frames early keeps them and feeds them again later.
  std::string_view TakeUnread();

  // Bytes kept of the unfinished frame (at most max_frame + 2).
  std::size_t kept() const { return tail_.size(); }
  // Bytes fed that no frame handed out by Next has taken yet: the rest of the current chunk and
  // the unfinished frame.
  std::size_t unread() const { return (chunk_done_ ? 0 : chunk_.size() - pos_) + tail_.size(); }
  std::size_t max_frame() const { return max_frame_; }
  // Memory its buffers hold, whatever is in them: a long frame leaves them grown.
  std::size_t capacity() const { return tail_.capacity() + frame_.capacity(); }
  // Forgets everything fed and gives its buffers back to the allocator (assigning a fresh
  // splitter would not: a short string moved in keeps the grown buffer it lands in).
  void Release();

 private:
  std::size_t max_frame_;
  std::string tail_;      // unfinished frame; while skipping, only a possible terminator start
  std::string frame_;     // a frame that spanned chunks, handed out by Next
  std::string_view chunk_;
  std::size_t pos_ = 0;   // next unread byte of chunk_
  bool chunk_done_ = true;
  bool skipping_ = false; // inside a frame that passed the bound
};

// ---- Printers: each value by its name ----

std::ostream& operator<<(std::ostream& os, ReceivedKind kind);
std::ostream& operator<<(std::ostream& os, const ReceivedFrame& frame);
std::ostream& operator<<(std::ostream& os, const Participant& participant);
std::ostream& operator<<(std::ostream& os, ClientCommand command);
std::ostream& operator<<(std::ostream& os, const ClientFrame& frame);
std::ostream& operator<<(std::ostream& os, FrameSplitter::Event event);

}  // namespace vel
