// The protocol test peers against a plain scripted node: each request frame and the one
// answer (or none) the peer gives, byte for byte, and the state it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canopen_node.h"
#include "devicenet_slave.h"
#include "devices/can_bus.h"
#include "machine/machine.h"

namespace {

using sim::CanFrame;
using sim::kMs;

// The client and the peers in these tests are all set to this rate. At 500 kbit/s a full
// eight-byte standard frame takes under 0.3 ms, so a request and its answer fit easily into the 5
// ms that Ask runs.
constexpr uint32_t kRate = 500000;

// A bus with a client node at `kRate`; Ask sends one frame and returns what came back.
struct Wire {
  // The order of the members matters: the bus is built on the machine and the client on the bus,
  // and they are destroyed the other way round. A peer declared after the Wire in a test likewise
  // goes before the bus it sits on.
  sim::Machine m;
  sim::CanBus bus{m};
  sim::CanTestPeer client{bus, "client"};
  Wire() { client.SetBitRate(kRate); }
  // Frames come back as text in the order received, and an empty vector means that nothing
  // answered within the 5 ms of simulated time. Clearing first keeps the answer to an earlier
  // request out of this result.
  std::vector<std::string> Ask(const CanFrame& f) {
    client.ClearReceived();
    client.Send(f);
    m.RunFor(5 * kMs);
    std::vector<std::string> got;
    for (const auto& r : client.Received()) got.push_back(r.frame.ToString());
    return got;
  }
};

// An empty `answer` is itself an expectation: the peer must stay silent, which is different from
// sending an abort.
struct Case {
  const char* what;
  CanFrame request;
  std::vector<std::string> answer;  // can-utils notation
};

// One node serves all the rows, so the downloads leave their values behind and the checks after
// the loop read the sum of the whole table. A new row that writes an output can change those
// results.
TEST(CanOpenNodePeer, AnswersExpeditedTransfersAndAbortsWhatItDoesNotHold) {
  Wire w;
  peers::CanOpenNode node(w.bus, 0x05);
  node.Peer().SetBitRate(kRate);
  node.SetInput(0x6000, 1, 0xA5);
  // Values and indexes travel low byte first: the upload of 0x6401 sub-index 3 answers 4B, then 01
  // 64 for the index, 03, and 34 12 for the value 0x1234.
  node.SetInput(0x6401, 3, 0x1234);
  // In a download the first byte announces the size: 2F one data byte, 2B two, 22 none given. An
  // abort is 80, the index and sub-index of the request, then a 32-bit code low byte first, so 11
  // 00 09 06 reads as 0x06090011. Rows with an empty answer are those the node must ignore, among
  // them an abort, which would otherwise be answered with another abort.
  const Case cases[] = {
      {"upload 8-bit input", CanFrame::Std(0x605, {0x40, 0x00, 0x60, 0x01}), {"585#4F006001A5000000"}},
      {"upload 16-bit input", CanFrame::Std(0x605, {0x40, 0x01, 0x64, 0x03}), {"585#4B01640334120000"}},
      {"upload number of entries", CanFrame::Std(0x605, {0x40, 0x11, 0x64, 0x00}), {"585#4F11640004000000"}},
      {"padded upload request", CanFrame::Std(0x605, {0x40, 0x00, 0x60, 0x01, 9, 9, 9, 9}), {"585#4F006001A5000000"}},
      {"download 8-bit output", CanFrame::Std(0x605, {0x2F, 0x00, 0x62, 0x02, 0x3C}), {"585#6000620200000000"}},
      {"download 16-bit output", CanFrame::Std(0x605, {0x2B, 0x11, 0x64, 0x01, 0x34, 0x12}), {"585#6011640100000000"}},
      {"download without size", CanFrame::Std(0x605, {0x22, 0x11, 0x64, 0x02, 0xCD, 0xAB, 0, 0}), {"585#6011640200000000"}},
      {"unknown object", CanFrame::Std(0x605, {0x40, 0x00, 0x10, 0x00}), {"585#8000100000000206"}},
      {"unknown sub-index", CanFrame::Std(0x605, {0x40, 0x00, 0x60, 0x09}), {"585#8000600911000906"}},
      {"write to an input", CanFrame::Std(0x605, {0x2F, 0x00, 0x60, 0x01, 0x01}), {"585#8000600102000106"}},
      {"write to the entry count", CanFrame::Std(0x605, {0x2F, 0x00, 0x62, 0x00, 0x01}), {"585#8000620002000106"}},
      {"two bytes to an 8-bit output", CanFrame::Std(0x605, {0x2B, 0x00, 0x62, 0x01, 1, 2}), {"585#8000620112000706"}},
      {"one byte to a 16-bit output", CanFrame::Std(0x605, {0x2F, 0x11, 0x64, 0x01, 1}), {"585#8011640113000706"}},
      {"announced byte missing", CanFrame::Std(0x605, {0x2F, 0x00, 0x62, 0x01}), {"585#8000620110000706"}},
      {"segmented download", CanFrame::Std(0x605, {0x21, 0x00, 0x62, 0x01, 1, 0, 0, 0}), {"585#8000620101000405"}},
      {"upload segment", CanFrame::Std(0x605, {0x60, 0x00, 0x60, 0x01, 0, 0, 0, 0}), {"585#8000600101000405"}},
      {"block upload", CanFrame::Std(0x605, {0xA0, 0x00, 0x60, 0x01, 0, 0, 0, 0}), {"585#8000600101000405"}},
      {"abort from the client", CanFrame::Std(0x605, {0x80, 0x00, 0x60, 0x01, 0, 0, 0, 0}), {}},
      {"no complete multiplexer", CanFrame::Std(0x605, {0x40, 0x00, 0x60}), {}},
      {"another node's request", CanFrame::Std(0x606, {0x40, 0x00, 0x60, 0x01}), {}},
      {"own response identifier", CanFrame::Std(0x585, {0x40, 0x00, 0x60, 0x01}), {}},
      {"extended identifier", CanFrame::Ext(0x605, {0x40, 0x00, 0x60, 0x01}), {}},
      {"remote frame", CanFrame::Remote(0x605, 4), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(w.Ask(c.request), c.answer) << c.what;
  EXPECT_EQ(node.Value(0x6200, 2), 0x3C);
  EXPECT_EQ(node.Value(0x6411, 1), 0x1234);
  // The download gave no size and carried CD AB 00 00; the two bytes kept are those the 16-bit
  // object holds.
  EXPECT_EQ(node.Value(0x6411, 2), 0xABCD);
  // Sub-index 1 is the target of the refused downloads with two bytes, with a missing byte and in
  // segments, so a partial store by one of them would show here.
  EXPECT_EQ(node.Value(0x6200, 1), 0) << "refused downloads store nothing";
  EXPECT_EQ(node.Value(0x6000, 1), 0xA5);
}

// Node ids 1 and 127 are the two ends of the CANopen range. A request goes to 0x600 plus the id
// and the answer comes from 0x580 plus the id: for 127 that is 0x67F and 0x5FF.
TEST(CanOpenNodePeer, UsesTheSdoIdentifiersOfItsNodeId) {
  Wire w;
  peers::CanOpenNode low(w.bus, 1), high(w.bus, 127);
  low.Peer().SetBitRate(kRate);
  high.Peer().SetBitRate(kRate);
  // Both nodes hear this request, so the single frame expected also shows that the other node kept
  // quiet.
  EXPECT_EQ(w.Ask(CanFrame::Std(0x601, {0x40, 0x00, 0x60, 0x00})), std::vector<std::string>{"581#4F00600004000000"});
  EXPECT_EQ(w.Ask(CanFrame::Std(0x67F, {0x40, 0x00, 0x60, 0x00})), std::vector<std::string>{"5FF#4F00600004000000"});
  EXPECT_EQ(low.Exchanges().size(), 1u);
  EXPECT_EQ(high.Exchanges().size(), 1u);
}

// The steps are one continuous session, not independent cases: each starts from the allocation and
// poll state the previous one left, so moving or removing a step changes what later ones should
// expect.
TEST(DeviceNetSlavePeer, ConnectionSetServicesPollAndErrorResponses) {
  Wire w;
  // The MAC 0x3F gives the identifiers: 0x400 + (0x3F << 3) is 0x5F8, and the message number is
  // added, 4 for explicit requests, 5 for polls, 6 for unconnected requests and 3 for the answers.
  // The poll response is 0x3C0 + 0x3F = 0x3FF.
  peers::DeviceNetSlave s(w.bus, 0x3F, {0x11, 0x22}, 2);
  s.Peer().SetBitRate(kRate);
  using P = peers::DeviceNetSlave::PollState;
  struct Step {
    const char* what;
    CanFrame request;
    std::vector<std::string> answer;
    // A bit set of the connections held: 1 for explicit, 2 for poll, 3 for both. Releasing choice
    // 2 from 3 therefore leaves 1.
    uint8_t allocated;
    P poll;
  };
  // A success repeats the service with bit 0x80 set, so 4B becomes CB; an error is 94 with two
  // code bytes. Setting the packet rate to E8 03, which is 1000, moves the poll connection from
  // configuring to established, and only then is a poll answered.
  const Step steps[] = {
      {"explicit request before allocation", CanFrame::Std(0x5FC, {0x0A, 0x10, 0x05, 0x02, 0x09, 0xE8, 0x03}), {}, 0,
       P::kNonExistent},
      {"poll before allocation", CanFrame::Std(0x5FD, {0xAA, 0xBB}), {}, 0, P::kNonExistent},
      {"release of a free set", CanFrame::Std(0x5FE, {0x0A, 0x4C, 0x03, 0x01, 0x03}), {"5FB#0A940B02"}, 0,
       P::kNonExistent},
      {"allocate choice 0", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x00, 0x0A}), {"5FB#0A942002"}, 0,
       P::kNonExistent},
      {"allocate reserved bit", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x81, 0x0A}), {"5FB#0A942002"}, 0,
       P::kNonExistent},
      {"allocator MAC above 63", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x03, 0x40}), {"5FB#0A942001"}, 0,
       P::kNonExistent},
      {"allocate bit-strobe", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x05, 0x0A}), {"5FB#0A9402FF"}, 0,
       P::kNonExistent},
      {"allocate another class", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x05, 0x01, 0x03, 0x0A}), {"5FB#0A9416FF"}, 0,
       P::kNonExistent},
      {"allocate without allocator", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x03}), {"5FB#0A9413FF"}, 0,
       P::kNonExistent},
      {"allocate with a byte too many", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x03, 0x0A, 0}), {"5FB#0A9415FF"},
       0, P::kNonExistent},
      {"unconnected Get_Attribute_Single", CanFrame::Std(0x5FE, {0x0A, 0x0E, 0x03, 0x01, 0x01}), {"5FB#0A9408FF"}, 0,
       P::kNonExistent},
      {"allocate explicit and poll, XID echoed", CanFrame::Std(0x5FE, {0x4A, 0x4B, 0x03, 0x01, 0x03, 0x0A}),
       {"5FB#4ACB00"}, 3, P::kConfiguring},
      {"allocate again", CanFrame::Std(0x5FE, {0x0A, 0x4B, 0x03, 0x01, 0x02, 0x0A}), {"5FB#0A940B02"}, 3,
       P::kConfiguring},
      {"allocate by another master", CanFrame::Std(0x5FE, {0x01, 0x4B, 0x03, 0x01, 0x01, 0x01}), {"5FB#01940C01"}, 3,
       P::kConfiguring},
      {"release by another master", CanFrame::Std(0x5FE, {0x01, 0x4C, 0x03, 0x01, 0x03}), {"5FB#01940C01"}, 3,
       P::kConfiguring},
      {"poll while configuring", CanFrame::Std(0x5FD, {0xAA, 0xBB}), {}, 3, P::kConfiguring},
      {"set another attribute", CanFrame::Std(0x5FC, {0x0A, 0x10, 0x05, 0x02, 0x07, 0x02, 0x00}), {"5FB#0A9414FF"}, 3,
       P::kConfiguring},
      {"set rate of an unallocated connection", CanFrame::Std(0x5FC, {0x0A, 0x10, 0x05, 0x03, 0x09, 0xE8, 0x03}),
       {"5FB#0A9416FF"}, 3, P::kConfiguring},
      {"set rate with one value byte", CanFrame::Std(0x5FC, {0x0A, 0x10, 0x05, 0x02, 0x09, 0xE8}), {"5FB#0A9413FF"}, 3,
       P::kConfiguring},
      {"connected Get_Attribute_Single", CanFrame::Std(0x5FC, {0x0A, 0x0E, 0x05, 0x02, 0x09}), {"5FB#0A9408FF"}, 3,
       P::kConfiguring},
      {"set expected packet rate", CanFrame::Std(0x5FC, {0x0A, 0x10, 0x05, 0x02, 0x09, 0xE8, 0x03}), {"5FB#0A90E803"},
       3, P::kEstablished},
      {"poll", CanFrame::Std(0x5FD, {0xAA, 0xBB}), {"3FF#1122"}, 3, P::kEstablished},
      {"poll of another size", CanFrame::Std(0x5FD, {0xAA}), {}, 3, P::kEstablished},
      {"another slave's poll", CanFrame::Std(0x5F5, {0xAA, 0xBB}), {}, 3, P::kEstablished},
      {"release poll", CanFrame::Std(0x5FE, {0x0A, 0x4C, 0x03, 0x01, 0x02}), {"5FB#0ACC"}, 1, P::kNonExistent},
      {"poll after release", CanFrame::Std(0x5FD, {0xAA, 0xBB}), {}, 1, P::kNonExistent},
      {"release explicit", CanFrame::Std(0x5FE, {0x0A, 0x4C, 0x03, 0x01, 0x01}), {"5FB#0ACC"}, 0, P::kNonExistent},
      {"allocate by another master once free", CanFrame::Std(0x5FE, {0x01, 0x4B, 0x03, 0x01, 0x01, 0x01}),
       {"5FB#01CB00"}, 1, P::kNonExistent},
  };
  // The state is checked after every step, so a refused request that still changed the allocation
  // fails at its own row instead of upsetting a later one.
  for (const Step& st : steps) {
    EXPECT_EQ(w.Ask(st.request), st.answer) << st.what;
    EXPECT_EQ(s.Allocated(), st.allocated) << st.what;
    EXPECT_EQ(s.Poll(), st.poll) << st.what;
  }
  // The one-byte poll did not overwrite these bytes, and they outlive the release of the poll
  // connection.
  EXPECT_EQ(s.Outputs(), (std::vector<uint8_t>{0xAA, 0xBB}));
  // Four polls to 0x5FD go unanswered in the script but the count is 1, so silence alone does not
  // make a dropped poll.
  EXPECT_EQ(s.PollsDropped(), 1);
  // The last step allocates from MAC 1, which succeeds only because both connections of master
  // 0x0A were released before.
  EXPECT_EQ(s.Master(), 1);
  EXPECT_EQ(s.ExpectedPacketRate(1), 2500) << "the explicit connection's default";
}

}  // namespace
