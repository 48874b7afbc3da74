// The firmware image executables as separate processes: their options, their end of run,
// the host link and CAN sockets as a client sees them, and their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <termios.h>

#include "image_process.h"

namespace {

using e2e::ImageProcess;
using e2e::SocketClient;
using e2e::TempDir;

// Path of the image executable, supplied by the build as a macro. Each test starts it as a
// separate process through ImageProcess and judges it from outside: exit status, the captured
// output files and its sockets.
const std::string kImage = Q4T_NOHOOKS_EXE;

// Counts newline characters, so text after the last newline adds nothing: "a\nb" gives 1.
int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

TEST(ImageRunner, BadOptionsAndFilesEndWithOneLineAndStatus2LeavingEverythingAsItWas) {
  TempDir d;
  // 2048 bytes is the size the image gives a new EEPROM file, so mine.bin has a valid size and the
  // case naming it must fail on the busy CAN socket instead. short_file is 100 bytes, which its
  // case expects to read in the message.
  const std::string precious(2048, '\x42'), short_file(100, '\x11');
  e2e::WriteFile(d / "notes.txt", "precious");
  e2e::WriteFile(d / "short.bin", short_file);
  e2e::WriteFile(d / "mine.bin", precious);
  // A socket already served by someone else.
  ImageProcess holder(kImage, {"--line", "unix:" + d / "busy.sock", "--fast"}, d.path);
  // The client retries for up to 5 seconds, so this also waits until holder is listening. The
  // "cannot bind" cases for busy.sock depend on that.
  ASSERT_TRUE(SocketClient(d / "busy.sock").Connected());

  struct Case { std::vector<std::string> args; const char* says; };
  const Case cases[] = {
      {{"--bogus"}, "unknown option"},
      {{"--clock", "33"}, "--clock"},
      {{"--line", "serial"}, "--line"},
      {{"--can", d / "c.sock"}, "--can"},
      {{"--for", "-2"}, "--for"},
      {{"--fast", "--line"}, "missing value"},
      {{"--line", "unix:" + d / "no/dir/l.sock"}, "cannot bind"},
      {{"--line", "unix:" + d / "notes.txt"}, "cannot bind"},
      {{"--can", "unix:" + d / "busy.sock"}, "cannot bind"},
      {{"--line", "unix:" + d / "l.sock", "--can", "unix:" + d / "busy.sock", "--eeprom", d / "mine.bin"},
       "cannot bind"},
      {{"--eeprom", d / "short.bin"}, "100 bytes"},
      {{"--eeprom", d.path}, "not a regular file"},
      {{"--eeprom", d / "no/dir/ee.bin"}, "cannot create"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Every run gets its own output directory, because ImageProcess truncates stdout.txt and
    // stderr.txt there; sharing d would overwrite the holder's files.
    TempDir out;
    ImageProcess p(kImage, c.args, out.path);
    // Status 2 can't be confused with the helper's own results: -1 for a timeout, 127 for a failed
    // exec, 128 plus the signal number for a killed process.
    ASSERT_EQ(p.Wait(10000), 2) << shown;
    std::string err = p.Stderr();
    EXPECT_EQ(Lines(err), 1) << shown << ": " << err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("nohooks: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << shown << ": " << err;
    EXPECT_EQ(p.Stdout(), "") << shown;
  }
  EXPECT_EQ(e2e::ReadFile(d / "notes.txt"), "precious");
  EXPECT_EQ(e2e::ReadFile(d / "short.bin"), short_file);
  EXPECT_EQ(e2e::ReadFile(d / "mine.bin"), precious);
  EXPECT_FALSE(e2e::Exists(d / "l.sock")) << "a socket bound before the error is removed again";
  EXPECT_FALSE(e2e::Exists(d / "no"));
  EXPECT_TRUE(SocketClient(d / "busy.sock").Connected()) << "the other run's socket is untouched";
  // Stop sends SIGTERM. A result of 0 means the image caught it and exited normally; dying from
  // the signal would give 128 + 15 = 143.
  EXPECT_EQ(holder.Stop(), 0);
}

TEST(ImageRunner, HelpListsEveryOptionOnStandardOutput) {
  TempDir d;
  ImageProcess p(kImage, {"--help"}, d.path);
  ASSERT_EQ(p.Wait(10000), 0);
  for (const char* opt : {"--line stdio", "--line pty", "--line unix:PATH", "--can unix:PATH", "--eeprom FILE",
                          "--clock 20|40|80", "--fast", "--for SECONDS"})
    EXPECT_NE(p.Stdout().find(opt), std::string::npos) << opt;
}

TEST(ImageRunner, StandardInputAtItsEndStopsTheRunAndForRunsItsTimeWhateverTheInput) {
  TempDir d;
  // Standard input defaults to /dev/null, which is at its end from the first read, and without
  // --line the host link is standard input.
  ImageProcess eof(kImage, {"--fast"}, d.path);
  ASSERT_EQ(eof.Wait(10000), 0);
  EXPECT_NE(eof.Stderr().find("end of input"), std::string::npos) << eof.Stderr();

  TempDir d2;
  // The input is the same ended /dev/null, so the reason printed must be the time limit and not
  // the end of input.
  ImageProcess timed(kImage, {"--fast", "--for", "0.5"}, d2.path);
  ASSERT_EQ(timed.Wait(10000), 0);
  EXPECT_NE(timed.Stderr().find("stopped after 0.500 virtual seconds: time is up"), std::string::npos)
      << timed.Stderr();

  // Paced to the wall clock: a quarter of a virtual second takes about that long.
  TempDir d3;
  // Taken before the fork, so process start-up counts too and can only lengthen the measured time.
  // Only a lower bound is checked, which keeps a loaded machine from failing the test.
  auto t0 = e2e::Clock::now();
  ImageProcess paced(kImage, {"--for", "0.25"}, d3.path);
  ASSERT_EQ(paced.Wait(10000), 0);
  double wall = std::chrono::duration<double>(e2e::Clock::now() - t0).count();
  EXPECT_GE(wall, 0.24);
}

TEST(ImageRunner, TerminalOnStandardInputIsRawDuringTheRunAndRestoredAfterIt) {
  TempDir d;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Terminal settings belong to the terminal and not to one descriptor, so this descriptor sees
  // what the child changes and can still read them after it has exited.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal has to start in canonical mode, or finding ICANON off later would prove nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  // The slave serves as both standard input and output, while standard error still goes to the
  // file that StderrHas polls. Without --fast the 0.6 seconds are paced to the wall clock, which
  // leaves time to read the settings during the run.
  ImageProcess p(kImage, {"--for", "0.6"}, d.path, slave, slave);
  // This message is the sign that the terminal has been switched; reading the settings earlier
  // would race with the child's start-up.
  ASSERT_TRUE(p.StderrHas("Ctrl-C stops", 5000)) << p.Stderr();
  termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  EXPECT_FALSE(during.c_lflag & ECHO);
  EXPECT_FALSE(during.c_iflag & ICRNL) << "Enter must reach the module as a carriage return";
  EXPECT_TRUE(during.c_lflag & ISIG) << "Ctrl-C still stops";
  ASSERT_EQ(p.Wait(10000), 0) << p.Stderr();
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(slave);
  close(master);
}

TEST(ImageRunner, MissingEepromFileIsCreatedBlank) {
  TempDir d;
  ImageProcess p(kImage, {"--fast", "--for", "0.5", "--eeprom", d / "ee.bin"}, d.path);
  ASSERT_EQ(p.Wait(10000), 0) << p.Stderr();
  std::string ee = e2e::ReadFile(d / "ee.bin");
  // Must hold before the substr calls below, since substr throws if its start lies past the end.
  // Block 7 starts at 7 * 256 = 0x700 and its 0x100 bytes end exactly at 2048.
  ASSERT_EQ(ee.size(), 2048u);
  // Blank but for what the configuration store wrote into block 7 at start.
  EXPECT_TRUE(ee.substr(0, 0x700) == std::string(0x700, '\xFF'));
  EXPECT_FALSE(ee.substr(0x700) == std::string(0x100, '\xFF')) << "the store's defaults reached the file";
}

TEST(ImageRunner, CanSocketClientsAreNodesThatHearEachOtherButNotThemselves) {
  TempDir d;
  // Standard input is /dev/null here, so --for is what keeps the run alive after the input ends;
  // 60 seconds is only an upper limit, as Stop ends it sooner.
  ImageProcess p(kImage, {"--can", "unix:" + d / "can.sock", "--for", "60"}, d.path);
  ASSERT_TRUE(p.StderrHas("can: " + d / "can.sock", 5000)) << p.Stderr();
  SocketClient a(d / "can.sock"), b(d / "can.sock");
  ASSERT_TRUE(a.Connected() && b.Connected());
  b.ReadFor(100);  // both are attached
  ASSERT_TRUE(a.Send("123#11223344\n1234ABCD#R2\n"));
  std::string got;
  EXPECT_TRUE(b.ReadUntil("1234ABCD#R2\n", 5000, &got)) << got;
  EXPECT_EQ(got, "123#11223344\n1234ABCD#R2\n");
  ASSERT_TRUE(b.Send("7FF#1122334455667788_C\nnonsense\n"));
  // This is the first line b gets after its own send, so an error here also shows that its valid
  // frame was not echoed back.
  EXPECT_TRUE(b.ReadUntil("\n", 5000, &got)) << got;
  EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
  EXPECT_TRUE(a.ReadUntil("\n", 5000, &got));
  // a has read nothing until now, so its first line being b's frame proves that neither of its own
  // two frames came back to it.
  EXPECT_EQ(got, "7FF#1122334455667788_C\n");
  EXPECT_EQ(a.ReadFor(200), "") << "the bad line sent nothing";
  EXPECT_EQ(p.Stop(), 0);
  EXPECT_FALSE(e2e::Exists(d / "can.sock")) << "the socket goes with the run";
}

TEST(ImageRunner, CanpeerSendsFramesFromTheCommandLineAndReportsRefusals) {
  TempDir d;
  ImageProcess p(kImage, {"--can", "unix:" + d / "can.sock", "--for", "60"}, d.path);
  // Connected before canpeer runs, so that its frames have a listener; the retries cover the
  // image's start-up.
  SocketClient watcher(d / "can.sock");
  ASSERT_TRUE(watcher.Connected());
  TempDir out;
  ImageProcess ok(Q4T_CANPEER_EXE, {d / "can.sock", "123#11", "7FF#R"}, out.path);
  EXPECT_EQ(ok.Wait(10000), 0) << ok.Stderr();
  std::string got;
  EXPECT_TRUE(watcher.ReadUntil("7FF#R\n", 5000, &got)) << got;
  EXPECT_EQ(got, "123#11\n7FF#R\n");
  TempDir out2;
  ImageProcess bad(Q4T_CANPEER_EXE, {d / "can.sock", "123#1"}, out2.path);
  EXPECT_EQ(bad.Wait(10000), 1);
  EXPECT_EQ(bad.Stderr().rfind("error: ", 0), 0u) << bad.Stderr();
  TempDir out3;
  ImageProcess nobody(Q4T_CANPEER_EXE, {d / "none.sock", "123#11"}, out3.path);
  EXPECT_EQ(nobody.Wait(10000), 2);
  // Neither the malformed frame nor the run against a missing socket may have put anything on the
  // bus.
  EXPECT_EQ(watcher.ReadFor(100), "");
  EXPECT_EQ(p.Stop(), 0);
}

TEST(ImageRunner, LineSocketServesOneClientAtATime) {
  TempDir d;
  ImageProcess p(kImage, {"--line", "unix:" + d / "line.sock"}, d.path);
  ASSERT_TRUE(p.StderrHas("line: " + d / "line.sock", 5000)) << p.Stderr();
  // Held by pointer so that reset() can close this connection in the middle of the test.
  auto first = std::make_unique<SocketClient>(d / "line.sock");
  ASSERT_TRUE(first->Connected());
  // connect succeeds as soon as the connection is queued, before the server accepts it. The pause
  // lets the server take the first client before the second arrives.
  first->ReadFor(100);
  SocketClient second(d / "line.sock");
  // The refusal shows not as a failed connect but as the server closing the accepted connection,
  // which the client sees as recv returning 0.
  EXPECT_TRUE(second.ClosedWithin(2000)) << "the line is taken";
  first.reset();
  SocketClient third(d / "line.sock");
  EXPECT_FALSE(third.ClosedWithin(300)) << "free again once the first client left";
  EXPECT_EQ(p.Stop(), 0);
  EXPECT_FALSE(e2e::Exists(d / "line.sock"));
}

TEST(ImageRunner, PseudoTerminalLineIsNamedOnStandardError) {
  TempDir d;
  ImageProcess p(kImage, {"--line", "pty"}, d.path);
  // PtyPath waits for the line naming the device and returns "" if it does not come within 5
  // seconds.
  const std::string path = e2e::PtyPath(p);
  ASSERT_FALSE(path.empty()) << p.Stderr();
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) close(fd);
  EXPECT_EQ(p.Stop(), 0);
}

}  // namespace
