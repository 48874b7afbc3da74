// The maker libraries on a scripted backplane: the bytes each call puts on the line,
// what Receive_Cmd makes of what comes back, and Q4TCANInit's dialogue with a module
// that answers, stays quiet, refuses or never answers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "Q4TCAN.h"
#include "Sivra.h"
#include "TarvoSDK.h"
#include "panelmaker.h"

namespace {

using panel::Micros;

// A backplane whose module answers each CR-ended command through a script; replies
// arrive 1 ms after the command.
class ScriptedWorld : public panel::World {
 public:
  // Gets a command without its CR and returns the bytes to send back; an empty string means
  // silence. By default every command is accepted with ">".
  std::function<std::string(const std::string&)> answer = [](const std::string&) { return std::string(">\r"); };
  std::string written[SIVRA_PORTS];
  std::vector<std::string> commands;
  int slot = -1;

  Micros Now() const override { return now_; }
  // Delivers what is due by t in order of time. The clock moves to each arrival before its bytes
  // are delivered, and never backwards. The iterator stays valid even if a delivery queues more,
  // as inserting into a multimap invalidates none.
  void RunUntil(Micros t) override {
    while (!pending_.empty() && pending_.begin()->first <= t) {
      auto it = pending_.begin();
      now_ = std::max(now_, it->first);
      for (char c : it->second.second) Deliver(it->second.first, uint8_t(c));
      pending_.erase(it);
    }
    if (t > now_) now_ = t;
  }
  void PortOpen(int, const panel::PortSettings&) override {}
  void PortClose(int) override {}
  void SelectSlot(int s) override { slot = s; }
  void PortWrite(int port, const uint8_t* b, size_t n) override {
    written[port].append(reinterpret_cast<const char*>(b), n);
    // The module sits on port 0 only; writes to other ports are recorded and get no answer.
    if (port != 0) return;
    for (size_t i = 0; i < n; ++i) {
      // A command may come in several writes, so its bytes are kept in cmd_ until the CR arrives.
      if (b[i] != '\r') {
        cmd_ += char(b[i]);
        continue;
      }
      commands.push_back(cmd_);
      std::string reply = answer(cmd_);
      cmd_.clear();
      if (!reply.empty()) Later(1000, reply);
    }
  }
  // seq_ makes each arrival one microsecond later than its delay says. Arrive below runs the clock
  // for 1000 microseconds, so a test has to stay within that many queued arrivals for its bytes to
  // come through.
  void Later(Micros d, const std::string& bytes) { pending_.emplace(now_ + d + seq_++, std::make_pair(0, bytes)); }
  void Now(Micros t) { now_ = t; }

 private:
  Micros now_ = 0;
  Micros seq_ = 0;  // keeps equal times in order
  std::string cmd_;
  std::multimap<Micros, std::pair<int, std::string>> pending_;
};

struct Maker : ::testing::Test {
  ScriptedWorld world;
  Maker() {
    panel::maker::Reset();
    panel::SetWorld(&world);
  }
  // The world is unhooked here, while it still exists: members are destroyed after the
  // destructor's body.
  ~Maker() override {
    panel::maker::Reset();
    panel::SetWorld(nullptr);
  }
  void Arrive(const std::string& bytes) {
    world.Later(0, bytes);
    world.RunUntil(world.Now() + 1000);
  }
  std::string Receive(DWORD* result = nullptr) {
    char line[56];
    // The filler and the 999 make it visible when the call leaves out the terminator or the
    // length.
    std::memset(line, 'X', sizeof line);
    DWORD n = 999;
    // The 200 is no limit for the output, as the array has 56 bytes. The call has to keep to 55
    // characters and a terminator by itself.
    DWORD r = Receive_Cmd(0, line, 200, 0, &n);
    if (result) *result = r;
    if (r != 0) return "<none>";
    EXPECT_EQ(std::strlen(line), size_t(n));
    return line;
  }
};

TEST_F(Maker, OpenCloseAndTheirRefusals) {
  EXPECT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u);
  EXPECT_EQ(Open_Com(0, 115200, 8, 0, 0), DWORD(SivraErrOpen)) << "already open";
  EXPECT_EQ(Close_Com(0), 0u);
  EXPECT_EQ(Close_Com(0), 0u) << "closing a closed port succeeds";
  EXPECT_EQ(Open_Com(4, 115200, 8, 0, 0), DWORD(SivraErrPort));
  EXPECT_EQ(Open_Com(1, 230400, 8, 0, 0), DWORD(SivraErrFormat));
  EXPECT_EQ(Open_Com(1, 115200, 9, 0, 0), DWORD(SivraErrFormat));
  EXPECT_EQ(Open_Com(1, 115200, 8, 3, 0), DWORD(SivraErrFormat));
  EXPECT_EQ(Open_Com(1, 115200, 8, 0, 2), DWORD(SivraErrArgument));
  // The refused opens must leave port 1 closed, which the Send_Cmd check below also needs.
  EXPECT_FALSE(panel::maker::PortIsOpen(1));
  EXPECT_EQ(Send_Cmd(1, "_B\n", 0), DWORD(SivraErrNotOpen));
  EXPECT_EQ(SendCmdBufn(0, reinterpret_cast<const BYTE*>("x"), 1), Q4TCANErrNotOpen);
  EXPECT_EQ(Q4TCANInit(125000, 0, 0, 0, 0xFFFFFFFF, 0, 0), Q4TCANErrNotOpen);
  EXPECT_EQ(world.written[0] + world.written[1], "") << "nothing reaches a line from a closed port";
}

TEST_F(Maker, SendCmdEndsTheTextWithOneCarriageReturnAndBufnSendsTheBytesAsGiven) {
  ASSERT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u);
  world.answer = [](const std::string&) { return std::string(); };
  EXPECT_EQ(Send_Cmd(0, "_A1000\n", 0), 0u);
  EXPECT_EQ(Send_Cmd(0, "_B\n", 0), 0u);
  EXPECT_EQ(Send_Cmd(0, "G\r\n", 0), 0u);
  EXPECT_EQ(Send_Cmd(0, "", 0), 0u);
  const BYTE frame[13] = {0x7C, 0x0A, 0x00, 0x23, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(SendCmdBufn(0, frame, 13), 0);
  EXPECT_EQ(SendCmdBufn(1, frame, 13), Q4TCANErrArgument) << "one channel";
  // A trailing LF or CR LF becomes one CR, and an empty text is sent as a lone CR. The frame goes
  // out unchanged, with its 0Ah and without an added CR. It contains a zero byte, so its length is
  // given explicitly.
  EXPECT_EQ(world.written[0], std::string("_A1000\r_B\rG\r\r") + std::string(reinterpret_cast<const char*>(frame), 13));
}

TEST_F(Maker, ReceiveDeliversOneLineWithin56BytesAndKeepsAPartialOne) {
  ASSERT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u);
  DWORD r;
  EXPECT_EQ(Receive(&r), "<none>");
  EXPECT_EQ(r, DWORD(SivraErrNoLine));
  // Two whole lines and the start of a third, whose end comes with the next Arrive.
  Arrive("Message:ABC\r\nMessage:\xC4\xFF\r\nMess");
  EXPECT_EQ(Receive(), "Message:ABC");
  EXPECT_EQ(Receive(), "Message:\xC4\xFF") << "the LF after a CR is dropped, high bytes kept";
  EXPECT_EQ(Receive(&r), "<none>");
  Arrive("age:A\rB\r\n");
  EXPECT_EQ(Receive(), "Message:A") << "a CR in the data splits the line";
  EXPECT_EQ(Receive(), "B");
  // Of these 70 characters the ring keeps 56 and drops 14; 55 of the kept ones are delivered.
  const std::string longer(70, 'x');
  Arrive(std::string(55, 'y') + "\r" + longer + "\rnext\r");
  EXPECT_EQ(Receive(), std::string(55, 'y')) << "55 characters whole";
  EXPECT_EQ(Receive(), std::string(55, 'x')) << "a longer line cut at 55, its rest dropped";
  EXPECT_EQ(Receive(), "next");
  EXPECT_EQ(panel::maker::DroppedBytes(0), 14u) << "a line keeps 56 bytes in the ring, a leading LF allowed for";
}

TEST_F(Maker, ARingOfCompleteLinesDropsWhatFindsItFull) {
  ASSERT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u);
  std::string many;
  for (int i = 0; i < 300; ++i) many += "abc\r";  // 1200 bytes
  Arrive(many);
  EXPECT_EQ(panel::maker::DroppedBytes(0), 1200u - 1024u);
  int lines = 0;
  while (Receive() == "abc") ++lines;
  // The ring's 1024 bytes hold exactly 256 lines of 4 bytes, so no partial line is left at its
  // end.
  EXPECT_EQ(lines, 256);
  Arrive("ok\r");
  EXPECT_EQ(Receive(), "ok") << "the ring takes lines again once read";
}

TEST_F(Maker, ChangeSlotRoutesSlotsZeroToSevenOnly) {
  EXPECT_EQ(ChangeSlotToQ4T(5), 0);
  EXPECT_EQ(world.slot, 5);
  EXPECT_EQ(ChangeSlotToQ4T(8), -1);
  EXPECT_EQ(ChangeSlotToQ4T(255), -1);
  // A refused slot leaves the earlier choice in place.
  EXPECT_EQ(world.slot, 5);
  EXPECT_EQ(panel::maker::SelectedSlot(), 5);
  EXPECT_EQ(world.written[0] + world.written[1], "");
}

TEST_F(Maker, InitSendsEachSettingAfterTheReplyToTheOneBefore) {
  struct Case { DWORD rate; const char* p1; };
  // The arguments 0x1F and 0x2E appear only for 33333, as P1C1F2E; the other rates send 0000 in
  // their place.
  const Case cases[] = {{10000, "P110000"},  {20000, "P120000"},  {50000, "P140000"},  {125000, "P160000"},
                        {250000, "P180000"}, {500000, "P190000"}, {800000, "P1A0000"}, {1000000, "P1B0000"},
                        {5000, "P100000"},   {33333, "P1C1F2E"}};
  ASSERT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    world.commands.clear();
    EXPECT_EQ(Q4TCANInit(c.rate, 0x1F, 0x2E, 0, 0xFFFFFFFF, 0, 0), 0);
    // The filter command is P2 with the code and then the mask, each as eight hex digits with
    // leading zeros.
    EXPECT_EQ(world.commands, std::vector<std::string>({"P000", c.p1, "P200000000FFFFFFFF"}));
  }
  world.commands.clear();
  EXPECT_EQ(Q4TCANInit(125000, 0, 0, 0x12345678, 0x000000FF, 1, 1), 0);
  EXPECT_EQ(world.commands, std::vector<std::string>({"P001", "P160000", "P212345678000000FF", "P011"}));
}

TEST_F(Maker, InitOutcomes) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> module;
    int32_t result;
    // Shows how far the dialogue got: 3 is the full set-up, 2 means it stopped at the rate
    // command.
    size_t commands;
  };
  // Silence after P0 is tolerated, silence after P1 ends the set-up. A reply such as "?07" becomes
  // the result 7. Longer lines that merely contain ">" must not pass for an acceptance.
  const Case cases[] = {
      {"a quiet module answers from P1 on",
       [](const std::string& c) { return c.rfind("P0", 0) == 0 ? std::string() : std::string(">\r"); }, 0, 3},
      {"text lines of the variant are skipped",
       [](const std::string&) { return std::string("Message:>\r\n>SendFaile\r>\r"); }, 0, 3},
      {"a refused rate gives the module's code",
       [](const std::string& c) { return c.rfind("P1", 0) == 0 ? std::string("?07\r") : std::string(">\r"); }, 7, 2},
      {"a refused filter", [](const std::string& c) { return c.rfind("P2", 0) == 0 ? std::string("?03\r") : std::string(">\r"); }, 3, 3},
      {"a module that restarts instead of answering",
       [](const std::string& c) { return c.rfind("P1", 0) == 0 ? std::string() : std::string(">\r"); }, Q4TCANErrNoReply, 2},
      {"no module at all", [](const std::string&) { return std::string(); }, Q4TCANErrNoReply, 2},
  };
  ASSERT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.answer = c.module;
    world.commands.clear();
    const Micros start = world.Now();
    EXPECT_EQ(Q4TCANInit(1000000, 0, 0, 0, 0xFFFFFFFF, 0, 0), c.result);
    EXPECT_EQ(world.commands.size(), c.commands);
    // At most one quiet wait and two reply waits, with 5 ms to spare.
    EXPECT_LE(world.Now() - start, Micros(Q4TCAN_QUIET_WAIT_MS + 2 * Q4TCAN_REPLY_WAIT_MS) * 1000 + 5000)
        << "bounded waits, in virtual time";
    // The port stays open from case to case. Late replies are let in and read away here, or the
    // next case could take one as the answer to its own command.
    world.RunUntil(world.Now() + 100000);
    char line[56];
    while (Receive_Cmd(0, line, 0, 0, nullptr) == 0) {}
  }
}

TEST_F(Maker, EveryCallIsLoggedAndAForcedResultDoesNothingElse) {
  panel::maker::ForceNext("Open_Com", 9);
  EXPECT_EQ(Open_Com(0, 115200, 8, 0, 0), 9u);
  EXPECT_FALSE(panel::maker::PortIsOpen(0));
  // Had the forced call really opened the port, this one would be refused as already open.
  EXPECT_EQ(Open_Com(0, 115200, 8, 0, 0), 0u) << "a force applies once";
  const auto calls = panel::maker::CallsOf("Open_Com");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].forced);
  EXPECT_EQ(calls[1].args, std::vector<int64_t>({0, 115200, 8, 0, 0}));
}

}  // namespace
