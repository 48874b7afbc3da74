// The two-wire EEPROM model driven line by line, as a bus master would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/eeprom24c16.h"
#include "files.h"
#include "machine/machine.h"

namespace {

using sim::Eeprom24c16;
using sim::kMs;
using sim::kUs;
using sim::Machine;
using Ev = Eeprom24c16::BusEvent;
using NoAck = Eeprom24c16::NoAck;

// A bit-banging master: every line change takes 2 us of virtual time.
struct Master {
  Machine& m;
  Eeprom24c16& ee;
  // Both lines idle high. Write protect starts off and keeps its level until Wp() changes it.
  bool scl = true, sda = true, wp = false;

  // Each call costs 2 us even if the level stays the same, so the length of a transfer is fixed: 8
  // us for a start, 6 us for a bit and 6 us for a stop.
  void Set() {
    ee.SetLines(scl, sda, wp);
    m.RunFor(2 * kUs);
  }
  void Scl(bool v) { scl = v; Set(); }
  void Sda(bool v) { sda = v; Set(); }
  void Wp(bool v) { wp = v; Set(); }
  // SDA is raised first, while SCL may still be low from the last clock, so this also serves as a
  // repeated start. The condition itself is SDA falling while SCL is high.
  void Start() { Sda(true); Scl(true); Sda(false); Scl(false); }
  // SDA goes low before SCL rises, so that its own rise then happens with SCL high, which is the
  // stop condition.
  void Stop() { Sda(false); Scl(true); Sda(true); }
  bool Bit(bool out) {  // clocks one bit out, returns the line as sampled with SCL high
    // SDA may change only while SCL is low; with SCL high the device would take the change for a
    // start or a stop.
    Sda(out);
    Scl(true);
    bool in = ee.SdaLine();
    Scl(false);
    return in;
  }
  bool Send(uint8_t b) {  // true when acknowledged
    for (int i = 7; i >= 0; --i) Bit((b >> i) & 1);
    // The ninth clock: the master lets the line go high, and a low level is the device's
    // acknowledge.
    return !Bit(true);
  }
  uint8_t Recv(bool ack) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v = uint8_t((v << 1) | (Bit(true) ? 1 : 0));
    // An acknowledge is a low bit, hence the negation.
    Bit(!ack);
    return v;
  }
  // Select + address, then the data bytes, then stop; returns the acknowledges seen.
  std::vector<bool> Write(int addr, const std::vector<uint8_t>& data) {
    std::vector<bool> acks;
    Start();
    // Address bits 10 to 8 select the block and land in bits 3 to 1 of the select byte. For 3A5h,
    // 3A5h >> 7 = 7 and 7 & 0Eh = 6, so the byte is A6h. Sending goes on after a refusal, so the
    // result has one entry per byte.
    acks.push_back(Send(uint8_t(0xA0 | ((addr >> 7) & 0x0E))));
    acks.push_back(Send(uint8_t(addr)));
    for (uint8_t b : data) acks.push_back(Send(b));
    Stop();
    return acks;
  }
  std::vector<uint8_t> Read(int addr, int n) {
    uint8_t sel = uint8_t(0xA0 | ((addr >> 7) & 0x0E));
    Start();
    EXPECT_TRUE(Send(sel));
    EXPECT_TRUE(Send(uint8_t(addr)));
    // A start in place of a stop keeps the address just sent but begins no write; the select byte
    // then goes out again with the read bit set.
    Start();
    EXPECT_TRUE(Send(uint8_t(sel | 1)));
    std::vector<uint8_t> out;
    // Every byte but the last is acknowledged. Refusing the last one makes the device release SDA,
    // so that the stop can be formed.
    for (int i = 0; i < n; ++i) out.push_back(Recv(i + 1 < n));
    Stop();
    return out;
  }
  // Leaves the transfer open: the caller ends it with Stop() or polls again, which makes a
  // repeated start.
  bool Poll(int block) {
    Start();
    return Send(uint8_t(0xA0 + 2 * block));
  }
};

struct EepromModel : ::testing::Test {
  Machine m;
  Eeprom24c16 ee{m};
  Master bus{m, ee};
  // Goes 1 us past the end of the cycle, so that the new content is in place.
  void WaitCycle() { m.RunFor(Eeprom24c16::kDefaultWriteCycle + kUs); }
};

TEST_F(EepromModel, BlankDeviceReadsFFhEverywhere) {
  EXPECT_EQ(bus.Read(0x000, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bus.Read(0x7FE, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(EepromModel, ByteWriteLandsInItsBlockAfterTheWriteCycle) {
  EXPECT_EQ(bus.Write(0x3A5, {0x5C}), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(ee.Busy());
  EXPECT_EQ(ee.Byte(0x3A5), 0xFF) << "content changes when the cycle ends";
  WaitCycle();
  EXPECT_FALSE(ee.Busy());
  EXPECT_EQ(ee.Byte(0x3A5), 0x5C);
  EXPECT_EQ(ee.WriteCycles(), 1u);
  EXPECT_EQ(bus.Read(0x3A5, 1), std::vector<uint8_t>{0x5C});
}

TEST_F(EepromModel, TraceShowsStartBytesAcknowledgesAndStop) {
  bus.Write(0x712, {0x81});
  const auto& t = ee.Trace();
  std::vector<Ev::Kind> kinds;
  for (const Ev& e : t) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<Ev::Kind>{Ev::kStart, Ev::kByte, Ev::kAck, Ev::kByte, Ev::kAck,
                                          Ev::kByte, Ev::kAck, Ev::kStop}));
  // Each byte is followed by its acknowledge, so the bytes sit at the odd indexes 1, 3 and 5.
  EXPECT_EQ(t[1].value, 0xAE);
  EXPECT_EQ(t[3].value, 0x12);
  EXPECT_EQ(t[5].value, 0x81);
  EXPECT_FALSE(t[1].by_device);
  EXPECT_TRUE(t[2].by_device);

  WaitCycle();
  ee.ClearTrace();
  EXPECT_EQ(bus.Read(0x712, 2), (std::vector<uint8_t>{0x81, 0xFF}));
  // read select, then two device bytes: the master acknowledges the first, not the last
  std::vector<Ev> bytes;
  for (const Ev& e : ee.Trace())
    if (e.kind != Ev::kStart && e.kind != Ev::kStop) bytes.push_back(e);
  // Five bytes with their acknowledges: select, address, read select and two data bytes. Data
  // therefore begins at index 6, with the master's answers at 7 and 9.
  ASSERT_EQ(bytes.size(), 10u);
  EXPECT_EQ(bytes[4].value, 0xAF);
  EXPECT_TRUE(bytes[6].by_device);
  EXPECT_EQ(bytes[6].value, 0x81);
  EXPECT_EQ(bytes[7].kind, Ev::kAck);
  EXPECT_FALSE(bytes[7].by_device);
  EXPECT_EQ(bytes[9].kind, Ev::kNack);
}

TEST_F(EepromModel, PageWriteWrapsInsideItsSixteenBytePage) {
  struct Case { int addr; int n; std::vector<int> changed; };
  const Case cases[] = {
      {0x100, 16, {0x100, 0x10F}},          // a whole page
      {0x21E, 4, {0x21E, 0x21F, 0x210, 0x211}},  // wraps to the page's start, not into 220h
  };
  for (const Case& c : cases) {
    ee.Fill(0xFF);
    std::vector<uint8_t> data;
    for (int i = 0; i < c.n; ++i) data.push_back(uint8_t(0x40 + i));
    bus.Write(c.addr, data);
    WaitCycle();
    for (size_t i = 0; i < c.changed.size(); ++i) {
      int at = c.changed[i];
      // Position of the byte in the data sent, counted round the page. For 210h after a start at
      // 21Eh it is (0 - 14 + 16) & 15 = 2, so 42h is expected there.
      int k = ((at & 15) - (c.addr & 15) + 16) & 15;
      EXPECT_EQ(ee.Byte(at), 0x40 + k) << std::hex << at;
    }
    EXPECT_EQ(ee.Byte((c.addr & ~15) + 16), 0xFF) << "next page untouched";
    EXPECT_EQ(ee.Byte((c.addr & ~15) - 1), 0xFF) << "page before untouched";
  }
}

TEST_F(EepromModel, SeventeenthByteOverwritesTheFirstBufferedAndOnlyBufferedBytesChange) {
  // Filled with a value that the data does not contain at the checked places, so a byte left
  // unwritten would show.
  ee.Preset(0x040, std::vector<uint8_t>(16, 0x11));
  std::vector<uint8_t> data(17);
  for (int i = 0; i < 17; ++i) data[i] = uint8_t(i);
  bus.Write(0x040, data);
  WaitCycle();
  // Byte 17, with the value 16, comes back to offset 0 and replaces the 0 sent first.
  EXPECT_EQ(ee.Byte(0x040), 16);
  EXPECT_EQ(ee.Byte(0x04F), 15);

  bus.Write(0x045, {0xAA, 0xBB});
  WaitCycle();
  // The neighbours keep the values of the first write, so a short write does not touch the rest of
  // its page.
  EXPECT_EQ(ee.Byte(0x044), 4);
  EXPECT_EQ(ee.Byte(0x045), 0xAA);
  EXPECT_EQ(ee.Byte(0x046), 0xBB);
  EXPECT_EQ(ee.Byte(0x047), 7);
}

TEST_F(EepromModel, SequentialReadRollsOverAcrossBlocksAndAtTheEnd) {
  // Runs from 0FEh to 101h, across the border between blocks 0 and 1.
  ee.Preset(0x0FE, {1, 2, 3, 4});
  ee.Preset(0x7FE, {5, 6});
  ee.SetByte(0x000, 7);
  EXPECT_EQ(bus.Read(0x0FE, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bus.Read(0x7FE, 3), (std::vector<uint8_t>{5, 6, 7}));
  // a current-address read continues where the last read stopped
  bus.Start();
  // A read select with no address before it. The last read ended with 000h, so the device now
  // stands at 001h.
  ASSERT_TRUE(bus.Send(0xA1));
  EXPECT_EQ(bus.Recv(false), 0xFF);  // 001h
  bus.Stop();
}

TEST_F(EepromModel, StopAfterAddressOrStartInsteadOfStopWritesNothing) {
  EXPECT_EQ(bus.Write(0x020, {}), (std::vector<bool>{true, true}));
  EXPECT_FALSE(ee.Busy());
  bus.Start();
  bus.Send(0xA0);
  bus.Send(0x21);
  // This data byte is acknowledged but only buffered; without a stop no write cycle begins.
  bus.Send(0x99);
  bus.Start();  // abandons the byte
  bus.Send(0xA1);
  bus.Recv(false);
  bus.Stop();
  WaitCycle();
  EXPECT_EQ(ee.WriteCycles(), 0u);
  EXPECT_EQ(ee.Byte(0x021), 0xFF);
}

TEST_F(EepromModel, AcknowledgePollingDuringTheWriteCycle) {
  bus.Write(0x005, {0x42});
  sim::Time stop = m.Now(), last_try = 0;
  int refused = 0;
  for (;;) {
    sim::Time t = m.Now();
    bool answered = bus.Poll(0);
    bus.Stop();
    if (answered) {
      last_try = t;
      break;
    }
    ++refused;
    // Ends the test if the device never answers, instead of looping for ever.
    ASSERT_LT(refused, 10000);
  }
  EXPECT_GT(refused, 10);
  // The answered try is the first whose select byte (56 us into a 68 us try) ends after
  // the 5 ms cycle.
  sim::Time end = stop + Eeprom24c16::kDefaultWriteCycle;
  // A try's select byte ends after 8 us of start and 8 * 6 = 48 us of bits, together 56 us. The
  // acknowledge and the stop add 6 us each, which makes the 68 us between tries.
  EXPECT_GT(last_try + 56 * kUs, end);
  EXPECT_LE(last_try + 56 * kUs - 68 * kUs, end);
  EXPECT_EQ(ee.Byte(0x005), 0x42);
}

TEST_F(EepromModel, BusyForExactlyKTries) {
  for (int k : {0, 1, 7}) {
    // The busy time is counted in refused selects here, not in microseconds, so the loop below has
    // to see exactly k of them, and none for k = 0.
    ee.SetBusyTries(k);
    bus.Write(0x300 + k, {uint8_t(k)});
    int refused = 0;
    while (!bus.Poll(0)) ++refused;
    bus.Stop();
    EXPECT_EQ(refused, k);
    EXPECT_EQ(ee.Byte(0x300 + k), k);
  }
}

TEST_F(EepromModel, WriteProtectStopsTheWriteCycle) {
  struct Case { Eeprom24c16::WpMode mode; std::vector<bool> acks; };
  const Case cases[] = {
      {Eeprom24c16::WpMode::kNackData, {true, true, false}},
      {Eeprom24c16::WpMode::kAckData, {true, true, true}},
  };
  for (const Case& c : cases) {
    ee.SetWpMode(c.mode);
    bus.Wp(true);
    EXPECT_EQ(bus.Write(0x700, {0x12}), c.acks);
    WaitCycle();
    EXPECT_EQ(ee.Byte(0x700), 0xFF);
    // In both modes the protected write starts no cycle; the modes differ only in whether the data
    // byte is acknowledged.
    EXPECT_EQ(ee.WriteCycles(), 0u);
    EXPECT_EQ(bus.Read(0x700, 1), std::vector<uint8_t>{0xFF}) << "reads are not protected";
  }
  bus.Wp(false);
  bus.Write(0x700, {0x12});
  WaitCycle();
  EXPECT_EQ(ee.Byte(0x700), 0x12);
}

TEST_F(EepromModel, OnlyTheEepromDeviceCodeIsAcknowledged) {
  // The upper four bits of the select byte must be 1010, and none of these values has them.
  for (int sel : {0x00, 0x50, 0xB0, 0xF1}) {
    bus.Start();
    EXPECT_FALSE(bus.Send(uint8_t(sel))) << sel;
    bus.Stop();
  }
  // The three bits below the device code choose the block, so one device answers all eight
  // selects.
  for (int block = 0; block < 8; ++block) {
    EXPECT_TRUE(bus.Poll(block));
    bus.Stop();
  }
}

TEST_F(EepromModel, AckFaultsRefuseTheChosenByteForTheChosenSelects) {
  struct Case { NoAck which; std::vector<bool> acks; };
  // Once a byte is refused, the rest of that transfer goes unanswered too.
  const Case cases[] = {
      {NoAck::kSelect, {false, false, false}},
      {NoAck::kAddress, {true, false, false}},
      {NoAck::kData, {true, true, false, false}},
  };
  for (const Case& c : cases) {
    ee.FailAck(c.which);
    // The first two acknowledges belong to the select and address bytes; the remaining ones give
    // the number of data bytes.
    std::vector<uint8_t> data(c.acks.size() - 2, 0x33);
    EXPECT_EQ(bus.Write(0x010, data), c.acks);
    WaitCycle();
    EXPECT_EQ(ee.Byte(0x010), 0xFF);
  }
  // a window: the next select answers, the two after it do not, then all answer again
  ee.FailAck(NoAck::kSelect, 1, 2);
  std::vector<bool> answered;
  for (int i = 0; i < 4; ++i) {
    answered.push_back(bus.Poll(0));
    bus.Stop();
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, false, false, true}));
  ee.FailAck(NoAck::kNone);
}

TEST_F(EepromModel, StuckDataLineHidesTheDevice) {
  ee.SetByte(0x000, 0x5A);
  ee.SetSdaStuck(1);
  // With the line held high, the device's acknowledge cannot be seen.
  EXPECT_FALSE(bus.Poll(0));
  bus.Stop();
  ee.SetSdaStuck(0);
  // With the line held low there are no SDA edges and so no start condition. Send() would take the
  // low level for an acknowledge, so the test judges by the write cycles and the content instead.
  bus.Write(0x000, {0x00});
  WaitCycle();
  ee.SetSdaStuck(-1);
  EXPECT_EQ(ee.WriteCycles(), 0u);
  EXPECT_EQ(bus.Read(0x000, 1), std::vector<uint8_t>{0x5A});
}

TEST_F(EepromModel, WriteCycleThatNeverEndsKeepsTheDeviceSilent) {
  ee.SetWriteCycleNeverEnds(true);
  bus.Write(0x001, {0x01});
  // Twenty times the normal 5 ms cycle.
  m.RunFor(100 * kMs);
  EXPECT_TRUE(ee.Busy());
  EXPECT_FALSE(bus.Poll(0));
  bus.Stop();
  EXPECT_EQ(ee.Byte(0x001), 0xFF);
}

TEST_F(EepromModel, ContentionCountedWhenMasterDrivesHighOverAnAcknowledge) {
  // The master keeps driving the last bit (1) after the 8th clock while the device acknowledges.
  bus.Start();
  // Clocked bit by bit because Send() would go on to the ninth clock. A1h ends in a 1, so the
  // master still drives high when the device pulls low.
  for (int i = 7; i >= 0; --i) bus.Bit((0xA1 >> i) & 1);
  EXPECT_TRUE(ee.DevicePullsSda());
  EXPECT_FALSE(ee.SdaLine());
  EXPECT_EQ(ee.Contentions(), 1u);
}

struct EepromFile : EepromModel {
  // a directory of its own: the tests run in parallel processes
  testfiles::TempDir dir;
  // Built from the directory, which therefore has to be declared first.
  std::string path = dir / "ee.bin";
  std::vector<uint8_t> FileBytes() { return testfiles::ReadBytes(path); }
};

TEST_F(EepromFile, MissingFileIsBlankAndEveryWriteCycleSavesIt) {
  // Gives the device some content first, to show that naming a missing file resets it to blank and
  // still reports success.
  ee.SetByte(0x10, 0);
  EXPECT_TRUE(ee.UseFile(path));
  EXPECT_EQ(ee.Byte(0x10), 0xFF);
  bus.Write(0x7F0, {1, 2});
  EXPECT_TRUE(FileBytes().empty()) << "nothing saved before the cycle ends";
  WaitCycle();
  auto bytes = FileBytes();
  // The whole device is saved, 8 blocks of 256 bytes, not just the page written.
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes[0x7F0], 1);
  EXPECT_EQ(bytes[0x7F1], 2);
  EXPECT_EQ(bytes[0x7F2], 0xFF);

  Machine m2;
  // A second device on its own machine, so the content can reach it only through the file.
  Eeprom24c16 again(m2);
  EXPECT_TRUE(again.Load(path));
  EXPECT_EQ(again.Content(), ee.Content());
}

TEST_F(EepromFile, FileOfTheWrongSizeLoadsWhatItHoldsAndWarns) {
  testfiles::WriteBytes(path, {0x01, 0x02, 0x03});
  // Loading reports failure but still takes the three bytes; the rest stays blank.
  EXPECT_FALSE(ee.Load(path));
  EXPECT_EQ(ee.Byte(0), 1);
  EXPECT_EQ(ee.Byte(2), 3);
  EXPECT_EQ(ee.Byte(3), 0xFF);
  EXPECT_EQ(m.Warnings().size(), 1u);
}

}  // namespace
