// End-to-end: the rack's controller position. build/bin/rack started as a process with
// modules in slots and the slotprobe program as its controller, observed through the
// controller's console (standard input and output, a socket, a terminal) and the trace.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "image_process.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

const std::string kRack = Q4T_RACK_EXE;

size_t Count(const std::string& text, const std::regex& re) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

const char kPrompt[] = "slot(0~7, a = all, d0~d7 = inputs, q = quit):";

// Every slot probed: the modules in slots 1 and 6 answer, each only while its slot is the
// selected one; every query goes to the slot selected when it is sent.
TEST(RackController, SelectingSlotKReachesTheModuleInSlotKAndNoOther) {
  TempDir d;
  testfiles::WriteFile(d / "keys", "a\rq\r");
  ImageProcess rack(kRack,
                    {"--fast", "--slot", "1=nohooks", "--slot", "6=can2txt", "--controller", "slotprobe", "--trace",
                     d / "t.log"},
                    d.path, d / "keys");
  ASSERT_EQ(rack.Wait(240000), 0) << rack.Stderr();
  std::string want = "\r\nslotprobe: 8 slots, net id 0, 40 MHz\r\n" + std::string(kPrompt) + "a\r\n";
  const char* latch[8] = {"01", "02", "04", "08", "00", "00", "00", "00"};
  for (int s = 0; s < 8; ++s)
    want += "slot " + std::to_string(s) + ": " + (s == 1 || s == 6 ? "Ver 1.10" : "no answer") + " (latch " +
            latch[s] + ")\r\n";
  want += std::string(kPrompt) + "q\r\nbye\r\n";
  EXPECT_EQ(rack.Stdout(), want);
  EXPECT_NE(rack.Stderr().find("rack: controller: slotprobe ended"), std::string::npos) << rack.Stderr();
  const std::string trace = testfiles::ReadFile(d / "t.log");
  // Each query reaches the module of its slot and nothing reaches an empty slot (where
  // the rack has no module to hand it to); each module answers once.
  for (int s = 0; s < 8; ++s) {
    const bool module = s == 1 || s == 6;
    EXPECT_EQ(Count(trace, std::regex("backplane: slot " + std::to_string(s) + " joined")), 1u) << s;
    EXPECT_EQ(Count(trace, std::regex("slot" + std::to_string(s) + " rx ")), module ? 4u : 0u) << s;  // "#PV\r"
    EXPECT_EQ(Count(trace, std::regex("slot" + std::to_string(s) + " tx ")), module ? 9u : 0u) << s;  // "Ver 1.10\r"
  }
  EXPECT_EQ(trace.find("more than one slot"), std::string::npos);
}

// A person at the console: every key is echoed by the program's line editor, not by the
// rack, and the screen's bytes arrive raw.
TEST(RackController, TypedKeysAreEchoedByTheLineEditorOnASocketConsole) {
  TempDir d;
  ImageProcess rack(kRack, {"--fast", "--slot", "3=nohooks", "--controller", "slotprobe", "--console", "unix:" + d / "con"},
                    d.path);
  SocketClient con(d / "con", 120000);
  ASSERT_TRUE(con.Connected());
  std::string got;
  ASSERT_TRUE(con.ReadUntil(kPrompt, 120000, &got)) << got;
  con.Send("x");
  ASSERT_TRUE(con.ReadUntil("x", 120000, &got));
  EXPECT_EQ(got, "x");
  con.Send("\x7f");  // DEL: Backspace
  ASSERT_TRUE(con.ReadUntil(" \b", 120000, &got));
  EXPECT_EQ(got, "\b \b");
  con.Send("3\n");  // LF alone is Enter too
  ASSERT_TRUE(con.ReadUntil(kPrompt, 120000, &got));
  EXPECT_EQ(got, "3\r\nslot 3: Ver 1.10 (latch 08)\r\n" + std::string(kPrompt));
  con.Send("q\r\n");  // CR LF: one Enter
  ASSERT_TRUE(con.ReadUntil("bye\r\n", 120000, &got));
  EXPECT_EQ(got, "q\r\nbye\r\n");
  EXPECT_EQ(rack.Wait(240000), 0) << rack.Stderr();
}

// A digital I/O module in a slot of the controller board, its inputs given to the rack.
TEST(RackController, DigitalIoInputsGivenToTheRackAreReadByTheProgram) {
  TempDir d;
  testfiles::WriteFile(d / "keys", "d5\rd2\rq\r");
  ImageProcess rack(kRack, {"--fast", "--controller", "slotprobe", "--dio", "5=8000a001"}, d.path, d / "keys");
  ASSERT_EQ(rack.Wait(240000), 0) << rack.Stderr();
  EXPECT_NE(rack.Stdout().find("d5\r\nslot 5: inputs 8000A001\r\n"), std::string::npos) << rack.Stdout();
  EXPECT_NE(rack.Stdout().find("d2\r\nslot 2: inputs 00000000\r\n"), std::string::npos) << "an empty slot reads FFh";
}

TEST(RackController, EndOfConsoleInputBeforeTheProgramEndsIsStatus1) {
  TempDir d;
  testfiles::WriteFile(d / "keys", "5\r");
  ImageProcess rack(kRack, {"--fast", "--controller", "slotprobe"}, d.path, d / "keys");
  EXPECT_EQ(rack.Wait(240000), 1) << rack.Stderr();
  EXPECT_NE(rack.Stdout().find("slot 5: no answer"), std::string::npos) << rack.Stdout();
  EXPECT_NE(rack.Stderr().find("slotprobe did not end (its console input ended)"), std::string::npos)
      << rack.Stderr();
}

// A terminal as the console is raw while the rack runs and as it was afterwards.
TEST(RackController, TerminalConsoleIsRawDuringTheRunAndRestoredAtTheEnd) {
  TempDir d;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  ImageProcess rack(kRack, {"--fast", "--controller", "slotprobe"}, d.path, slave, -1);
  std::string screen;
  for (int i = 0; i < 24000 && screen.find(kPrompt) == std::string::npos; ++i) {
    e2e::Sleep(10);
    screen = rack.Stdout();
  }
  ASSERT_NE(screen.find(kPrompt), std::string::npos) << rack.Stderr();
  termios during{};
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  EXPECT_FALSE(during.c_lflag & ECHO);
  ASSERT_EQ(write(master, "q\r", 2), 2);
  EXPECT_EQ(rack.Wait(240000), 0) << rack.Stderr();
  EXPECT_NE(rack.Stdout().find("q\r\nbye\r\n"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(master);
  close(slave);
}

}  // namespace

namespace {

// A program that leaves two slots selected at once: the rack joins serial port 0 to none
// meanwhile and reports it; the program still ends normally.
TEST(RackController, TwoSlotsSelectedJoinNothingAndAreReported) {
  TempDir d;
  ImageProcess rack(kRack,
                    {"--fast", "--slot", "1=nohooks", "--slot", "6=nohooks", "--controller", Q4T_DOUBLE_SELECT_EXE,
                     "--trace", d / "t.log"},
                    d.path);
  EXPECT_EQ(rack.Wait(240000), 0) << rack.Stderr();
  EXPECT_NE(rack.Stderr().find("more than one slot selected at"), std::string::npos) << rack.Stderr();
  EXPECT_NE(rack.Stderr().find("1 time(s) more than one slot selected at once"), std::string::npos) << rack.Stderr();
  const std::string trace = testfiles::ReadFile(d / "t.log");
  EXPECT_NE(trace.find("backplane: more than one slot selected, none joined"), std::string::npos) << trace;
  EXPECT_EQ(Count(trace, std::regex("slot[16] [rt]x ")), 0u) << "the query reached no module";
}

// The controller's COM1 and COM3 on sockets: what a client sends reaches the program,
// and the program's answer comes back, at the rate and format the program gave each port.
TEST(RackController, ComPortsOnSocketsReachTheProgramAndItsAnswersComeBack) {
  TempDir d;
  ImageProcess rack(kRack,
                    {"--fast", "--controller", Q4T_COM_ECHO_EXE, "--console", "unix:" + d / "con", "--com",
                     "1=unix:" + d / "c1", "--com", "3=unix:" + d / "c3"},
                    d.path);
  SocketClient c1(d / "c1", 20000), c3(d / "c3", 20000);
  ASSERT_TRUE(c1.Connected()) << rack.Stderr();
  ASSERT_TRUE(c3.Connected()) << rack.Stderr();
  std::string got;
  c1.Send("abc");
  ASSERT_TRUE(c1.ReadUntil("ABC", 20000, &got)) << got;
  EXPECT_EQ(got, "ABC");
  c3.Send("xyz");
  ASSERT_TRUE(c3.ReadUntil("XYZ", 20000, &got)) << got;
  EXPECT_EQ(got, "XYZ");
  c1.Send("q");
  ASSERT_TRUE(c1.ReadUntil("Q", 20000, &got)) << got;
  EXPECT_EQ(rack.Wait(20000), 0) << rack.Stderr();
  EXPECT_NE(rack.Stderr().find("com1: " + d / "c1"), std::string::npos) << rack.Stderr();
}

TEST(RackController, ComOptionsAreCheckedBeforeAnythingStarts) {
  struct Row { std::vector<std::string> args; const char* error_has; };
  const Row rows[] = {
      {{"--slot", "1=nohooks", "--com", "2=pty"}, "there is no controller"},
      {{"--controller", "slotprobe", "--com", "1=stdio"}, "standard input and output are taken"},
      {{"--controller", "slotprobe", "--com", "0=pty"}, "N 1 to 4"},
      {{"--controller", "slotprobe", "--console", "unix:/tmp/q4t-x", "--com", "2=unix:/tmp/q4t-x"}, "named twice"},
  };
  for (const Row& r : rows) {
    TempDir d;
    ImageProcess rack(kRack, r.args, d.path);
    EXPECT_EQ(rack.Wait(20000), 2);
    EXPECT_NE(rack.Stderr().find(r.error_has), std::string::npos) << rack.Stderr();
  }
}

}  // namespace
