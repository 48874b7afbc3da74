// The dnmaster image against a DeviceNet slave on the bus: every user command with the
// group 2 message it sends, byte for byte, and the slave's responses as printed lines;
// every refusal; the line of every kind of received frame; the counters; a full transmit
// queue; the bit rate set with P1 kept across a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicenet_slave.h"
#include "frame_lines.h"
#include "protocol_bench.h"
#include "restart_run.h"

namespace {

using namespace protobench;

// `data` lists the bytes as printed, three characters each with the comma: "0A,CB,00," has 9
// characters, and (9 + 1) / 3 gives dlen 3. Identifier 5FB is message 3 of the slave with MAC ID
// 3Fh: 400h | 1F8h | 3.
std::string Response(const std::string& data) {
  return "Msg: id:5FB , dlen:" + std::to_string((data.size() + 1) / 3) + " , data: " + data + "\r\n";
}

// `img` must stay declared before `slave`, since the slave attaches to the image's bus while the
// members are being built. The slave consumes polls of exactly 2 bytes and answers them with 11h
// 22h.
struct DnBench : ::testing::Test {
  ImageBench img{BoardWith(kIndex500k)};
  peers::DeviceNetSlave slave{img.board.Bus(), 0x3F, {0x11, 0x22}, 2};
  DnBench() {
    slave.Peer().SetBitRate(500000);
    img.Start();
  }
  void Check(const Row& r) { protobench::Check(img, r); }
};

// The rows run in order on one image and one slave, so each depends on the allocations left by
// those before it: the same poll is ignored before allocation and while configuring, and answered
// once the poll connection's rate is set. Adding a row can also change the two totals at the end.
TEST_F(DnBench, EveryMessageGoesOutByteForByteAndTheSlavesResponsesArePrinted) {
  using P = peers::DeviceNetSlave::PollState;
  // In "_A3F3", 3F gives the identifier 400h | 3Fh << 3 | 6 = 5FEh, and the last digit becomes the
  // choice byte 03 in 0A4B0301030A; both 0A bytes carry the master's MAC ID, 10.
  const Row rows[] = {
      {"poll before allocation: not consumed", "_P3F2AABB", {"5FD#AABB"}, ""},
      {"set rate before allocation: not consumed", "_S3F2E803", {"5FC#0A10050209E803"}, ""},
      {"release of a free set", "_C3F3", {"5FE#0A4C030103"}, Response("0A,94,0B,02,")},
      {"allocation choice 0", "_A3F0", {"5FE#0A4B0301000A"}, Response("0A,94,20,02,")},
      {"allocate bit-strobe", "_A3F4", {"5FE#0A4B0301040A"}, Response("0A,94,02,FF,")},
      {"allocate explicit and poll", "_A3F3", {"5FE#0A4B0301030A"}, Response("0A,CB,00,")},
      {"allocate poll again", "_A3F2", {"5FE#0A4B0301020A"}, Response("0A,94,0B,02,")},
      {"poll while configuring", "_P3F2AABB", {"5FD#AABB"}, ""},
      {"set the explicit connection's rate", "_S3F1C409", {"5FC#0A10050109C409"}, Response("0A,90,C4,09,")},
      {"set the rate of a connection not allocated", "_S3F3E803", {"5FC#0A10050309E803"}, Response("0A,94,16,FF,")},
      {"set the poll connection's rate", "_S3F2E803", {"5FC#0A10050209E803"}, Response("0A,90,E8,03,")},
      {"poll", "_P3F2AABB", {"5FD#AABB"}, "Msg: id:3FF , dlen:2 , data: 11,22,\r\n"},
      {"lower-case digits", "_P3f2aAbB", {"5FD#AABB"}, "Msg: id:3FF , dlen:2 , data: 11,22,\r\n"},
      {"poll of another size: dropped", "_P3F1CC", {"5FD#CC"}, ""},
      {"poll without data", "_P3F0", {"5FD#"}, ""},
      {"poll with eight bytes", "_P3F80102030405060708", {"5FD#0102030405060708"}, ""},
      {"release poll", "_C3F2", {"5FE#0A4C030102"}, Response("0A,CC,")},
      {"poll after release", "_P3F2AABB", {"5FD#AABB"}, ""},
      {"a non-digit gives 0: release choice 0", "_C3FZ", {"5FE#0A4C030100"}, Response("0A,94,20,02,")},
      {"release explicit", "_C3F1", {"5FE#0A4C030101"}, Response("0A,CC,")},
      {"MAC 0, nobody there", "_A001", {"406#0A4B0301010A"}, ""},
      {"non-digits in a pair give 0", "_P051XY", {"42D#00"}, ""},
      {"a sign in the MAC ID: -1 keeps the low 11 bits", "_A-11", {"7FE#0A4B0301010A"}, ""},
      {"lower-case MAC ID", "_A3f3", {"5FE#0A4B0301030A"}, Response("0A,CB,00,")},
      {"characters past the form are ignored", "_S3F2640099", {"5FC#0A100502096400"}, Response("0A,90,64,00,")},
      {"send count", "_Ts", {}, "Total send CAN message:25\r"},
      {"receive count", "_Tr", {}, "Total receive CAN message:15\r"},
  };
  // The 25 rows before "_Ts" send one message each, and 15 of them draw an answer, which is where
  // the two totals come from.
  for (const Row& r : rows) Check(r);
  EXPECT_EQ(slave.Outputs(), (std::vector<uint8_t>{0xAA, 0xBB}));
  // The three drops are the polls of 1, 0 and 8 bytes sent while the connection was established;
  // polls in any other state are ignored without being counted.
  EXPECT_EQ(slave.PollsDropped(), 3);
  EXPECT_EQ(slave.Poll(), P::kEstablished);
  EXPECT_EQ(slave.ExpectedPacketRate(2), 100);
  EXPECT_EQ(slave.Master(), 10);
}

// Replies go out whether quiet mode is on or not; a refused line sends nothing.
const std::vector<RefusalRow> kRefusals = {
    {"no command letter", "_", ">CmdErr\r"},
    {"letters are case-sensitive", "_a3F3", ">CmdNoSupport\r"},
    {"unknown command letter", "_X", ">CmdNoSupport\r"},
    {"T alone", "_T", ""},
    {"unknown count letter", "_Tx", ""},
    {"poll of nine bytes", "_P3F9", ">DataLen Parameter Error\r"},
    {"poll of fifteen bytes", "_P3FF000102030405060708090A0B0C0D0E", ">DataLen Parameter Error\r"},
    {"_A without fields", "_A", ">CmdErr\r"},
    {"_A without its choice", "_A3F", ">CmdErr\r"},
    {"_C without its choice", "_C3F", ">CmdErr\r"},
    {"_C with half a MAC ID", "_C3", ">CmdErr\r"},
    {"_P without its length", "_P3F", ">CmdErr\r"},
    {"_P without its data", "_P3F2", ">CmdErr\r"},
    {"_P one character short", "_P3F2AAB", ">CmdErr\r"},
    {"_S without its value", "_S3F2", ">CmdErr\r"},
    {"_S one character short", "_S3F2E80", ">CmdErr\r"},
};

// Each quiet mode in a process of its own, so each board starts from the load values.
struct DnMasterRefusals : ::testing::TestWithParam<int> {};

TEST_P(DnMasterRefusals, EveryRefusalSendsNothing) {
  const uint8_t quiet = uint8_t(GetParam());
  ImageBench img{BoardWith(kIndex500k, quiet)};
  peers::DeviceNetSlave slave{img.board.Bus(), 0x3F};
  slave.Peer().SetBitRate(500000);
  img.Start();
  CheckRefusals(img, quiet, kRefusals);
}

INSTANTIATE_TEST_SUITE_P(QuietOffAndOn, DnMasterRefusals, ::testing::Values(0, 1));

// Each shortened line follows a longer one whose leftover characters would complete it: 03 for the
// set-rate, BB for the poll, and the poll's 2 in the choice position of "_C3F", which would
// release the poll connection.
TEST_F(DnBench, AShortLineNeverTakesTheStaleBytesOfALongerOne) {
  Check({"allocate", "_A3F3", {"5FE#0A4B0301030A"}, Response("0A,CB,00,")});
  Check({"the long form", "_S3F2E803", {"5FC#0A10050209E803"}, Response("0A,90,E8,03,")});
  Check({"the same command without its last pair", "_S3F2E8", {}, ">CmdErr\r"});
  Check({"a poll", "_P3F2AABB", {"5FD#AABB"}, "Msg: id:3FF , dlen:2 , data: 11,22,\r\n"});
  Check({"a poll cut inside its data", "_P3F2AA", {}, ">CmdErr\r"});
  Check({"a release over the stale bytes of the poll", "_C3F", {}, ">CmdErr\r"});
  // Three messages went out: the allocation, the full set-rate and the full poll. The three cut
  // lines add nothing.
  Check({"only the lines' own characters count", "_Ts", {}, "Total send CAN message:3\r"});
  EXPECT_EQ(slave.Allocated(), 3) << "nothing was released";
  EXPECT_EQ(slave.ExpectedPacketRate(2), 1000);
}

TEST(DnMasterPrinter, EveryReceivedFrameIsPrintedAndCounted) { CheckEveryFrameKindIsPrintedAndCounted(); }

TEST(DnMasterPrinter, ARemoteFrameListsAsManyDataBytesAsItsLengthCode) {
  CheckRemoteFrameListsAsManyBytesAsItsLengthCode();
}

TEST(DnMasterSend, ThreeSentAndOneRefusedOnAFullQueueCountThree) {
  // Nobody acknowledges: one frame stays in the controller and the queue takes 4095 more;
  // the core's own frame command fills all but three of them.
  ImageBench img{BoardWith(kIndex500k)};
  img.Start();
  std::string fill;
  // "t1000" queues a standard frame 100h without data. One frame in the controller plus 4095
  // queued make 4096, so 4093 of these leave exactly three places, which the three commands below
  // use up.
  for (int i = 0; i < 4096 - 3; ++i) fill += "t1000\r";
  img.Send(fill);
  std::string oks;
  for (int i = 0; i < 4096 - 3; ++i) oks += ">\r";
  EXPECT_EQ(img.host.ReceivedText(), oks) << "every frame queued";
  for (const char* line : {"_A3F3", "_P3F2AABB", "_S3F2E803"}) EXPECT_EQ(img.Line(line), "") << line;
  EXPECT_EQ(img.Line("_C3F3"), ">SendFaile\r");
  EXPECT_EQ(img.Line("_Ts"), "Total send CAN message:3\r");
}

TEST(DnMasterRestart, TheBitRateSetWithP1IsKeptAcrossARestart) {
  RestartRun run("dnmaster", kIndex125k, kIndex500k);
  // The lambda returns an empty string when all went as expected, otherwise a text naming the step
  // that failed.
  run.FirstRun([](ImageBench& img) {
    // At 125 kbit/s the slave answers; P1 sets 500 kbit/s, RA restarts.
    peers::DeviceNetSlave slave{img.board.Bus(), 0x3F};
    slave.Peer().SetBitRate(125000);
    img.Start();
    std::string answer = img.Line("_A3F3");
    if (answer != Response("0A,CB,00,")) return "before P1: " + answer;
    std::string p1 = img.Line("P190000");
    if (p1 != ">\r") return "P1 answered " + p1;
    return std::string();
  });
  ImageBench img{run.Options()};
  // This slave is new, so it holds no allocation from the first run, and it hears the image only
  // if the restarted image really uses 500 kbit/s. It consumes 1 byte, which is why the poll below
  // carries just 07.
  peers::DeviceNetSlave slave{img.board.Bus(), 0x3F, {0x5A}, 1};
  slave.Peer().SetBitRate(500000);
  img.Start();
  // The command gave index 9 with 0000, yet 9001C is read back: the pair comes from the table, not
  // from the command.
  EXPECT_EQ(img.Line("#P1"), ">9001C\r") << "index 9 with the table's pair";
  const Row rows[] = {
      {"allocate", "_A3F3", {"5FE#0A4B0301030A"}, Response("0A,CB,00,")},
      {"set the poll rate", "_S3F2F401", {"5FC#0A10050209F401"}, Response("0A,90,F4,01,")},
      {"poll", "_P3F107", {"5FD#07"}, "Msg: id:3FF , dlen:1 , data: 5A,\r\n"},
      {"the counters start again at 0", "_Ts", {}, "Total send CAN message:3\r"},
  };
  // A count carried over the restart would be 4 here, since the first run had already sent one
  // allocation.
  for (const Row& r : rows) Check(img, r);
  EXPECT_EQ(slave.Outputs(), std::vector<uint8_t>{0x07});
}

}  // namespace
