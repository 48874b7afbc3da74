// The host command interpreter in the running image: every frame command with its
// reply bytes, the frames it puts on the bus and its effects, quiet mode, the read-back
// replies, and the hand-over of "_" lines and "|" frames to the user hooks.
#include <gtest/gtest.h>

#include "canqueue.h"
#include "hostrecv.h"
#include "hostcmd_fixture.h"
#include "userhooks.h"

namespace hosttest {
// Filled by the two command hooks below and emptied by the Module constructor, so each test starts
// with no recorded calls.
std::vector<UserCall> g_user_calls;
}

using hosttest::g_user_calls;

// The core needs all the user hooks to link. The three that these tests do not observe are left
// empty.
void UserCanIsr(uint8_t) {}
void UserInit(void) {}
void UserLoop(void) {}
// Copies one byte beyond len, so that a test can check the zero the core puts behind the line.
void UserCmd(uint16_t len, uint8_t* buf) {
  g_user_calls.push_back({'L', len, std::string(reinterpret_cast<char*>(buf), len + 1u)});
}
// Copies exactly len bytes: a frame is binary and its length, not a terminator, marks its end.
void UserBinCmd(uint16_t len, uint8_t* buf) {
  g_user_calls.push_back({'B', len, std::string(reinterpret_cast<char*>(buf), len)});
}

namespace {

using namespace hosttest;

// Builds the string value by value, so it can hold zero bytes, at which a string made from a
// literal would end.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}

struct Case {
  const char* what;
  std::string command;  // bytes the host sends
  std::string reply;    // bytes the module answers
  std::vector<std::string> frames;  // frames the peer receives
};

// Text frames are a letter, 3 or 8 identifier digits, a length digit and the data. Records carry
// an information byte (80h extended, 40h remote, low bits length) and a left-aligned identifier:
// 24h 60h gives (24h << 3) | (60h >> 5) = 123h, and 91h A2h B3h C0h shifted right by 3 gives
// 12345678h. Of the refusals, 01 concerns the identifier, 02 the length, 03 a data digit and 04
// the form of the command.
const std::vector<Case>& FrameCommandCases() {
  static const std::vector<Case> cases = {
      {"standard data frame", "t1232AABB\r", ">\r", {"123#AABB"}},
      {"hex digits of either case", "t1232aabb\r", ">\r", {"123#AABB"}},
      {"eight data bytes", "t7FF81122334455667788\r", ">\r", {"7FF#1122334455667788"}},
      {"no data bytes", "t0000\r", ">\r", {"000#"}},
      {"standard remote frame", "T1230\r", ">\r", {"123#R"}},
      {"remote frame keeps its length", "T1233\r", ">\r", {"123#R3"}},
      {"extended data frame", "e123456782AABB\r", ">\r", {"12345678#AABB"}},
      {"extended remote frame", "E123456780\r", ">\r", {"12345678#R"}},
      {"largest extended identifier", "e1FFFFFFF0\r", ">\r", {"1FFFFFFF#"}},
      {"standard identifier above 7FFh is refused", "t8002AABB\r", "?01\r", {}},
      {"extended identifier above 1FFFFFFFh is refused", "eFFFFFFFF0\r", "?01\r", {}},
      {"remote identifier above 7FFh is refused", "TFFF0\r", "?01\r", {}},
      {"identifier digit", "t12G2AABB\r", "?01\r", {}},
      {"extended identifier digit", "e1234567G2AABB\r", "?01\r", {}},
      {"data length above 8", "t1239112233445566778899\r", "?02\r", {}},
      {"data length not a digit", "t123X\r", "?02\r", {}},
      {"length does not match the data length", "t1232AABBCC\r", "?02\r", {}},
      {"too few data digits", "t1232AAB\r", "?02\r", {}},
      {"02 wins over 01", "t12G9\r", "?02\r", {}},
      {"remote data length above 8", "T1239\r", "?02\r", {}},
      {"data digit", "t1232AAXB\r", "?03\r", {}},
      {"standard frame too short", "t123\r", "?04\r", {}},
      {"extended frame too short", "e12345678\r", "?04\r", {}},
      {"remote frame with data", "T12300\r", "?04\r", {}},
      {"extended remote frame too long", "E1234567800\r", "?04\r", {}},
      {"no command letter", "X\r", "?04\r", {}},
      {"empty line", "\r", "?04\r", {}},
      {"lower-case letter is no command", "s\r", "?04\r", {}},
      {"status with trailing characters", "S1\r", "?04\r", {}},
      {"status of an idle controller", "S\r", ">0C0\r", {}},
      {"clear errors", "C\r", ">\r", {}},
      {"clear errors too long", "CC\r", "?04\r", {}},
      {"read text on an empty queue", "G\r", "?08\r", {}},
      {"read record on an empty queue", "B\r", "?08\r", {}},
      {"read text too long", "GG\r", "?04\r", {}},
      {"record of a standard data frame", Bytes({'F', 5, 0x02, 0x24, 0x60, 0xAA, 0xBB, '\r'}), ">\r", {"123#AABB"}},
      {"record with a CR among its bytes", Bytes({'F', 5, 0x02, 0x24, 0x60, 0x0D, 0xBB, '\r'}), ">\r", {"123#0DBB"}},
      {"record of a remote frame needs no data bytes", Bytes({'F', 3, 0x42, 0x24, 0x60, '\r'}), ">\r", {"123#R2"}},
      {"record of an extended frame", Bytes({'F', 6, 0x81, 0x91, 0xA2, 0xB3, 0xC0, 0x5A, '\r'}), ">\r",
       {"12345678#5A"}},
      {"record shorter than its information byte calls for", Bytes({'F', 4, 0x02, 0x24, 0x60, 0xAA, '\r'}),
       "?04\r", {}},
      {"record length below 3", Bytes({'F', 2, 0x00, 0x24, '\r'}), "?04\r", {}},
      {"record length above 13", Bytes({'F', 14, 0x08, 0x24, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, '\r'}),
       "?04\r", {}},
      {"record with a byte more than its length is dropped", Bytes({'F', 3, 0x00, 0x24, 0x60, 0x11, '\r'}),
       "", {}},
      {"the diagnostic line goes to the console only", "I\r", "", {}},
      {"user line gets no reply from the core", "_A1000\r", "", {}},
  };
  return cases;
}

struct FrameCommands : Module {};

// All cases run one after the other on the same started module, so a command that leaves something
// behind in the buffer or the queue disturbs the cases after it.
TEST_F(FrameCommands, EachCommandGivesItsReplyAndItsFrames) {
  for (const Case& c : FrameCommandCases()) {
    // Drops the frames of the previous case. Refused commands expect an empty list, which proves
    // that nothing reached the bus.
    peer.ClearReceived();
    EXPECT_EQ(Ask(c.command), c.reply) << c.what;
    EXPECT_EQ(PeerFrames(), c.frames) << c.what;
  }
}

TEST_F(FrameCommands, DiagnosticLinePrintsRegistersOnTheConsoleAndTheNextCommandStartsClean) {
  board.Os().ClearConsole();
  EXPECT_EQ(Ask("I\r"), "");
  EXPECT_EQ(board.Os().Console(), "IER=FF,SR=C,RxCount=0\n\r");
  // The console output must not leave the command buffer in a state that spoils the next line.
  EXPECT_EQ(Ask("S\r"), ">0C0\r");
}

TEST_F(FrameCommands, ReadBackGivesFrameTextAndRecordsInArrivalOrder) {
  // The four frames cover standard, extended, remote and empty ones. Each read takes one frame off
  // the queue, so the fifth finds it empty and gets error 08.
  Inject(CanFrame::Std(0x123, {0xAA, 0xBB}));
  Inject(CanFrame::Remote(0x1ABCDEF, 3, true));
  Inject(CanFrame::Ext(0x0ABCDEF1, {1, 2, 3, 4, 5, 6, 7, 8}));
  Inject(CanFrame::Std(0x7FF, {}));
  EXPECT_EQ(Ask("G\r"), "t1232AABB\r");
  EXPECT_EQ(Ask("G\r"), "E01ABCDEF3\r");
  EXPECT_EQ(Ask("G\r"), "e0ABCDEF180102030405060708\r");
  EXPECT_EQ(Ask("G\r"), "t7FF0\r");
  EXPECT_EQ(Ask("G\r"), "?08\r");

  Inject(CanFrame::Std(0x123, {0xAA, 0xBB}));
  Inject(CanFrame::Std(0x123, {0x0D}));
  Inject(CanFrame::Ext(0x12345678, {0x0D, 0x0D}));
  Inject(CanFrame::Remote(0x123, 5));
  EXPECT_EQ(Ask("B\r"), Bytes({'M', 5, 0x02, 0x24, 0x60, 0xAA, 0xBB, '\r'}));
  // The length counts the record without 'M' and the closing CR: 3 + 1 data byte here, 5 + 2 for
  // the extended frame below. Since data may contain 0Dh, a host has to go by this count and not
  // by the first CR.
  EXPECT_EQ(Ask("B\r"), Bytes({'M', 4, 0x01, 0x24, 0x60, 0x0D, '\r'}));
  EXPECT_EQ(Ask("B\r"), Bytes({'M', 7, 0x82, 0x91, 0xA2, 0xB3, 0xC0, 0x0D, 0x0D, '\r'}));
  // A remote frame has no data bytes, so its record is 3 bytes long although the length code is 5.
  // The last identifier byte is 60h with bit 4 added, hence 70h.
  EXPECT_EQ(Ask("B\r"), Bytes({'M', 3, 0x45, 0x24, 0x70, '\r'})) << "bit 4 of byte 2 marks a remote frame";
  EXPECT_EQ(Ask("B\r"), "?08\r");
}

TEST_F(FrameCommands, DataLengthCodesAboveEightAreRefusedByTextAndCutToARecordBySize) {
  CanFrame f = CanFrame::Ext(0x1234567, {1, 2, 3, 4, 5, 6, 7, 8});
  // The length code may be up to 15 on the bus, while the frame still carries 8 bytes. The code is
  // set by hand after the frame has been built.
  f.dlc = 15;
  Inject(f);
  Inject(CanFrame::Std(0x321, {0x42}));
  EXPECT_EQ(Ask("G\r"), "?09\r") << "the frame is refused and taken off the queue";
  EXPECT_EQ(Ask("G\r"), "t321142\r");

  Inject(f);
  std::string reply = Ask("B\r");
  // 'M' and the length, then 5 bytes of information and identifier with 8 data bytes, then CR. The
  // information byte keeps the original code: 80h | 15 = 8Fh.
  ASSERT_EQ(reply.size(), 2u + 13u + 1u) << "never more than the 13 bytes of a record";
  EXPECT_EQ(uint8_t(reply[1]), 13);
  EXPECT_EQ(uint8_t(reply[2]), 0x8F);
  EXPECT_EQ(reply.substr(7, 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

struct QuietModule : Module {
  // Quiet mode comes from the stored configuration, so the module is already quiet when it starts.
  QuietModule() : Module(StoreWith(1, 0)) {}
};

TEST_F(QuietModule, GenericRepliesAreSuppressedAndDataRepliesStillSent) {
  // Quiet mode holds back the reply, not the action: the frame still goes out on the bus.
  EXPECT_EQ(Ask("t1232AABB\r"), "");
  EXPECT_EQ(PeerFrames(), std::vector<std::string>{"123#AABB"});
  EXPECT_EQ(Ask("G\r"), "") << "an error of a data command goes through the generic reply";
  EXPECT_EQ(Ask("X\r"), "");
  EXPECT_EQ(Ask("S\r"), ">0C0\r");
  Inject(CanFrame::Std(0x123, {0x11}));
  EXPECT_EQ(Ask("G\r"), "t123111\r");
}

TEST_F(FrameCommands, FullTransmitQueueRefusesFramesAndRecordsLeaveTheirTrace) {
  peer.SetAcknowledge(false);
  EXPECT_EQ(Ask("t1230\r"), ">\r");  // on the wire for ever, unacknowledged
  // Puts the head one slot behind the tail, which the queue treats as full. The slots hold no real
  // records, which does no harm while the unacknowledged frame keeps the transmitter busy.
  TxHead = uint16_t((TxTail + CAN_QUEUE_SLOTS - 1) & CAN_QUEUE_MASK);  // 4095 records queued
  EXPECT_EQ(Ask("t1230\r"), "?0A\r");
  EXPECT_EQ(Ask("T1230\r"), "?0A\r");
  EXPECT_EQ(Ask("e123456780\r"), "?0A\r");
  EXPECT_FALSE(board.ErrorLedLit() && (CanErrFlags & CAN_ERR_TX_OVERFLOW));
  // A refused record answers 0B instead of 0A and, unlike the text commands before it, lights the
  // error LED and shows up in the status digit until "C" clears it.
  EXPECT_EQ(Ask(Bytes({'F', 3, 0x00, 0x24, 0x60, '\r'})), "?0B\r");
  EXPECT_TRUE(board.ErrorLedLit());
  std::string status = Ask("S\r");
  ASSERT_EQ(status.size(), 5u);
  EXPECT_EQ(status[3], '2');
  EXPECT_EQ(Ask("C\r"), ">\r");
  EXPECT_EQ(Ask("S\r")[3], '0');
}

TEST_F(FrameCommands, RecordTakesTheQueueWhileATransmissionIsPendingAndKeepsTheOrder) {
  peer.SetAcknowledge(false);
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");  // in the controller, not completing
  const uint16_t head = TxHead;
  // 44h 40h is identifier (44h << 3) | (40h >> 5) = 222h, different from the pending 123h, so the
  // order on the bus can be read from the log.
  EXPECT_EQ(Ask(Bytes({'F', 4, 0x01, 0x44, 0x40, 0xBB, '\r'})), ">\r");
  EXPECT_EQ(TxHead, uint16_t((head + 1) & CAN_QUEUE_MASK)) << "queued, not written over the pending frame";
  peer.SetAcknowledge(true);
  Settle();
  EXPECT_EQ(BusFrames(), (std::vector<std::string>{"123#AA", "222#BB"}));
}

// A remote record of three bytes whose DLC is 3: the hand-over writes six bytes of the
// slot, the last three being what that slot held from an earlier lap of the queue.
TEST_F(FrameCommands, QueuedRecordLeavesTheSlotsBytesBeyondItsLengthAsTheyWere) {
  peer.SetAcknowledge(false);
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");  // in the controller, not completing
  const uint16_t head = TxHead;
  for (uint8_t i = 0; i < CAN_RECORD_SIZE; ++i) CanTxQueue[head].b[i] = uint8_t(0xC0 + i);
  EXPECT_EQ(Ask(Bytes({'F', 3, 0x43, 0x44, 0x40, '\r'})), ">\r");
  ASSERT_EQ(TxHead, uint16_t((head + 1) & CAN_QUEUE_MASK));
  const uint8_t want[CAN_RECORD_SIZE] = {0x43, 0x44, 0x40, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC};
  for (uint8_t i = 0; i < CAN_RECORD_SIZE; ++i) EXPECT_EQ(CanTxQueue[head].b[i], want[i]) << int(i);
  peer.SetAcknowledge(true);
  Settle();
  EXPECT_EQ(BusFrames(), (std::vector<std::string>{"123#AA", "222#R3"}));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(board.Can().TxBuffer(i), want[i]) << i;
}

TEST_F(FrameCommands, RecordOnAnIdleTransmitterGoesStraightToTheControllerAndLightsTheActivityLed) {
  // Waits for the LED to go dark first, so that the light seen below comes from this record.
  board.RunUntil([&] { return !board.ActivityLedLit(); }, kSec);
  const uint16_t head = TxHead;
  // Sent without Ask, which would run on until the reply is complete and could miss the short time
  // the LED is lit.
  host.Send(Bytes({'F', 5, 0x02, 0x24, 0x60, 0xAA, 0xBB, '\r'}));
  ASSERT_EQ(board.RunUntil([&] { return board.ActivityLedLit(); }, 50 * kMs), sim::Machine::StopReason::kCondition);
  EXPECT_EQ(TxHead, head) << "the direct way does not use the queue";
  Settle();
  EXPECT_EQ(PeerFrames(), std::vector<std::string>{"123#AABB"});
}

TEST_F(FrameCommands, LineLongerThanTheBufferIsRefusedAndTheNextCommandStartsClean) {
  // The longest line held, then one character more, then far more than the buffer.
  EXPECT_EQ(Ask("t0008" + std::string(CMD_LINE_MAX - 5, '1') + "\r"), "?02\r");
  for (size_t n : {size_t(CMD_LINE_MAX + 1), size_t(CMD_BUF_SIZE + 200)}) {
    peer.ClearReceived();
    // The line begins with a complete valid command. If the receiver cut it off and ran the
    // beginning, frame 123#AABB would appear on the bus.
    EXPECT_EQ(Ask("t1232AABB" + std::string(n - 9, '0') + "\r"), "?04\r") << n;
    EXPECT_EQ(PeerFrames(), std::vector<std::string>{}) << n;
    EXPECT_EQ(Ask("t1232AABB\r"), ">\r") << n;
    EXPECT_EQ(PeerFrames(), std::vector<std::string>{"123#AABB"}) << n;
  }
}

TEST_F(FrameCommands, UserLinesAndFramesAreHandedToTheHooksWithTheirLength) {
  EXPECT_EQ(Ask("_A1000\r"), "");
  // The 0Dh inside the payload must not end the frame: the count in the header decides. The hook
  // gets the 3 header bytes too, so its length is 3 + 10 = 13.
  std::string payload = Bytes({1, 2, 0x0D, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(Ask(Bytes({'|', 10, 0}) + payload), "");
  ASSERT_EQ(g_user_calls.size(), 2u);
  EXPECT_EQ(g_user_calls[0].kind, 'L');
  // The length of a line leaves out the CR, and a zero takes its place in the buffer.
  EXPECT_EQ(g_user_calls[0].len, 6);
  EXPECT_EQ(g_user_calls[0].bytes, std::string("_A1000") + '\0');
  EXPECT_EQ(g_user_calls[1].kind, 'B');
  EXPECT_EQ(g_user_calls[1].len, 13);
  EXPECT_EQ(g_user_calls[1].bytes, Bytes({'|', 10, 0}) + payload);
  // The count of the binary frame must be back at 0, or the following command would be taken as
  // more of its payload.
  EXPECT_EQ(BinLen, 0);
  // The next command starts in an empty buffer.
  EXPECT_EQ(Ask("S\r"), ">0C0\r");
}

}  // namespace
