// pkt_send on the controller board, with the module's end of the slot line recording what
// arrives.
#include <gtest/gtest.h>

#include <string>

#include "program_bench.h"

namespace {

using bench::kMs;
using bench::ProgramBench;
using bench::TypeAheadQuit;

const std::string& kStart = screens::kPktSendStart;
const std::string& kMenu = screens::kPktSendMenu;
using screens::kFrameA;
using screens::kFrameB;

TEST(PktSend, KeysAAndBSendExactlyTheirFramesAndTheScreenShowsNoMoreThanTheMenu) {
  bench::ExpectKeysAAndBSendTheirTexts({0, kStart, kMenu, kFrameA, kFrameB, ">SendFaile\r", "Qc"});
}

// The quit key waits until what was queued has left the port, so a frame typed just before
// it reaches the module whole.
const bench::TypeAheadRow kTypeAheadRows[] = {
    {"FrameA", "aq", kFrameA},
    {"FramesAB", "abq", kFrameA + kFrameB},
    {"FramesBBA", "bbaq", kFrameB + kFrameB + kFrameA},
};

TEST_P(TypeAheadQuit, FramesTypedJustBeforeQuitLeaveWholeBeforeCom0Closes) { ExpectDeliveredWhole(6, kMenu); }

INSTANTIATE_TEST_SUITE_P(PktSend, TypeAheadQuit, ::testing::ValuesIn(kTypeAheadRows), bench::RowName);

}  // namespace
