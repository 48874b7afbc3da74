// The host command receiver fed by a host on the board's host link, through the serial
// driver: the three input forms, bytes appended before execution, the bounds of the
// command buffer and the idle flush.
#include "hostrecv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "com.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::kUs;
using sim::Time;

std::string Frame(uint16_t n, char fill = 'x') {
  std::string s = "|";
  s.push_back(char(n & 0xFF));
  s.push_back(char(n >> 8));
  for (uint16_t i = 0; i < n; ++i) s.push_back(i % 7 == 3 ? '\r' : char(fill + i % 5));
  return s;
}

std::string Record(uint8_t len, char fill) {
  std::string s = "F";
  s.push_back(char(len));
  for (int i = 0; i < len; ++i) s.push_back(i % 4 == 1 ? '\r' : fill);
  return s + "\r";
}

// The receiver is called by the test as the service loop would call it; "interpreting" a
// command is what the interpreter's hand-over asks: take it, clear the ready flag and the
// idle count, and empty the buffer.
struct ReceiverTest : ::testing::Test {
  sim::ModuleBoard board;
  sim::Machine& m = board.M();
  sim::SerialHost& host = board.HostLine().Host();

  ReceiverTest() {
    board.Os().Boot();
    EXPECT_EQ(InstallCom_1(114900, 8, 0, 1), ComOk);
    host.SetRate(double(m.ClockHz()) / 16.0 / 22);
    IdleLimit = CMD_IDLE_LIMIT_AT_START;
  }

  // One receiver call, then the rest of a service-loop pass.
  void Pass() {
    ReceiveHostCommand();
    for (int i = 0; i < 20; ++i) {
      CpuFlags f = SaveFlags();
      RestoreFlags(f);
    }
  }
  bool LineQuiet() { return !host.Sending() && IsCom_1() == 0; }
  // Waits, without calling the receiver, until a byte is in the receive ring.
  void WaitByte() {
    while (IsCom_1() == 0) {
      CpuFlags f = SaveFlags();
      RestoreFlags(f);
    }
  }
  std::string Command() const { return std::string(reinterpret_cast<const char*>(CmdBuf), CmdLen); }
  std::string Interpret() {
    std::string c = Command();
    bCmdReady = 0;
    IdleCount = 0;
    CmdLen = 0;
    BinLen = 0;
    return c;
  }
  // Sends the bytes and runs passes until all of them are taken, interpreting every
  // complete command in the pass after it completes.
  std::vector<std::string> Commands(const std::string& bytes) {
    host.Send(bytes);
    std::vector<std::string> out;
    while (!LineQuiet() || bCmdReady) {
      Pass();
      if (bCmdReady) out.push_back(Interpret());
    }
    Pass();
    if (bCmdReady) out.push_back(Interpret());
    return out;
  }
  // Sends the bytes and runs passes until all are taken, without interpreting.
  void Arrive(const std::string& bytes) {
    host.Send(bytes);
    while (!LineQuiet()) Pass();
    Pass();
  }
};

TEST_F(ReceiverTest, EachInputFormIsFramedAsOneCommand) {
  const std::string rec = std::string("F\x05\x02\x24\x60\xAA\xBB", 7);
  const std::string rec_cr = std::string("F\x05\x02\x24\x60\x0D\xBB", 7);
  const std::string rec13 = Record(13, 'r').substr(0, 15);
  const std::string line51(51, 'a');
  struct Case { const char* what; std::string in; std::vector<std::string> commands; };
  const Case cases[] = {
      {"text line", "G\r", {"G"}},
      {"lone CR: an empty line", "\r", {""}},
      {"a line feed starts the next command", "G\r\nG\r", {"G", "\nG"}},
      {"51 characters", line51 + "\r", {line51}},
      {"record", rec + "\r", {rec}},
      {"record with 0Dh inside", rec_cr + "\r", {rec_cr}},
      {"record whose length byte is 0Dh", Record(13, 'r'), {rec13}},
      {"record with a byte more than its length: dropped", "F\x02" "abc\rS\r", {"S"}},
      {"user frame with CR in its payload", Frame(10), {Frame(10)}},
      {"user frame of 128", Frame(128), {Frame(128)}},
      {"user frame of 384", Frame(384), {Frame(384)}},
      {"user frame filling the buffer", Frame(997) + "S\r", {Frame(997), "S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Commands(c.in), c.commands);
  }
}

TEST_F(ReceiverTest, CompleteCommandsAreZeroTerminatedAndFramesCarryTheirLength) {
  Arrive("F\x05\x02\x24\x60\xAA\xBB\r");
  ASSERT_EQ(bCmdReady, 1);
  EXPECT_EQ(CmdLen, 7);
  EXPECT_EQ(CmdBuf[7], 0);
  Interpret();
  Arrive(Frame(10));
  ASSERT_EQ(bCmdReady, 1);
  EXPECT_EQ(CmdLen, 13);
  EXPECT_EQ(BinLen, 10);
  Interpret();
  Arrive("G\r");
  EXPECT_STREQ(reinterpret_cast<const char*>(CmdBuf), "G");
}

TEST_F(ReceiverTest, OverlongLineOrRecordIsRefusedWholeNotWrappedIntoAnotherCommand) {
  std::string rec60 = Record(60, 'q');  // CRs inside are record bytes up to position 62
  struct Case { const char* what; std::string in; std::vector<std::string> commands; };
  const Case cases[] = {
      {"52 characters", std::string(52, 'b') + "\rS\r", {"", "S"}},
      {"60 characters", "t" + std::string(59, '1') + "\r", {""}},
      {"a long line whose tail looks like a command", std::string(51, 'x') + "G\r", {""}},
      {"record longer than a line", rec60 + "S\r", {"", "S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Commands(c.in), c.commands);
  }
}

TEST_F(ReceiverTest, UserFrameThatCannotFitIsDroppedAndItsPayloadSkipped) {
  struct Case { const char* what; std::string in; std::vector<std::string> commands; };
  const Case cases[] = {
      {"payload length 0", Frame(0) + "S\r", {"S"}},
      {"payload length 998", Frame(998, 'G') + "S\r", {"S"}},
      {"payload length 2000", Frame(2000, 'G') + "S\r", {"S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Commands(c.in), c.commands);
  }
}

TEST_F(ReceiverTest, BytesArrivingBeforeExecutionAreAppended) {
  // Two lines back to back become one.
  Arrive("G\rS\r");
  EXPECT_EQ(Interpret(), "GS");
  // A further CR after a complete line changes nothing.
  Arrive("G\r\r");
  EXPECT_EQ(bCmdReady, 1);
  EXPECT_EQ(Interpret(), "G");
  // A byte and a CR after a complete record: dropped, the ready flag stays.
  Arrive(std::string("F\x01z\rX\r", 6));
  EXPECT_EQ(bCmdReady, 1);
  EXPECT_EQ(CmdLen, 0);
  Interpret();
  // A user frame grows by the bytes behind it.
  Arrive(Frame(10) + "abcde");
  EXPECT_EQ(bCmdReady, 1);
  EXPECT_EQ(CmdLen, 18);
  EXPECT_EQ(Command(), Frame(10) + "abcde");
  Interpret();
  // ... but never beyond the buffer.
  Arrive(Frame(990) + std::string(40, 'e'));
  EXPECT_EQ(bCmdReady, 1);
  EXPECT_EQ(CmdLen, CMD_BUF_SIZE);
  EXPECT_EQ(Command(), (Frame(990) + std::string(40, 'e')).substr(0, CMD_BUF_SIZE));
  Interpret();
  // ... and a line that grows past its room is refused whole.
  Arrive("G\r" + std::string(60, 'k') + "\r");
  EXPECT_EQ(bCmdReady, 1);
  EXPECT_EQ(Interpret(), "");
}

TEST_F(ReceiverTest, IdleFlushWithoutTrafficFallsOnEveryLimitPlusTwoCalls) {
  for (int round = 0; round < 2; ++round) {
    for (uint32_t i = 0; i < CMD_IDLE_LIMIT_AT_START + 1; ++i) ReceiveHostCommand();
    EXPECT_EQ(IdleCount, CMD_IDLE_LIMIT_AT_START + 1);
    ReceiveHostCommand();
    EXPECT_EQ(IdleCount, 0u);
  }
}

TEST_F(ReceiverTest, IdleFlushDropsOnlyAStalledCommand) {
  // A command whose bytes keep coming is never cut, however slowly they come.
  for (char c : std::string("t1230\r")) {
    host.SendByte(uint8_t(c));
    WaitByte();
    ReceiveHostCommand();
    if (c == '\r') break;
    // The longest stall that is not flushed.
    while (IdleCount <= IdleLimit) ReceiveHostCommand();
    EXPECT_EQ(CmdLen, 1 + (std::string("t1230").find(c)));
  }
  ASSERT_EQ(bCmdReady, 1);
  EXPECT_EQ(Command(), "t1230");

  // A complete command waiting for the interpreter is never flushed.
  for (uint32_t i = 0; i < 3 * CMD_IDLE_LIMIT_AT_START; ++i) ReceiveHostCommand();
  EXPECT_EQ(bCmdReady, 1);
  EXPECT_EQ(Interpret(), "t1230");

  // A command that stalls is dropped at the limit, and the next one is received whole.
  Arrive("t12");
  while (IdleCount <= IdleLimit) ReceiveHostCommand();
  EXPECT_EQ(CmdLen, 3);
  ReceiveHostCommand();
  EXPECT_EQ(CmdLen, 0);
  EXPECT_EQ(IdleCount, 0u);
  EXPECT_EQ(Commands("S\r"), std::vector<std::string>{"S"});

  // So is a line being thrown away for its length, and a frame whose payload is skipped.
  Arrive(std::string(70, 'z'));
  for (uint32_t i = 0; i < CMD_IDLE_LIMIT_AT_START + 2; ++i) ReceiveHostCommand();
  EXPECT_EQ(Commands("S\r"), std::vector<std::string>{"S"});
  Arrive(Frame(3000).substr(0, 100));
  for (uint32_t i = 0; i < CMD_IDLE_LIMIT_AT_START + 2; ++i) ReceiveHostCommand();
  EXPECT_EQ(Commands("G\r"), std::vector<std::string>{"G"});
}

}  // namespace
