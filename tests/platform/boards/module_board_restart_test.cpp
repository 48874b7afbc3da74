// The module board at a far call to FFFF:0000: the run ends, the moment is recorded with
// the vectors the image still held, the OS takes the vectors back, and the devices finish
// what they were doing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/module_board.h"
#include "target.h"

namespace {

using sim::kMs;
using sim::Machine;
using sim::ModuleBoard;

int g_own09_calls = 0;
void Own09(void) { ++g_own09_calls; }
void OwnInt0(void) {}

FarPtr VectorSlot(uint8_t n) { return MkFp(0x0000, uint16_t(4 * n)); }

// Takes 09h and 0Ch, lets its 09h run a while, gives back the ones listed, then jumps.
std::vector<uint8_t> g_give_back;
bool g_jump_with_ints_off = false;
int TakingImage() {
  uint32_t old09 = PeekL(VectorSlot(0x09)), old0c = PeekL(VectorSlot(0x0C));
  DisableInts();
  PokeL(VectorSlot(0x09), CodeAddr(Own09));
  PokeL(VectorSlot(0x0C), CodeAddr(OwnInt0));
  EnableInts();
  Machine& m = *Machine::Current();
  while (m.Now() < 20 * kMs) InPortB(0x80);
  DisableInts();
  for (uint8_t n : g_give_back) PokeL(VectorSlot(n), n == 0x09 ? old09 : old0c);
  if (!g_jump_with_ints_off) EnableInts();
  FarCall(0xFFFF0000u);
  return 0;
}

TEST(ModuleBoardRestart, RecordsTheVectorsStillTakenAndTheOsTakesThemBack) {
  struct Case { std::vector<uint8_t> give_back; bool ints_off; std::vector<uint8_t> taken; };
  const Case cases[] = {
      {{}, false, {0x09, 0x0C}},
      {{0x0C}, false, {0x09}},
      {{0x09, 0x0C}, true, {}},
  };
  for (const Case& c : cases) {
    g_give_back = c.give_back;
    g_jump_with_ints_off = c.ints_off;
    g_own09_calls = 0;
    ModuleBoard b;
    b.Start(TakingImage);
    ASSERT_EQ(b.RunFor(100 * kMs), Machine::StopReason::kRestart);
    EXPECT_TRUE(b.RestartRequested());
    ASSERT_EQ(b.Restarts().size(), 1u);
    const ModuleBoard::RestartRecord& r = b.Restarts()[0];
    EXPECT_GE(r.at, 20 * kMs);
    EXPECT_LT(r.at, 21 * kMs);
    EXPECT_EQ(r.interrupts_enabled, !c.ints_off);
    EXPECT_EQ(r.taken_vectors, c.taken);
    EXPECT_GT(g_own09_calls, 15);  // the image's handler did run before the jump

    // Every vector is the OS's again, and nothing of the old image is entered after the jump.
    for (uint8_t n : {0x08, 0x09, 0x0C, 0x11, 0x14, 0x1C, 0x29})
      EXPECT_EQ(b.M().Mem().Vector(n), b.Os().OwnHandler(n)) << int(n);
    int calls = g_own09_calls;
    EXPECT_EQ(b.RunFor(50 * kMs), Machine::StopReason::kDeadline);
    EXPECT_EQ(g_own09_calls, calls);
    EXPECT_TRUE(b.M().Faults().empty());
  }
}

// Port 1 at 115200 baud-ish (divisor 22 at 40 MHz), 8N1, transmitter on; sends "OK" and jumps
// while the second byte is still being shifted out.
int SendingImage() {
  OutPortW(0xFF18, 22);
  OutPortW(0xFF10, 0x0061);  // mode 1, receiver and transmitter enabled
  OutPortW(0xFF14, 'O');
  OutPortW(0xFF14, 'K');
  FarCall(0xFFFF0000u);
  return 0;
}

TEST(ModuleBoardRestart, DevicesFinishWhatTheyWereDoingAfterTheJump) {
  ModuleBoard b;
  sim::SerialHost& host = b.HostLine().Host();
  host.SetRate(double(sim::kSec) / double(16 * 22 * sim::kSec / 40000000));
  b.Start(SendingImage);
  ASSERT_EQ(b.RunFor(10 * kMs), Machine::StopReason::kRestart);
  EXPECT_EQ(host.ReceivedText(), "");
  EXPECT_EQ(b.RunFor(1 * kMs), Machine::StopReason::kDeadline);
  EXPECT_EQ(host.ReceivedText(), "OK");
  for (const sim::LineChar& c : host.Received()) EXPECT_FALSE(c.framing_error || c.parity_error);
}

}  // namespace
