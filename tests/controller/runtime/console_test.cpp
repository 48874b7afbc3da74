// Console input and output of the controller library on the controller board: the key
// test, the echoing line editor with its limits, the line scan with its scan buffer, and
// Putch (raw bytes, no carriage return added).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "boards/controller_board.h"
#include "console.h"
#include "target.h"

namespace {

using sim::ControllerBoard;

// The editor compares the whole key word, high byte included: 0x000D ends a line, whereas 0x1C0D,
// the same character with a scan code, is stored as an ordinary character.
constexpr uint16_t kEnter = 0x000D, kBs = 0x0008;

std::vector<uint16_t> Keys(const std::string& text) {
  std::vector<uint16_t> k;
  // The cast stops sign extension where char is signed: a byte 0xE1 becomes key 0x00E1, not
  // 0xFFE1, so the scan code half stays zero.
  for (char c : text) k.push_back(uint8_t(c));
  return k;
}

// The library calls take no board argument, so a test keeps a Console alive around them. Its OS is
// booted in the constructor, before keys can be pushed.
struct Console {
  ControllerBoard b;
  Console() { b.Os().Boot(); }
  void Push(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) b.Os().PushKey(k);
  }
  const std::string& Screen() { return b.Os().Console(); }
};

// ---- Kbhit and Getch

struct KbhitRow {
  std::vector<uint16_t> queued;
  uint16_t kbhit;
};

TEST(Kbhit, ReportsTheWaitingKeyWordWithoutRemovingItAndGetchThenTakesThatKey) {
  const KbhitRow rows[] = {
      {{}, 0x0000},
      {{0x1E61, 0x0062}, 0x1E61},
      {{0x4800}, 0x47FF},  // low byte 0: minus 1, so the low byte reads non-zero
      {{0x0000}, 0xFFFF},
      {{0x0071}, 0x0071},
      {{kEnter}, 0x000D},
  };
  for (const KbhitRow& r : rows) {
    // A new board for each row keeps leftovers apart: the second row leaves 0x0062 queued, which
    // the next row's Kbhit would otherwise report.
    Console c;
    c.Push(r.queued);
    EXPECT_EQ(Kbhit(), r.kbhit);
    EXPECT_EQ(Kbhit(), r.kbhit) << "a second test sees the same key";
    EXPECT_EQ(c.b.Os().KeysQueued(), r.queued.size());
    // With no key queued Getch would wait, and queued[0] would be out of range, so the empty row
    // stops after the Kbhit checks.
    if (r.queued.empty()) continue;
    // Getch returns the key word unadjusted. For 0x4800 Kbhit answers 0x47FF, yet Getch still
    // gives 0x4800, so a caller must not take Kbhit's value for the key itself.
    EXPECT_EQ(Getch(), r.queued[0]);
    EXPECT_EQ(c.b.Os().KeysQueued(), r.queued.size() - 1);
  }
}

TEST(Getch, WaitsForAKeyTypedLaterWhileTheProgramRuns) {
  ControllerBoard b;
  uint16_t got = 0;
  b.Start([&] {
    got = Getch();
    return 0;
  });
  // The queue stays empty for these 50 ms, so Getch must still be waiting when they end. The key
  // is pushed only after that check, and one more millisecond lets the program take it and exit.
  b.RunFor(50 * sim::kMs);
  EXPECT_TRUE(b.Os().WaitingForKey());
  b.Os().PushKey(0x1E61);
  b.RunFor(sim::kMs);
  EXPECT_TRUE(b.Os().Exited());
  EXPECT_EQ(got, 0x1E61);
}

// ---- LineInput

struct LineRow {
  const char* what;
  // Counts characters without the NUL, so the buffer needs max + 1 bytes: a maximum of 3 with
  // "xyz" fills four.
  int16_t max;
  std::vector<uint16_t> keys;
  std::string echo;
  std::string stored;  // the characters before the NUL, as stored
  int16_t result;
  size_t keys_left;
};

TEST(LineInput, EchoesEditsAndEndsAtEnterOrAtTheMaximum) {
  const LineRow rows[] = {
      {"backspace drops the last character", 5, {'a', 'b', 'c', kBs, 'd', 'e', kEnter}, "abc\b \bde\r\n", "abde", 4, 0},
      {"maximum reached ends without Enter", 3, {'x', 'y', 'z', 'w'}, "xyz", "xyz", 3, 1},
      {"backspace on an empty line echoes nothing", 5, {kBs, kBs, kEnter}, "\r\n", "", 0, 0},
      {"Enter at once", 5, {kEnter, 'q'}, "\r\n", "", 0, 1},
      {"line emptied with backspace", 5, {'a', kBs, kEnter}, "a\b \b\r\n", "", 0, 0},
      {"the room freed by backspace is used again", 2, {'a', kBs, 'b', 'c'}, "a\b \bbc", "bc", 2, 0},
      {"CR with a scan code is a character", 5, {0x1C0D, kEnter}, "\r\r\n", "\r", 1, 0},
      {"BS with a scan code is a character", 5, {0x0E08, kEnter}, "\b\r\n", "\b", 1, 0},
      {"scan code bits are dropped from a character", 5, {0x1E61, kEnter}, "a\r\n", "a", 1, 0},
      {"maximum 0 reads no key", 0, {'a'}, "", "", 0, 1},
  };
  // In the first row a, b and c are stored, backspace drops c and echoes "\b \b" to wipe it from
  // the screen, then d and e follow. Enter echoes "\r\n" but is neither stored nor counted, which
  // leaves "abde" and a result of 4.
  for (const LineRow& r : rows) {
    SCOPED_TRACE(r.what);
    Console c;
    c.Push(r.keys);
    char buf[16];
    // The non-zero fill makes the later check of buf[n] meaningful: a NUL found there was written
    // by LineInput, even when the maximum is 0.
    std::memset(buf, 0x55, sizeof buf);
    int16_t n = LineInput(buf, r.max);
    EXPECT_EQ(n, r.result);
    EXPECT_EQ(std::string(buf, size_t(n)), r.stored);
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(c.Screen(), r.echo);
    EXPECT_EQ(c.b.Os().KeysQueued(), r.keys_left);
  }
}

// 0x3B00 puts a NUL inside the line, so the result, 2, is the only reliable length; a string
// function would stop at buf[0].
TEST(LineInput, KeyWithCharacterCodeZeroIsStoredAsItsLowByte) {
  Console c;
  c.Push({0x3B00, 'a', kEnter});
  char buf[8];
  EXPECT_EQ(LineInput(buf, 5), 2);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'a');
  // The explicit length is needed because the literal starts with a NUL and would otherwise make
  // an empty string.
  EXPECT_EQ(c.Screen(), std::string("\0a\r\n", 4));
}

TEST(LineInput, NegativeMaximumStoresNothingAndReadsNoKey) {
  Console c;
  c.Push({'a'});
  // A negative maximum leaves even the terminator out, so buf[0] keeps its 'x'. A maximum of 0, by
  // contrast, writes a NUL there.
  char buf[2] = {'x', 'y'};
  EXPECT_EQ(LineInput(buf, -1), 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(c.b.Os().KeysQueued(), 1u);
}

// ---- Scanf

// A row's description as a test name: its words run together.
std::string TestName(const char* what) {
  // Test names may not hold spaces or punctuation, so these are dropped and the next letter is
  // raised: "white space only: end of input" becomes "WhiteSpaceOnlyEndOfInput". Two rows whose
  // descriptions differ only in punctuation or spacing could clash.
  std::string name;
  bool up = true;
  for (const char* p = what; *p; ++p) {
    if (!std::isalnum(uint8_t(*p))) {
      up = true;
      continue;
    }
    name += up ? char(std::toupper(uint8_t(*p))) : *p;
    up = false;
  }
  return name;
}

struct ScanRow {
  const char* what;
  std::string typed;
  // The count of assigned values, or -1 when the line holds nothing but white space. An empty line
  // gives 0, not -1.
  int16_t result;
  int value;  // 99: untouched
};

// One process per row: the scan buffer state is the library's own.
class ScanfDecimal : public ::testing::TestWithParam<ScanRow> {};

TEST_P(ScanfDecimal, AssignsOnlyWhenTheLineBeginsWithANumber) {
  const ScanRow& r = GetParam();
  Console c;
  c.Push(Keys(r.typed));
  int slot = 99;
  EXPECT_EQ(Scanf("%d\r\n", &slot), r.result);
  EXPECT_EQ(slot, r.value);
  // The line is consumed up to and including Enter even when the conversion stops early, as in
  // "12ab", or fails, as in "x1".
  EXPECT_EQ(c.b.Os().KeysQueued(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanfDecimal,
                         ::testing::Values(ScanRow{"number", "5\r", 1, 5}, ScanRow{"white space first", "  7\r", 1, 7},
                                           ScanRow{"number then text", "12ab\r", 1, 12},
                                           ScanRow{"empty line", "\r", 0, 99},
                                           ScanRow{"line emptied with backspace", "3\b\r", 0, 99},
                                           ScanRow{"not a number", "x1\r", 0, 99},
                                           ScanRow{"white space only: end of input", "   \r", -1, 99},
                                           ScanRow{"negative", "-3\r", 1, -3}),
                         [](const ::testing::TestParamInfo<ScanRow>& info) { return TestName(info.param.what); });

TEST(Scanf, EchoesWhatIsTypedAndEndsTheLineAtEnter) {
  Console c;
  c.Push(Keys("4x\b\r"));
  int v = 0;
  EXPECT_EQ(Scanf("%d", &v), 1);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(c.Screen(), "4x\b \b\r\n");
}

TEST(ScanBuffer, SizeTenHoldsNineCharactersAndResetRestoresEighty) {
  Console c;
  char small[10];
  // The size includes the NUL, so ten bytes give the line editor a maximum of nine characters. It
  // stops there without waiting for Enter, hence no "\r\n" in the echo.
  SetScanBuffer(small, sizeof small);
  c.Push(Keys("1234567890\r"));
  int v = 0;
  EXPECT_EQ(Scanf("%d", &v), 1);
  EXPECT_EQ(v, 123456789);
  EXPECT_STREQ(small, "123456789");
  EXPECT_EQ(c.b.Os().KeysQueued(), 2u) << "the tenth digit and Enter stay for later";
  EXPECT_EQ(c.Screen(), "123456789");
  // Without the reset the next line would again end after nine characters, all blanks here, and no
  // number would be found.
  ResetScanBuffer();
  while (c.b.Os().KeysQueued() > 0) Getch();
  // The two leftover keys are drained first, or they would form the next line. The 79 blanks and
  // the 8 make eighty characters, so the 5 and Enter remain queued.
  c.b.Os().PushText(std::string(79, ' ') + "85\r");
  EXPECT_EQ(Scanf("%d", &v), 1);
  EXPECT_EQ(v, 8) << "eighty characters again: the line ends at the 8";
  EXPECT_EQ(c.b.Os().KeysQueued(), 2u);
}

TEST(ScanBuffer, SizeOneReadsNoKeyAndSizeZeroOrLessStoresNothing) {
  Console c;
  c.Push(Keys("5\r"));
  int v = 99;
  char one[1] = {'x'};
  // One byte has room for the NUL alone: the line is empty, no key is read and Scanf finds no
  // number.
  SetScanBuffer(one, 1);
  EXPECT_EQ(Scanf("%d", &v), 0);
  EXPECT_EQ(one[0], '\0');
  char none[1] = {'x'};
  // -32768 is the edge case: one less does not fit in 16 bits and would wrap to 32767, a huge
  // maximum for a one-byte array.
  for (int16_t size : {0, -1, -32768}) {
    SetScanBuffer(none, size);
    EXPECT_EQ(Scanf("%d", &v), 0);
    EXPECT_EQ(none[0], 'x') << "a buffer of size " << size << " is never written";
  }
  EXPECT_EQ(v, 99);
  EXPECT_EQ(c.b.Os().KeysQueued(), 2u);
  EXPECT_EQ(c.Screen(), "");
}

// Tests the buffer the library starts with, so no SetScanBuffer call may come before it in the
// same process.
TEST(ScanBuffer, DefaultBufferHoldsEightyCharacters) {
  Console c;
  c.b.Os().PushText(std::string(79, ' ') + "85\r");
  int v = 0;
  EXPECT_EQ(Scanf("%d", &v), 1);
  EXPECT_EQ(v, 8) << "the line ends at its eightieth character";
  EXPECT_EQ(c.b.Os().KeysQueued(), 2u);
}

// ---- output

TEST(Putch, WritesEveryByteRawThroughTheOsConsole) {
  Console c;
  Putch('a');
  Putch('\n');
  Putch(0x1E00 | 'b');  // only the low byte is the character
  Puts("x\r\ny");
  Print("%d-%s\n", 42, "z");
  // The one carriage return comes from the string given to Puts. Puts adds no line end either, as
  // "y" runs straight into "42".
  EXPECT_EQ(c.Screen(), "a\nbx\r\ny42-z\n");
}

}  // namespace
