// The configuration store on the module board's EEPROM: loading at start, the stores,
// and the guarded user access.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "boards/module_board.h"
#include "canchip.h"
#include "canqueue.h"
#include "config.h"
#include "eeprom.h"
#include "files.h"
#include "recording_hooks.h"
#include "hostcmd.h"
#include "target.h"

namespace {

using sim::Eeprom24c16;
using Ev = Eeprom24c16::BusEvent;
using NoAck = Eeprom24c16::NoAck;
// Block 7 starts at 7 * 256 = 1792 = 700h, the last 256 bytes of the 2048-byte device; 6FFh is the
// last byte open to user access.
constexpr int kConfig = 0x700;  // block 7, byte 0

// A store as bytes 0-15 of block 7.
using Record = std::array<uint8_t, 16>;
// Bytes 0-2 are the rate index and the timing pair, 3-6 the acceptance code, 7-10 the mask, 11-13
// the host link, 14 quiet mode and 15 single-frame mode. The pair 03h/1Ch differs from 04h/1Ch,
// the table's pair for index 5, so a test can tell which of the two was used.
const Record kValid = {0x05, 0x03, 0x1C, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x0F, 0xFF,
                       0x02, 0x08, 0x01, 0x00, 0x01};

struct Ram {
  uint8_t index, btr0, btr1;
  std::array<uint8_t, 4> acc, mask;
  uint8_t quiet, single;
};
Ram RamNow() {
  Ram r{CanBaudIndex, CanBtr0, CanBtr1, {}, {}, bQuiet, bSingleRx};
  std::memcpy(r.acc.data(), CanAcc, 4);
  std::memcpy(r.mask.data(), CanMask, 4);
  return r;
}
// 55h occurs neither in the defaults nor in kValid, so a global that the load fails to set shows
// up in ExpectRam.
void ClearRam() {
  CanBaudIndex = CanBtr0 = CanBtr1 = 0x55;
  std::memset(CanAcc, 0x55, 4);
  std::memset(CanMask, 0x55, 4);
  bQuiet = bSingleRx = 0x55;
  bConfigHeld = 0;
}
const Ram kDefaultsFlagsOff = {12, 0, 0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0};
const Ram kValidRam = {0x05, 0x03, 0x1C, {0x12, 0x34, 0x56, 0x78}, {0x00, 0x00, 0x0F, 0xFF}, 0x00, 0x01};

void ExpectRam(const Ram& want, const char* what) {
  Ram r = RamNow();
  EXPECT_EQ(r.index, want.index) << what;
  EXPECT_EQ(r.btr0, want.btr0) << what;
  EXPECT_EQ(r.btr1, want.btr1) << what;
  EXPECT_EQ(r.acc, want.acc) << what;
  EXPECT_EQ(r.mask, want.mask) << what;
  EXPECT_EQ(r.quiet, want.quiet) << what;
  EXPECT_EQ(r.single, want.single) << what;
}

struct ConfigStore : ::testing::Test {
  sim::ModuleBoard b;
  Eeprom24c16& ee = b.Eeprom();
  ConfigStore() {
    b.Os().Boot();
    ClearRam();
  }
  // Preset fills the cells without counting a write cycle, so the WriteCycles checks see only what
  // the code under test wrote.
  void Store(const Record& r) { ee.Preset(kConfig, std::vector<uint8_t>(r.begin(), r.end())); }
  Record Stored() const {
    Record r;
    for (int i = 0; i < 16; ++i) r[i] = ee.Byte(kConfig + i);
    return r;
  }
  bool WpHigh() { return b.Pb().PinLevel(sim::ModuleBoard::kEeWp); }
};

// ---- loading

TEST_F(ConfigStore, BlankStoreGetsTheDefaultsWrittenBackAndQuietAndSingleFrameOn) {
  // A blank device reads FFh. As an index that is above 13, so bytes 0 to 10 get the defaults.
  // Bytes 11 to 15 are not written, and the flags are taken as the FFh found there, which counts
  // as on.
  LoadModuleConfig();
  ExpectRam({12, 0, 0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, 0xFF}, "blank");
  EXPECT_EQ(Stored(), (Record{0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ee.WriteCycles(), 5u) << "three byte writes and two 4-byte writes";
  EXPECT_EQ(bConfigHeld, 0);
  EXPECT_TRUE(WpHigh());
  EXPECT_EQ(EE_WritePending, 0) << "the last write cycle was waited out";
}

TEST_F(ConfigStore, ValidStoresAreLoadedWithoutAnyWrite) {
  // Index 5 is loaded with the stored pair 03h/1Ch and not with the table's pair. The load keeps
  // the bytes it could read; the table's pair replaces them only later in the start.
  struct Case { const char* what; Record stored; Ram ram; };
  Record raw = kValid, index13 = kValid, flags_on = kValid;
  raw[0] = 12;
  index13[0] = 13;  // accepted: applied like 12 later in the start
  flags_on[14] = 0x80;
  flags_on[15] = 0x00;
  const Case cases[] = {
      {"table index", kValid, kValidRam},
      {"raw timing", raw, {12, 0x03, 0x1C, kValidRam.acc, kValidRam.mask, 0x00, 0x01}},
      {"index 13", index13, {13, 0x03, 0x1C, kValidRam.acc, kValidRam.mask, 0x00, 0x01}},
      {"flags as stored", flags_on, {0x05, 0x03, 0x1C, kValidRam.acc, kValidRam.mask, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    ClearRam();
    Store(c.stored);
    uint64_t cycles = ee.WriteCycles();
    LoadModuleConfig();
    ExpectRam(c.ram, c.what);
    EXPECT_EQ(ee.WriteCycles(), cycles) << c.what;
    EXPECT_EQ(Stored(), c.stored) << c.what;
    EXPECT_EQ(bConfigHeld, 0) << c.what;
    EXPECT_TRUE(WpHigh()) << c.what;
  }
}

TEST_F(ConfigStore, IndexAbove13WritesTheDefaultsButLeavesTheOtherBytesAsStored) {
  Record r = kValid;
  // 14 is the first index refused. The stored code and mask are readable, yet they are replaced as
  // well: a bad byte 0 resets bytes 0 to 10 as one. Flags of 00h tell this case from the FFh of a
  // blank store.
  r[0] = 14;
  r[14] = 0x00;
  r[15] = 0x00;
  Store(r);
  LoadModuleConfig();
  ExpectRam(kDefaultsFlagsOff, "index 14");
  Record want = {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                 0x02, 0x08, 0x01, 0x00, 0x00};
  EXPECT_EQ(Stored(), want);
}

// Each read of the load, as the device's select bytes count them: a random read takes two
// selects (write, read), a multi-read two.
TEST_F(ConfigStore, ReadThatFailsIsNeverTakenAsDataAndNothingIsWritten) {
  // The field select counts from 0 and names the write select of one read: byte 0 uses 0 and 1,
  // bytes 1 and 2 use 2 to 5, the code 6 and 7, the mask 8 and 9, bytes 14 and 15 use 10 to 13.
  // Changing the order of the reads in the load moves these numbers.
  struct Case { const char* what; uint8_t index; int select; Ram ram; };
  // the store holds kValid with quiet mode on, so a flag that cannot be read shows as off
  const Ram rate_default = {12, 0, 0, kValidRam.acc, kValidRam.mask, 0x01, 0x01};
  // Code and mask stand or fall together: if either cannot be read, both take the defaults, since
  // a stored code under a default mask, or the reverse, would be a filter that was never set. The
  // raw timing pair is treated likewise.
  const Ram filter_default = {0x05, 0x03, 0x1C, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 0x01, 0x01};
  const Case cases[] = {
      {"byte 0", 0x05, 0, {12, 0, 0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 0x01, 0x01}},
      {"byte 1 of raw timing", 12, 2, rate_default},
      {"byte 2 of raw timing", 12, 4, rate_default},
      {"byte 1 of index 13", 13, 2, rate_default},
      {"code", 0x05, 6, filter_default},
      {"mask", 0x05, 8, filter_default},
      {"byte 14", 0x05, 10, {0x05, 0x03, 0x1C, kValidRam.acc, kValidRam.mask, 0x00, 0x01}},
      {"byte 15", 0x05, 12, {0x05, 0x03, 0x1C, kValidRam.acc, kValidRam.mask, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    Record r = kValid;
    r[0] = c.index;
    r[14] = 0x01;
    Store(r);
    ClearRam();
    // the read whose write select is this one has its address refused, once
    ee.FailAck(NoAck::kAddress, c.select, 1);
    // The device answers again after one refusal, so the load could write. It must not: the record
    // may be intact, and defaults stored now would destroy the settings for good. bConfigHeld = 1
    // carries this ban on to the stores made later in the start.
    uint64_t cycles = ee.WriteCycles();
    LoadModuleConfig();
    ee.FailAck(NoAck::kNone);
    ExpectRam(c.ram, c.what);
    EXPECT_EQ(ee.WriteCycles(), cycles) << c.what;
    EXPECT_EQ(Stored(), r) << c.what;
    EXPECT_EQ(bConfigHeld, 1) << c.what;
  }
}

// A table index brings its own pair: the start applies the table's rate and stores
// index and pair as on any start.
TEST_F(ConfigStore, UnreadableTimingBytesOfATableIndexLeaveTheTableRate) {
  // Whichever of the two bytes fails, the pair comes whole from the table: 04h/1Ch, never the
  // stored 03h beside a table byte. The index alone fixes the rate, so no setting is lost and the
  // store need not be held.
  for (int select : {2, 4}) {
    Store(kValid);
    ClearRam();
    ee.FailAck(NoAck::kAddress, select, 1);
    LoadModuleConfig();
    ee.FailAck(NoAck::kNone);
    const char* what = select == 2 ? "byte 1" : "byte 2";
    ExpectRam({0x05, 0x04, 0x1C, kValidRam.acc, kValidRam.mask, 0x00, 0x01}, what);
    EXPECT_EQ(bConfigHeld, 0) << what;
    EXPECT_EQ(ee.WriteCycles(), 0u) << what;
    EXPECT_EQ(CanBaudOfIndex(CanBaudIndex), 100000u) << what;
  }
}

TEST_F(ConfigStore, HeldStoreWritesNothingUntilReleased) {
  Store(kValid);
  ee.FailAck(NoAck::kSelect, 0, 900);  // byte 0 goes unanswered, then the device is back
  // Only the read of byte 0 fails. The flags are read afterwards and show their stored values 00h
  // and 01h, while rate and filter fall to the defaults.
  LoadModuleConfig();
  ASSERT_EQ(bConfigHeld, 1);
  ExpectRam({12, 0, 0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 0x00, 0x01}, "byte 0 unanswered");
  // what the start-up applies is not stored
  EXPECT_EQ(StoreCanBaud(CanBaudIndex, CanBtr0, CanBtr1), 0);
  EXPECT_EQ(StoreCanAccMask(CanAcc, CanMask), 0);
  EXPECT_EQ(ee.WriteCycles(), 0u);
  EXPECT_EQ(Stored(), kValid);
  ReleaseConfigStore();
  EXPECT_EQ(StoreCanBaud(11, 0x00, 0x14), 0);
  EXPECT_EQ(ee.Byte(kConfig + 0), 11);
  EXPECT_EQ(ee.Byte(kConfig + 2), 0x14);
}

// ---- stores

TEST_F(ConfigStore, EachStoreWritesItsOwnBytesOnly) {
  struct Case { const char* what; int16_t (*store)(); std::vector<int> bytes; };
  const Case cases[] = {
      {"bit rate", [] { return StoreCanBaud(0x0B, 0x00, 0x14); }, {0, 1, 2}},
      {"filter", [] {
         static const uint8_t acc[4] = {0xA1, 0xA2, 0xA3, 0xA4}, mask[4] = {0xB1, 0xB2, 0xB3, 0xB4};
         return StoreCanAccMask(acc, mask);
       }, {3, 4, 5, 6, 7, 8, 9, 10}},
      {"host link", [] { return StoreHostLink(0x07, 0x07, 0x02); }, {11, 12, 13}},
      {"mode flags", [] { return StoreModeFlags(0x01, 0x00); }, {14, 15}},
  };
  // Each of the 16 values differs from kValid at the same place, so a byte that was not written,
  // or was written by the wrong store, is noticed.
  const Record after = {0x0B, 0x00, 0x14, 0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4,
                        0x07, 0x07, 0x02, 0x01, 0x00};
  for (const Case& c : cases) {
    Store(kValid);
    ee.SetByte(kConfig + 16, 0x5A);
    EXPECT_EQ(c.store(), 0) << c.what;
    EXPECT_TRUE(WpHigh()) << c.what;
    EXPECT_EQ(EE_WritePending, 0) << c.what;
    Record got = Stored();
    for (int i = 0; i < 16; ++i) {
      bool mine = std::find(c.bytes.begin(), c.bytes.end(), i) != c.bytes.end();
      EXPECT_EQ(got[i], mine ? after[i] : kValid[i]) << c.what << " byte " << i;
    }
    EXPECT_EQ(ee.Byte(kConfig + 16), 0x5A) << c.what;
  }
  ee.FailAck(NoAck::kData);
  for (const Case& c : cases) EXPECT_EQ(c.store(), EEErrNoAck) << c.what;
}

// ---- guarded user access

TEST_F(ConfigStore, GuardedFunctionsRefuseBlock7AndEverythingBeyondBlock6) {
  struct Case { const char* what; int16_t (*call)(); int16_t rc; };
  static uint8_t buf[8];
  // The rule is block * 256 + address + count <= 700h. Block 6, address 250, count 7 gives 600h +
  // FAh + 7 = 701h and is refused. The sum must not be cut to 16 bits: FFFFh + 2 would wrap to 1
  // and block 100h would become address 0, and both would pass.
  const Case cases[] = {
      {"read byte block 7", [] { return UserEE_ReadByte(7, 0, buf); }, EEErrUserRange},
      {"read byte block 8", [] { return UserEE_ReadByte(8, 0, buf); }, EEErrUserRange},
      {"write byte block 7", [] { return UserEE_WriteByte(7, 0, 0); }, EEErrUserRange},
      {"write byte block FFFFh", [] { return UserEE_WriteByte(0xFFFF, 0, 0); }, EEErrUserRange},
      {"multi-read into block 7", [] { return UserEE_MultiRead(6, 255, buf, 2); }, EEErrUserRange},
      {"multi-read address into block 7", [] { return UserEE_MultiRead(0, 0x700, buf, 1); }, EEErrUserRange},
      {"multi-read wrapping count", [] { return UserEE_MultiRead(0, 0xFFFF, buf, 2); }, EEErrUserRange},
      {"multi-write into block 7", [] { return UserEE_MultiWrite(6, 250, buf, 7); }, EEErrUserRange},
      {"multi-write huge block", [] { return UserEE_MultiWrite(0x0100, 0, buf, 1); }, EEErrUserRange},
  };
  for (const Case& c : cases) {
    ee.ClearTrace();
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_TRUE(ee.Trace().empty()) << c.what << ": nothing on the bus";
  }
  EXPECT_EQ(ee.WriteCycles(), 0u);
}

TEST_F(ConfigStore, GuardedFunctionsReachTheLastByteBeforeTheConfiguration) {
  uint8_t v = 0;
  EXPECT_EQ(UserEE_WriteByte(6, 255, 0x6F), 0);
  EXPECT_EQ(ee.Byte(0x6FF), 0x6F);
  EXPECT_EQ(UserEE_ReadByte(6, 255, &v), 0);
  EXPECT_EQ(v, 0x6F);
  uint8_t one = 0;
  EXPECT_EQ(UserEE_MultiRead(6, 255, &one, 1), 0);
  EXPECT_EQ(one, 0x6F);
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // 600h + FAh + 6 = 700h is the largest end allowed, so the six bytes fill 6FAh to 6FFh.
  EXPECT_EQ(UserEE_MultiWrite(6, 250, six, 6), 0);
  EXPECT_EQ(ee.Byte(0x6FA), 1);
  EXPECT_EQ(ee.Byte(0x6FF), 6);
  // a write that crosses a page goes out page by page
  const uint8_t four[4] = {0xE1, 0xE2, 0xE3, 0xE4};
  // Pages hold 16 bytes, so E1h and E2h go to 20Eh and 20Fh, and a second write takes E3h and E4h
  // to 210h and 211h. Sent as one write, the address would wrap within the page and E3h would land
  // at 200h, which is why that byte is checked too.
  EXPECT_EQ(UserEE_MultiWrite(2, 0x0E, four, 4), 0);
  EXPECT_EQ(ee.Byte(0x20E), 0xE1);
  EXPECT_EQ(ee.Byte(0x211), 0xE4);
  EXPECT_EQ(ee.Byte(0x200), 0xFF);
  // block 7, address 0 and count 0 passes the test and sends no data byte
  ee.ClearTrace();
  uint64_t cycles = ee.WriteCycles();
  EXPECT_EQ(UserEE_MultiWrite(7, 0, four, 0), 0);
  EXPECT_EQ(ee.WriteCycles(), cycles);
  int bytes = 0;
  for (const Ev& e : ee.Trace()) {
    if (e.kind == Ev::kStop) break;
    bytes += e.kind == Ev::kByte;
  }
  EXPECT_EQ(bytes, 2) << "select and address, then the stop";
  EXPECT_TRUE(WpHigh());
}

TEST_F(ConfigStore, GuardedFunctionsReportDeviceFailures) {
  // Refused data shows only in writes, because on a read it is the master that acknowledges the
  // data bytes. A silent device gives reads the same code as a bad range, so a caller cannot tell
  // the two apart by the result.
  struct Case { const char* what; NoAck fault; int16_t read_byte, multi_read, write_byte, multi_write; };
  const Case cases[] = {
      {"device silent", NoAck::kSelect, EEErrUserRange, EEErrUserRange, EEErrUserWrite, EEErrUserWrite},
      {"data refused", NoAck::kData, 0, 0, EEErrUserWrite, EEErrUserWrite},
  };
  for (const Case& c : cases) {
    ee.SetByte(0x105, 0x77);
    ee.FailAck(c.fault);
    uint8_t v = 0x99, buf[2] = {0x99, 0x99};
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(UserEE_ReadByte(1, 5, &v), c.read_byte) << c.what;
    EXPECT_EQ(v, c.read_byte ? 0x99 : 0x77) << c.what << ": nothing taken as data";
    EXPECT_EQ(UserEE_MultiRead(1, 5, buf, 2), c.multi_read) << c.what;
    EXPECT_EQ(buf[0], c.multi_read ? 0x99 : 0x77) << c.what;
    EXPECT_EQ(UserEE_WriteByte(1, 5, 0), c.write_byte) << c.what;
    EXPECT_EQ(UserEE_MultiWrite(1, 5, data, 2), c.multi_write) << c.what;
    EXPECT_EQ(ee.Byte(0x105), 0x77) << c.what;
    EXPECT_TRUE(WpHigh()) << c.what;
    ee.FailAck(NoAck::kNone);
  }
}

// ---- start-up of the image, with the EEPROM content in a file

struct StartUp : ::testing::Test {
  // A directory of its own, as the tests run in parallel processes.
  testfiles::TempDir dir;
  std::string path = dir / "ee.bin";
  // Boot waits for inits to equal 1, so the global record must be cleared before each test; a
  // count left over from an earlier start would spoil that condition.
  StartUp() { g_hooks = HookRecord{}; }
  void WriteFile(const Record& config) {
    std::vector<uint8_t> all(Eeprom24c16::kSize, 0xFF);
    std::copy(config.begin(), config.end(), all.begin() + kConfig);
    all[0x123] = 0x42;  // user data
    testfiles::WriteBytes(path, all);
  }
  std::vector<uint8_t> FileBytes() const { return testfiles::ReadBytes(path); }
  // Boots the board on the file and runs the image up to UserInit.
  void Boot(sim::ModuleBoard& b) {
    g_hook_board = &b;
    b.Start();
    ASSERT_EQ(b.RunUntil([] { return g_hooks.inits == 1; }, 5 * sim::kSec), sim::Machine::StopReason::kCondition)
        << (b.M().Faults().empty() ? "" : b.M().Faults()[0]);
    g_hook_board = nullptr;
  }
  sim::ModuleBoard::Options OnFile() const {
    sim::ModuleBoard::Options o;
    o.eeprom_file = path;
    return o;
  }
};

TEST_F(StartUp, BlankStoreStartsWithTheDefaultsWrittenBackAndQuietAndSingleFrameOn) {
  // The file does not exist yet in this fresh directory, so the board begins with a blank device
  // and the content checked below comes from the start itself.
  sim::ModuleBoard b(OnFile());
  Boot(b);
  ExpectRam({12, 0, 0, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFF, 0xFF}, "blank start");
  std::vector<uint8_t> file = FileBytes();
  ASSERT_EQ(file.size(), 2048u);
  const uint8_t defaults[11] = {0x0C, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 2048; ++i) {
    bool in_defaults = i >= kConfig && i < kConfig + 11;
    EXPECT_EQ(file[i], in_defaults ? defaults[i - kConfig] : 0xFF) << std::hex << i;
  }
}

// One start per process: the image's globals are at their load values once only.
struct StartCase {
  const char* name;
  uint8_t index;       // byte 0 stored; bytes 1-15 as kValid (pair 03h/1Ch)
  uint8_t stored_index, stored_btr0, stored_btr1;  // bytes 0-2 after the start
  uint8_t can_btr0, can_btr1;                      // what the controller got
};
// Without this, GoogleTest would print the parameter of a failing case as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
// StartUp already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
struct ValidStoreStart : StartUp, ::testing::WithParamInterface<StartCase> {};

TEST_P(ValidStoreStart, IsAppliedAndRewrittenOnlyWithWhatTheStartApplies) {
  const StartCase& c = GetParam();
  Record stored = kValid;
  stored[0] = c.index;
  WriteFile(stored);
  // The expected content is the file as written with bytes 0-2 replaced, so the comparison also
  // covers the user byte at 123h and the rest of the device.
  std::vector<uint8_t> want = FileBytes();
  ASSERT_EQ(want.size(), 2048u);
  want[kConfig + 0] = c.stored_index;
  want[kConfig + 1] = c.stored_btr0;
  want[kConfig + 2] = c.stored_btr1;
  sim::ModuleBoard b(OnFile());
  Boot(b);
  EXPECT_EQ(CanBaudIndex, c.stored_index);
  EXPECT_EQ(b.Can().Btr0(), c.can_btr0);
  EXPECT_EQ(b.Can().Btr1(), c.can_btr1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.Can().Acr(i), kValid[3 + i]);
    EXPECT_EQ(b.Can().Amr(i), kValid[7 + i]);
  }
  EXPECT_EQ(bQuiet, 0x00);
  EXPECT_EQ(bSingleRx, 0x01);
  // bytes 0-2 and the two filter words, as applied: five write cycles, nothing else touched
  EXPECT_EQ(b.Eeprom().WriteCycles(), 5u);
  EXPECT_EQ(FileBytes(), want);
  EXPECT_EQ(bConfigHeld, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ValidStoreStart,
    ::testing::Values(StartCase{"RawTiming", 12, 12, 0x03, 0x1C, 0x03, 0x1C},
                      StartCase{"Index13AppliedLike12AndStoredAs12", 13, 12, 0x03, 0x1C, 0x03, 0x1C},
                      // 1 Mbit/s: the table's own pair replaces the stored one
                      StartCase{"TableIndexWithItsOwnPair", 11, 11, 0x00, 0x14, 0x00, 0x14}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

TEST_F(StartUp, DeviceThatDoesNotAnswerLeavesTheFileUntouched) {
  WriteFile(kValid);
  std::vector<uint8_t> before = FileBytes();
  sim::ModuleBoard b(OnFile());
  // Set before Boot, so the load gets no answer to its reads: rate and filter take the defaults
  // and both flags come out off, unlike the FFh of a blank device. The start applies these values
  // while the store is held, so the file keeps the old settings.
  b.Eeprom().FailAck(NoAck::kSelect);
  Boot(b);
  ExpectRam(kDefaultsFlagsOff, "silent device");
  EXPECT_EQ(b.Eeprom().WriteCycles(), 0u);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(bConfigHeld, 0) << "released once the start-up applied its settings";
  EXPECT_TRUE(b.Pb().PinLevel(sim::ModuleBoard::kEeWp));
}

}  // namespace
