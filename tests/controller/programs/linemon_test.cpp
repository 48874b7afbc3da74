// linemon on the controller board, with the module's end of the slot line sending what
// can2txt would send (and what it never would: long lines, 00h bytes).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "program_bench.h"

namespace {

using bench::kMs;
using bench::ProgramBench;

const std::string& kStart = screens::kLinemonStart;
const std::string& kMenu = screens::kLinemonMenu;

TEST(Linemon, ScreenFromStartToQuitShowsEachLineUpToItsCarriageReturnAsItArrives) {
  ProgramBench p;
  ASSERT_TRUE(p.RunUntilScreenEndsWith(kStart));
  ASSERT_TRUE(p.Open(3, kMenu));
  EXPECT_EQ(p.b.Route(), 3);
  p.Module(3).Send("Message:ABC\r\nMessage:DE\r\n");
  ASSERT_TRUE(p.RunUntilScreenEndsWith("\nMessage:DE\r"));
  // Keys other than "q" are taken and ignored, "Q" included; "q" ends at once, and the
  // line under way is not shown.
  p.Type("aQb");
  p.Module(3).Send("\nMessage:FG");
  p.Run(20 * kMs);
  p.Type("q");
  ASSERT_TRUE(p.RunUntilEnded());
  EXPECT_EQ(p.b.Os().ExitStatus(), 0);
  EXPECT_EQ(p.Screen(), kStart + "3\r\n" + kMenu + "Message:ABC\r" + "\nMessage:DE\r");
  EXPECT_EQ(p.Module(3).ReceivedText(), "") << "linemon sends nothing";
  EXPECT_TRUE(p.Com0() == p.before) << "COM0's registers, its vector and the heap as before";
  EXPECT_EQ(p.b.Route(), 3) << "the routing outlives the program";
}

struct LineRow {
  const char* name;
  std::string sent;
  std::string shown;
};

const std::string kC98(98, 'x'), kC150 = std::string(98, 'y') + std::string(52, 'z');
const LineRow kLineRows[] = {
    {"ZeroByteCutsTheShownTextThere", std::string("AB\0CD\r", 6), "AB"},
    {"NinetyEightCharactersFillTheLineExactly", kC98 + "\r", kC98 + "\r"},
    {"LongerLineIsShownWholeInTwoPieces", kC150 + "\r", kC150 + "\r"},
    {"TwoFullPiecesAndACarriageReturn", kC98 + kC98 + "\r", kC98 + kC98 + "\r"},
    {"BareCarriageReturnsAreLines", "\r\r", "\r\r"},
    {"FormatCharactersArePrintedNotInterpreted", "%s%d%n\r", "%s%d%n\r"},
};

void PrintTo(const LineRow& r, std::ostream* os) { *os << r.name; }

// Each row in a process of its own: the program's globals start at their load values.
class LinemonLine : public ::testing::TestWithParam<LineRow> {};

TEST_P(LinemonLine, PrintsEveryReceivedByteOnceAndNeverMoreThanItsLineHolds) {
  const LineRow& r = GetParam();
  ProgramBench p;
  ASSERT_TRUE(p.Open(5, kMenu));
  const size_t start = p.Screen().size();
  p.Module(5).Send(r.sent);
  p.Run(p.Module(5).DoneAt() - p.b.M().Now() + 5 * kMs);
  EXPECT_EQ(p.Screen().substr(start), r.shown);
}

INSTANTIATE_TEST_SUITE_P(Lines, LinemonLine, ::testing::ValuesIn(kLineRows),
                         [](const ::testing::TestParamInfo<LineRow>& i) { return std::string(i.param.name); });

TEST(Linemon, WhatArrivesOnAnotherSlotsLineIsNotShown) {
  ProgramBench p;
  ASSERT_TRUE(p.Open(2, kMenu));
  p.Module(3).Send("Message:ABC\r\n");
  p.Run(20 * kMs);
  p.Type("q");
  ASSERT_TRUE(p.RunUntilEnded());
  EXPECT_EQ(p.Screen(), kStart + "2\r\n" + kMenu);
}

}  // namespace
