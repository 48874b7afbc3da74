// The sdoclient and dnmaster executables as processes: a host on the line socket sets the
// bit rate with P1 and restarts the module with RA; the image executes itself again and
// comes back with the stored rate, and its commands still reach a protocol peer that sits
// on the CAN socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "can_text.h"
#include "canopen_node.h"
#include "devicenet_slave.h"
#include "image_process.h"
#include "protocol_bench.h"

namespace {

using e2e::SocketClient;

// A peer on the image's CAN socket: each frame line from the socket goes onto a small bus of
// the test's own, where the peer answers through the gateway node; the answers go back.
struct SocketPeerBus {
  sim::Machine m;
  sim::CanBus bus{m};
  sim::CanTestPeer gateway{bus, "socket"};
  SocketClient& can;
  explicit SocketPeerBus(SocketClient& c) : can(c) { gateway.SetBitRate(500000); }
  // Takes the next frame the module sends, passes it to the peer and the peer's answers
  // back; returns the module's frame as its line.
  std::string Pass() {
    std::string line;
    if (!can.ReadUntil("\n", 5000, &line)) return "nothing: " + line;
    line.pop_back();
    sim::CanFrame f;
    std::string err;
    if (!sim::ParseCanText(line, &f, &err)) return "bad line " + line + ": " + err;
    size_t before = gateway.Received().size();
    gateway.Send(f);
    m.RunFor(5 * sim::kMs);
    for (size_t i = before; i < gateway.Received().size(); ++i) can.Send(gateway.Received()[i].frame.ToString() + "\n");
    return line;
  }
};

struct Module : e2e::ModuleProcess {
  SocketPeerBus peers{can};
  Module(const std::string& exe, uint8_t stored_index)
      : ModuleProcess(exe, {}, protobench::StoredConfig(stored_index, 0, sim::Eeprom24c16::kSize)) {}
  // Sends a user command, passes its frame to the peer and returns its frame and the line
  // the module prints for the peer's answer.
  std::pair<std::string, std::string> Exchange(const std::string& command) {
    line.Send(command + "\r");
    std::string frame = peers.Pass(), printed;
    line.ReadUntil("\r\n", 5000, &printed);
    return {frame, printed};
  }
  // Sets the rate with P1, restarts with RA and waits until the image answers again.
  void SetRateAndRestart(const std::string& p1) {
    ASSERT_EQ(Ask(p1), ">\r");
    ASSERT_TRUE(Restarted()) << p.Stderr();
  }
};

using Pair = std::pair<std::string, std::string>;

TEST(ProtocolImagesRestart, SdoClientComesBackWithTheStoredRateAndReachesTheNode) {
  Module m(Q4T_SDOCLIENT_EXE, protobench::kIndex125k);
  peers::CanOpenNode node{m.peers.bus, 4};
  node.Peer().SetBitRate(500000);
  node.SetInput(0x6000, 2, 0x5A);
  ASSERT_TRUE(m.line.Connected() && m.can.Connected()) << m.p.Stderr();
  ASSERT_EQ(m.Ask("#P1"), ">6031C\r") << m.p.Stderr();
  EXPECT_EQ(m.Exchange("_DI60401"), Pair("604#40006001", "Msg: id:584 , dlen:8 , data: 4F,00,60,01,00,00,00,00,\r\n"));
  m.SetRateAndRestart("P180000");
  EXPECT_EQ(m.Ask("#P1"), ">8011C\r");
  EXPECT_EQ(m.Ask("_Ts"), "Total send CAN message:0\r") << "a fresh start";
  EXPECT_EQ(m.Exchange("_DI60402"), Pair("604#40006002", "Msg: id:584 , dlen:8 , data: 4F,00,60,02,5A,00,00,00,\r\n"));
  EXPECT_EQ(m.p.Stop(), 0);
}

TEST(ProtocolImagesRestart, DnMasterComesBackWithTheStoredRateAndReachesTheSlave) {
  Module m(Q4T_DNMASTER_EXE, protobench::kIndex125k);
  peers::DeviceNetSlave slave{m.peers.bus, 0x3F, {0x11, 0x22}, 2};
  slave.Peer().SetBitRate(500000);
  ASSERT_TRUE(m.line.Connected() && m.can.Connected()) << m.p.Stderr();
  ASSERT_EQ(m.Ask("#P1"), ">6031C\r") << m.p.Stderr();
  EXPECT_EQ(m.Exchange("_A3F3"), Pair("5FE#0A4B0301030A", "Msg: id:5FB , dlen:3 , data: 0A,CB,00,\r\n"));
  m.SetRateAndRestart("P190000");
  EXPECT_EQ(m.Ask("#P1"), ">9001C\r");
  EXPECT_EQ(m.Ask("_Ts"), "Total send CAN message:0\r") << "a fresh start";
  EXPECT_EQ(m.Exchange("_S3F2E803"), Pair("5FC#0A10050209E803", "Msg: id:5FB , dlen:4 , data: 0A,90,E8,03,\r\n"));
  EXPECT_EQ(m.Exchange("_P3F2AABB"), Pair("5FD#AABB", "Msg: id:3FF , dlen:2 , data: 11,22,\r\n"));
  EXPECT_EQ(m.p.Stop(), 0);
}

}  // namespace
