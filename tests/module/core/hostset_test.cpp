// The settings, identification and restart commands in the running image: exact replies,
// the configuration bytes each writes, refusals, the host-link change with a host that
// follows and one that does not, the drains, and the restart.
#include <gtest/gtest.h>

#include "canqueue.h"
#include "hostcmd_fixture.h"
#include "hostrecv.h"
#include "hostset.h"
#include "com.h"
#include "userhooks.h"

namespace hosttest {
std::vector<UserCall> g_user_calls;
}

void UserCanIsr(uint8_t) {}
void UserInit(void) {}
void UserLoop(void) {}
// "_X" queues a long text, for the drains; "_N" sends the module name.
int16_t g_send_name_rc = 99;
void UserCmd(uint16_t, uint8_t* buf) {
  if (buf[1] == 'X') ToComStr_1(std::string(300, 'x').c_str());
  if (buf[1] == 'N') g_send_name_rc = SendModuleName();
}
void UserBinCmd(uint16_t, uint8_t*) {}

namespace {

using namespace hosttest;

// Runs the module on a given configuration store. The derived fixtures change just the store or
// the watchdog switch, so a test picks its starting state by its fixture.
struct Settings : Module {
  explicit Settings(std::vector<uint8_t> store = StoreWith(), bool watchdogs = false)
      : Module(std::move(store), watchdogs) {}
  // ModuleConfig as the EEPROM holds it now.
  std::vector<uint8_t> Config() const {
    // Copies the 16 bytes from 0x700, so index 0 of the result is EEPROM address 0x700 and a later
    // write does not alter a saved copy. The cast lets this const method reach the board's EEPROM.
    const auto& c = const_cast<sim::ModuleBoard&>(board).Eeprom().Content();
    return std::vector<uint8_t>(c.begin() + 0x700, c.begin() + 0x710);
  }
  uint64_t WriteCycles() { return board.Eeprom().WriteCycles(); }
};

// One row of the settings table. An empty stored list checks no bytes, and a null query skips the
// read-back.
struct Case {
  const char* command;
  const char* reply;
  std::vector<std::pair<int, uint8_t>> stored;  // ModuleConfig bytes after the command
  const char* query = nullptr;                  // a read-back command, and its reply
  const char* query_reply = nullptr;
};

// The rows share one module and depend on their order: a refused command is checked against what
// earlier rows stored. "P1E0000", for example, must leave the 0x0B written by the row before it.
// Near the end "P0X1" switches quiet mode on, which is why the following "P000" expects an empty
// reply although it stores its zeros.
TEST_F(Settings, EachSettingGivesItsReplyStoresItsBytesAndReadsBack) {
  // Bytes 0 to 2 belong to P1, 3 to 10 to P2 and 14 to 15 to P0. What is stored can differ from
  // what was sent: "P1B0000" reads back as B0014, "P1D0014" as C0014, and the P3 value FFFFFFFF
  // comes back as 1FFFFFFF, cut to 29 bits.
  const Case cases[] = {
      {"#P0\r", ">00\r", {}},
      {"#P1\r", ">B0014\r", {}},
      {"#P2\r", ">00000000FFFFFFFF\r", {}},
      {"#P3\r", ">000000000\r", {}},
      {"#P4\r", ">000\r", {}},
      {"P1B0000\r", ">\r", {{0, 0x0B}, {1, 0x00}, {2, 0x14}}, "#P1\r", ">B0014\r"},
      {"P1C0014\r", ">\r", {{0, 0x0C}, {1, 0x00}, {2, 0x14}}, "#P1\r", ">C0014\r"},
      {"P1D0014\r", ">\r", {{0, 0x0C}, {1, 0x00}, {2, 0x14}}, "#P1\r", ">C0014\r"},
      {"P190000\r", ">\r", {{0, 0x09}, {1, 0x00}, {2, 0x1C}}, "#P1\r", ">9001C\r"},
      {"P1b0000\r", ">\r", {{0, 0x0B}, {1, 0x00}, {2, 0x14}}, "#P1\r", ">B0014\r"},
      {"P1E0000\r", "?06\r", {{0, 0x0B}}, "#P1\r", ">B0014\r"},
      {"P1X0000\r", "?06\r", {{0, 0x0B}}},
      {"P1C00G4\r", "?03\r", {{0, 0x0B}, {2, 0x14}}, "#P1\r", ">B0014\r"},
      {"P1B000\r", "?04\r", {}},
      {"P2123456789ABCDEF\r", "?04\r", {}},
      {"P2000007FF001FFFFF\r", ">\r", {{3, 0x00}, {5, 0x07}, {6, 0xFF}, {7, 0x00}, {8, 0x1F}, {10, 0xFF}},
       "#P2\r", ">000007FF001FFFFF\r"},
      {"P200000000FFFFFFFF\r", ">\r", {{3, 0x00}, {6, 0x00}, {7, 0xFF}, {10, 0xFF}}, "#P2\r",
       ">00000000FFFFFFFF\r"},
      {"P2000000G0FFFFFFFF\r", "?03\r", {{7, 0xFF}}, "#P2\r", ">00000000FFFFFFFF\r"},
      {"P31000007FF\r", ">\r", {}, "#P3\r", ">1000007FF\r"},
      {"P31FFFFFFFF\r", ">\r", {}, "#P3\r", ">11FFFFFFF\r"},
      {"P3000000G00\r", "?01\r", {}, "#P3\r", ">11FFFFFFF\r"},
      {"P3X00000001\r", ">\r", {}, "#P3\r", ">100000001\r"},
      {"P3000000001\r", ">\r", {}, "#P3\r", ">000000001\r"},
      {"P4790\r", "?04\r", {}},
      {"P4783\r", "?04\r", {}},
      {"P4880\r", "?06\r", {}},
      {"P478\r", "?04\r", {}},
      {"P\r", "?04\r", {}},
      {"P5\r", "?04\r", {}},
      {"#PC\r", "KORVANE CO. LTD\r", {}},
      {"#PV\r", "Ver 1.10\r", {}},
      {"#PX\r", "?04\r", {}},
      {"#Q0\r", "?04\r", {}},
      {"#P\r", "?04\r", {}},
      {"#P00\r", "?04\r", {}},
      {"$00M\r", "!00Q4TCAN\r", {}},
      {"$01M\r", "", {}},
      {"$00m\r", "", {}},
      {"$00\r", "?04\r", {}},
      {"RB\r", "?04\r", {}},
      {"RAA\r", "?04\r", {}},
      {"P000\r", ">\r", {{14, 0}, {15, 0}}, "#P0\r", ">00\r"},
      {"P001\r", ">\r", {{14, 0}, {15, 1}}, "#P0\r", ">01\r"},
      {"P0X1\r", ">\r", {{14, 1}, {15, 1}}, "#P0\r", ">11\r"},
      {"P000\r", "", {{14, 0}, {15, 0}}, "#P0\r", ">00\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(c.command), c.reply) << c.command;
    std::vector<uint8_t> cfg = Config();
    for (auto [at, v] : c.stored) EXPECT_EQ(cfg[at], v) << c.command << " byte " << at;
    if (c.query) {
      EXPECT_EQ(Ask(c.query), c.query_reply) << c.command;
    }
  }
}

TEST_F(Settings, RefusedSettingsWriteNothing) {
  for (const char* cmd : {"P1E0000\r", "P1C00G4\r", "P2000000G0FFFFFFFF\r", "P4880\r", "P4790\r", "P00\r"}) {
    // The cycle count catches a rewrite of identical values, which comparing the bytes alone would
    // miss.
    uint64_t cycles = WriteCycles();
    std::vector<uint8_t> before = Config();
    EXPECT_NE(Ask(cmd), ">\r") << cmd;
    EXPECT_EQ(WriteCycles(), cycles) << cmd;
    EXPECT_EQ(Config(), before) << cmd;
  }
}

TEST_F(Settings, ABitRateChangeTakesTheModuleToTheNewRate) {
  EXPECT_EQ(Ask("P160000\r"), ">\r");  // 125 kbit/s
  EXPECT_EQ(board.Can().BitTime(), sim::kSec / 125000);
  // This peer is set to 125 kbit/s by the test itself, so receiving the frame proves the rate on
  // the wire and not just the controller's reported bit time.
  sim::CanTestPeer fixed(board.Bus(), "fixed");
  fixed.SetBitRate(125000);
  peer.ClearReceived();
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");
  Settle();
  ASSERT_EQ(fixed.Received().size(), 1u);
  EXPECT_EQ(fixed.Received()[0].frame.ToString(), "123#AA");
}

// Switching the mode on discards the older waiting frames: of 0x101 to 0x103 just 0x103 is left,
// and the next "G" gets ?08. Once the mode is on, the frame already held wins instead: 0x201 is
// delivered and 0x202, arriving behind it, is not.
TEST_F(Settings, SingleFrameModeKeepsOnlyTheNewestWaitingFrame) {
  Inject(CanFrame::Std(0x101, {1}));
  Inject(CanFrame::Std(0x102, {2}));
  Inject(CanFrame::Std(0x103, {3}));
  EXPECT_EQ(Ask("P001\r"), ">\r");
  EXPECT_EQ(Ask("G\r"), "t1031" "03\r");
  EXPECT_EQ(Ask("G\r"), "?08\r");
  // While one frame is held, a burst leaves exactly that one.
  Inject(CanFrame::Std(0x201, {1}));
  Inject(CanFrame::Std(0x202, {2}));
  EXPECT_EQ(Ask("G\r"), "t2011" "01\r");
  EXPECT_EQ(Ask("G\r"), "?08\r");
}

struct QuietSettings : Settings {
  QuietSettings() : Settings(StoreWith(1, 0)) {}
};

// Quiet mode hides refusals as well as confirmations, so the read-backs are what show that a
// silent setting took effect, as with the P3 value. The reply to P0 follows the mode in force
// before the command: "P000" ends quiet mode silently, and "P010" turns it on again but still
// answers.
TEST_F(QuietSettings, SettingsAnswerNothingWhileReadBacksAndIdentificationStillAnswer) {
  EXPECT_EQ(Ask("P1B0000\r"), "");
  EXPECT_EQ(Ask("P200000000FFFFFFFF\r"), "");
  EXPECT_EQ(Ask("P31000007FF\r"), "");
  EXPECT_EQ(Ask("P1E0000\r"), "");
  EXPECT_EQ(Ask("#P0\r"), ">10\r");
  EXPECT_EQ(Ask("#P1\r"), ">B0014\r");
  EXPECT_EQ(Ask("#P2\r"), ">00000000FFFFFFFF\r");
  EXPECT_EQ(Ask("#P3\r"), ">1000007FF\r");
  EXPECT_EQ(Ask("#P4\r"), ">000\r");
  EXPECT_EQ(Ask("#PC\r"), "KORVANE CO. LTD\r");
  EXPECT_EQ(Ask("#PV\r"), "Ver 1.10\r");
  EXPECT_EQ(Ask("$00M\r"), "!00Q4TCAN\r");
  EXPECT_EQ(Ask("P4780\r"), "");
  EXPECT_EQ(Ask("P000\r"), "") << "quiet was on before the command";
  EXPECT_EQ(Ask("P010\r"), ">\r") << "quiet was off before the command";
}

TEST_F(QuietSettings, ModuleNameGoesOutWithoutACarriageReturnInQuietModeToo) {
  EXPECT_EQ(Ask("_N\r"), "!00Q4TCAN");
  EXPECT_EQ(g_send_name_rc, 0);
}

// The host link at every rate index and format: the reply comes at the new settings.
TEST_F(Settings, HostLinkChangeRepliesAtTheNewSettingsForEveryRateAndFormat) {
  const uint32_t rates[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  // The limit in receiver calls is 300000 / (index + 1), rounded down: index 6 gives 300000 / 7 =
  // 42857.
  const uint32_t idle[8] = {300000, 150000, 100000, 75000, 60000, 50000, 42857, 37500};
  for (int b = 0; b < 8; ++b) {
    for (int d : {7, 8}) {
      for (int p : {0, 1, 2}) {
        std::string cmd = "P4" + std::to_string(b) + std::to_string(d) + std::to_string(p) + "\r";
        // The command is sent by hand because the host must change its settings between the last
        // command byte and the reply. The "#P4" query further down runs at the new settings, so
        // both ends agree again when the next combination is sent.
        host.ClearReceived();
        host.Send(cmd);
        board.RunUntil([&] { return !host.Sending(); }, kSec);
        // The host follows at once: the module drains the old settings before it switches.
        host.SetFormat(sim::SerialFormat{uint8_t(d), sim::SerialFormat::Parity(p), 1});
        host.SetRate(rates[b]);
        Settle();
        EXPECT_EQ(host.ReceivedText(), ">\r") << cmd;
        EXPECT_EQ(IdleLimit, idle[b]) << cmd;
        EXPECT_EQ(Ask("#P4\r"), ">" + cmd.substr(2, 3) + "\r") << cmd;
        std::vector<uint8_t> cfg = Config();
        EXPECT_EQ(cfg[11], b);
        EXPECT_EQ(cfg[12], d);
        EXPECT_EQ(cfg[13], p);
      }
    }
  }
}

TEST_F(Settings, AHostThatDoesNotFollowTheChangeSeesGarbledBytes) {
  host.Send("P4380\r");  // 9600 baud
  Settle();
  std::string seen = host.ReceivedText();
  bool errors = false;
  // Wrongly timed sampling may show up as different characters or just as error flags, so either
  // one counts as garbled.
  for (const auto& c : host.Received()) errors |= c.framing_error || c.parity_error;
  EXPECT_TRUE(seen != ">\r" || errors) << "a reply at 9600 read at 114900 is not the reply";
  // Following now, the host is understood again.
  host.SetRate(9600);
  EXPECT_EQ(Ask("#P4\r"), ">380\r");
}

TEST_F(Settings, RestartAnswersFirstDrainsTheReplyThenRestartsWithTheVectorsGivenBack) {
  host.ClearReceived();
  host.Send("RA\r");
  // The result of this run is not checked; the assertion after it catches a timeout and also keeps
  // back() from being called on an empty list.
  board.RunUntil([&] { return board.RestartRequested(); }, kSec);
  ASSERT_TRUE(board.RestartRequested());
  EXPECT_EQ(host.ReceivedText(), ">\r") << "the whole reply left before the restart";
  const auto& r = board.Restarts().back();
  // A wait counted in ticks may start just before a tick, so 20 of them guarantee only 19 full
  // periods.
  EXPECT_GE(r.at - host.Received().back().end, 19 * kMs) << "20 ticks after the reply";
  EXPECT_TRUE(r.taken_vectors.empty());
  EXPECT_FALSE(r.interrupts_enabled);
}

// At about 115200 baud and 10 bits a byte, 300 bytes need some 26 ms, longer than the 20-tick
// pause. A restart that relied on the pause alone would cut the text short.
TEST_F(Settings, RestartWaitsForAllOutputAheadOfItsReply) {
  host.ClearReceived();
  host.Send("_X\rRA\r");  // 300 bytes of user output still leaving when "RA" runs
  board.RunUntil([&] { return board.RestartRequested(); }, kSec);
  ASSERT_TRUE(board.RestartRequested());
  EXPECT_EQ(host.ReceivedText(), std::string(300, 'x') + ">\r");
}

TEST_F(QuietSettings, RestartInQuietModeSendsNothing) {
  host.ClearReceived();
  host.Send("RA\r");
  board.RunUntil([&] { return board.RestartRequested(); }, kSec);
  ASSERT_TRUE(board.RestartRequested());
  EXPECT_EQ(host.ReceivedText(), "");
}

// Without an acknowledge the controller keeps repeating the first frame, so the queue cannot empty
// and the drain gives up by restarting. As nothing was stored, the old configuration is still in
// the EEPROM for the next start.
TEST_F(Settings, BitRateChangeWithFramesThatCannotLeaveRestartsWithoutReplyOrStore) {
  peer.SetAcknowledge(false);
  EXPECT_EQ(Ask("t1230\r"), ">\r");
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");  // queued behind the one on the wire
  std::vector<uint8_t> before = Config();
  host.ClearReceived();
  host.Send("P150000\r");
  ASSERT_EQ(board.RunUntil([&] { return board.RestartRequested(); }, 5 * kSec),
            sim::Machine::StopReason::kRestart);
  EXPECT_EQ(host.ReceivedText(), "");
  EXPECT_EQ(Config(), before);
  EXPECT_TRUE(board.Restarts().back().taken_vectors.empty());
}

TEST_F(Settings, BitRateChangeWithBadDigitsIsRefusedAtOnceWithFramesThatCannotLeave) {
  peer.SetAcknowledge(false);
  EXPECT_EQ(Ask("t1230\r"), ">\r");
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");
  const std::vector<uint8_t> before = Config();
  // Unchanged queue indexes show that the refusal left the waiting frames alone; both go out once
  // the peer acknowledges again.
  const uint16_t head = TxHead, tail = TxTail;
  host.ClearReceived();
  host.Send("P1C00G4\r");
  ASSERT_EQ(board.RunUntil([&] { return host.ReceivedText() == "?03\r"; }, 20 * kMs),
            sim::Machine::StopReason::kCondition)
      << "refused before any drain";
  EXPECT_FALSE(board.RestartRequested());
  EXPECT_EQ(Config(), before);
  EXPECT_EQ(TxHead, head);
  EXPECT_EQ(TxTail, tail);
  peer.SetAcknowledge(true);
  Settle();
  EXPECT_EQ(BusFrames(), (std::vector<std::string>{"123#", "123#AA"}));
}

TEST_F(Settings, BitRateChangeWaitsForQueuedFramesToLeave) {
  peer.SetAcknowledge(false);
  EXPECT_EQ(Ask("t1230\r"), ">\r");
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");
  host.Send("P150000\r");
  // The eight command bytes take about 0.7 ms, so after 2 ms the module has the whole command and
  // is held up by the unacknowledged frame.
  board.RunFor(2 * kMs);  // the drain is waiting
  peer.SetAcknowledge(true);
  Settle();
  EXPECT_FALSE(board.RestartRequested());
  EXPECT_EQ(host.ReceivedText().substr(host.ReceivedText().size() - 2), ">\r");
  EXPECT_EQ(BusFrames(), (std::vector<std::string>{"123#", "123#AA"}));
}

TEST_F(Settings, BitRateChangeBringsTheModuleBackFromBusOffWithItsQueuedFrames) {
  // Destroyed frames drive a CAN transmitter to bus-off, whereas a missing acknowledge alone
  // leaves it error-passive and repeating. That is why this test disturbs the bus instead of using
  // SetAcknowledge.
  board.Bus().Disturb(-1);  // every frame on the bus is destroyed
  EXPECT_EQ(Ask("t1230\r"), ">\r");
  ASSERT_EQ(board.RunUntil([&] { return board.Can().BusOff(); }, kSec), sim::Machine::StopReason::kCondition);
  EXPECT_EQ(Ask("t1231AA\r"), ">\r");  // queued: the controller is off the bus
  board.Bus().Disturb(0);
  // Clearing the log leaves just the frames sent after recovery for the final comparison.
  board.Bus().ClearLog();
  EXPECT_EQ(Ask("P1B0000\r"), ">\r");
  EXPECT_FALSE(board.RestartRequested());
  Settle();
  EXPECT_EQ(BusFrames(), std::vector<std::string>{"123#AA"}) << "the frame cut by bus-off stays lost";
}

struct WatchedSettings : Settings {
  WatchedSettings() : Settings(StoreWith(), true) {}
};

// At 1200 baud the 300 bytes take about 2.5 s to leave. The module waits in the drain for that
// long, outside its normal loop, so the wait itself has to keep the watchdogs refreshed.
TEST_F(WatchedSettings, SlowHostLinkDrainEndsWithinTheBoardsWatchdogs) {
  host.Send("P4080\r");
  board.RunUntil([&] { return !host.Sending(); }, kSec);
  host.SetRate(1200);  // the host follows
  Settle();
  EXPECT_EQ(host.ReceivedText(), ">\r");
  host.ClearReceived();
  host.Send("_X\rP4780\r");  // 300 bytes queued, then the change waits for them to leave
  board.RunUntil([&] { return !host.Sending(); }, 10 * kSec);
  // The host may change its rate only after the last byte of the old text, and must do so before
  // the reply at 115200 arrives.
  ASSERT_EQ(board.RunUntil([&] { return host.Received().size() >= 300; }, 10 * kSec),
            sim::Machine::StopReason::kCondition);
  host.SetRate(115200);
  Settle();
  EXPECT_EQ(board.WatchdogResets(), 0);
  EXPECT_TRUE(board.M().Alive());
  EXPECT_EQ(Ask("#P4\r"), ">780\r");
}

}  // namespace
