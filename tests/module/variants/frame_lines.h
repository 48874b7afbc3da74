// The frame printer that both protocol images share, seen from the host: the line of every
// kind of received frame, a dropped record, and the receive count.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "protocol_bench.h"

namespace protobench {

struct PrintRow {
  const char* what;
  CanFrame frame;
  std::string line;  // empty: not printed
};

// A bench node sends each frame; the image prints its line, then "_Tr" counts the lines.
inline void CheckEveryFrameKindIsPrintedAndCounted() {
  CanFrame dlc12 = CanFrame::Std(0x300, {1, 2, 3, 4, 5, 6, 7, 8});
  dlc12.dlc = 12;
  const PrintRow rows[] = {
      {"standard data", CanFrame::Std(0x581, {0x4F, 0x05}), "Msg: id:581 , dlen:2 , data: 4F,05,\r\n"},
      {"standard, no data", CanFrame::Std(0x581, {}), "Msg: id:581 , dlen:0\r\n"},
      {"standard identifier padded to 3 digits", CanFrame::Std(0x005, {0x00}), "Msg: id:005 , dlen:1 , data: 00,\r\n"},
      {"eight bytes", CanFrame::Std(0x7FF, {1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
       "Msg: id:7FF , dlen:8 , data: 01,23,45,67,89,AB,CD,EF,\r\n"},
      {"extended data", CanFrame::Ext(0x18FF1234, {0x55}), "Msg: id:18FF1234 , dlen:1 , data: 55,\r\n"},
      {"extended identifier padded to 8 digits", CanFrame::Ext(0x1, {}), "Msg: id:00000001 , dlen:0\r\n"},
      {"standard remote", CanFrame::Remote(0x123, 0), "RTR: id:123 , dlen:0\r\n"},
      {"extended remote", CanFrame::Remote(0x1FFFFFFF, 0, true), "RTR: id:1FFFFFFF , dlen:0\r\n"},
      {"data length code above 8: dropped", dlc12, ""},
  };
  ImageBench img{BoardWith(kIndex500k)};
  sim::CanTestPeer peer{img.board.Bus(), "peer"};
  peer.SetBitRate(500000);
  img.Start();
  int printed = 0;
  for (const PrintRow& r : rows) {
    img.host.ClearReceived();
    peer.Send(r.frame);
    img.Run(20 * kMs);
    EXPECT_EQ(img.host.ReceivedText(), r.line) << r.what;
    printed += !r.line.empty();
  }
  EXPECT_EQ(img.Line("_Tr"), "Total receive CAN message:" + std::to_string(printed) + "\r");
}

// A remote frame's data positions are not filled: only the number of pairs is certain.
inline void CheckRemoteFrameListsAsManyBytesAsItsLengthCode() {
  ImageBench img{BoardWith(kIndex500k)};
  sim::CanTestPeer peer{img.board.Bus(), "peer"};
  peer.SetBitRate(500000);
  img.Start();
  peer.Send(CanFrame::Remote(0x0ABCDEF1, 3, true));
  img.Run(20 * kMs);
  std::string text = img.host.ReceivedText();
  const std::string head = "RTR: id:0ABCDEF1 , dlen:3 , data: ";
  ASSERT_EQ(text.substr(0, head.size()), head) << text;
  std::string rest = text.substr(head.size());
  ASSERT_EQ(rest.size(), 3u * 3 + 2) << text;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(std::isxdigit(rest[3 * i]) && std::isxdigit(rest[3 * i + 1]) && rest[3 * i + 2] == ',') << text;
  EXPECT_EQ(rest.substr(9), "\r\n");
}

}  // namespace protobench
