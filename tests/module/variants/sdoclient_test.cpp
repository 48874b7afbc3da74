// The sdoclient image against a CANopen node on the bus: every user command with the
// request it sends, byte for byte, and the node's answer as the printed line; every
// refusal; the line of every kind of received frame; the counters; a full transmit queue;
// the bit rate set with P1 kept across a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canopen_node.h"
#include "frame_lines.h"
#include "protocol_bench.h"
#include "restart_run.h"

namespace {

using namespace protobench;

// The nodes attach to the bus inside `img`, so `img` must be declared first. Both nodes also
// acknowledge frames meant for nobody, which lets requests to absent nodes leave the controller.
struct SdoBench : ::testing::Test {
  ImageBench img{BoardWith(kIndex500k)};
  peers::CanOpenNode node1{img.board.Bus(), 1}, node2{img.board.Bus(), 2};
  SdoBench() {
    node1.Peer().SetBitRate(500000);
    node2.Peer().SetBitRate(500000);
    node1.SetInput(0x6000, 1, 0xA5);
    node2.SetInput(0x6401, 3, 0x1234);
    img.Start();
  }
  // This member hides the free function of the same name, so the call has to be qualified.
  void Check(const Row& r) { protobench::Check(img, r); }
};

// The rows share one running image, and the two counters at the end sum up those before: twelve
// requests sent, eight of them answered. A row added above them has to be counted there too.
TEST_F(SdoBench, EveryRequestGoesOutByteForByteAndTheNodesAnswerIsPrinted) {
  // The fields have fixed widths: three characters of identifier, two of sub-index, then two or
  // four of value. "_DO6Z1G1XY" splits into "6Z1", "G1" and "XY", which give 6, 0 and 0.
  const Row rows[] = {
      {"upload of a digital input", "_DI60101", {"601#40006001"},
       "Msg: id:581 , dlen:8 , data: 4F,00,60,01,A5,00,00,00,\r\n"},
      {"download of a digital output", "_DO60101FF", {"601#2F006201FF"},
       "Msg: id:581 , dlen:8 , data: 60,00,62,01,00,00,00,00,\r\n"},
      {"upload of an analogue input", "_AI60203", {"602#40016403"},
       "Msg: id:582 , dlen:8 , data: 4B,01,64,03,34,12,00,00,\r\n"},
      {"download of an analogue output, low byte first", "_AO601011234", {"601#2B1164013412"},
       "Msg: id:581 , dlen:8 , data: 60,11,64,01,00,00,00,00,\r\n"},
      {"unknown sub-index: the node's abort", "_DI60109", {"601#40006009"},
       "Msg: id:581 , dlen:8 , data: 80,00,60,09,11,00,09,06,\r\n"},
      {"write to the entry count: read-only abort", "_DO6010001", {"601#2F00620001"},
       "Msg: id:581 , dlen:8 , data: 80,00,62,00,02,00,01,06,\r\n"},
      {"lower-case digits", "_DO6020aFf", {"602#2F00620AFF"},
       "Msg: id:582 , dlen:8 , data: 80,00,62,0A,11,00,09,06,\r\n"},
      {"identifier FFF keeps 11 bits; nobody answers", "_DIFFF01", {"7FF#40006001"}, ""},
      {"a sign: -01 is 7FF", "_AI-0101", {"7FF#40016401"}, ""},
      {"leading white space", "_AI 0201", {"002#40016401"}, ""},
      {"conversion stops at a non-digit; no digits give 0", "_DO6Z1G1XY", {"006#2F00620000"}, ""},
      {"characters past the form are ignored", "_AI60203ZZ", {"602#40016403"},
       "Msg: id:582 , dlen:8 , data: 4B,01,64,03,34,12,00,00,\r\n"},
      {"send count", "_Ts", {}, "Total send CAN message:12\r"},
      {"receive count", "_Tr", {}, "Total receive CAN message:8\r"},
  };
  for (const Row& r : rows) Check(r);
  EXPECT_EQ(node1.Value(0x6200, 1), 0xFF);
  // The value typed as 1234 went out as 34 12 and the node put it together again as 0x1234, which
  // confirms the byte order from both ends.
  EXPECT_EQ(node1.Value(0x6411, 1), 0x1234);
}

// Replies go out whether quiet mode is on or not; a refused line sends nothing.
const std::vector<RefusalRow> kRefusals = {
    {"no command letter", "_", ">CmdErr\r"},
    {"unknown command letter", "_X", ">CmdNoSupport\r"},
    {"letters are case-sensitive", "_di60101", ">CmdNoSupport\r"},
    {"lower-case t", "_tr", ">CmdNoSupport\r"},
    {"D alone", "_D", ""},
    {"A alone", "_A", ""},
    {"T alone", "_T", ""},
    {"unknown direction after D", "_DX60101", ""},
    {"direction is case-sensitive", "_Di60101", ""},
    {"unknown direction after A", "_AZ60101FF", ""},
    {"unknown count letter", "_Tx", ""},
    {"count letter is case-sensitive", "_TR", ""},
    {"_DI without fields", "_DI", ">CmdErr\r"},
    {"_DI one character short", "_DI6010", ">CmdErr\r"},
    {"_AI without its sub-index", "_AI601", ">CmdErr\r"},
    {"_DO without its value", "_DO60101", ">CmdErr\r"},
    {"_DO one character short", "_DO60101F", ">CmdErr\r"},
    {"_AO with half its value", "_AO6010112", ">CmdErr\r"},
    {"_AO one character short", "_AO60101123", ">CmdErr\r"},
};

// Each quiet mode in a process of its own, so each board starts from the load values.
struct SdoClientRefusals : ::testing::TestWithParam<int> {};

// The fixture's board always has quiet mode off, so this test builds its own with the parameter
// stored in the EEPROM.
TEST_P(SdoClientRefusals, EveryRefusalSendsNothing) {
  const uint8_t quiet = uint8_t(GetParam());
  ImageBench img{BoardWith(kIndex500k, quiet)};
  peers::CanOpenNode node{img.board.Bus(), 1};
  node.Peer().SetBitRate(500000);
  img.Start();
  CheckRefusals(img, quiet, kRefusals);
}

INSTANTIATE_TEST_SUITE_P(QuietOffAndOn, SdoClientRefusals, ::testing::Values(0, 1));

// The order is essential: the long command goes first to leave its characters behind. If the cut
// "_AO60202" picked up the old "5678", it would become a complete command for sub-index 2.
TEST_F(SdoBench, AShortLineNeverTakesTheStaleBytesOfALongerOne) {
  Check({"the long form", "_AO602015678", {"602#2B1164017856"}, "Msg: id:582 , dlen:8 , data: 60,11,64,01,00,00,00,00,\r\n"});
  Check({"the same command cut after its sub-index", "_AO60202", {}, ">CmdErr\r"});
  Check({"the same command cut inside its value", "_AO6020256", {}, ">CmdErr\r"});
  Check({"another command over the stale bytes", "_DO60203", {}, ">CmdErr\r"});
  // Only the first, complete command was sent, hence 1.
  Check({"only the line's own characters count", "_Ts", {}, "Total send CAN message:1\r"});
  EXPECT_EQ(node2.Value(0x6411, 2), 0) << "no stale value reached sub-index 2";
  EXPECT_EQ(node2.Value(0x6200, 2), 0);
}

TEST(SdoClientPrinter, EveryReceivedFrameIsPrintedAndCounted) { CheckEveryFrameKindIsPrintedAndCounted(); }

TEST(SdoClientPrinter, ARemoteFrameListsAsManyDataBytesAsItsLengthCode) {
  CheckRemoteFrameListsAsManyBytesAsItsLengthCode();
}

// The fixture is not used because its nodes would acknowledge the frames and drain the queue.
TEST(SdoClientSend, AFullTransmitQueueIsAnsweredSendFaileAndNotCounted) {
  // Nobody acknowledges: the first request stays in the controller, the rest fill the queue.
  ImageBench img{BoardWith(kIndex500k)};
  img.Start();
  const int requests = 4096;  // the one in the controller and 4095 queued
  std::string burst;
  for (int i = 0; i < requests; ++i) burst += "_DI60101\r";
  // Send runs until the last byte of the burst is out, however long that takes, and unlike Line
  // does not clear the received text, so a refusal anywhere in the burst would show in the next
  // check.
  img.Send(burst);
  EXPECT_EQ(img.host.ReceivedText(), "") << "all queued";
  EXPECT_EQ(img.Line("_AO601011234"), ">SendFaile\r");
  // None of these requests was ever acknowledged, so the counter counts requests accepted for
  // sending, not frames delivered.
  EXPECT_EQ(img.Line("_Ts"), "Total send CAN message:" + std::to_string(requests) + "\r");
}

// The second argument is the rate index in the file at the start, the third the one the first run
// must leave there.
TEST(SdoClientRestart, TheBitRateSetWithP1IsKeptAcrossARestart) {
  RestartRun run("sdoclient", kIndex125k, kIndex250k);
  // The body runs in a child process, so it reports trouble through the returned string, which
  // ends up in the child's error output. RA is sent by RestartRun after the body returns an empty
  // string.
  run.FirstRun([](ImageBench& img) {
    // At 125 kbit/s the node answers; P1 sets 250 kbit/s, RA restarts.
    peers::CanOpenNode node{img.board.Bus(), 3};
    node.Peer().SetBitRate(125000);
    img.Start();
    std::string answer = img.Line("_DI60300");
    if (answer != "Msg: id:583 , dlen:8 , data: 4F,00,60,00,04,00,00,00,\r\n") return "before P1: " + answer;
    // The 8 after P1 is the rate index, the same as kIndex250k.
    std::string p1 = img.Line("P180000");
    if (p1 != ">\r") return "P1 answered " + p1;
    // The lambda's returns must all have one type, so a plain "" would not compile here.
    return std::string();
  });
  // This board must be created after FirstRun, when the file already holds the new index.
  ImageBench img{run.Options()};
  peers::CanOpenNode node{img.board.Bus(), 3};
  // The node now listens at the new rate only, so its answer below shows that the module really
  // runs at 250 kbit/s and does not merely report it.
  node.Peer().SetBitRate(250000);
  node.SetInput(0x6401, 2, 0xBEEF);
  img.Start();
  EXPECT_EQ(img.Line("#P1"), ">8011C\r") << "index 8 with the table's pair";
  EXPECT_EQ(img.Line("_AI60302"), "Msg: id:583 , dlen:8 , data: 4B,01,64,02,EF,BE,00,00,\r\n");
  EXPECT_EQ(img.ModuleFrames(), Frames{"603#40016402"});
  EXPECT_EQ(img.Line("_Ts"), "Total send CAN message:1\r") << "the counters start again at 0";
}

}  // namespace
