// The road of a request across two modules on one bus: the periodic sender and the text
// reporter in slots of a rack (build/bin/rack), each its own process, in virtual time.
// "_A1000" on the sender's line makes the reporter's line show one "Message:" line a
// virtual second; the rack's trace shows when, and two fast runs trace alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_process.h"
#include "rack_trace.h"

namespace {

using e2e::ImageProcess;
using e2e::TempDir;
using namespace racktrace;

const std::string kFrame123 = "123#1122334455667788";

// tmrsend in slot 1 gets "_A1000" on its line (standard input, read before the first
// window, so held until the module listens); can2txt in slot 2 reports every frame.
std::string RoadRun(const TempDir& d, const std::string& name) {
  testfiles::WriteFile(d / "in.txt", "_A1000\r");
  TempDir out;
  const std::vector<std::string> args = {"--fast",     "--for",  "3.5",     "--slot",  "1=tmrsend", "--slot",
                                         "2=can2txt", "--line", "1=stdio", "--trace", d / name};
  ImageProcess rack(Q4T_RACK_EXE, args, out.path, d / "in.txt");
  EXPECT_EQ(rack.Wait(120000), 0) << rack.Stderr();
  return testfiles::ReadFile(d / name);
}

TEST(RequestRoad, PeriodicSenderStartedWithA1000IsReportedByTheTextReporterOnceAVirtualSecond) {
  TempDir d;
  const std::string first = RoadRun(d, "one.log");
  const Trace t = ReadTrace(d / "one.log");
  EXPECT_TRUE(t.unknown.empty()) << t.unknown.front();
  EXPECT_TRUE(t.failed.empty()) << t.failed.front().why;

  std::string typed;
  for (const ByteLine& b : t.bytes)
    if (b.slot == 1 && !b.tx) typed += b.byte;
  EXPECT_EQ(typed, "_A1000\r");
  std::vector<TextLine> lines = SentLines(t, 2);
  ASSERT_EQ(lines.size(), 4u) << "one a second from the first tick on, in 3.5 s";
  ASSERT_EQ(t.frames.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, kMessage) << i;
    EXPECT_EQ(t.frames[i].frame, kFrame123) << i;
    EXPECT_GT(lines[i].t, t.frames[i].t) << "the line follows its frame";
    EXPECT_LT(lines[i].t - t.frames[i].t, 0.003) << "a text line of 18 bytes at 113636 baud";
    if (i > 0) {
      EXPECT_NEAR(t.frames[i].t - t.frames[i - 1].t, 1.0, 0.0001) << i;
    }
  }
  EXPECT_LT(t.frames[0].t, 0.2) << "the first frame goes on the first tick after start-up";
  EXPECT_EQ(SentLines(t, 1).size(), 0u) << "the sender answers nothing";

  EXPECT_EQ(RoadRun(d, "two.log"), first) << "two fast runs trace alike, timestamps included";
}

}  // namespace
