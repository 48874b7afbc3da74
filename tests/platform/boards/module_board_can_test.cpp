// The board's CAN controller: its ports, its reset line on PIO18 and its INT on INT0.
#include <gtest/gtest.h>

#include "boards/module_board.h"
#include "target.h"

namespace {

using sim::CanFrame;
using sim::CanTestPeer;
using sim::ModuleBoard;

TEST(ModuleBoardCan, ControllerAnswersOnPorts00To1FAndAPio18PulseResetsIt) {
  ModuleBoard b;
  b.Os().Boot();
  OutPortB(0x00, 0x01);
  OutPortB(0x1F, 0xC1);
  EXPECT_EQ(InPortB(0x1F), 0xC1);
  EXPECT_TRUE(b.Can().PeliCan());
  // PIO18 an output, then low and high again with two data writes.
  OutPortW(0xFF76, uint16_t(InPortW(0xFF76) | 0x0004));
  OutPortW(0xFF78, uint16_t(InPortW(0xFF78) & ~0x0004));
  uint16_t v = InPortW(0xFF7A);
  OutPortW(0xFF7A, uint16_t(v & ~0x0004));
  OutPortW(0xFF7A, uint16_t(v | 0x0004));
  EXPECT_FALSE(b.Can().PeliCan()) << "back in BasicCAN after the hardware reset";
  EXPECT_EQ(InPortB(0x00) & 0x01, 0x01);
  OutPortB(0x1F, 0xC1);
  EXPECT_EQ(InPortB(0x1F), 0xC1) << "released again";
}

TEST(ModuleBoardCan, ControllerIntRequestsInt0WhileActive) {
  ModuleBoard b;
  b.Os().Boot();
  CanTestPeer peer(b.Bus());
  peer.SetBitRate(1000000);
  OutPortB(0x00, 0x01);
  OutPortB(0x1F, 0xC1);
  OutPortB(0x00, 0x09);
  OutPortB(0x04, 0x01);  // receive interrupt only
  OutPortB(0x06, 0x00);
  OutPortB(0x07, 0x14);
  for (int i = 0; i < 4; ++i) OutPortB(uint16_t(0x14 + i), 0xFF);
  OutPortB(0x00, 0x08);
  b.RunFor(50 * sim::kUs);
  int int0 = b.Pb().Pic().SourceOfType(0x0C);
  ASSERT_GE(int0, 0);
  EXPECT_FALSE(b.Pb().Pic().Requested(int0));
  peer.Send(CanFrame::Std(0x123, {1}));
  b.RunFor(200 * sim::kUs);
  EXPECT_TRUE(b.Can().IntActive());
  EXPECT_TRUE(b.Pb().Pic().Requested(int0));
  OutPortB(0x01, 0x04);  // release: the FIFO is empty, INT goes inactive
  EXPECT_FALSE(b.Can().IntActive());
}

}  // namespace
