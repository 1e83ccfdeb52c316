/*
 * Tests the frame protocol: building the bodies clients send, classifying and parsing received
 * frames, writing and reading participant lists, and FrameSplitter, which cuts a byte stream into
 * frames at the terminator. The splitter tests feed each stream whole, byte by byte and cut at
 * every pair of points, and expect the same events from every run. Between chunks they also check
 * that the splitter's kept bytes stay bounded.
 */
#include "protocol/frame_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/ansi.h"
#include "text/numbers.h"

namespace vel {
namespace {

// Windows-1251 text as clients send it.
constexpr std::string_view kPetya = "Петя"_ansi;
// Gives a name of non-ASCII bytes, used with the top number 32767 to check that such names survive
// a list round trip.
constexpr std::string_view kMashaYolkina = "Маша Ёлкина"_ansi;
// Supplies bytes above 0x7F inside a frame body, so the splitter is seen treating them as plain
// body bytes.
constexpr std::string_view kMashaHello = "Маша: привет"_ansi;

// The terminator as a std::string so the cases can join it with +; the WithTerminator cases below
// show its three bytes.
const std::string T(FrameTerminator);

// PublicLineBody turns each CR LF pair into two spaces, scanning left to right, so "a\r\r\nb"
// keeps its first CR while lone CR and LF stay. PrivateLineBody keeps CR LF and puts the number,
// then CR LF, before "name: text".
TEST(FrameProtocol, BuildsEveryClientFrame) {
  const std::string petya(kPetya);
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {NameAnnouncementBody("Petya"), "Send:MyNamePetya"},
      {NameAnnouncementBody(""), "Send:MyName"},
      {NameAnnouncementBody(petya), "Send:MyName" + petya},
      {PublicLineBody("Petya", "hello all"), "Petya: hello all"},
      {PublicLineBody("Petya", "a\r\nb"), "Petya: a  b"},
      {PublicLineBody("Petya", "a\r\n\r\nb"), "Petya: a    b"},
      {PublicLineBody("Petya", "a\r\r\nb"), "Petya: a\r  b"},     // pairs only, left to right
      {PublicLineBody("Petya", "a\n\rb\r"), "Petya: a\n\rb\r"},   // lone CR and LF stay
      {PublicLineBody("", ""), ": "},
      {ToCompBody("a\r\nb"), "Send:ToCompa\r\nb"},
      {PrivateLineBody(3, "Petya", "hello all"), "Send:PriVate3\r\nPetya: hello all"},
      {PrivateLineBody(-32768, "Petya", "a\r\nb"), "Send:PriVate-32768\r\nPetya: a\r\nb"},
      {PrivateLineBody(0, petya, "x"), "Send:PriVate0\r\n" + petya + ": x"},
      {FullTextRequestBody(), "Send:GiveAll"},
      {WithTerminator("Petya: hi"), "Petya: hi\x02\x01\x02"},
      {WithTerminator(""), "\x02\x01\x02"},
  };
  // Each body is compared whole, so a wrong byte in the header or the text fails.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // AppendFrame adds the body and a terminator after what the string already holds, leaving the
  // earlier frame untouched.
  std::string out = "a" + T;
  AppendFrame(out, "b");
  EXPECT_EQ(out, "a" + T + "b" + T);
}

// Prefixes match case-sensitively. After "UnSend:AllText" two characters are skipped, so "xyz"
// yields "z", and fewer than two characters after it gives kFullTextWithoutText. "UnSend:Names"
// skips nothing. A leading colon marks a private line, and every other body, including unknown
// "UnSend:" commands and near-misses, is a public line.
TEST(FrameProtocol, ClassifiesReceivedFramesInOrder) {
  using K = ReceivedKind;
  const struct {
    std::string body;
    ReceivedFrame want;
  } cases[] = {
      {"UnSend:AllText\r\nline 1\r\nline 2", {K::kFullText, "line 1\r\nline 2"}},
      {"UnSend:AllTextxyz", {K::kFullText, "z"}},  // the two skipped characters go unseen
      {"UnSend:AllText\r\n", {K::kFullText, ""}},
      {"UnSend:AllText\r", {K::kFullTextWithoutText, ""}},
      {"UnSend:AllText", {K::kFullTextWithoutText, ""}},
      {"UnSend:AllTextUnSend:Names", {K::kFullText, "Send:Names"}},
      {"UnSend:Names1\r\nPetya\r\n", {K::kParticipantList, "1\r\nPetya\r\n"}},
      {"UnSend:Names", {K::kParticipantList, ""}},
      {"UnSend:NamesAllText", {K::kParticipantList, "AllText"}},
      {":Masha: hi", {K::kPrivateLine, "Masha: hi"}},
      {":", {K::kPrivateLine, ""}},
      {":UnSend:Names", {K::kPrivateLine, "UnSend:Names"}},
      {"Petya: hi", {K::kPublicLine, "Petya: hi"}},
      {"", {K::kPublicLine, ""}},
      {"UnSend:Other", {K::kPublicLine, "UnSend:Other"}},
      {"unsend:names", {K::kPublicLine, "unsend:names"}},
      {"UnSend:ALLTEXT\r\nx", {K::kPublicLine, "UnSend:ALLTEXT\r\nx"}},
      {"UnSend:Name", {K::kPublicLine, "UnSend:Name"}},
      {"UnSend:AllTex", {K::kPublicLine, "UnSend:AllTex"}},
      {" :x", {K::kPublicLine, " :x"}},
  };
  // The trace prints the body, so a failing case names itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ClassifyReceivedFrame(c.body), c.want);
  }
}

// A list is the prefix followed by a number line and a name line per participant, each line ended
// by CR LF.
TEST(FrameProtocol, WritesAndReadsParticipantLists) {
  const std::vector<Participant> two = {{1, "Petya"}, {3, "Masha"}};
  EXPECT_EQ(ParticipantListBody(two), "UnSend:Names1\r\nPetya\r\n3\r\nMasha\r\n");
  // An empty list is the bare prefix, with no entries and no trailing CR LF.
  EXPECT_EQ(ParticipantListBody({}), "UnSend:Names");

  // The third list covers both ends of the 16-bit range, an empty name and a name of one blank.
  const std::vector<Participant> lists[] = {
      {},
      two,
      {{-32768, ""}, {32767, std::string(kMashaYolkina)}, {0, " "}},
  };
  for (const auto& list : lists) {
    const std::string body = ParticipantListBody(list);
    const ReceivedFrame frame = ClassifyReceivedFrame(body);
    ASSERT_EQ(frame.kind, ReceivedKind::kParticipantList);
    // Only the payload after the prefix goes to the reader, and it must return exactly the list
    // that was written.
    EXPECT_EQ(ReadParticipantEntries(frame.payload), list);
  }

  // 1000 entries numbered -500 to 499. The reader stops at kMaxParticipants, and since the last
  // entry read is full[998] that bound is 999 entries.
  std::vector<Participant> full;
  for (int i = 0; i < 1000; ++i) full.push_back({static_cast<std::int16_t>(i - 500), "p"});
  // Strips the prefix by its length so the reader gets only the entries.
  const auto read = ReadParticipantEntries(ParticipantListBody(full).substr(kUnSendNames.size()));
  ASSERT_EQ(read.size(), kMaxParticipants);
  EXPECT_EQ(read.back(), full[998]);
}

// The reader keeps the entries before the first defect and drops the rest. An entry counts only if
// both its lines end in CR LF. A number may have surrounding blanks, a sign or "-0", but not a
// fraction, "&H" or a value outside the 16-bit range. LF alone ends no line, so "1\nx" is one bad
// number line, while a lone CR stays inside a name.
TEST(FrameProtocol, ReadsParticipantListsUpToTheFirstDefect) {
  std::string thousand;
  for (int i = 1; i <= 1000; ++i) thousand += std::to_string(i) + "\r\nn" + std::to_string(i) + "\r\n";
  const struct {
    const char* why;
    std::string entries;
    std::vector<Participant> want;
  } cases[] = {
      {"well formed", "1\r\nPetya\r\n3\r\nMasha\r\n", {{1, "Petya"}, {3, "Masha"}}},
      {"empty list", "", {}},
      {"empty names", "1\r\n\r\n2\r\n\r\n", {{1, ""}, {2, ""}}},
      {"blanks around a number", " 7 \r\nx\r\n-0\r\ny\r\n+5\r\nz\r\n", {{7, "x"}, {0, "y"}, {5, "z"}}},
      {"third number line is abc", "1\r\na\r\n2\r\nb\r\nabc\r\nc\r\n4\r\nd\r\n", {{1, "a"}, {2, "b"}}},
      {"empty number line", "1\r\na\r\n\r\nb\r\n", {{1, "a"}}},
      {"number out of range", "1\r\na\r\n32768\r\nb\r\n", {{1, "a"}}},
      {"number below range", "-32769\r\na\r\n", {}},
      {"fraction", "1.5\r\na\r\n", {}},
      {"hexadecimal", "&H10\r\na\r\n", {}},
      {"no final CR LF", "1\r\na\r\n2\r\nb", {{1, "a"}}},
      {"final CR without LF", "1\r\na\r\n2\r\nb\r", {{1, "a"}}},
      {"number line only", "1\r\na\r\n2\r\n", {{1, "a"}}},
      {"number without its CR LF", "1\r\na\r\n2", {{1, "a"}}},
      {"LF alone does not end a line", "1\nx\r\na\r\n", {}},
      {"name holding a lone CR", "1\r\na\rb\r\n", {{1, "a\rb"}}},
      {"text after the last entry", "1\r\na\r\njunk", {{1, "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ReadParticipantEntries(c.entries), c.want);
  }
  // Here 1000 well-formed entries yield 999, ending at number 999: the cap stops the reading, not
  // a defect.
  const auto read = ReadParticipantEntries(thousand);
  ASSERT_EQ(read.size(), 999u);
  EXPECT_EQ(read.back(), (Participant{999, "n999"}));
}

// A number line means the same here as a stored number line does everywhere in the program.
TEST(FrameProtocol, NumberLinesFollowTheStoredNumberRule) {
  // These edge lines cover blanks, tabs, signs, leading zeros, fractions, hex and overflow. Each
  // is checked against ParseWholeNumber with the 16-bit bounds, so a participant number line
  // follows the stored number rule.
  for (const char* line : {"0", "3", "-1", "+12", " 42 ", "32767", "-32768", "32768", "-32769",
                           "", " ", "-", "+", "1 2", "\t1", "1\t", "12abc", "1.0", "&H10", "00017",
                           "99999999999", "-0"}) {
    SCOPED_TRACE(line);
    const auto want = ParseWholeNumber(line, -32768, 32767);
    const auto got = ParseParticipantNumber(line);
    // Asserting presence first keeps *want from being read when only the tested parser found a
    // number.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(*got, *want);
    }
  }
}

// The "Send:" prefix and the command names match exactly and case-sensitively. "PriVate" needs an
// in-range number followed by CR LF, or the frame is kMalformedPrivate with the text after the
// command name. A body of just "Send:", or "Send:" followed by a blank, stays a public line, while
// other unknown names are kUnknownCommand.
TEST(FrameProtocol, ParsesWhatClientsSend) {
  using C = ClientCommand;
  const struct {
    std::string body;
    ClientFrame want;
  } cases[] = {
      {"Send:MyNamePetya", {C::kNameAnnouncement, "Petya", 0}},
      {"Send:MyName", {C::kNameAnnouncement, "", 0}},
      {"Send:ToComphello\r\nthere", {C::kToComp, "hello\r\nthere", 0}},
      {"Send:PriVate3\r\nPetya: hi", {C::kPrivateLine, "Petya: hi", 3}},
      {"Send:PriVate-7\r\nPetya: a\r\nb", {C::kPrivateLine, "Petya: a\r\nb", -7}},
      {"Send:PriVate3\r\n", {C::kPrivateLine, "", 3}},
      {"Send:PriVate\r\nPetya: hi", {C::kMalformedPrivate, "\r\nPetya: hi", 0}},
      {"Send:PriVate3Petya: hi", {C::kMalformedPrivate, "3Petya: hi", 0}},
      {"Send:PriVate99999\r\nx", {C::kMalformedPrivate, "99999\r\nx", 0}},
      {"Send:GiveAll", {C::kFullTextRequest, "", 0}},
      {"Petya: hi", {C::kPublicLine, "Petya: hi", 0}},
      {"", {C::kPublicLine, "", 0}},
      {"Send: hi", {C::kPublicLine, "Send: hi", 0}},  // the participant named "Send"
      {"Send:", {C::kPublicLine, "Send:", 0}},
      {"Send:Foo", {C::kUnknownCommand, "Foo", 0}},
      {"Send:myname", {C::kUnknownCommand, "myname", 0}},
      {"Send:MyNam", {C::kUnknownCommand, "MyNam", 0}},
      {"send:MyNamePetya", {C::kPublicLine, "send:MyNamePetya", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ParseClientFrame(c.body), c.want);
  }
}

// What the splitter yields, one entry per frame ("F:" + body) or overflow ("OVERFLOW").
std::vector<std::string> Split(FrameSplitter& s, const std::vector<std::string>& chunks) {
  // After each Feed, drains events until kNeedMore. The guard makes a splitter that never asks for
  // more fail instead of hang.
  std::vector<std::string> events;
  for (const std::string& chunk : chunks) {
    s.Feed(chunk);
    std::string_view frame;
    for (int guard = 0; guard < 100000; ++guard) {
      const auto e = s.Next(frame);
      if (e == FrameSplitter::Event::kNeedMore) break;
      events.push_back(e == FrameSplitter::Event::kFrame ? "F:" + std::string(frame) : "OVERFLOW");
    }
    // Whatever the input, the bytes held across chunks never exceed the bound plus two.
    EXPECT_LE(s.kept(), s.max_frame() + 2);
  }
  return events;
}

// A fresh splitter per call, so no two runs share state.
std::vector<std::string> SplitWith(std::size_t max_frame, const std::vector<std::string>& chunks) {
  FrameSplitter s(max_frame);
  return Split(s, chunks);
}

// Every way of cutting `stream` into two or three chunks, and byte by byte, yields `want`.
void ExpectSameEventsForEverySplit(std::size_t max_frame, const std::string& stream,
                                   const std::vector<std::string>& want) {
  // First the whole stream, then one byte per chunk, then every pair of cut points i ≤ j, empty
  // chunks included. A stream of n bytes takes (n+1)(n+2)/2 three-chunk runs, for example 10 runs
  // for n = 3.
  EXPECT_EQ(SplitWith(max_frame, {stream}), want);
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(SplitWith(max_frame, bytes), want) << "byte by byte";
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    for (std::size_t j = i; j <= stream.size(); ++j) {
      const auto got = SplitWith(max_frame, {stream.substr(0, i), stream.substr(i, j - i),
                                             stream.substr(j)});
      // Stops at the first cut that differs, naming i and j, rather than reporting every later cut
      // too.
      if (got != want) {
        ADD_FAILURE() << "cut at " << i << " and " << j;
        return;
      }
    }
  }
}

// Terminator bytes inside a body must not end a frame early. In "ab\x02\x02\x01\x02" the match
// starts at the second \x02, giving frame "ab\x02", and the following terminator gives an empty
// frame.
TEST(FrameSplitter, YieldsTheSameFramesWhateverTheSplit) {
  const std::string cyr(kMashaHello);
  const struct {
    const char* why;
    std::string stream;
    std::vector<std::string> want;
  } cases[] = {
      {"two frames and a tail", "a" + T + "b" + T + "c", {"F:a", "F:b"}},
      {"no terminator", "abc", {}},
      {"empty frames", T + T + "x" + T, {"F:", "F:", "F:x"}},
      {"terminator bytes inside bodies", "\x02" + T + "\x01\x02" + T + "\x02\x01x" + T + "\x02\x02",
       {"F:\x02", "F:\x01\x02", "F:\x02\x01x"}},
      {"a start of a terminator before the real one", "ab\x02\x02\x01\x02" + T,
       {"F:ab\x02", "F:"}},
      {"CR LF and Cyrillic", cyr + "\r\n" + T + "UnSend:Names1\r\nA\r\n" + T,
       {"F:" + cyr + "\r\n", "F:UnSend:Names1\r\nA\r\n"}},
  };
  // A bound of 1000 is far above every body here, so only splitting is under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectSameEventsForEverySplit(1000, c.stream, c.want);
  }
}

// With a bound of 8, an 8-byte body is a frame and a 9-byte body is one OVERFLOW. Reading resumes
// after that frame's terminator. An unfinished frame past the bound is reported without waiting
// for its terminator.
TEST(FrameSplitter, DropsAFrameLongerThanTheBoundAndReadsOnAfterIt) {
  const struct {
    const char* why;
    std::string stream;
    std::vector<std::string> want;
  } cases[] = {
      {"exactly the bound", "12345678" + T + "x" + T, {"F:12345678", "F:x"}},
      {"one byte over", "ok" + T + "123456789" + T + "after" + T + "tail",
       {"F:ok", "OVERFLOW", "F:after"}},
      {"the rest of the long frame is never a frame", "123456789abcdefghij" + T + T,
       {"OVERFLOW", "F:"}},
      {"a terminator right inside the bound", "1234567\x02\x01\x02\x01" + T + "y" + T,
       {"F:1234567", "F:\x01", "F:y"}},
      {"long frame ending in a terminator byte", "123456789\x02" + T + "y" + T,
       {"OVERFLOW", "F:y"}},
      {"long frame whose end looks like a terminator start", "12345678\x02\x02" + T + "z" + T,
       {"OVERFLOW", "F:z"}},
      {"two long frames", "aaaaaaaaaa" + T + "bbbbbbbbbbbbbbbbbbbbb" + T + "c" + T,
       {"OVERFLOW", "OVERFLOW", "F:c"}},
      {"a long unfinished frame", "a" + T + "0123456789012", {"F:a", "OVERFLOW"}},
  };
  // Overflow must come out the same wherever the stream is cut.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectSameEventsForEverySplit(8, c.stream, c.want);
  }
}

// 50000 bytes of junk then "end" form one frame over the bound of 64, so there is a single
// OVERFLOW ended by the first terminator, and "next" is read normally.
TEST(FrameSplitter, KeepsAtMostTheBoundOfJunk) {
  FrameSplitter s(64);
  const std::string junk(1000, 'j');
  std::vector<std::string> chunks(50, junk);
  chunks.push_back("end" + T + "next" + T);
  // one overflow for the whole junk run, whose end is the first terminator
  EXPECT_EQ(Split(s, chunks), (std::vector<std::string>{"OVERFLOW", "F:next"}));
  EXPECT_EQ(s.kept(), 0u);
}

// What has been fed but not taken by a frame: the rest of the chunk while frames are being taken
// from it, then the unfinished frame kept across chunks.
TEST(FrameSplitter, CountsWhatNoFrameHasTakenYet) {
  // This chunk is 12 bytes. Each frame taken removes its body plus the terminator: 12, then 7,
  // then 2.
  FrameSplitter s(64);
  std::string_view frame;
  const std::string chunk = "ab" + T + "cd" + T + "ef";
  s.Feed(chunk);
  EXPECT_EQ(s.unread(), chunk.size());
  ASSERT_EQ(s.Next(frame), FrameSplitter::Event::kFrame);
  EXPECT_EQ(s.unread(), chunk.size() - 2 - T.size());
  ASSERT_EQ(s.Next(frame), FrameSplitter::Event::kFrame);
  EXPECT_EQ(s.unread(), 2u);
  // kNeedMore keeps the unfinished "ef" counted as unread.
  ASSERT_EQ(s.Next(frame), FrameSplitter::Event::kNeedMore);
  EXPECT_EQ(s.unread(), 2u) << "the unfinished \"ef\"";
  const std::string more = "g" + T;
  // New bytes add to the unread count: 2 + 4 = 6.
  s.Feed(more);
  EXPECT_EQ(s.unread(), 2u + more.size());
  ASSERT_EQ(s.Next(frame), FrameSplitter::Event::kFrame);
  // The kept "ef" and the new "g" join into one frame, after which nothing is unread.
  EXPECT_EQ(frame, "efg");
  EXPECT_EQ(s.unread(), 0u);
}

// A long frame across chunks grows the buffers; a connection done with it must be able to give
// them back (a fresh splitter assigned over it keeps them), and read on as a new stream.
TEST(FrameSplitter, ReleaseGivesTheGrownBuffersBack) {
  // A 1 MiB bound admits the 200000-byte body, and spreading it over chunks makes the buffers
  // grow. The unfinished "half" stays buffered.
  FrameSplitter s(1 << 20);
  const std::string body(200000, 'x');
  EXPECT_EQ(Split(s, {body.substr(0, 1000), body.substr(1000), T + "half"}),
            std::vector<std::string>{"F:" + body});
  ASSERT_GE(s.capacity(), body.size());
  // Release shrinks capacity below 64 and drops the unfinished "half". The next frames "a" and
  // "bc" show that nothing from "half" leaks into the new stream.
  s.Release();
  EXPECT_LT(s.capacity(), 64u);
  EXPECT_EQ(s.unread(), 0u);
  EXPECT_EQ(Split(s, {"a" + T + "b", "c" + T}), (std::vector<std::string>{"F:a", "F:bc"}));
}

}  // namespace
}  // namespace vel
