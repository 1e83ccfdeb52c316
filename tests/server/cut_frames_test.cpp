// A server that dies while a big frame is on its way: whatever ended the connection, the part that
// came must not reach the view or the recipient list, and the next connection reads afresh.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "protocol/frame_protocol.h"
#include "server/server_session.h"
#include "shell/startup.h"

namespace vel {
namespace {

using testing::Bench;
using testing::Dispatch;
using testing::kTerm;

std::string BigFullText() {
  std::string body = "UnSend:AllText\r\n";
  for (int i = 0; i < 5000; ++i) body += "cut line " + std::to_string(i) + "\r\n";
  return body;
}

std::string BigList() {
  std::string body = "UnSend:Names";
  for (int i = 0; i < 5000; ++i) body += std::to_string(100 + i) + "\r\nFalse" + std::to_string(i) + "\r\n";
  return body;
}

TEST(CutFrames, APartOfAFullTextOrListNeverShows) {
  struct End {
    const char* name;
    std::function<void(Bench&)> act;
  };
  const std::vector<End> ends = {
      {"closed", [](Bench& b) { b.wsk.listener->OnTcpClose(); }},
      {"reset", [](Bench& b) { b.wsk.listener->OnTcpError(); }},
      {"left by the user", [](Bench& b) { DisconnectFromServer(b.form()); }},
      {"unnoticed until the next tick", [](Bench& b) { b.timer1.enabled = true; b.timer1.Tick(); }},
  };
  for (const std::string& big : {BigFullText(), BigList()}) {
    for (const End& end : ends) {
      for (std::size_t part : {std::size_t{1}, big.size() / 2, big.size()}) {  // all but the end
        SCOPED_TRACE(std::string(end.name) + ", " + big.substr(0, 14) + ", " + std::to_string(part));
        Bench b;
        Form1& f = b.form();
        StartupSequence(f);
        b.wsk.ReportConnected();
        b.wsk.Arrive("Petya: before" + kTerm + "UnSend:Names7\r\nAlice\r\n" + kTerm);
        const std::vector<std::string> recipients = f.Combo1.Items();
        ASSERT_EQ(recipients.size(), 3u);
        b.wsk.Arrive(big.substr(0, part));
        end.act(b);
        EXPECT_EQ(f.Text4.Text(), "Petya: before\r\n");
        EXPECT_EQ(f.Combo1.Items(), recipients);
        ASSERT_EQ(f.server.participants.size(), 1u);
        EXPECT_EQ(f.server.ParticipantIds[0], 7);
        // the next connection: its frames count from its first byte
        b.wsk.ReportConnected();
        b.wsk.Arrive("Masha: after" + kTerm);
        EXPECT_EQ(f.Text4.Text(), "Petya: before\r\nMasha: after\r\n");
      }
    }
  }
}

// The connection broke while a line was with the socket: the line is gone, but the next
// connection must let the user send again.
TEST(CutFrames, ASendCutOffDoesNotBlockSendingOnTheNextConnection) {
  for (bool closed : {true, false}) {
    Bench b;
    Form1& f = b.form();
    StartupSequence(f);
    f.Text1.SetText("Petya");
    b.wsk.ReportConnected();
    b.wsk.listener->OnTcpSendComplete();  // the name announcement
    f.Text3.SetText("lost line");
    Dispatch(f).Command1_Click();
    ASSERT_TRUE(f.server.SendInProgress);
    if (closed) {
      b.wsk.listener->OnTcpClose();
    } else {
      b.wsk.listener->OnTcpError();
    }
    b.timer1.Tick();
    b.wsk.ReportConnected();
    b.wsk.listener->OnTcpSendComplete();  // the name announcement on the new connection
    f.Text3.SetText("next line");
    Dispatch(f).Command1_Click();
    ASSERT_FALSE(b.wsk.sent.empty());
    EXPECT_EQ(b.wsk.sent.back(), WithTerminator(PublicLineBody("Petya", "next line")));
    b.wsk.listener->OnTcpSendComplete();
    EXPECT_FALSE(f.server.SendInProgress);
    for (const Control* c : {&f.Command1, &f.mnuSend, &f.Text1, &f.Toolbar1[kSendButton]}) {
      EXPECT_TRUE(c->Enabled()) << c->Name();
    }
  }
}

}  // namespace
}  // namespace vel
