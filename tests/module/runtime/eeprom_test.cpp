// The EEPROM driver on the module board, against the bit-level EEPROM model.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "boards/module_board.h"
#include "eeprom.h"
#include "target.h"

namespace {

using sim::Eeprom24c16;
using Ev = Eeprom24c16::BusEvent;
using NoAck = Eeprom24c16::NoAck;

struct EepromDriver : ::testing::Test {
  sim::ModuleBoard b;
  Eeprom24c16& ee = b.Eeprom();
  EepromDriver() { b.Os().Boot(); }  // PIO2 and PIO3 outputs, high

  int Count(Ev::Kind k, bool by_device) const {
    int n = 0;
    for (const Ev& e : ee.Trace())
      if (e.kind == k && e.by_device == by_device) ++n;
    return n;
  }
  std::vector<uint8_t> Bytes(bool by_device) const {
    std::vector<uint8_t> v;
    for (const Ev& e : ee.Trace())
      if (e.kind == Ev::kByte && e.by_device == by_device) v.push_back(e.value);
    return v;
  }
  bool WpHigh() { return b.Pb().PinLevel(sim::ModuleBoard::kEeWp); }
};

TEST_F(EepromDriver, ByteWrittenAndReadBackThroughTheBus) {
  EE_WriteEnable();
  EXPECT_FALSE(WpHigh());
  EXPECT_EQ(EE_WriteByte(3, 0x45, 0x5A), 0);
  EXPECT_EQ(EE_WritePending, 1);
  // the read's first poll counts unanswered tries while the write cycle runs
  EXPECT_EQ(EE_RandomRead(3, 0x45), 0x5A);
  EXPECT_GT(EE_Tries, 10);
  EXPECT_LT(EE_Tries, EE_POLL_TRIES);
  EXPECT_EQ(EE_WritePending, 0);
  EE_WriteProtect();
  EXPECT_TRUE(WpHigh());
  EXPECT_EQ(ee.Byte(0x345), 0x5A);
  EXPECT_EQ(ee.WriteCycles(), 1u);
  EXPECT_GT(ee.Contentions(), 0u) << "the acknowledge after an odd byte meets the driven LSB";
  EXPECT_TRUE(b.M().Faults().empty());
}

TEST_F(EepromDriver, PageWrittenInOneTransferAndReadBackSequentially) {
  std::vector<uint8_t> data(16), back(16, 0);
  for (int i = 0; i < 16; ++i) data[i] = uint8_t(0xC0 + i);
  EE_WriteEnable();
  ee.ClearTrace();
  EXPECT_EQ(EE_MultiWrite(2, 0x10, 16, data.data()), 0);
  EXPECT_EQ(Count(Ev::kStop, false), 1);
  EXPECT_EQ(EE_MultiRead(2, 0x10, 16, back.data()), 0);
  EE_WriteProtect();
  EXPECT_EQ(back, data);
  EXPECT_EQ(ee.WriteCycles(), 1u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ee.Byte(0x210 + i), data[i]);
}

TEST_F(EepromDriver, SequentialReadGivesMasterAcknowledgesBetweenBytesOnly) {
  ee.Preset(0x7FE, {1, 2});
  ee.SetByte(0x000, 3);
  uint8_t buf[3] = {};
  ee.ClearTrace();
  // block 7 uses AEh / AFh; 3FEh sends only its low byte FEh; the counter rolls over to 000h
  EXPECT_EQ(EE_MultiRead(7, 0x3FE, 3, buf), 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(Bytes(false), (std::vector<uint8_t>{0xAE, 0xFE, 0xAF}));
  EXPECT_EQ(Count(Ev::kAck, false), 2);
  EXPECT_EQ(Count(Ev::kNack, false), 0) << "the stop follows the last byte without a pulse of its own";
}

TEST_F(EepromDriver, AcknowledgePollingCountsTriesAcrossTheWriteCycle) {
  struct Case { int busy; int16_t read; uint16_t tries; uint16_t pending; };
  const Case cases[] = {
      {0, 0x11, 0, 0},
      {150, 0x11, 150, 0},      // the first poll is answered
      {450, 0x11, 150, 0},      // the second poll is answered after 150 of its tries
      {899, 0x11, 299, 0},      // the last try of the third poll
      {900, EEErrNoAck, 300, 1},
  };
  for (const Case& c : cases) {
    sim::ModuleBoard board;
    board.Os().Boot();
    board.Eeprom().SetBusyTries(c.busy);
    EE_WritePending = 0;
    EE_WriteEnable();
    ASSERT_EQ(EE_WriteByte(0, 0x20, 0x11), 0);
    EXPECT_EQ(EE_RandomRead(0, 0x20), c.read) << c.busy;
    EXPECT_EQ(EE_Tries, c.tries) << c.busy;
    EXPECT_EQ(EE_WritePending, c.pending) << c.busy;
    EXPECT_EQ(board.Eeprom().SelectsRefused(), uint64_t(c.busy < 900 ? c.busy : 900)) << c.busy;
  }
}

TEST_F(EepromDriver, WriteProtectIsRespected) {
  struct Case { Eeprom24c16::WpMode mode; int16_t rc; };
  const Case cases[] = {{Eeprom24c16::WpMode::kNackData, EEErrNoAck}, {Eeprom24c16::WpMode::kAckData, 0}};
  for (const Case& c : cases) {
    ee.SetWpMode(c.mode);
    ASSERT_TRUE(WpHigh());  // as the OS leaves it, and as EE_WriteProtect leaves it
    uint8_t two[2] = {1, 2};
    EXPECT_EQ(EE_WriteByte(7, 0, 0x42), c.rc);
    EXPECT_EQ(EE_MultiWrite(7, 1, 2, two), c.rc);
    EE_WriteProtect();
    EXPECT_EQ(ee.WriteCycles(), 0u);
    EXPECT_EQ(ee.Byte(0x700), 0xFF);
    EXPECT_EQ(ee.Byte(0x701), 0xFF);
  }
  EE_WriteEnable();
  EXPECT_EQ(EE_WriteByte(7, 0, 0x42), 0);
  EE_WriteProtect();
  EXPECT_EQ(ee.Byte(0x700), 0x42);
}

TEST_F(EepromDriver, EveryOperationFailsWhenTheDeviceDoesNotAnswer) {
  struct Case { const char* what; void (*fault)(Eeprom24c16&); };
  const Case cases[] = {
      {"select refused", [](Eeprom24c16& e) { e.FailAck(NoAck::kSelect); }},
      {"SDA stuck high", [](Eeprom24c16& e) { e.SetSdaStuck(1); }},
  };
  for (const Case& c : cases) {
    sim::ModuleBoard board;
    board.Os().Boot();
    Eeprom24c16& e = board.Eeprom();
    e.SetByte(0x100, 0x77);
    c.fault(e);
    uint8_t buf[4] = {9, 9, 9, 9};
    EE_WriteEnable();
    EXPECT_EQ(EE_RandomRead(1, 0), EEErrNoAck) << c.what;
    EXPECT_EQ(EE_Tries, EE_POLL_TRIES) << c.what;
    EXPECT_EQ(EE_MultiRead(1, 0, 4, buf), EEErrNoAck) << c.what;
    EXPECT_EQ(buf[0], 9) << c.what << ": buffer untouched";
    EXPECT_EQ(EE_WriteByte(1, 0, 0), EEErrNoAck) << c.what;
    EXPECT_EQ(EE_MultiWrite(1, 0, 4, buf), EEErrNoAck) << c.what;
    EXPECT_EQ(EE_CurrentRead(1), 0xFF) << c.what;
    EE_WriteProtect();
    EXPECT_EQ(e.Byte(0x100), 0x77) << c.what;
  }
  // 900 tries each: the device saw them all
  sim::ModuleBoard board;
  board.Os().Boot();
  board.Eeprom().FailAck(NoAck::kSelect);
  EXPECT_EQ(EE_RandomRead(0, 0), EEErrNoAck);
  EXPECT_EQ(board.Eeprom().SelectsRefused(), 900u);
  EXPECT_EQ(board.Eeprom().Trace().back().kind, Ev::kNack) << "no stop after the last try";
}

TEST_F(EepromDriver, RefusedAddressOrDataByteFailsTheOperation) {
  struct Case { NoAck which; int16_t write; int16_t read; };
  const Case cases[] = {
      {NoAck::kAddress, EEErrNoAck, EEErrNoAck},
      {NoAck::kData, EEErrNoAck, 0x77},  // a read sends no data byte to the device
  };
  for (const Case& c : cases) {
    sim::ModuleBoard board;
    board.Os().Boot();
    Eeprom24c16& e = board.Eeprom();
    e.SetByte(0x105, 0x77);
    e.FailAck(c.which);
    uint8_t data[3] = {1, 2, 3};
    EE_WriteEnable();
    EXPECT_EQ(EE_WriteByte(1, 5, 0x00), c.write);
    EXPECT_EQ(EE_MultiWrite(1, 5, 3, data), c.write);
    EXPECT_EQ(EE_RandomRead(1, 5), c.read);
    EE_WriteProtect();
    EXPECT_EQ(e.WriteCycles(), 0u);
    EXPECT_EQ(e.Byte(0x105), 0x77);
    EXPECT_EQ(e.Trace().back().kind, Ev::kStop) << "a refused byte ends the transfer with a stop";
  }
}

TEST_F(EepromDriver, WriteCycleThatNeverEndsFailsTheNextOperationsAndKeepsThePendingFlag) {
  ee.SetWriteCycleNeverEnds(true);
  EE_WriteEnable();
  EXPECT_EQ(EE_WriteByte(0, 1, 0x01), 0);
  EXPECT_EQ(EE_WriteByte(0, 2, 0x02), EEErrNoAck);
  EE_WriteProtect();
  EXPECT_TRUE(WpHigh()) << "protection goes on although the poll went unanswered";
  EXPECT_EQ(EE_WritePending, 1);
  ee.ClearTrace();
  EE_WriteProtect();
  EXPECT_EQ(Count(Ev::kStart, false), int(EE_POLL_TRIES)) << "the next EE_WriteProtect polls again";
}

TEST_F(EepromDriver, MultiWriteAcrossPagesIsSplitSoNothingWrapsInsideAPage) {
  struct Case { uint16_t block, address, count; int first; int cycles; };
  const Case cases[] = {
      {0, 0x0C, 8, 0x00C, 2},   // 0Ch-13h: two pages
      {1, 0xFC, 8, 0x1FC, 2},   // runs on into block 2, as a sequential read does
      {4, 0x21, 40, 0x421, 3},  // 21h-48h: three pages
      {5, 0x130, 3, 0x530, 1},  // only the low 8 bits of the address are sent
      {7, 0xFC, 8, 0x7FC, 2},   // past the last block into block 0, as the counter rolls over
  };
  for (const Case& c : cases) {
    sim::ModuleBoard board;
    board.Os().Boot();
    Eeprom24c16& e = board.Eeprom();
    std::vector<uint8_t> data(c.count);
    for (uint16_t i = 0; i < c.count; ++i) data[i] = uint8_t(i + 1);
    EE_WriteEnable();
    EXPECT_EQ(EE_MultiWrite(c.block, c.address, c.count, data.data()), 0);
    EE_WriteProtect();
    EXPECT_EQ(e.WriteCycles(), uint64_t(c.cycles)) << c.first;
    for (int a = 0; a < Eeprom24c16::kSize; ++a) {
      int offset = (a - c.first + Eeprom24c16::kSize) % Eeprom24c16::kSize;
      bool inside = offset < c.count;
      EXPECT_EQ(e.Byte(a), inside ? data[offset] : 0xFF) << std::hex << a;
    }
  }
}

// The select byte comes from the block as given (B0h for block 8), which no 2 KB device
// answers; a multi-byte write is no exception.
TEST_F(EepromDriver, BlockAbove7IsSelectedAsGivenAndFailsInEveryOperation) {
  struct Case { const char* what; int16_t (*op)(); };
  static const uint8_t data[4] = {1, 2, 3, 4};
  static uint8_t buf[4];
  const Case cases[] = {
      {"EE_WriteByte", [] { return EE_WriteByte(8, 0x10, 0x55); }},
      {"EE_RandomRead", [] { return EE_RandomRead(8, 0x10); }},
      {"EE_MultiRead", [] { return EE_MultiRead(8, 0x10, 4, buf); }},
      {"EE_MultiWrite", [] { return EE_MultiWrite(8, 0x10, 4, data); }},
      {"EE_MultiWrite of 0 bytes", [] { return EE_MultiWrite(8, 0x10, 0, data); }},
  };
  EE_WriteEnable();
  for (const Case& c : cases) {
    ee.ClearTrace();
    EXPECT_EQ(c.op(), EEErrNoAck) << c.what;
    std::vector<uint8_t> sent = Bytes(false);
    ASSERT_FALSE(sent.empty()) << c.what;
    EXPECT_EQ(sent.front(), 0xB0) << c.what;
    EXPECT_EQ(sent.back(), 0xB0) << c.what << ": nothing but the select";
  }
  EE_WriteProtect();
  EXPECT_EQ(ee.WriteCycles(), 0u);
  for (int a = 0; a < Eeprom24c16::kSize; ++a) EXPECT_EQ(ee.Byte(a), 0xFF) << std::hex << a;
}

TEST_F(EepromDriver, CountZeroCases) {
  EE_WriteEnable();
  ASSERT_EQ(EE_WriteByte(0, 0, 0x10), 0);
  ee.ClearTrace();
  uint8_t buf[1] = {0x99};
  // a zero-length read makes no bus traffic and leaves the write pending
  EXPECT_EQ(EE_MultiRead(0, 0, 0, buf), 0);
  EXPECT_TRUE(ee.Trace().empty());
  EXPECT_EQ(EE_WritePending, 1);
  // a zero-length write polls, sends the address and a stop, and starts no write cycle
  EXPECT_EQ(EE_MultiWrite(6, 0x33, 0, buf), 0);
  EXPECT_EQ(EE_WritePending, 1);
  EXPECT_EQ(Bytes(false).back(), 0x33);
  EXPECT_EQ(ee.Trace().back().kind, Ev::kStop);
  EE_WriteProtect();
  EXPECT_EQ(ee.WriteCycles(), 1u);
  EXPECT_EQ(EE_WritePending, 0);
  // with nothing pending, protection makes no bus traffic
  ee.ClearTrace();
  EE_WriteProtect();
  EXPECT_TRUE(ee.Trace().empty());
  EXPECT_TRUE(WpHigh());
}

TEST_F(EepromDriver, RandomReadOfFFhGives255AndCurrentReadFollowsTheCounter) {
  ee.Preset(0x280, {0xFF, 0x3C});
  EXPECT_EQ(EE_RandomRead(2, 0x80), 255);
  EXPECT_EQ(EE_CurrentRead(2), 0x3C);
}

TEST_F(EepromDriver, SdaSwitchesDirectionWithoutPassingThroughThePinsPeripheralFunction) {
  // PIO4's mode and direction bits after every PIO register write
  std::vector<std::pair<bool, bool>> states;
  b.Pb().AddPioObserver([&](uint32_t, uint32_t) {
    bool mode = b.Pb().ReadW(0xFF70) & EE_SDA, dir = b.Pb().ReadW(0xFF72) & EE_SDA;
    if (states.empty() || states.back() != std::make_pair(mode, dir)) states.push_back({mode, dir});
  });
  EE_WriteEnable();
  ASSERT_EQ(EE_WriteByte(0, 0, 0x12), 0);
  ASSERT_EQ(EE_RandomRead(0, 0), 0x12);
  EE_WriteProtect();
  // from the OS's peripheral function straight to output (mode first), then never back
  ASSERT_GT(states.size(), 4u);
  EXPECT_EQ(states[0], std::make_pair(false, false));
  EXPECT_EQ(states[1], std::make_pair(true, false));
  const auto both = std::make_pair(true, true);
  for (size_t i = 2; i < states.size(); ++i) {
    EXPECT_NE(states[i], std::make_pair(false, false)) << "mode 0 / direction 0 at change " << i;
    // output (1/0) and input with pull (0/1) meet only through 1/1
    EXPECT_TRUE(states[i] == both || states[i - 1] == both) << i;
  }
}

TEST_F(EepromDriver, FastClockPulseWorksAsWell) {
  EE_ClockPulse = EE_SclPulse;
  EE_WriteEnable();
  EXPECT_EQ(EE_WriteByte(5, 0x99, 0xA5), 0);
  EXPECT_EQ(EE_RandomRead(5, 0x99), 0xA5);
  EE_WriteProtect();
  EE_ClockPulse = EE_SclPulseSlow;
  EXPECT_EQ(ee.Byte(0x599), 0xA5);
}

}  // namespace
